// Real OpenGL frames of the treemap (xcb under xvfb, Mesa): the clear colour,
// cushion shading against a CPU evaluation of the fragment maths, the hover
// and selection borders, and a hover-only redraw against a full one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include <algorithm>
#include <array>
#include <cmath>

#include "TreemapTestSupport.h"
#include "Visualisation/TreemapGLView.h"

namespace orvanta::test {
namespace {

using duvi::NodeID;

/// The fragment stage's colour for one pixel centre of a node cell, 0 to 255.
std::array<double, 3> referenceColour(const ui::MetalTreemapInstance& record, const ui::Uniforms& uniforms, double x, double y) {
    std::array<double, 3> c{record.color[0], record.color[1], record.color[2]};
    // Bit 3 marks a frame cell. It skips the cushion and keeps its flat colour, whatever
    // cushionMode says.
    const bool frame = (record.stateFlags & 8u) != 0;
    if (uniforms.cushionMode != 0 && !frame) {
        const double s0 = record.surface[0], s1 = record.surface[1], s2 = record.surface[2], s3 = record.surface[3];
        // The cushion is a height field s0·x + s1·x² + s2·y + s3·y², so its slope along x is
        // 2·s1·x + s0, and the normal points against the slope. x and y are view coordinates here,
        // not offsets within the cell; passing localX would shift the highlight.
        double nx = -(2 * s1 * x + s0), ny = -(2 * s3 * y + s2), nz = 1;
        const double nl = std::sqrt(nx * nx + ny * ny + nz * nz);
        nx /= nl, ny /= nl, nz /= nl;
        double lx = -0.09759, ly = -0.19518, lz = 0.9759;
        const double ll = std::sqrt(lx * lx + ly * ly + lz * lz);
        lx /= ll, ly /= ll, lz /= ll;
        const double diffuse = std::max(0.0, nx * lx + ny * ly + nz * lz);
        // Both vectors have length 1, so diffuse lies between 0 and 1 and the intensity between
        // 0.18 and 1.02. A bright channel can therefore pass 1, and the clamp at the end cuts it.
        const double intensity = std::clamp(0.18 + 0.84 * diffuse, 0.12, 1.15);
        for (double& v : c) v *= intensity;
    }
    const double localX = x - record.rect[0], localY = y - record.rect[1];
    const double edge = std::min(std::min(localX, record.rect[2] - localX), std::min(localY, record.rect[3] - localY));
    const bool hovered = uniforms.hoveredNodeID != 0xFFFFFFFFu && uniforms.hoveredNodeID == record.nodeID;
    // Bits 5 to 8 name the sides that carry the selection outline: 1 left, 2 top, 4 right, 8
    // bottom. With stateFlags 0xA1, bit 0 marks the selection and the shift gives 5, so the left
    // and right sides are drawn. A selection can thus span several cells, each drawing its share
    // of the border.
    const std::uint32_t sides = (record.stateFlags >> 5) & 15u;
    const bool onOutline = ((sides & 1u) && localX < 2.2) || ((sides & 2u) && localY < 2.2) ||
                           ((sides & 4u) && record.rect[2] - localX < 2.2) || ((sides & 8u) && record.rect[3] - localY < 2.2);
    // The outline is tested before the hover, so it stays yellow on a cell that is also hovered.
    // Pixels of a selected cell away from its outline still fall through to the hover branches.
    if ((record.stateFlags & 1u) && onOutline) {
        c = {1.0, 0.96, 0.42};
    } else if (hovered && edge < 1.8) {
        c = {1, 1, 1};
    } else if (hovered) {
        // Moves each channel 12% of the way to white: 0.5 becomes 0.56, and 1 stays 1.
        for (double& v : c) v = v + (1 - v) * 0.12;
    }
    for (double& v : c) v = std::round(std::clamp(v, 0.0, 1.0) * 255);
    return c;
}

// Expected values are on the 0 to 255 scale, and the tolerance applies to each channel by itself.
void expectPixel(const QImage& image, QPoint at, std::array<double, 3> expected, int tolerance) {
    const QColor got = image.pixelColor(at);
    EXPECT_NEAR(got.red(), expected[0], tolerance) << at.x() << "," << at.y();
    EXPECT_NEAR(got.green(), expected[1], tolerance) << at.x() << "," << at.y();
    EXPECT_NEAR(got.blue(), expected[2], tolerance) << at.x() << "," << at.y();
}

/// The first pixel column (row) whose centre lies inside [from, …).
int firstPixel(float from) { return static_cast<int>(std::ceil(from - 0.5f)); }

// SetUp shows a 400 by 300 host and prepares `state`, but sends nothing to it. A test calls
// apply() before it uses cells() or record(), then frame() to draw.
class TreemapRender : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion in SetUp keeps the test body from running, so a display without the
        // context gives this one message.
        ASSERT_TRUE(ui::TreemapGLView::pipelineAvailable()) << "no OpenGL 3.3 core context on this display";
        TreeBuilder builder;
        // The big file holds 90,000 of 108,810 bytes, about 83%, so its cell is large enough to
        // sample. The small ones grow from 107 to 520 bytes in the order of `small`, and loops
        // over that list rely on this order.
        big = builder.file(0, "big.bin", 90'000);
        for (int i = 1; i <= 60; ++i) small.push_back(builder.file(0, "small" + std::to_string(i) + ".txt", 100 + 7 * i));
        arena = builder.finish();
        host.resize(400, 300);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        ASSERT_NE(host.glView(), nullptr);
        state = hostState(arena);
    }
    void apply() {
        host.updateState(state);
        ASSERT_TRUE(waitForPicture(host));
    }
    /// Draws a frame now and reads it back.
    QImage frame() { return host.glView()->readFrame(); }
    /// Moves the pointer over `at` by sending the event itself: the shared
    /// display's real pointer and other windows play no part.
    void hoverAt(QPoint at) {
        QMouseEvent move(QEvent::MouseMove, QPointF(at), host.mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&host, &move);
    }
    // The index comes from cellIndexOf(), which counts in host.cells(), so instance i has to
    // describe cell i. host.frame() is the worker's picture, not the image that the fixture's own
    // frame() reads back.
    const ui::MetalTreemapInstance& record(std::size_t index) const { return (*host.frame()->instances)[index]; }

