// The AI models group of the AI & Hygiene panel over a model in a temporary
// home: the destination picker's chips and fallbacks over listed volumes,
// the Ollama store card over published store states, and a ticked Hugging
// Face model offloaded through the folder chooser onto a tmpfs drive of its
// own and restored from its row.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <filesystem>
#include <fstream>

#include "AdvisorPanels/Window/AIModelsGroup.h"
#include "AdvisorPanels/Window/ExternalDestinationPicker.h"
#include "AdvisorPanels/Window/HygieneAndColdGiantsPanel.h"
#include "AdvisorPanels/Window/OllamaStoreCard.h"
#include "Platform/ByteFormat.h"
#include "PrivateMount.h"
#include "RelocationTestSupport.h"
#include "Shell/Window/WindowWidgets.h"
#include "Visualisation/ElidedLabel.h"
#include "Visualisation/WindowSnapshotExporter.h"
#include "WindowTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
using orvanta::ui::AIModelsGroup;
using orvanta::ui::ExternalDestinationPicker;
namespace fs = std::filesystem;

namespace {

// Shared setting for the group's tests. SetUp prepares only the home and the volume list; each
// test calls start() itself, because the drive has to be mounted before the model exists and only
// one test asks for it. Model and group then stay in step through explicit refresh() calls.
class AIModelsGroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        hub = env.home.cacheHome() + "/huggingface/hub";
        fs::create_directories(hub);
        // start() waits until the model lists exactly one volume, so this initial list must keep a
        // single entry.
        volumes.set({volume("/", "System", 50'000'000'000, true)});
    }
    /// The model and the group; the tmpfs drive, when asked, is mounted first so the model's threads share it.
    void start(bool withDrive = false) {
        if (withDrive) {
            // The last part of this path is the drive's name in the texts checked later, such as
            // "to Drive1" in the banner.
            drive = env.home.root().path() + "/Drive1";
            fs::create_directories(drive);
            mount = std::make_unique<duvi::test::PrivateMount>("tmpfs", drive, "tmpfs", "size=20m");
            // GTEST_SKIP returns from start() only. The calling test goes on unless it checks
            // IsSkipped() itself.
            if (!mount->ok()) GTEST_SKIP() << "this run may not mount a tmpfs";
        }
        WorkspaceServices services = env.services();
        services.volumes = volumes.discovery();
        // Accepts whatever arguments the service is called with and finds nothing, so no developer
        // tool on the computer affects these tests.
        services.diagnostics.inspectDevToolOpportunities = [](auto&&...) { return std::vector<DevToolOpportunity>{}; };
        services.runningProcessNames = [] { return std::optional<std::vector<std::string>>(std::vector<std::string>{}); };
        // Records the request, then runs the hook, and only then reads chosenFolder. An empty
        // chosenFolder stands for a cancelled chooser.
        services.chooseFolder = [this](const FolderChooserRequest& request) {
            chooserRequests.push_back(request);
            if (whileChoosing) whileChoosing();
            return chosenFolder;
        };
        model = env.makeModel(std::move(services));
        // The detectors' first run has to be over before a test publishes states by hand, or its
        // late results would overwrite them.
        ASSERT_TRUE(waitUntil([&] { return model->volumes().size() == 1 && !model->leakDetectTask().isRunning(); }));
        group = std::make_unique<AIModelsGroup>(*model);
        group->resize(900, 600);
        group->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(group.get()));
    }
    // The group was built on a reference to the model, so it has to go first.
    void TearDown() override {
        group.reset();
        model.reset();
    }
    /// Lists `listed` and waits until the model has them.
    void listVolumes(const std::vector<VolumeInfo>& listed) {
        volumes.set(listed);
        model->refreshVolumes();
        // Volumes are compared by mount path alone. A new list that differs only in names or sizes
        // would satisfy the wait before the model had taken it over.
        const auto mounts = [](const std::vector<VolumeInfo>& list) {
            std::vector<std::string> paths;
            for (const VolumeInfo& volume : list) paths.push_back(volume.mountURL);
            return paths;
        };
        ASSERT_TRUE(waitUntil([&] { return mounts(model->volumes()) == mounts(listed); }));
        // Brings the chips in line with the new list before the caller looks at them.
        group->refresh();
    }
    ExternalDestinationPicker& picker() const { return *group->picker(); }
    // Returns the chips' texts in order. Texts of selected chips are appended to the given list,
    // which is not emptied here, so a caller that reuses the list has to clear it.
    QStringList chipTexts(QStringList* selected = nullptr) const {
        QStringList texts;
        for (QPushButton* chip : picker().chips()) {
            texts << chip->text();
            if (selected && chip->property("selected").toBool()) *selected << chip->text();
        }
        return texts;
    }
    // A hidden placeholder reads as an empty string, so one comparison covers both its text and
    // whether it is shown. isHidden() looks at the widget's own flag and does not depend on its
    // parents being visible.
    QString placeholderText() const { return picker().placeholder()->isHidden() ? QString() : picker().placeholder()->text(); }
    std::string writeModel(const std::string& name, std::size_t bytes) const {
        return writeHuggingFaceModel(hub, name, bytes);
    }
    /// Runs the detectors until the one listed model is in `state`; returns it.
    AIModelEntry listedModel(AIModelOffloadState::Kind state) {
        // Non-fatal on purpose: GoogleTest's ASSERT macros need a function returning void, and
        // this one returns the entry.
        EXPECT_TRUE(waitUntil([&] {
            // A new run starts only when none is under way and the wanted state is not there yet.
            // Starting one at each poll would keep the detectors busy without end.
            if (!model->leakDetectTask().isRunning() &&
                (model->aiModels().size() != 1 || model->aiModels().front().offloadState.kind() != state)) {
                model->runLeakDetectors();
            }
            return model->aiModels().size() == 1 && model->aiModels().front().offloadState.kind() == state;
        }));
        group->refresh();
        // After a failed wait the list may be empty, so an empty entry is returned in place of
        // calling front() on it.
        return model->aiModels().empty() ? AIModelEntry{} : model->aiModels().front();
    }
    // Gives null both when the model has no row and when its row has no such button, so tests can
    // also use it to show that an action is not offered.
    QPushButton* rowButton(const AIModelEntry& entry, const QString& text) const {
        QWidget* row = group->modelRow(entry.id());
        return row ? buttonTitled<QPushButton>(row, text) : nullptr;
    }
    // Clears the banner before the action, so the text returned can only have been set afterwards,
    // and waits for the work to settle. If no banner appears, the expectation fails and the result
    // is empty.
    std::string bannerAfter(const std::function<void()>& action) {
        model->setAlertBannerMessage(std::nullopt);
        action();
        EXPECT_TRUE(cleanupSettled(*model, [&] { return model->alertBannerMessage().has_value(); }));
        return model->alertBannerMessage().value_or("");
    }
    // A store that exists, is not offloaded and has no process in its way; the tests change single
    // fields from there.
    static OllamaStoreStatus store(int models, std::int64_t bytes) {
        OllamaStoreStatus status;
        status.storeURL = "/home/u/.ollama/models";
        status.existsOrIsSymlink = true;
        status.modelCount = models;
        status.totalBytes = bytes;
        return status;
    }

    // Members are destroyed in reverse order, so the environment, the volumes and the mount are
    // declared before the model and the group that use them.
    ModelEnvironment env;
    FakeVolumes volumes;
    std::unique_ptr<duvi::test::PrivateMount> mount;
    std::unique_ptr<WorkspaceViewModel> model;
    std::unique_ptr<AIModelsGroup> group;
    std::string hub, drive;
    std::optional<std::string> chosenFolder;
    std::vector<FolderChooserRequest> chooserRequests;
    /// Runs while the chooser is open (its own event loop in the application).
    std::function<void()> whileChoosing;
};

// Takes the picker through its sources of a destination in turn: a volume adopted from the list, a
// folder from the chooser, a clicked chip, and the fallbacks once a mount disappears. The folders
// A and B are created for real because a destination that does not exist is dropped when the list
// changes.
TEST_F(AIModelsGroupTest, PickerShowsQualifyingVolumesAndFollowsTheChoiceWhenVolumesChange) {
    start();
    // The EFI volume is not left out for being small: volumes of 1,000 and 2,000 bytes qualify
    // further down.
    VolumeInfo efi = volume("/boot/efi", "EFI", 400'000'000);
    VolumeInfo cd = volume("/media/u/CD", "CD", 0);
    cd.isReadOnly = true;
    listVolumes({volume("/", "System", 50'000'000'000, true), efi, cd, volume("/media/u/Drive1", "Drive1", 500'000'000'000)});
    // Of the four volumes only Drive1 remains; the system volume, the EFI volume and the read-only
    // CD do not qualify.
    EXPECT_EQ(ExternalDestinationPicker::qualifyingVolumes(model->volumes()).size(), 1u);
    // A change of the list (as the panel's appearance) takes the first qualifying volume.
    picker().adoptFirstVolumeIfNone();
    QStringList selected;
    EXPECT_EQ(chipTexts(&selected), QStringList{"Drive1 (500 GB)"});
    EXPECT_EQ(selected, QStringList{"Drive1 (500 GB)"});
    // The placeholder gives way as soon as there is a chip to show.
    EXPECT_EQ(placeholderText(), QString());

    // Its mount does not exist here, so a change of the list lets it go; nothing else qualifies.
    listVolumes({volume("/", "System", 50'000'000'000, true), cd});
    EXPECT_FALSE(picker().chosenDestination());
    EXPECT_TRUE(chipTexts().isEmpty());
    EXPECT_EQ(placeholderText(), "No external drive mounted");

    // A picked folder shows its name in place of chips; among chips, none is selected.
    const std::string root = env.home.root().path();
    fs::create_directories(root + "/A/picked");
    fs::create_directories(root + "/B");
    // The choice lies inside A but is not A's mount path, which is why A's chip must stay
    // unselected once A is listed.
    chosenFolder = root + "/A/picked";
    picker().chooseButton()->click();
    ASSERT_EQ(chooserRequests.size(), 1u);
    EXPECT_EQ(chooserRequests[0].prompt, "Select External SSD");
    EXPECT_EQ(chooserRequests[0].message,
              "Choose an external SSD or secondary drive folder (models offload into KestruneAIModels/<Runtime>)");
    EXPECT_TRUE(chooserRequests[0].canCreateFolders);
    EXPECT_EQ(placeholderText(), "picked");
    listVolumes({volume(root + "/A", "A", 1'000), volume(root + "/B", "B", 2'000)});
    selected.clear();
    ASSERT_EQ(chipTexts(&selected).size(), 2);
    EXPECT_TRUE(selected.isEmpty());
    // The chosen folder still exists, so a new list of volumes must not replace it with the first
    // chip.
    EXPECT_EQ(picker().chosenDestination(), chosenFolder);

    // A chip chosen, then its mount vanishes: the first qualifying volume, then none.
    picker().chips()[0]->click();
    group->refresh();
    selected.clear();
    chipTexts(&selected);
    EXPECT_EQ(selected, QStringList{"A (" + ui::byteText(1'000) + ")"});
    // The folder is deleted before the list changes, so the chosen destination is gone both on
    // disk and from the list when the picker looks again.
    fs::remove_all(root + "/A");
    listVolumes({volume(root + "/B", "B", 2'000)});
    // B is now the first qualifying volume and takes over without a click.
    EXPECT_EQ(picker().chosenDestination(), root + "/B");
    fs::remove_all(root + "/B");
    listVolumes({});
    EXPECT_FALSE(picker().chosenDestination());
    EXPECT_EQ(placeholderText(), "No external drive mounted");
}

// Publishes store states directly on the model and checks the card built from each. The same group
// is used throughout, so every row also tests the change from the state before it. The last part
// covers the busy flag, the recheck and the chooser.
TEST_F(AIModelsGroupTest, StoreCardStatesAndTheEmptyText) {
    start();
    ASSERT_NE(group->emptyText(), nullptr);
    EXPECT_EQ(group->emptyText()->text(),
              "No local Hugging Face, Ollama, LM Studio, Apple MLX, ComfyUI / Stable Diffusion, Whisper, or Jan / GPT4All "
              "model caches detected in standard home paths.");
    // With neither models nor a store there is nothing to offload, so the destination bar stays
    // out of sight too.
    EXPECT_TRUE(group->pickerBar()->isHidden());
    EXPECT_EQ(group->storeCard(), nullptr);

    struct Case {
        OllamaStoreStatus status;
        QString summary;
        QString button;
        bool enabled;
        QString help;
    };
    OllamaStoreStatus busy = store(2, 8'000'000'000);
    busy.blockingProcesses = {"ollama"};
    OllamaStoreStatus away = store(1, 4'000'000'000);
    away.offloadState = AIModelOffloadState::offloadedDisconnected("/media/u/Drive1/KestruneAIModels/Ollama/models", "Drive1");
    // Copied from the disconnected state with only the connection changed, so any difference
    // between those two rows comes from the drive being present.
    OllamaStoreStatus there = away;
    there.offloadState = AIModelOffloadState::offloadedConnected("/media/u/Drive1/KestruneAIModels/Ollama/models", "Drive1");
    const QString offloadHelp = "Moves the shared ~/.ollama/models blob store to an external SSD and leaves a verified "
                                "symbolic link in its place.";
    // The row with 1,234 models and 0 bytes shows that the size decides whether offloading is
    // possible, not the model count; it also pins the thousands separator. A running Ollama
    // process disables the button despite 8 GB in the store.
    const std::vector<Case> cases{
        {store(1, 4'000'000'000), "1 model \u2022 4 GB", "Offload Store to SSD...", true, offloadHelp},
        {store(0, 0), "0 models \u2022 " + ui::byteText(0), "Offload Store to SSD...", false, offloadHelp},
        {store(1'234, 0), "1,234 models \u2022 " + ui::byteText(0), "Offload Store to SSD...", false, offloadHelp},
        {busy, "2 models \u2022 8 GB", "Offload Store to SSD...", false,
         "Quit Ollama.app and stop 'ollama serve' before offloading."},
        {away, "1 model \u2022 4 GB", "Restore Store", false, "Connect external drive 'Drive1' to restore."},
        {there, "1 model \u2022 4 GB", "Restore Store", true,
         "Moves ~/.ollama/models back to the internal drive and removes the symbolic link."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary.toStdString() + " " + c.button.toStdString());
        model->setOllamaStoreStatus(c.status);
        group->refresh();
        // Fetched again in each round, because a refresh may replace the card and leave an older
        // pointer dangling.
        ui::OllamaStoreCard* card = group->storeCard();
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(group->emptyText(), nullptr);
        EXPECT_FALSE(group->pickerBar()->isHidden());
        EXPECT_EQ(card->summary()->text(), c.summary);
        EXPECT_EQ(card->actionButton()->text(), c.button);
        EXPECT_EQ(card->actionButton()->isEnabled(), c.enabled);
        EXPECT_EQ(card->actionButton()->toolTip(), ui::plainToolTip(c.help));
        EXPECT_EQ(card->pathLabel()->text(), "/home/u/.ollama/models");
        // The blocking line exists exactly when the status names a process.
        EXPECT_EQ(card->blockingText() != nullptr, !c.status.blockingProcesses.empty());
        auto* badge = card->findChild<QLabel*>("badgeText");
        // Both offloaded states carry a badge, green when connected and orange when not; a store
        // on this computer has none.
        EXPECT_EQ(badge != nullptr, c.status.offloadState.isOffloaded());
        if (badge) {
            EXPECT_EQ(badge->text(), c.status.offloadState.isConnected() ? "Connected (Drive1)" : "Disconnected (Drive1)");
            const auto color = c.status.offloadState.isConnected() ? ui::SystemColor::green() : ui::SystemColor::orange();
            // Resolved against the card's own palette, since the system colour yields a concrete
            // value only for a given palette.
            EXPECT_EQ(card->findChild<QWidget*>("offloadBadge")->property("badgeColor").value<QColor>(),
                      color.resolved(card->palette()));
        }
    }
    // While models move, no store button works.
    model->setOllamaStoreStatus(store(1, 4'000'000'000));
    model->setIsMutatingAIModels(true);
    group->refresh();
    EXPECT_FALSE(group->storeCard()->actionButton()->isEnabled());
    EXPECT_TRUE(group->progress()->isVisibleTo(group.get()));
    // The flag is lowered again, or the buttons used below would stay disabled.
    model->setIsMutatingAIModels(false);

    // "Recheck" runs the detectors, which find no store in this home.
    model->setOllamaStoreStatus(busy);
    // The busy state is published by hand and has no store on disk behind it, so the detectors
    // started by the recheck must replace it.
    group->refresh();
    ASSERT_NE(group->storeCard()->blockingText(), nullptr);
    EXPECT_EQ(group->storeCard()->blockingText()->text(), "Quit Ollama.app / stop 'ollama serve' first (active: ollama).");
    group->storeCard()->recheckButton()->click();
    ASSERT_TRUE(waitUntil([&] { return model->ollamaStoreStatus() != busy; }));

    // The chooser opens once the press is over, so a refresh while it is open
    // may replace the card whose button asked; cancelled, nothing moves.
    model->setOllamaStoreStatus(store(1, 4'000'000'000));
    group->refresh();
    // Publishes a different store while the chooser is open, which makes the group rebuild the
    // card whose button was pressed.
    whileChoosing = [&] {
        model->setOllamaStoreStatus(store(2, 8'000'000'000));
        group->refresh();
    };
    group->storeCard()->actionButton()->click();
    // Still empty right after the click: the request comes from a later turn of the event loop,
    // when the button's handler has returned and its card may be destroyed.
    EXPECT_TRUE(chooserRequests.empty());
    ASSERT_TRUE(waitUntil([&] { return chooserRequests.size() == 1; }));
    EXPECT_EQ(chooserRequests[0].prompt, "Select External SSD");
    // Two models show that the hook ran and the card was rebuilt while the chooser was open.
    EXPECT_EQ(group->storeCard()->summary()->text(), "2 models • 8 GB");
    // chosenFolder was never set in this test, so the chooser counts as cancelled.
    EXPECT_FALSE(model->isMutatingAIModels());
}

// A full round trip with real files: list, tick, cancel once, offload to the mounted drive,
// restore. The hashes taken at the start are compared again at the end.
TEST_F(AIModelsGroupTest, TickedModelIsOffloadedThroughTheChooserAndRestoredFromItsRow) {
    start(true);
    // A failed assertion or a skip inside start() ends only start(), and going on would use a
    // model or group that was never made.
    if (HasFatalFailure() || IsSkipped()) return;
    const std::string folder = writeModel("tiny", 400'000);
    // Taken while the files are still in their original place, as the reference for the checks
    // after the move and after the restore.
    const auto before = fileHashes(hub);
    const AIModelEntry tiny = listedModel(AIModelOffloadState::Kind::local);
    ASSERT_EQ(tiny.modelName, "acme/tiny");
    QWidget* row = group->modelRow(tiny.id());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->findChild<QLabel*>("runtime")->text(), "Hugging Face");
    EXPECT_EQ(group->title()->text(), "Local AI & LLM Weights (" + ui::byteText(tiny.sizeBytes) + ")");
    auto* box = row->findChild<QCheckBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->accessibleName(), "Select acme/tiny");
    EXPECT_TRUE(group->selectionRow()->isHidden());

    box->click();
    // The tick is kept in the model as the entry's id and not in the check box, so it survives a
    // rebuild of the rows.
    EXPECT_EQ(model->selectedAIModelIDs(), TextSet{tiny.id()});
    EXPECT_FALSE(group->selectionRow()->isHidden());
    EXPECT_EQ(group->selectedCount()->text(), "1 selected");
    EXPECT_EQ(group->offloadSelectedButton()->text(), "Offload Selected (1)");
    EXPECT_TRUE(group->restoreSelectedButton()->isHidden());

    // Nothing qualifies and nothing is chosen: the chooser asks; cancelled, nothing moves.
    group->offloadSelectedButton()->click();
    // Here the chooser has already run when click() returns, unlike for the store card, whose
    // request comes later.
    ASSERT_EQ(chooserRequests.size(), 1u);
    EXPECT_EQ(chooserRequests[0].prompt, "Select External SSD");
    EXPECT_FALSE(model->isMutatingAIModels());
    EXPECT_FALSE(fs::is_symlink(folder));
    // Cancelling keeps the tick, so the second attempt needs no new selection.
    EXPECT_EQ(model->selectedAIModelIDs(), TextSet{tiny.id()});

    // The drive is a separate tmpfs, and a rename cannot cross file systems, so the model's files
    // really have to be copied over.
    chosenFolder = drive;
    model->setAlertBannerMessage(std::nullopt);
    group->offloadSelectedButton()->click();
    // The busy flag is up before click() returns, so there is no moment in which a second move
    // could be started.
    ASSERT_TRUE(model->isMutatingAIModels());
    group->refresh();
    // The rows were rebuilt for the busy flag.
    EXPECT_FALSE(group->modelRow(tiny.id())->findChild<QCheckBox*>()->isEnabled());
    // The tick stays visible although the box can no longer be changed.
    EXPECT_TRUE(group->modelRow(tiny.id())->findChild<QCheckBox*>()->isChecked());
    EXPECT_FALSE(rowButton(tiny, "Offload to SSD...")->isEnabled());
    EXPECT_FALSE(rowButton(tiny, "Trash")->isEnabled());
    EXPECT_FALSE(group->offloadSelectedButton()->isEnabled());
    EXPECT_TRUE(group->progress()->isVisibleTo(group.get()));
    ASSERT_TRUE(cleanupSettled(*model, [&] { return model->alertBannerMessage().has_value(); }));
    ASSERT_EQ(model->ledgerEntries().size(), 1u);
    const OperationLedgerEntry& entry = model->ledgerEntries().front();
    // Fatal, because the moved size is read from this optional below.
    ASSERT_TRUE(entry.relocation);
    EXPECT_EQ(entry.kind, SafeOperationKind::symlinkRelocate);
    // The size comes from the ledger entry and not from the 400,000 bytes written, so banner and
    // ledger must report the same amount.
    EXPECT_EQ(model->alertBannerMessage(), "Offloaded 1 AI model (" + ByteFormat::string(entry.relocation->bytesMoved) +
                                               ") to Drive1 with a verified symlink.");
    // The original path is now a link to a folder of the same name, filed under the runtime's
    // folder on the drive.
    EXPECT_EQ(linkText(folder), drive + "/KestruneAIModels/HuggingFace/models--acme--tiny");
    EXPECT_TRUE(filesLost(before, {drive}).empty());
    // The folder from the chooser becomes the picker's destination, so a later offload can use it
    // without asking.
    EXPECT_EQ(picker().chosenDestination(), drive);
    EXPECT_EQ(placeholderText(), "Drive1");

    // Fetched anew, since the entry held so far still describes the model as local.
    const AIModelEntry offloaded = listedModel(AIModelOffloadState::Kind::offloadedConnected);
    ASSERT_NE(group->modelRow(offloaded.id()), nullptr);
    EXPECT_EQ(group->modelRow(offloaded.id())->findChild<ui::ElidedLabel*>("modelName")->text(), "acme/tiny:main");
    EXPECT_EQ(group->modelRow(offloaded.id())->findChild<QLabel*>("badgeText")->text(), "Connected (Drive1)");
    model->setSelectedAIModelIDs({offloaded.id()});
    group->refresh();
    EXPECT_EQ(group->restoreSelectedButton()->text(), "Restore Selected (1)");
    // Gives the group the height it asks for and lets the layout finish, as shownText depends on
    // the label's final width.
    group->resize(group->width(), group->sizeHint().height());
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    // The name is drawn whole where the row has room for it.
    EXPECT_EQ(group->modelRow(offloaded.id())->findChild<ui::ElidedLabel*>("modelName")->shownText(), "acme/tiny:main");
    if (!qEnvironmentVariableIsEmpty("ORV_SNAPSHOT_DIR")) {
        ui::WindowSnapshotExporter::exportInteractiveOrAuto(QStringLiteral("AI models offloaded"));
    }
    QPushButton* restore = rowButton(offloaded, "Restore");
    ASSERT_NE(restore, nullptr);
    EXPECT_TRUE(restore->isEnabled());
    // An offloaded model's row offers the restore in place of the offload, not next to it.
    EXPECT_EQ(rowButton(offloaded, "Offload to SSD..."), nullptr);
    EXPECT_EQ(bannerAfter([&] { restore->click(); }), "Restored 1 AI model back to internal SSD.");
    EXPECT_FALSE(fs::is_symlink(folder));
    // The same hashes as before the offload: the round trip returned every file unchanged and left
    // nothing extra in the hub.
    EXPECT_EQ(fileHashes(hub), before);
}

// Uses hand-made entries with no files behind them, one for each way a ticked model can count:
// managed by Ollama, local, on a connected drive, and on a disconnected drive.
TEST_F(AIModelsGroupTest, SelectionCountsPerModelEntriesAndSplitsThemByWhereTheyAre) {
    start();
    const auto entry = [](AIModelRuntime runtime, const std::string& name, const std::string& tag,
                          AIModelOffloadState state) {
        AIModelEntry model;
        model.runtime = runtime;
        model.modelName = name;
        model.tagOrRevision = tag;
        model.modelPath = "/models/" + name;
        model.sizeBytes = 1'000'000;
        model.offloadState = std::move(state);
        return model;
    };
    // The empty braces give the default offload state, which the group treats as being on this
    // computer.
    const AIModelEntry ollama = entry(AIModelRuntime::ollama, "llama3", "8b", {});
    const AIModelEntry local = entry(AIModelRuntime::lmStudio, "local-one", "local", {});
    const AIModelEntry there = entry(AIModelRuntime::huggingFace, "acme/there", "main",
                                     AIModelOffloadState::offloadedConnected("/media/u/Drive1/x", "Drive1"));
    const AIModelEntry away = entry(AIModelRuntime::whisper, "away", "v1",
                                    AIModelOffloadState::offloadedDisconnected("/media/u/Drive2/y", "Drive2"));
    model->setAiModels({ollama, local, there, away});
    // Five ids are selected. The last belongs to no listed model and Ollama's entry has no box,
    // which leaves local, there and away: "3 selected". Of these, local can be offloaded and there
    // can be restored.
    model->setSelectedAIModelIDs({ollama.id(), local.id(), there.id(), away.id(), "gone::id"});
    group->refresh();

    // Ollama's model has no box and counts nowhere; the away one counts but adds to neither button.
    EXPECT_EQ(group->modelRow(ollama.id())->findChild<QCheckBox*>(), nullptr);
    EXPECT_EQ(group->selectedCount()->text(), "3 selected");
    EXPECT_EQ(group->offloadSelectedButton()->text(), "Offload Selected (1)");
    EXPECT_EQ(group->restoreSelectedButton()->text(), "Restore Selected (1)");
    // The offloaded models take nothing on this computer.
    EXPECT_EQ(group->title()->text(), "Local AI & LLM Weights (" + ui::byteText(2'000'000) + ")");
    // The tag "local" is not added to the name, while "main" in the next line is.
    EXPECT_EQ(group->modelRow(local.id())->findChild<ui::ElidedLabel*>("modelName")->text(), "local-one");
    EXPECT_EQ(group->modelRow(there.id())->findChild<ui::ElidedLabel*>("modelName")->text(), "acme/there:main");
    QPushButton* remove = rowButton(ollama, "ollama rm");
    ASSERT_NE(remove, nullptr);
    EXPECT_TRUE(remove->isEnabled());
    EXPECT_EQ(remove->toolTip(), ui::plainToolTip("Runs 'ollama rm llama3' safely without touching shared SHA256 blobs directly."));
    QPushButton* restoreAway = rowButton(away, "Restore");
    ASSERT_NE(restoreAway, nullptr);
    // Shown but disabled: the files are on Drive2, which is not connected, and the tooltip says
    // what to do.
    EXPECT_FALSE(restoreAway->isEnabled());
    EXPECT_EQ(restoreAway->toolTip(), ui::plainToolTip("Connect external drive 'Drive2' to restore."));
    EXPECT_TRUE(rowButton(there, "Restore")->isEnabled());

    // Only the away model left ticked: the count and "Clear", no action button.
    model->setSelectedAIModelIDs({away.id()});
    group->refresh();
    EXPECT_EQ(group->selectedCount()->text(), "1 selected");
    EXPECT_TRUE(group->offloadSelectedButton()->isHidden());
    EXPECT_TRUE(group->restoreSelectedButton()->isHidden());
    // Clearing works on the model's selection, so even a tick that offers no action can be
    // removed.
    group->clearButton()->click();
    EXPECT_TRUE(model->selectedAIModelIDs().empty());
}

// Construction alone chooses nothing; showing the panel makes it adopt the first qualifying
// volume. Drive1 is a real folder here, so it also passes the check that a destination exists.
TEST_F(AIModelsGroupTest, ThePanelTakesTheFirstQualifyingVolumeWhenShown) {
    start();
    const std::string drive1 = env.home.root().path() + "/Drive1";
    fs::create_directories(drive1);
    listVolumes({volume("/", "System", 50'000'000'000, true), volume(drive1, "Drive1", 500'000'000'000)});
    ui::HygieneAndColdGiantsPanel panel(*model);
    // This picker belongs to the panel's own group and is separate from the one start() created.
    ExternalDestinationPicker* shownPicker = panel.aiModelsGroup()->picker();
    EXPECT_FALSE(shownPicker->chosenDestination());
    panel.resize(1300, 800);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_EQ(shownPicker->chosenDestination(), drive1);
    ASSERT_EQ(shownPicker->chips().size(), 1);
    EXPECT_TRUE(shownPicker->chips()[0]->property("selected").toBool());
    // Lets a detector run end before the panel, a local of this test, is destroyed and TearDown
    // takes the model.
    ASSERT_TRUE(waitUntil([&] { return !model->leakDetectTask().isRunning(); }));
}

} // namespace
