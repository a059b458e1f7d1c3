// The footer under the charts: which of its three cases it shows for the
// hover state and the selection, the node's texts, and the growth delta.
#include <gtest/gtest.h>

#include <QLabel>

#include "ChartCanvasTestSupport.h"
#include "Visualisation/TreemapFooterBar.h"

namespace orvanta::test {
namespace {

using duvi::NodeID;
using ui::TreemapFooterBar;

// Names the three cases that shownCase() reads off the labels, so a test compares one value
// instead of three flags.
enum class Shown { tile, node, hint };

Shown shownCase(const TreemapFooterBar& footer) {
    // isHidden() rather than isVisible(): a child widget reports isVisible() as false until its
    // window is shown, and several tests here never show the footer.
    const bool tile = !footer.virtualLabel()->isHidden();
    const bool node = !footer.path()->isHidden();
    const bool hint = !footer.hint()->isHidden();
    // A failed check does not stop the helper: with several labels up the tile is returned first,
    // then the node, and with none up the result is still Shown::hint. Only this sum tells an
    // empty footer from a real hint.
    EXPECT_EQ(int(tile) + int(node) + int(hint), 1) << "exactly one case shows";
    return tile ? Shown::tile : node ? Shown::node : Shown::hint;
}

TEST(TreemapFooter, HoveredVirtualTileWinsAlsoWithoutATree) {
    ModelEnvironment env;
    auto model = env.makeModel();
    TreemapFooterBar footer(*model, model->hoverState());
    EXPECT_EQ(shownCase(footer), Shown::hint);
    EXPECT_EQ(footer.hint()->text().toStdString(), TreemapFooterBar::hintText);
    // Too narrow for the whole sentence: its end gives way, not its start.
    footer.hint()->resize(220, footer.hint()->height());
    EXPECT_TRUE(footer.hint()->shownText().startsWith(QStringLiteral("Hover or click")));
    EXPECT_TRUE(footer.hint()->shownText().endsWith(QChar(0x2026)));

    // 5'000'000'000 is above 2^32, so a count cut to 32 bits would become 705'032'704 and give
    // another byte text. The case is read with no turn of the event loop in between, so the footer
    // has to follow the hover state at once.
    model->hoverState().setHoveredVirtual(HoveredVirtualTile{"Free Dova Space", 5'000'000'000});
    EXPECT_EQ(shownCase(footer), Shown::tile);
    EXPECT_EQ(footer.virtualLabel()->text(), QStringLiteral("Free Dova Space"));
    EXPECT_EQ(footer.virtualBytes()->text(), ui::byteText(5'000'000'000));
    EXPECT_EQ(footer.symbol()->property("symbolName").toString(), QStringLiteral("internaldrive"));
}

TEST(TreemapFooter, IsOneLineHighAtEveryWidthAndNeverCutsTheHint) {
    ModelEnvironment env;
    auto model = env.makeModel();
    TreemapFooterBar footer(*model, model->hoverState());
    footer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&footer));
    // Taken once the window is exposed, so that the layout has settled; the height at each width
    // below is compared with it.
    const int height = footer.height();
    for (const int width : {900, 420, 160}) {
        SCOPED_TRACE(width);
        footer.resize(width, height);
        // Gives the resize and the layout it causes time to be delivered before the geometry is
        // read.
        QTest::qWait(20);
        EXPECT_EQ(footer.height(), height) << "the chart above keeps its size";
        const ui::ElidedLabel* hint = footer.hint();
        EXPECT_EQ(hint->lineCountFor(hint->width()), 1);
        // The hint's line lies inside the bar, below its top margin and above its bottom one.
        EXPECT_GE(hint->height(), hint->fontMetrics().height());
        EXPECT_TRUE(footer.rect().contains(hint->geometry())) << hint->geometry().height() << " in " << footer.height();
        EXPECT_LE(hint->fontMetrics().horizontalAdvance(hint->shownText()), hint->width());
        EXPECT_EQ(hint->toolTip(), ui::plainToolTip(QString::fromLatin1(TreemapFooterBar::hintText)));
    }
}

class TreemapFooterOverTree : public ::testing::Test {
protected:
    WorkspaceViewModel& model() { return *charts.model; }
    const ChartTree& tree() const { return charts.tree; }
    HoverState& hover() { return charts.model->hoverState(); }

    ChartModel charts;
    // Declared after `charts` because its initialiser uses the model and the hover state held
    // there. Members are destroyed in reverse order, so the footer also goes before the model it
    // refers to.
    TreemapFooterBar footer{*charts.model, charts.model->hoverState()};
};

TEST_F(TreemapFooterOverTree, VirtualTileBeatsAHoveredNodeWhichBeatsTheSelection) {
    model().setSelectedNodeID(tree().movies);
    EXPECT_EQ(shownCase(footer), Shown::node);
    EXPECT_EQ(footer.path()->text(), QStringLiteral("/data/Movies"));
    EXPECT_EQ(footer.symbol()->property("symbolName").toString(), QStringLiteral("folder.fill"));

    hover().setHoveredNodeID(tree().d1);
    EXPECT_EQ(footer.path()->text(), QStringLiteral("/data/Docs/d1.txt"));
    EXPECT_EQ(footer.symbol()->property("symbolName").toString(), QStringLiteral("doc.fill"));

    hover().setHoveredVirtual(HoveredVirtualTile{"Other (3 items)", 12});
    EXPECT_EQ(shownCase(footer), Shown::tile);
    hover().setHoveredVirtual(std::nullopt);
    // The tile went first and the node goes now, so the path falls back to the selection, which
    // hovering must have left as it was.
    hover().setHoveredNodeID(std::nullopt);
    EXPECT_EQ(footer.path()->text(), QStringLiteral("/data/Movies"));
}

TEST_F(TreemapFooterOverTree, GoneHoveredNodeShowsTheHintNotTheSelection) {
    model().setSelectedNodeID(tree().movies);
    // The node count serves as an id the tree does not hold, so the footer has to check the id
    // before it reads a node.
    hover().setHoveredNodeID(static_cast<NodeID>(tree().arena->nodeCount()));
    EXPECT_EQ(shownCase(footer), Shown::hint);

    // Set directly in the arena, which tells nobody; the hover change on the next line is what
    // makes the footer look at the node.
    tree().arena->node(tree().d1).isRemoved = true;
    hover().setHoveredNodeID(tree().d1);
    EXPECT_EQ(shownCase(footer), Shown::hint);
    tree().arena->node(tree().d1).isRemoved = false;
}

TEST_F(TreemapFooterOverTree, NodeShowsItsPathSizesAndGrowth) {
    duvi::FileNode& node = tree().arena->node(tree().l1);
    node.reclaimableSize = 12'000;
    node.physicalSize = 32'768;
    // The chart's size metric does not change the two sizes shown.
    model().setSizeMetric(duvi::SizeMetric::logical);
    const QColor red = ui::tintColor(ui::Tint::danger, footer.palette());
    const QColor green = ui::tintColor(ui::Tint::positive, footer.palette());
    // Growth is red with a plus sign, shrinkage green with a minus sign. Units are decimal: 1'500
    // / 1000 gives "+1.5 KB", and -2'000'000 gives "-2 MB" without a fraction.
    const struct {
        std::int64_t delta;
        const char* text; // none: no delta shown
        QColor colour;
    } cases[] = {
        {0, nullptr, {}},
        {1'500, "+1.5 KB", red},
        {-2'000'000, "-2 MB", green},
    };
    for (const auto& c : cases) {
        node.deltaBytes = c.delta;
        // The id is the same on each pass, so setting it again has to make the footer reread the
        // node; otherwise the second case would still show the hidden delta of the first.
        hover().setHoveredNodeID(tree().l1);
        ASSERT_EQ(shownCase(footer), Shown::node);
        EXPECT_EQ(footer.path()->text(), QStringLiteral("/data/Docs/Letters/l1.txt"));
        EXPECT_EQ(footer.reclaim()->text(), QStringLiteral("Reclaim: ") + ui::byteText(12'000));
        EXPECT_EQ(footer.physical()->text(), QStringLiteral("Phys: ") + ui::byteText(32'768));
        EXPECT_EQ(footer.delta()->isHidden(), c.text == nullptr) << c.delta;
        if (!c.text) continue;
        EXPECT_EQ(footer.delta()->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(footer.delta()->palette().color(QPalette::WindowText), c.colour) << c.delta;
    }
}

TEST_F(TreemapFooterOverTree, LongPathsAreShortenedInTheMiddle) {
    footer.resize(300, 30);
    footer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&footer));
    hover().setHoveredNodeID(tree().l1);
    QTest::qWait(20);
    const QString shown = footer.path()->shownText();
    EXPECT_EQ(footer.path()->text(), QStringLiteral("/data/Docs/Letters/l1.txt"));
    // The sizes keep their room; the path gives way in its middle.
    EXPECT_NE(shown, footer.path()->text());
    // Only the first and last characters are checked, because how many survive the shortening
    // depends on the font in use.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("t"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("\u2026"))) << shown.toStdString();
}

} // namespace
} // namespace orvanta::test
