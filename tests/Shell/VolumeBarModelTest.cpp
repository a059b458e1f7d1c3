// The model's side of the volume bar: zooming out from a zoom root that is
// not a node of the tree, and revealing the user's Trash.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "Platform/PlatformPaths.h"
#include "ShellTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;

namespace {

struct VolumeBarModel : ::testing::Test {
    void SetUp() override {
        TreeBuilder builder;
        folder = builder.dir(0, "folder");
        builder.file(folder, "inside.bin", 10);
        tree = builder.finish();
        model = env.makeModel(scanner.function());
        installTree(*model, scanner, tree);
    }
    ModelEnvironment env;
    ScriptedScanner scanner;
    NodeID folder = 0;
    std::shared_ptr<FileTreeArena> tree;
    std::unique_ptr<WorkspaceViewModel> model;
};

} // namespace

TEST_F(VolumeBarModel, ZoomOutIgnoresAZoomRootOutsideTheTree) {
    // The parent of such an id would be read outside the node array.
    const NodeID outside[] = {static_cast<NodeID>(tree->nodeCount()), static_cast<NodeID>(tree->nodeCount() + 1000),
                              maxRealNodeID, noNode};
    for (const NodeID id : outside) {
        SCOPED_TRACE(id);
        model->zoomIn(folder);
        model->setZoomedRootNodeID(id);
        const NodeIDList back = model->zoomHistoryBack();
        QSignalSpy anything(model.get(), &WorkspaceViewModel::changed);
        model->zoomOut();
        EXPECT_EQ(anything.count(), 0);
        EXPECT_EQ(model->zoomedRootNodeID(), id);
        EXPECT_EQ(model->zoomHistoryBack(), back);
    }
}

TEST_F(VolumeBarModel, RevealUserTrashShowsTheFreedesktopTrash) {
    // No session bus answers, so the reveal falls back to opening the parent
    // of the Trash's items folder with xdg-open, which here is a script that
    // records it.
    const std::string trash = PlatformPaths::userTrashDirectory();
    ASSERT_EQ(trash, env.home.dataHome() + "/Trash");
    const std::string bin = env.home.root().makeDir("bin");
    const std::string record = env.home.root() / "opened.txt";
    const std::string script = env.home.root().writeFile(
        "bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + record + ".part' && mv '" + record + ".part' '" + record + "'\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    duvi::test::ScopedEnv environment;
    environment.set("PATH", bin + ":" + std::string(::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin"));
    environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env.home.root() / "no-bus"));

    model->revealUserTrash();
    ASSERT_TRUE(waitUntil([&] {
        struct stat info {};
        return ::stat(record.c_str(), &info) == 0;
    }));
    std::ifstream opened(record);
    std::stringstream text;
    text << opened.rdbuf();
    EXPECT_EQ(text.str(), env.home.dataHome() + "/Trash");
}
