// The delegate's clipboard: the Markdown summary replaces whatever the
// clipboard held, in all its formats, with one plain text.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "AppTestSupport.h"
#include "Audit/ReportExporter.h"

namespace orvanta::test {
namespace {

// The clipboard is first filled with HTML and text, so that a copy which merely added its text
// would leave the HTML behind and be noticed.
TEST_F(DelegateTest, TheMarkdownSummaryReplacesEveryClipboardFormat) {
    launch();
    TreeBuilder builder("/data");
    builder.file(builder.dir(duvi::FileTreeArena::rootID, "folder"), "a.bin", 4096);
    const auto tree = builder.finish();
    installTree(vm(), scanner, tree);

    auto* earlier = new QMimeData;
    earlier->setHtml(QStringLiteral("<b>earlier</b>"));
    earlier->setText(QStringLiteral("earlier"));
    // The clipboard takes ownership of the object, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(earlier);

    // Read before the copy, so the expected text is built from the statistics the model held at
    // that moment.
    const KindStatList kinds = vm().kindStats();
    vm().copyMarkdownSummary();
    ASSERT_TRUE(waitUntil([&] { return vm().alertBannerMessage().has_value(); }));
    EXPECT_EQ(*vm().alertBannerMessage(), "Copied Top-25 Markdown disk summary to clipboard.");
    const QMimeData* now = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(now, nullptr);
    // The whole list is compared: a leftover text/html entry would fail.
    EXPECT_EQ(now->formats(), QStringList{QStringLiteral("text/plain")});
    EXPECT_EQ(now->text().toStdString(), duvi::ReportExporter::markdownSummary(*tree, duvi::FileTreeArena::rootID,
                                                                                duvi::SizeMetric::physical, kinds, 25));
}

} // namespace
} // namespace orvanta::test