    NodeID big = 0;
    std::vector<NodeID> small;
    std::shared_ptr<duvi::FileTreeArena> arena;
    ui::TreemapHostView host;
    ui::TreemapHostState state;
};

TEST_F(TreemapRender, WithoutATreeEveryPixelIsTheClearColour) {
    host.updateState(ui::TreemapHostState{});
    const QImage image = frame();
    ASSERT_FALSE(image.isNull());
    ASSERT_FALSE(host.glView()->failed());
    // Wrong pixels are counted and checked once, as an expectation for each pixel could print a
    // message for the whole image.
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - 20) > 1 || std::abs(c.green() - 23) > 1 || std::abs(c.blue() - 28) > 1) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(TreemapRender, CushionShadingMatchesTheFragmentMaths) {
    apply();
    const auto index = cellIndexOf(host, big);
    ASSERT_TRUE(index);
    const duvi::TreemapCell& cell = host.cells()[*index];
    ASSERT_GT(cell.rect.width, 100);
    const QImage image = frame();
    // Read after the frame is drawn, so the reference works with the uniforms as they stand after
    // that draw.
    const ui::Uniforms uniforms = host.glView()->currentUniforms();
    // A pixel belongs to the cell when its centre does. A cell starting at 10.3 begins with pixel
    // 10, whose centre is 10.5; one starting at 10.6 begins with pixel 11.
    const int x0 = firstPixel(cell.rect.x), y0 = firstPixel(cell.rect.y);
    // The last pixel is the one before the first pixel past the cell: a cell ending at 50 gives 50
    // - 1 = 49.
    const int x1 = firstPixel(cell.rect.maxX()) - 1, y1 = firstPixel(cell.rect.maxY()) - 1;
    auto sample = [&](int x, int y) {
        const auto expected = referenceColour(record(*index), uniforms, x + 0.5, y + 0.5);
        expectPixel(image, QPoint(x, y), expected, 2);
        return expected;
    };
    // Nine steps along each axis give 81 samples. Step 0 lands on the first pixel and step 8
    // exactly on the last, so the edges and corners are compared too.
    for (int i = 0; i <= 8; ++i) {
        for (int j = 0; j <= 8; ++j) sample(x0 + (x1 - x0) * i / 8, y0 + (y1 - y0) * j / 8);
    }
    const QColor centre = image.pixelColor((x0 + x1) / 2, (y0 + y1) / 2);
    // With cushionMode off the reference would leave out the shading as well, and the samples
    // above would still agree. A visible difference between centre and corners shows that the
    // cushion is really drawn.
    for (const QPoint corner : {QPoint(x0, y0), QPoint(x1, y0), QPoint(x0, y1), QPoint(x1, y1)}) {
        const QColor c = image.pixelColor(corner);
        const int difference = std::max({std::abs(centre.red() - c.red()), std::abs(centre.green() - c.green()),
                                         std::abs(centre.blue() - c.blue())});
        EXPECT_GE(difference, 20) << corner.x() << "," << corner.y();
    }
}

