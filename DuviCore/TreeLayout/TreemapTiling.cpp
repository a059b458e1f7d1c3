// Dividing one rectangle among weighted items. Both styles grow each row with
// the worst-aspect-ratio test of squarified treemaps; a tie joins the row, and
// the last item of a row takes whatever is left up to the row's far end, so
// rounding never leaves a gap or an overlap.
#include <algorithm>
#include <limits>

#include "TreeLayout/TreemapLayout.h"

namespace duvi::TreemapLayout {

namespace {

double worst(double sum, double smallest, double largest, double side) {
    if (side <= 0 || smallest <= 0 || sum <= 0) return std::numeric_limits<double>::infinity();
    const double side2 = side * side;
    return std::max(side2 * largest / (sum * sum), (sum * sum) / (side2 * smallest));
}

struct Row {
    std::size_t end; // one past the row's last item
    double sum;
};

/// Grows a row from `begin` while adding the next item does not make its
/// worst aspect ratio worse.
Row growRow(const std::vector<double>& areas, std::size_t begin, double side) {
    double sum = areas[begin], smallest = areas[begin], largest = areas[begin];
    double current = worst(sum, smallest, largest, side);
    std::size_t end = begin + 1;
    while (end < areas.size()) {
        const double a = areas[end];
        const double nextSum = sum + a, nextSmallest = std::min(smallest, a), nextLargest = std::max(largest, a);
        const double next = worst(nextSum, nextSmallest, nextLargest, side);
        if (next > current) break;
        sum = nextSum;
        smallest = nextSmallest;
        largest = nextLargest;
        current = next;
        ++end;
    }
    return {end, sum};
}

/// The lengths of a row's items along a line of `length` starting at `start`.
/// Writes each item's start into `starts` and length into `lengths`.
void rowLengths(const std::vector<double>& areas, const Row& row, std::size_t begin, float start, float length,
                std::vector<float>& starts, std::vector<float>& lengths) {
    const double sum = std::max(row.sum, 1e-9);
    float cursor = start;
    const float farEnd = start + length;
    for (std::size_t k = begin; k < row.end; ++k) {
        const float l = k + 1 == row.end ? std::max(farEnd - cursor, 0.0f) : length * static_cast<float>(areas[k] / sum);
        starts[k] = cursor;
        lengths[k] = l;
        cursor += l;
    }
}

std::vector<double> targetAreas(const std::vector<ItemWeight>& items, double totalWeight, RectF rect) {
    const double scale = static_cast<double>(rect.width) * static_cast<double>(rect.height) / totalWeight;
    std::vector<double> areas;
    areas.reserve(items.size());
    for (const ItemWeight& item : items) areas.push_back(scale * item.weight);
    return areas;
}

} // namespace

std::vector<RectF> partition(const std::vector<ItemWeight>& items, RectF rect, TreemapTilingStyle style) {
    if (items.empty()) return {};
    double total = 0;
    for (const ItemWeight& item : items) total += item.weight;
    if (total > 0 && rect.area() > 0) {
        return style == TreemapTilingStyle::orderedStrip ? stripLayout(items, total, rect) : squarify(items, total, rect);
    }
    return std::vector<RectF>(items.size(), RectF{rect.x, rect.y, 0, 0});
}

std::vector<RectF> squarify(const std::vector<ItemWeight>& items, double totalWeight, RectF rect) {
    const std::size_t n = items.size();
    std::vector<RectF> out(n);
    const std::vector<double> areas = targetAreas(items, totalWeight, rect);
    std::vector<float> starts(n), lengths(n);
    float fx = rect.x, fy = rect.y, fw = rect.width, fh = rect.height;
    std::size_t next = 0;
    while (next < n) {
        const float side = fh < fw ? fh : fw;
        if (side <= 0.0001f) {
            for (std::size_t k = next; k < n; ++k) out[k] = RectF{fx, fy, 0, 0};
            break;
        }
        const Row row = growRow(areas, next, side);
        const auto thickness = static_cast<float>(row.sum / static_cast<double>(side));
        if (fh <= fw) {
            // A column along the left edge, items stacked down its height.
            const float t = std::min(thickness, fw);
            rowLengths(areas, row, next, fy, side, starts, lengths);
            for (std::size_t k = next; k < row.end; ++k) out[k] = RectF{fx, starts[k], t, lengths[k]};
            fx += t;
            fw = std::max(fw - t, 0.0f);
        } else {
            // A band along the top edge, items side by side across its width.
            const float t = std::min(thickness, fh);
            rowLengths(areas, row, next, fx, side, starts, lengths);
            for (std::size_t k = next; k < row.end; ++k) out[k] = RectF{starts[k], fy, lengths[k], t};
            fy += t;
            fh = std::max(fh - t, 0.0f);
        }
        next = row.end;
    }
    return out;
}

std::vector<RectF> stripLayout(const std::vector<ItemWeight>& items, double totalWeight, RectF rect) {
    const std::size_t n = items.size();
    std::vector<RectF> out(n);
    const std::vector<double> areas = targetAreas(items, totalWeight, rect);
    std::vector<float> starts(n), lengths(n);
    const float w = rect.width;
    float cursorY = rect.y;
    std::size_t next = 0;
    while (next < n) {
        const Row row = growRow(areas, next, w);
        const float thickness = row.end == n ? std::max(rect.y + rect.height - cursorY, 0.0f)
                                             : static_cast<float>(row.sum / std::max(static_cast<double>(w), 1e-9));
        rowLengths(areas, row, next, rect.x, w, starts, lengths);
        for (std::size_t k = next; k < row.end; ++k) out[k] = RectF{starts[k], cursorY, lengths[k], thickness};
        cursorY += thickness;
        next = row.end;
    }
    return out;
}

} // namespace duvi::TreemapLayout
