#pragma once

#include <QString>
#include <array>

class AccessibleNotice;
class QWidget;

// Tells assistive technology a sentence, which a screen reader speaks as it comes, whatever has
// the focus: where Qt has announcements (6.8 and later) as one; before, as a notification that
// shows, the one event of the kind that Orca 43 speaks from any object (it drops name and
// description changes of objects other than the focus, and those of table cells always). Either
// way the sentence comes from a notification, a child of the window never shown.
//
// Threading contract: GUI thread, with the widget it stands over.
class Announcer {
public:
    explicit Announcer(QWidget& over);

    void Tell(const QString& sentence);

private:
    QWidget& over_;
    // The notifications, in turn: Orca 43 reads a notification's name only as it handles its
    // event, so a sentence that comes soon after another has an object of its own. Made as
    // the sentences come; the window owns them.
    std::array<AccessibleNotice*, 4> notices_{};
    std::size_t next_ = 0;
};
