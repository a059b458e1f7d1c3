// The "AI & Hygiene" tab of the real window over a scanned home holding a
// Hugging Face model, an Ollama store of one manifest, a Steam game and a
// pnpm store with a stand-in pnpm (no other developer tool and no Ollama
// process): what the tab shows once the detectors ran, and a pnpm cleanup
// run from its row.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>

#include <filesystem>
#include <fstream>

#include "AdvisorPanels/Window/AIModelsGroup.h"
#include "AdvisorPanels/Window/DevToolAndGameGroups.h"
#include "AdvisorPanels/Window/ExternalDestinationPicker.h"
#include "AdvisorPanels/Window/HygieneAndColdGiantsPanel.h"
#include "AdvisorPanels/Window/OllamaStoreCard.h"
#include "Advisors/DevToolAdvisor.h"
#include "CleanupViews/SafeReclaimSummaryStrip.h"
#include "Shell/Window/StandardViews.h"
#include "Visualisation/WindowStyle.h"
#include "Visualisation/ElidedLabel.h"
#include "Visualisation/WindowSnapshotExporter.h"
#include "WindowTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
using orvanta::ui::HygieneAndColdGiantsPanel;
namespace fs = std::filesystem;

namespace {

// Creates missing parent folders and replaces any earlier content. The temporary stream closes at
// the end of the statement, so the file has its full size when the call returns.
void writeFile(const std::string& path, std::size_t bytes, char fill = 'w') {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << std::string(bytes, fill);
}

void writeText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// Lays out the whole home on disk first and starts the window last, so that the scan and the
// detectors find everything in place. The environment, model and window the test uses come from
// the base class.
class AIAndHygieneTabTest : public ScannedWindowTest {
protected:
    void SetUp() override {
        ui::registerStandardViews();
        home = env.home.home();
        const std::string hf = home + "/.cache/huggingface/hub/models--meta-llama--Llama-3.1-8B";
        // The ref file holds the name of the snapshot folder written next, which ties the revision
        // "main" to abc123. The row later shows this model as "meta-llama/Llama-3.1-8B:main".
        writeText(hf + "/refs/main", "abc123");
        writeFile(hf + "/snapshots/abc123/model.safetensors", 2 * 1'048'576);
        const std::string store = home + "/.ollama/models";
        // Blob files are named with a dash where the manifest's digests have a colon: sha256-1a is
        // the layer "sha256:1a". The sizes agree as well, 4 * 1,048,576 being the 4194304 in the
        // manifest, and 485 for the config.
        writeFile(store + "/blobs/sha256-1a", 4 * 1'048'576, 'o');
        writeFile(store + "/blobs/sha256-c0", 485, 'c');
        writeText(store + "/manifests/registry.ollama.ai/library/llama3/8b",
                  R"({"schemaVersion":2,"config":{"digest":"sha256:c0","size":485},)"
                  R"("layers":[{"mediaType":"application/vnd.ollama.image.model","digest":"sha256:1a","size":4194304}]})");
        const std::string steam = env.home.dataHome() + "/Steam/steamapps";
        // The installdir value has to match the folder under steamapps/common that the next write
        // fills.
        writeText(steam + "/appmanifest_440.acf",
                  "\"AppState\"\n{\n\t\"appid\"\t\t\"440\"\n\t\"name\"\t\t\"Portal\"\n\t\"installdir\"\t\t\"Portal\"\n}\n");
        writeFile(steam + "/common/Portal/game.bin", 1'048'576, 'g');
        pnpm = env.home.dataHome() + "/pnpm/pnpm";
        for (int i = 0; i < 40; ++i) {
            writeFile(env.home.dataHome() + "/pnpm/store/v3/files/" + std::to_string(i % 4) + "/f" + std::to_string(i),
                      1'048'576, 'p');
        }
        // "pnpm store prune" drops a quarter of the store.
        writeText(pnpm, "#!/bin/sh\nrm -rf \"" + env.home.dataHome() + "/pnpm/store/v3/files/0\"\necho pruned\n");
        ::chmod(pnpm.c_str(), 0755);

        // Only the stand-in pnpm exists for the advisor: no brew, uv, docker or xcrun.
        startWindow(
            [this](WorkspaceServices& services) {
                services.diagnostics.inspectDevToolOpportunities =
                    [this](double timeout, const std::string& homeDirectory, bool docker,
                           const std::optional<DevToolAdvisor::ExecutableOverrides>&, std::stop_token stop) {
                        return DevToolAdvisor::inspectOpportunities(
                            timeout, homeDirectory, docker, DevToolAdvisor::ExecutableOverrides{{"pnpm", pnpm}}, stop);
                    };
                // The optional holds an empty list: an answer that no process runs, not a missing
                // answer.
                services.runningProcessNames = [] {
                    return std::optional<std::vector<std::string>>(std::vector<std::string>{});
                };
            },
            home);
    }
    // Runs several rounds because handling one event can post further ones. It does not wait for
    // background work; waitUntil does that.
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    std::string home, pnpm;
};

TEST_F(AIAndHygieneTabTest, TheTabShowsModelsStoreToolsAndGamesAndRunsThePnpmCleanup) {
    model->setActiveSection(WorkspaceSection::leaks);
    model->setSelectedLeakTab(LeakTab::hygieneAndCold);
    settle();
    auto* panel = window->findChild<HygieneAndColdGiantsPanel*>();
    ASSERT_NE(panel, nullptr);
    // Waits for the lists to fill and also for the detector and developer-tool runs to end, so
    // that no check falls between two partial updates. The two AI models are the Hugging Face one
    // and the one in the Ollama store.
    ASSERT_TRUE(waitUntil([&] {
        return model->aiModels().size() == 2 && model->installedGames().size() == 1 &&
               model->devToolOpportunities().size() == 1 && !model->isScanningDevTools() && model->ollamaStoreStatus() &&
               !model->leakDetectTask().isRunning();
    }));
    // The model is ready now, but the widgets may still have posted updates to handle.
    settle();

    EXPECT_TRUE(panel->strip()->isVisibleTo(panel));
    const QStringList labels = visibleLabelTexts(panel);
    for (const char* text : {"Safety First: Active Work & AI Weights Are Protected", "AI, Installers & Hygiene",
                             "Ollama Whole-Store SSD Offload", "pnpm Package Store"}) {
        EXPECT_TRUE(labels.contains(QString::fromUtf8(text))) << text;
    }
    EXPECT_GE(panel->pills().size(), 2);
    // The 3 is the sum of two AI models and one game, and the 1 is the pnpm store. The expected
    // text goes through menuTitle because Qt reads a single "&" in a button's text as a mnemonic
    // mark.
    EXPECT_EQ(panel->tabButton(HygieneAndColdGiantsPanel::RightPaneTab::aiAndDevTools)->text(),
              ui::menuTitle("AI, Games (3) & Dev (1)"));

    ui::AIModelsGroup* models = panel->aiModelsGroup();
    ASSERT_NE(models->storeCard(), nullptr);
    EXPECT_TRUE(models->storeCard()->summary()->text().startsWith(QStringLiteral("1 model \u2022 ")));
    // Looked up by runtime, so the test does not depend on the order in which the detectors list
    // the models.
    const auto hf = std::find_if(model->aiModels().begin(), model->aiModels().end(),
                                 [](const AIModelEntry& entry) { return entry.runtime == AIModelRuntime::huggingFace; });
    ASSERT_NE(hf, model->aiModels().end());
    ASSERT_NE(models->modelRow(hf->id()), nullptr);
    EXPECT_EQ(models->modelRow(hf->id())->findChild<QLabel*>("runtime")->text(), "Hugging Face");
    // shownText is what the label actually draws, so this also fails if the name were shortened
    // for lack of room.
    EXPECT_EQ(models->modelRow(hf->id())->findChild<ui::ElidedLabel*>("modelName")->shownText(),
              "meta-llama/Llama-3.1-8B:main");
    // Coloured symbols keep their size when the window redraws its symbols.
    for (QLabel* symbol : panel->findChildren<QLabel*>()) {
        if (!symbol->property("symbolColor").isValid() || !symbol->isVisibleTo(panel)) continue;
        // The device-independent size is the pixmap's pixel size divided by its pixel ratio, so
        // the comparison also holds on a scaled display.
        EXPECT_EQ(symbol->pixmap().deviceIndependentSize().toSize(), symbol->size())
            << symbol->property("symbolName").toString().toStdString();
    }
    // The right pane needs no sideways scrolling: every row fits its width.
    QWidget* pane = panel->aiPane();
    EXPECT_LE(pane->width(), pane->parentWidget()->width());

    ui::DevToolAndGameGroups* groups = panel->devToolAndGameGroups();
    EXPECT_TRUE(groups->gameTitle()->text().startsWith("Game Libraries & SSD Offload ("));
    ASSERT_NE(groups->gameBox()->findChild<QLabel*>("storefront"), nullptr);
    EXPECT_EQ(groups->gameBox()->findChild<QLabel*>("storefront")->text(), "Steam");

    if (!qEnvironmentVariableIsEmpty("ORV_SNAPSHOT_DIR")) {
        ui::WindowSnapshotExporter::exportInteractiveOrAuto(QStringLiteral("Leaks & Hygiene-AI & Hygiene"));
    }

    QPushButton* run = buttonTitled<QPushButton>(groups->devToolBox(), "Run Cleanup");
    ASSERT_NE(run, nullptr);
    // Cleared first, so that only the cleanup's own message can end the wait below.
    model->setAlertBannerMessage(std::nullopt);
    run->click();
    ASSERT_TRUE(waitUntil([&] {
        const auto& banner = model->alertBannerMessage();
        return banner && banner->starts_with("pnpm Package Store reclaimed ");
    }));
    // The banner alone would not show that the script ran; the missing folder 0 does.
    EXPECT_FALSE(fs::exists(env.home.dataHome() + "/pnpm/store/v3/files/0"));
}

} // namespace
