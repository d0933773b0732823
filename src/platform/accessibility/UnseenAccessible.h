#pragma once

#include <QAccessible>
#include <QAccessibleInterface>
#include <QString>

class QWidget;

// An object that only assistive technology meets, standing over a widget for what that widget
// shows by pictures alone: it takes the widget's place on the screen. Its parent is the
// widget's window, which does not count it among its children, so that nothing of the
// window's own changes. Registered with Qt's accessibility records for its whole life.
//
// Threading contract: GUI thread, with the widget it stands over.
class UnseenAccessible : public QAccessibleInterface {
public:
    UnseenAccessible(QWidget& over, QAccessible::Role role, const QString& name);
    ~UnseenAccessible() override;
    UnseenAccessible(const UnseenAccessible&) = delete;
    UnseenAccessible& operator=(const UnseenAccessible&) = delete;

    // Owned by Qt's records; destroyed through Forget.
    static void Forget(UnseenAccessible* object);

    bool isValid() const override { return true; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return role_; }
    QAccessible::State state() const override;

private:
    QWidget& over_;
    const QAccessible::Role role_;
    const QString name_;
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