TEST_F(TreemapRender, HoverAndSelectionBordersAndAHoverOnlyRedrawEqualsAFullOne) {
    // The host reports a click and the test plays the owner: it stores the selection and sends the
    // state back. Without this, state.selectedNodeID would stay empty after the click below.
    host.onSelect = [this](std::optional<NodeID> nodeID, std::uint64_t) {
        state.selectedNodeID = nodeID;
        host.updateState(state);
    };
    apply();
    // Draws the picture once, so the hover that follows has a finished frame to patch.
    frame();
    // A cell of a small file, wide and tall enough for a border and an inside.
    std::optional<std::size_t> index;
    for (NodeID id : small) {
        const auto i = cellIndexOf(host, id);
        // There is no break, so the last match stays: the largest of the small files whose cell
        // fits.
        if (i && host.cells()[*i].rect.width >= 12 && host.cells()[*i].rect.height >= 12) index = i;
    }
    ASSERT_TRUE(index);
    // A copy, because later state updates may replace the host's cells while the test still needs
    // this one.
    const duvi::TreemapCell cell = host.cells()[*index];
    const QPoint centre = cellCentre(cell);
    const int left = firstPixel(cell.rect.x);

    const std::uint64_t hoverFrames = host.glView()->hoverFrames();
    hoverAt(centre);
    ASSERT_EQ(host.hoveredNodeID(), cell.nodeID);
    const QImage hovered = frame();
    EXPECT_EQ(host.glView()->hoverFrames(), hoverFrames + 1) << "the hover change was drawn whole";
    // In a cell that starts on a pixel edge, the first two centres lie 0.5 and 1.5 inside, within
    // the 1.8 border; the third, at 2.5, does not.
    expectPixel(hovered, QPoint(left, centre.y()), {255, 255, 255}, 1);
    expectPixel(hovered, QPoint(left + 1, centre.y()), {255, 255, 255}, 1);
    const ui::Uniforms uniforms = host.glView()->currentUniforms();
    EXPECT_EQ(uniforms.hoveredNodeID, cell.nodeID);
    expectPixel(hovered, centre, referenceColour(record(*index), uniforms, centre.x() + 0.5, centre.y() + 0.5), 2);

    // Forces the next frame to be drawn whole, with the same hover, so both images must agree
    // exactly and not just within a tolerance.
    host.glView()->invalidateFrame();
    const QImage full = frame();
    EXPECT_TRUE(hovered == full) << "a hover-only redraw differs from a full redraw";

    // Moving on to another cell: again a partial frame equal to a full one.
    const auto other = cellIndexOf(host, big);
    ASSERT_TRUE(other);
    // The patch has to touch two cells here: take the border off the small one and put it on the
    // big one.
    hoverAt(cellCentre(host.cells()[*other]));
    const QImage moved = frame();
    host.glView()->invalidateFrame();
    EXPECT_TRUE(moved == frame());

    // A click selects: the selection border.
    QTest::mouseClick(&host, Qt::LeftButton, {}, centre);
    ASSERT_TRUE(waitForPicture(host));
    ASSERT_EQ(state.selectedNodeID, cell.nodeID);
    const QImage selected = frame();
    // The outline colour 1.0, 0.96, 0.42 times 255 rounds to 255, 245, 107.
    expectPixel(selected, QPoint(left, centre.y()), {255, 245, 107}, 1);
    expectPixel(selected, QPoint(left + 1, centre.y()), {255, 245, 107}, 1);
}

