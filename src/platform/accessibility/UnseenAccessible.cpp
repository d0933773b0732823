/*
 * Answers Qt's accessibility queries for objects that have no widget of their own, borrowing
 * window, place and visibility from the widget they stand over. AccessibleGauge adds a percentage,
 * registers itself when built and sends an event when its value moves. That widget is held by
 * reference, so it must outlive any query.
 */
#include "platform/accessibility/UnseenAccessible.h"

#include <QWidget>

UnseenAccessible::UnseenAccessible(QWidget& over, QAccessible::Role role, const QString& name)
    : over_(over), role_(role), name_(name) {}

UnseenAccessible::~UnseenAccessible() = default;

void UnseenAccessible::Forget(UnseenAccessible* object) {
    if (object != nullptr) {
        // Qt's records own the object, so deleting it goes through its id there, which drops the
        // record and the object together.
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(object));
    }
}

QWindow* UnseenAccessible::window() const {
    return over_.window()->windowHandle();
}

QAccessibleInterface* UnseenAccessible::parent() const {
    return QAccessible::queryAccessibleInterface(over_.window());
}

QString UnseenAccessible::text(QAccessible::Text t) const {
    return t == QAccessible::Name ? name_ : QString();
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
    : UnseenAccessible(over, QAccessible::ProgressBar, name) {
    QAccessible::registerAccessibleInterface(this);
}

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
    // The cast picks the value-interface base before the pointer becomes a void*; a bare this
    // would point at the wrong base.
    return type == QAccessible::ValueInterface ? static_cast<QAccessibleValueInterface*>(this)
                                               : nullptr;
}
