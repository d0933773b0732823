#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QString>

class QWidget;

// An object that only assistive technology meets, standing over a widget for what that widget
// shows by pictures alone: it takes that widget's place on the screen. It is the accessible
// face of a widget of its own, of no size, among the window's children, so that the window
// counts it among its children as a screen reader expects of a live object (Orca takes one
// it cannot find in its parent for a leftover and drops it). The window owns that widget, and
// Qt's records destroy this with it.
//
// Threading contract: GUI thread, with the widget it stands over.
class UnseenAccessible : public QAccessibleWidget {
public:
    UnseenAccessible(QWidget& over, QAccessible::Role role, const QString& name);
    UnseenAccessible(const UnseenAccessible&) = delete;
    UnseenAccessible& operator=(const UnseenAccessible&) = delete;

    QRect rect() const override;
    QAccessible::State state() const override;

private:
    QWidget& over_;
};

// How far the runs have come, in percent, as a progress bar: a screen reader tells its changes
// by its own user's settings, and always its reaching 100.
class AccessibleGauge final : public UnseenAccessible, public QAccessibleValueInterface {
public:
    AccessibleGauge(QWidget& over, const QString& name);

    // Tells a change of the value, and only a change.
    void SetPercent(int percent);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QVariant currentValue() const override { return percent_; }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    int percent_ = 0;
};
