#include "platform/accessibility/Announcer.h"

#include <QAccessible>
#include <QWidget>

#include "platform/accessibility/UnseenAccessible.h"

// A sentence as a notification that shows: Orca speaks its role and its name. The name
// changes without an event of its own, which would tell nobody anything.
class AccessibleNotice final : public UnseenAccessible {
public:
    explicit AccessibleNotice(QWidget& over)
        : UnseenAccessible(over, QAccessible::Notification, QString()) {}

    void Show(const QString& sentence) {
        sentence_ = sentence;
        QAccessibleEvent shown(this, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }

    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? sentence_ : UnseenAccessible::text(t);
    }

private:
    QString sentence_;
};

Announcer::Announcer(QWidget& over) : over_(over) {}

void Announcer::Tell(const QString& sentence) {
    if (!QAccessible::isActive() || sentence.isEmpty()) {
        return;
    }
    AccessibleNotice*& notice = notices_[next_];
    next_ = (next_ + 1) % notices_.size();
    if (notice == nullptr) {
        notice = new AccessibleNotice(over_);
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // Qt 6.8 sends announcements to AT-SPI as they are, and screen readers that know them
    // (Orca 45 and later) speak them without a role word. From a notification: Orca 48 drops
    // an event that comes within 0.1 s of another of its kind from the program, unless its
    // source is a notification, the focus or the like, as the last row's mark and the run's
    // end come.
    QAccessibleAnnouncementEvent announcement(notice, sentence);
    QAccessible::updateAccessibility(&announcement);
#else
    notice->Show(sentence);
#endif
}