TEST_F(TreemapRender, HoverOnlyRedrawsInARowEqualFullOnes) {
    // Each hover frame patches the one before it, so a run of hover moves
    // must take off every border it drew: none may stay behind.
    apply();
    frame();
    std::vector<QPoint> path;
    for (NodeID id : small) {
        const auto i = cellIndexOf(host, id);
        if (i && host.cells()[*i].rect.width >= 8 && host.cells()[*i].rect.height >= 8) path.push_back(cellCentre(host.cells()[*i]));
        if (path.size() == 5) break;
    }
    ASSERT_EQ(path.size(), 5u);
    const auto bigCell = cellIndexOf(host, big);
    ASSERT_TRUE(bigCell);
    // Puts the big cell third, so the run goes from small to big and back to small, six stops in
    // all.
    path.insert(path.begin() + 2, cellCentre(host.cells()[*bigCell]));
    const std::uint64_t hoverFrames = host.glView()->hoverFrames();
    QImage last;
    for (std::size_t step = 0; step < path.size(); ++step) {
        hoverAt(path[step]);
        last = frame();
    }
    // One hover frame for each stop: a higher or lower count means that a move was drawn twice,
    // whole or not at all.
    EXPECT_EQ(host.glView()->hoverFrames(), hoverFrames + path.size()) << "a hover move was drawn whole";
    host.glView()->invalidateFrame();
    EXPECT_TRUE(last == frame()) << "after " << path.size() << " hover moves";
    // The pointer leaves after a run of moves: no border stays anywhere.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&host, &leave);
    // No frame is drawn between these events. The next one must still take off the border of the
    // last stop, which is the one in the picture, and not that of path[1], which was never drawn.
    hoverAt(path[0]);
    hoverAt(path[1]);
    QCoreApplication::sendEvent(&host, &leave);
    const QImage left = frame();
    host.glView()->invalidateFrame();
    EXPECT_TRUE(left == frame());
}

TEST_F(TreemapRender, TheWidgetPaintsTheFinishedFramePixelForPixel) {
    apply();
    hoverAt(cellCentre(host.cells()[*cellIndexOf(host, big)]));
    const QImage drawn = frame();
    ASSERT_FALSE(drawn.isNull());
    // QImage's comparison needs equal formats, so the grabbed picture is converted to the format
    // of the frame first.
    QImage painted = host.glView()->grab().toImage().convertToFormat(drawn.format());
    painted.setDevicePixelRatio(drawn.devicePixelRatio());
    EXPECT_TRUE(painted == drawn) << "the widget shows other pixels than the frame drawn";
    for (int y = 0; y < painted.height(); y += 5) {
        for (int x = 0; x < painted.width(); x += 5) ASSERT_EQ(qAlpha(painted.pixel(x, y)), 255) << x << "," << y;
    }

    // Made wider, it shows the last frame stretched until the new one is drawn.
    host.resize(600, 300);
    const QImage stretched = host.glView()->grab().toImage();
    // The 400 pixel frame is stretched over 600, so the centre of column 590 falls at 590.5 · 400
    // / 600 = 393.7, in source column 393.
    EXPECT_EQ(stretched.pixelColor(590, 150), drawn.pixelColor(393, 150));
    // The signature names the size of the layout, so the wait cannot end on the picture of the old
    // size.
    ASSERT_TRUE(waitUntil([&] { return !host.isRebuildPending() && host.frame()->layoutSignature.find("600x300") != std::string::npos; }));
    EXPECT_EQ(frame().size(), QSize(600, 300) * host.devicePixelRatioF());
}

