#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// Whether assistive technology listens: the desktop's accessibility switches on the session
// bus (org.a11y.Status IsEnabled or ScreenReaderEnabled), watched as they change, so that what
// only a screen reader hears is gathered from the moment one starts, and not before.
//
// Qt's bridge joins the bus whenever there is one (JoinAccessibilityBusAlways, as the
// application starts), so this, not QAccessible::isActive(), tells whether anyone listens.
//
// Threading contract: lives on the GUI thread.
class AccessibilityStatus : public QObject {
    Q_OBJECT
public:
    explicit AccessibilityStatus(QObject* parent);

    bool Listening() const { return alwaysOn_ || enabled_ || screenReader_; }

signals:
    void Changed();

private slots:
    void PropertiesChanged(const QString& interface, const QVariantMap& changed,
                           const QStringList& invalidated);

private:
    void Read();
    void Take(const QVariantMap& properties);

    // Set by the user's environment: listeners that never set the switches.
    const bool alwaysOn_;
    bool enabled_ = false;
    bool screenReader_ = false;
};
