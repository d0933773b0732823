#include "platform/accessibility/UnseenAccessible.h"

#include <QWidget>

namespace {

// The widget of no size that the object is the accessible face of.
QWidget* Place(QWidget& over, const QString& name) {
    auto* place = new QWidget(over.window());
    place->setObjectName(QStringLiteral("Unseen"));
    place->setGeometry(0, 0, 0, 0);
    place->setAttribute(Qt::WA_TransparentForMouseEvents);
    place->setAccessibleName(name);
    // Never shown, not even with the window: the object tells its own place and state, and a
    // widget's show is an event of its own, which would tell a notification twice.
    place->hide();
    return place;
}

}  // namespace

UnseenAccessible::UnseenAccessible(QWidget& over, QAccessible::Role role, const QString& name)
    : QAccessibleWidget(Place(over, name), role), over_(over) {
    // Before anyone asks for the place's accessible face, which Qt would make otherwise.
    QAccessible::registerAccessibleInterface(this);
}

QRect UnseenAccessible::rect() const {
    if (!over_.isVisible()) {
        return {};
    }
    return {over_.mapToGlobal(QPoint(0, 0)), over_.size()};
}

QAccessible::State UnseenAccessible::state() const {
    QAccessible::State state;
    state.invisible = !over_.isVisible();
    state.readOnly = true;
    return state;
}

AccessibleGauge::AccessibleGauge(QWidget& over, const QString& name)
    : UnseenAccessible(over, QAccessible::ProgressBar, name) {}

void AccessibleGauge::SetPercent(int percent) {
    if (percent == percent_) {
        return;
    }
    // Stored even while accessibility is inactive, so that currentValue is right for a reader that
    // starts later.
    percent_ = percent;
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, percent_);
        QAccessible::updateAccessibility(&event);
    }
}

void* AccessibleGauge::interface_cast(QAccessible::InterfaceType type) {
    return type == QAccessible::ValueInterface ? static_cast<QAccessibleValueInterface*>(this)
                                               : UnseenAccessible::interface_cast(type);
}