TEST_F(TreemapRender, HoverRedrawAfterANewLayoutEqualsAFullOne) {
    apply();
    std::optional<std::size_t> index;
    for (NodeID id : small) {
        const auto i = cellIndexOf(host, id);
        if (i && host.cells()[*i].rect.width >= 8 && host.cells()[*i].rect.height >= 8) index = i;
    }
    ASSERT_TRUE(index);
    // Node and place are kept by value, since the resize replaces the cells.
    const NodeID hovered = host.cells()[*index].nodeID;
    const duvi::RectF oldPlace = host.cells()[*index].rect;
    hoverAt(cellCentre(host.cells()[*index]));
    frame();
    // A narrow view moves every cell; the hovered node keeps its hover in its new cell.
    host.resize(200, 300);
    ASSERT_TRUE(waitUntil([&] { return !host.isRebuildPending() && host.frame()->layoutSignature.find("200x300") != std::string::npos; }));
    ASSERT_EQ(host.hoveredNodeID(), hovered);
    // If the cell had stayed in place, a redraw using the old rectangle would pass as well and the
    // test would prove nothing.
    ASSERT_NE(host.cells()[*cellIndexOf(host, hovered)].rect, oldPlace);
    frame();
    // The pointer leaves: only a redraw that knows the new cell takes its border off.
    const std::uint64_t hoverFrames = host.glView()->hoverFrames();
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&host, &leave);
    const QImage left = frame();
    EXPECT_EQ(host.glView()->hoverFrames(), hoverFrames + 1);
    host.glView()->invalidateFrame();
    EXPECT_TRUE(left == frame()) << "the hover border stayed on the node's new cell";
}

TEST_F(TreemapRender, SnapshotHasTheFrameAndTheLabels) {
    apply();
    frame();
    const QImage snapshot = host.renderSnapshotImage();
    ASSERT_FALSE(snapshot.isNull());
    EXPECT_EQ(snapshot.size(), QSize(400, 300) * host.devicePixelRatioF());
    // The largest cell carries its name in near-white text inside its label rectangle.
    const auto& labels = *host.frame()->labels;
    ASSERT_FALSE(labels.empty());
    // Seven letters and the line break: the name is the label's first line, and more text may
    // follow it.
    EXPECT_EQ(labels.front().text.substr(0, 8), "big.bin\n");
    const auto& r = labels.front().rect;
    int nearWhite = 0;
    for (int y = static_cast<int>(r.y); y < static_cast<int>(r.maxY()); ++y) {
        for (int x = static_cast<int>(r.x); x < static_cast<int>(r.maxX()); ++x) {
            const QColor c = snapshot.pixelColor(x, y);
            if (c.red() > 220 && c.green() > 220 && c.blue() > 220) ++nearWhite;
        }
    }
    EXPECT_GT(nearWhite, 20);

    // Away from the labels it is the frame on screen, the right way up.
    const QImage onScreen = frame().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(onScreen.size(), snapshot.size());
    // The margin of 2 keeps pixels at the rim of a label's text out of the comparison.
    const auto underALabel = [&](int x, int y) {
        return std::any_of(labels.begin(), labels.end(), [&](const auto& label) {
            return x >= label.rect.x - 2 && x <= label.rect.maxX() + 2 && y >= label.rect.y - 2 && y <= label.rect.maxY() + 2;
        });
    };
    int compared = 0, worst = 0;
    for (int y = 1; y < snapshot.height(); y += 7) {
        for (int x = 1; x < snapshot.width(); x += 7) {
            if (underALabel(x, y)) continue;
            const QColor a = snapshot.pixelColor(x, y), b = onScreen.pixelColor(x, y);
            worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
            ++compared;
        }
    }
    // At a pixel ratio of 1 the grid has 57 by 43, or 2451, points. The minimum makes sure that
    // the labels did not hide nearly all of them.
    EXPECT_GT(compared, 500);
    EXPECT_LE(worst, 2);
}

