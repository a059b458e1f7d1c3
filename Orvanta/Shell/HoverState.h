#pragma once
// What the pointer is over in the charts: a tree node or one of the two
// virtual tiles (free space, other space). A separate object beside the
// workspace model, so pointer movement redraws only the views that show hover
// feedback and never notifies the model's many observers.
#include <QObject>

#include <cstdint>
#include <optional>
#include <string>

#include "ScanEngine/FileNode.h"

namespace orvanta {

/// A hovered virtual tile: its label and size.
struct HoveredVirtualTile {
    std::string label;
    std::int64_t bytes = 0;
    bool operator==(const HoveredVirtualTile&) const = default;
};

using OptionalNodeID = std::optional<duvi::NodeID>;
using OptionalHoveredVirtualTile = std::optional<HoveredVirtualTile>;

class HoverState final : public QObject {
    Q_OBJECT
    Q_PROPERTY(OptionalNodeID hoveredNodeID READ hoveredNodeID WRITE setHoveredNodeID NOTIFY hoveredNodeIDChanged)
    Q_PROPERTY(OptionalHoveredVirtualTile hoveredVirtual READ hoveredVirtual WRITE setHoveredVirtual NOTIFY hoveredVirtualChanged)

public:
    explicit HoverState(QObject* parent = nullptr);

    const OptionalNodeID& hoveredNodeID() const { return hoveredNodeID_; }
    const OptionalHoveredVirtualTile& hoveredVirtual() const { return hoveredVirtual_; }

    /// Every write notifies, also of an equal value.
    void setHoveredNodeID(OptionalNodeID value);
    void setHoveredVirtual(OptionalHoveredVirtualTile value);

signals:
    void hoveredNodeIDChanged();
    void hoveredVirtualChanged();
    /// After every write of either member.
    void changed();

private:
    OptionalNodeID hoveredNodeID_;
    OptionalHoveredVirtualTile hoveredVirtual_;
};

} // namespace orvanta
