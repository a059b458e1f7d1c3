/*
 * Stores each hover value before emitting its own signal and then changed, so directly connected
 * listeners read the new value.
 */
#include "Shell/HoverState.h"

namespace orvanta {

HoverState::HoverState(QObject* parent) : QObject(parent) {}

void HoverState::setHoveredNodeID(OptionalNodeID value) {
    hoveredNodeID_ = value;
    emit hoveredNodeIDChanged();
    emit changed();
}

void HoverState::setHoveredVirtual(OptionalHoveredVirtualTile value) {
    hoveredVirtual_ = std::move(value);
    emit hoveredVirtualChanged();
    emit changed();
}

} // namespace orvanta