TEST_F(TreemapRender, TheLabelsOnScreenAreDrawnAgainForTheCellsOfANewSize) {
    // The overlay's pixels over the largest cell's label.
    const auto labelPixels = [&] {
        const auto& label = host.frame()->labels->front();
        const QImage overlay = host.labelOverlay()->grab().toImage();
        const qreal dpr = overlay.devicePixelRatio();
        // The strip is 60 wide whatever the width of the cell, so the pictures taken before and
        // after the resize have the same size and can be compared. The label is looked up anew on
        // each call.
        return overlay.copy(QRectF(label.rect.x * dpr, label.rect.y * dpr, 60 * dpr, label.rect.height * dpr).toRect());
    };
    const auto nearWhite = [](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 220 && c.green() > 220 && c.blue() > 220 && c.alpha() > 128) ++count;
            }
        }
        return count;
    };
    apply();
    ASSERT_FALSE(host.frame()->labels->empty());
    const ui::TreemapCellLabel wide = host.frame()->labels->front();
    const QImage before = labelPixels();
    // Two empty strips would be equal too, so the first one must contain text.
    EXPECT_GT(nearWhite(before), 20);
    // Narrower and taller: the label gets a narrower cell and the same text
    // size, so its text looks as before, not squeezed with the old picture.
    host.resize(220, 420);
    ASSERT_TRUE(waitUntil([&] { return !host.isRebuildPending() && host.frame()->layoutSignature.find("220x420") != std::string::npos; }));
    const ui::TreemapCellLabel narrow = host.frame()->labels->front();
    // The premises of the final comparison: another cell width, but the same font size and text.
    ASSERT_NE(narrow.rect.width, wide.rect.width);
    ASSERT_EQ(narrow.fontSize, wide.fontSize);
    ASSERT_EQ(narrow.text, wide.text);
    EXPECT_TRUE(labelPixels() == before) << "the labels of the old size are still shown";
}

TEST_F(TreemapRender, ASelectedFolderOfTinyFilesIsOutlinedNotFilled) {
    // A folder of 600 tiny files beside one large file.
    TreeBuilder builder;
    const NodeID folder = builder.dir(0, "many");
    // The sizes run from 40 to 46 bytes and add up to 25,795, so the folder gets about 30% of the
    // area, divided into very small cells.
    for (int i = 0; i < 600; ++i) builder.file(folder, "tiny" + std::to_string(i), 40 + i % 7);
    builder.file(0, "large.bin", 60'000);
    arena = builder.finish();
    state = hostState(arena);
    state.selectedNodeID = folder;
    apply();
    const auto bounds = ui::treemapBoundingRect(host.cells(), *arena, folder);
    ASSERT_TRUE(bounds);
    ASSERT_GT(bounds->width, 40);
    ASSERT_GT(bounds->height, 40);
    const QImage image = frame();
    const auto yellow = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return c.red() >= 250 && std::abs(c.green() - 245) <= 2 && std::abs(c.blue() - 107) <= 2;
    };
    // The border runs round the folder...
    const int x0 = firstPixel(bounds->x), y0 = firstPixel(bounds->y);
    const int x1 = firstPixel(bounds->maxX()) - 1, y1 = firstPixel(bounds->maxY()) - 1;
    // Steps 1 to 7 leave out the corners, where two sides of the border meet.
    for (int i = 1; i < 8; ++i) {
        const int x = x0 + (x1 - x0) * i / 8, y = y0 + (y1 - y0) * i / 8;
        EXPECT_TRUE(yellow(x, y0) && yellow(x, y1)) << "at x " << x;
        EXPECT_TRUE(yellow(x0, y) && yellow(x1, y)) << "at y " << y;
    }
    // ...and nothing inside it is painted over.
    int inside = 0, painted = 0;
    // The border is about 2 pixels wide, so starting 4 pixels in keeps it out of the count.
    for (int y = y0 + 4; y <= y1 - 4; ++y) {
        for (int x = x0 + 4; x <= x1 - 4; ++x) {
            ++inside;
            if (yellow(x, y)) ++painted;
        }
    }
    EXPECT_GT(inside, 0);
    EXPECT_EQ(painted, 0);
}

} // namespace
} // namespace orvanta::test
