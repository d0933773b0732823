#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// Whether assistive technology listens: the desktop's accessibility switches on the session
// bus (org.a11y.Status IsEnabled or ScreenReaderEnabled), watched as they change, so that what
// only a screen reader hears is gathered from the moment one starts, and not before.
//
// Qt 6.4 reads those switches once, as the program starts; a program started before the
// screen reader would never join the accessibility bus. JoinAccessibilityBusAlways, called
// before the application object is made, has Qt's bridge join the bus whenever there is one;
// the bridge then sends only the events some listener asked the registry for.
//
// Threading contract: lives on the GUI thread; JoinAccessibilityBusAlways runs before any
// thread but the first one starts.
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

void JoinAccessibilityBusAlways();
