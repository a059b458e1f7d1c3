/*
 * Builds and updates a list of local AI models with the actions to offload, restore or remove
 * them. The constructor makes the fixed parts once: heading, card slot, picker bar and an empty
 * column for rows. After that, refresh() compares the view model with the copies shown last and
 * rebuilds the card and rows only on a difference, then always brings tick boxes and counts up to
 * date. The ticked ids live in the view model, not in the boxes, so they outlast a rebuild. Clicks
 * go back to the view model, and offloads first pass through the destination picker to get a
 * folder.
 */
#include "AdvisorPanels/Window/AIModelsGroup.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Advisors/AIModelInspector.h"
#include "AdvisorPanels/Window/AdvisorGroupBox.h"
#include "AdvisorPanels/Window/CapsuleLabel.h"
#include "AdvisorPanels/Window/ExternalDestinationPicker.h"
#include "AdvisorPanels/Window/OllamaStoreCard.h"
#include "Shell/DisplayName.h"
#include "Shell/Window/WindowWidgets.h"
#include "Shell/WorkspaceViewModel.h"
#include "Visualisation/DuviAdaptiveColor.h"
#include "Visualisation/ElidedLabel.h"
#include "Visualisation/InfoPopoverButton.h"

namespace orvanta::ui {

using namespace duvi;

namespace {

QPushButton* miniButton(const QString& title, QWidget* parent) {
    QPushButton* button = smallButton(title, parent);
    button->setFont(sizedFont(10));
    return button;
}

// The tag "local" is left out: a model "abc" with tag "7b" reads "abc:7b", while the same model
// tagged "local" reads just "abc".
QString shownName(const AIModelEntry& model) {
    return model.tagOrRevision == "local" ? displayName(model.modelName)
                                          : displayName(model.modelName) + QStringLiteral(":") + displayName(model.tagOrRevision);
}

} // namespace

// Walks the model list and not the id set, so a ticked id whose model is no longer listed drops
// out by itself. The other two selections filter this result and inherit that.
std::vector<AIModelEntry> AIModelsGroup::selectedPerModelEntries(const WorkspaceViewModel& vm) {
    std::vector<AIModelEntry> result;
    const auto& ids = vm.selectedAIModelIDs();
    for (const AIModelEntry& model : vm.aiModels()) {
        if (model.runtime != AIModelRuntime::ollama && ids.contains(model.id())) result.push_back(model);
    }
    return result;
}

std::vector<AIModelEntry> AIModelsGroup::selectedLocalModels(const WorkspaceViewModel& vm) {
    std::vector<AIModelEntry> result = selectedPerModelEntries(vm);
    std::erase_if(result, [](const AIModelEntry& model) { return model.offloadState.isOffloaded(); });
    return result;
}

// Keeps only models whose drive is connected. One offloaded to an absent drive is therefore in
// neither this list nor selectedLocalModels(), though selectedPerModelEntries() still returns it.
std::vector<AIModelEntry> AIModelsGroup::selectedOffloadedModels(const WorkspaceViewModel& vm) {
    std::vector<AIModelEntry> result = selectedPerModelEntries(vm);
    std::erase_if(result, [](const AIModelEntry& model) {
        return model.offloadState.kind() != AIModelOffloadState::Kind::offloadedConnected;
    });
    return result;
}

// The closing refresh() uses nearly every widget made here, so it has to stay last. Model, status
// and busy changes are not connected in this constructor; they show up when refresh() is called.
AIModelsGroup::AIModelsGroup(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    setObjectName(QStringLiteral("aiModelGroup"));
    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    title_ = styledLabel({}, sizedFont(12, false, QFont::DemiBold), std::nullopt, this);
    title_->setObjectName(QStringLiteral("aiModelTitle"));
    heading->addWidget(title_);
    heading->addWidget(new InfoPopoverButton(
        QStringLiteral("7-Runtime AI Model SSD Offload & Ollama Store Safety"),
        QStringLiteral("Kestrune Dova detects Hugging Face, Ollama, LM Studio, Apple MLX, ComfyUI / Stable Diffusion, "
                       "Whisper / MacWhisper and Jan / GPT4All models. Models kept in their own folder or file can be "
                       "offloaded to an external SSD behind a symbolic link and brought back with a one-click restore. "
                       "Ollama deduplicates SHA-256 blobs across models, so per-model Ollama symbolic links are blocked: "
                       "only the whole ~/.ollama/models store is offloaded and restored, once Ollama.app and 'ollama "
                       "serve' are stopped."),
        std::nullopt, std::nullopt, this));
    heading->addStretch(1);
    progress_ = new BusyIndicator(this);
    progress_->hide();
    heading->addWidget(progress_);
    content_ = groupWithHeading(this, heading);
    // A layout cannot be the parent of a widget, so the shaded body that carries the content
    // column is fetched here to own the widgets below.
    QWidget* body = content_->parentWidget();

    // The card has a layout of its own, so a rebuild can empty and refill it while its place above
    // the picker bar stays the same.
    cardSlot_ = new QVBoxLayout;
    cardSlot_->setContentsMargins(0, 0, 0, 0);
    content_->addLayout(cardSlot_);

    // The picker bar sits outside both layouts that rebuild() empties. The picker and its buttons
    // thus live as long as the group, and pointers to them stay valid across rebuilds.
    pickerBar_ = new QWidget(body);
    pickerBar_->setObjectName(QStringLiteral("externalSSDPickerBar"));
    auto* bar = new QVBoxLayout(pickerBar_);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(6);
    picker_ = new ExternalDestinationPicker(vm_, pickerBar_);
    bar->addWidget(picker_);
    selectionRow_ = new QWidget(pickerBar_);
    auto* selection = new QHBoxLayout(selectionRow_);
    selection->setContentsMargins(0, 0, 0, 0);
    selection->setSpacing(6);
    QFont captionBold = styleFont(TextStyle::caption);
    captionBold.setWeight(QFont::Bold);
    selectedCount_ = styledLabel({}, captionBold, std::nullopt, selectionRow_);
    selectedCount_->setObjectName(QStringLiteral("selectedCount"));
    selection->addWidget(selectedCount_);
    clear_ = miniButton(QStringLiteral("Clear"), selectionRow_);
    selection->addWidget(clear_);
    selection->addStretch(1);
    offloadSelected_ = smallButton({}, selectionRow_);
    setSymbol(offloadSelected_, QStringLiteral("externaldrive.badge.plus"), Tint::text, 13);
    makeProminent(offloadSelected_);
    selection->addWidget(offloadSelected_);
    restoreSelected_ = smallButton({}, selectionRow_);
    setSymbol(restoreSelected_, QStringLiteral("arrow.uturn.backward"), Tint::text, 13);
    selection->addWidget(restoreSelected_);
    bar->addWidget(selectionRow_);
    content_->addWidget(pickerBar_);
    pickerDivider_ = divider(body);
    content_->addWidget(pickerDivider_);

    rows_ = new QVBoxLayout;
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(8);
    content_->addLayout(rows_);

    // This changes only the view model; the boxes lose their ticks at the next updateSelection().
    connect(clear_, &QPushButton::clicked, this, [this] { vm_.setSelectedAIModelIDs({}); });
    // The picker can be asked directly here, without resolveLater(), because a rebuild never
    // deletes this button.
    connect(offloadSelected_, &QPushButton::clicked, this, [this] {
        picker_->resolve([this](const std::string& folder) {
            // The ticked models are read again once the folder is known.
            vm_.offloadAIModels(selectedLocalModels(vm_), folder);
        });
    });
    connect(restoreSelected_, &QPushButton::clicked, this,
            [this] { vm_.restoreOffloadedAIModels(selectedOffloadedModels(vm_)); });
    connect(&vm_, &WorkspaceViewModel::volumesChanged, picker_, &ExternalDestinationPicker::volumesChanged);
    refresh();
}

// Finds the row by the object name that rebuild() gives it, so the prefix must be the same in both
// places. The pointer is good only until the next rebuild.
QWidget* AIModelsGroup::modelRow(const std::string& id) const {
    return findChild<QWidget*>(QStringLiteral("aiModel_") + qText(id));
}

void AIModelsGroup::refresh() {
    // built_ forces the first build. With no models, no store status and nothing running, the view
    // model equals the initial copies, and without the flag the empty text would never appear. The
    // ticked ids are left out of the test on purpose: a tick must not replace the rows.
    if (!built_ || vm_.aiModels() != shownModels_ || vm_.ollamaStoreStatus() != shownStatus_ ||
        vm_.isMutatingAIModels() != shownMutating_) {
        // The copies are taken before rebuild(), which reads them and not the view model.
        shownModels_ = vm_.aiModels();
        shownStatus_ = vm_.ollamaStoreStatus();
        shownMutating_ = vm_.isMutatingAIModels();
        built_ = true;
        rebuild();
    }
    // Runs after a rebuild too, since new boxes start unticked and get their state here.
    updateSelection();
    picker_->refresh();
}

// Deletes the old card and rows at once, so it must not run inside a signal sent by one of them.
// The pointers card_, empty_ and boxes_ are reset along with the widgets they refer to.
void AIModelsGroup::rebuild() {
    // What the models take on this computer: shared Ollama blobs once, offloaded models not at all.
    const std::int64_t total = AIModelInspector::localBytes(shownModels_);
    title_->setText(QStringLiteral("Local AI & LLM Weights (") + byteText(total) + QStringLiteral(")"));
    progress_->setVisible(shownMutating_);

    clearRows(cardSlot_);
    card_ = nullptr;
    const bool showCard = shownStatus_ && shownStatus_->existsOrIsSymlink;
    QWidget* body = content_->parentWidget();
    if (showCard) {
        // The card is itself replaced on a rebuild, so its offload request takes the delayed route
        // through resolveLater().
        card_ = new OllamaStoreCard(vm_, *shownStatus_, shownMutating_, [this] {
            resolveLater([this](const std::string& folder) { vm_.offloadOllamaStore(folder); });
        }, body);
        cardSlot_->addWidget(card_);
    }
    // Either a store or a model is enough. A store without models shows the card and the picker
    // bar with no rows below, and no empty text.
    const bool anything = showCard || !shownModels_.empty();
    pickerBar_->setVisible(anything);
    pickerDivider_->setVisible(anything);

    clearRows(rows_);
    // updateSelection() goes through these raw pointers right after a rebuild, so none may remain
    // from the deleted rows.
    boxes_.clear();
    empty_ = nullptr;
    if (!anything) {
        empty_ = captionText(QStringLiteral("No local Hugging Face, Ollama, LM Studio, Apple MLX, ComfyUI / Stable Diffusion, "
                                            "Whisper, or Jan / GPT4All model caches detected in standard home paths."),
                             body);
        empty_->setObjectName(QStringLiteral("aiModelsEmpty"));
        rows_->addWidget(empty_);
        return;
    }
    const bool busy = shownMutating_;
    // The chip colours are resolved against the palette in force at this moment, once per rebuild.
    const QPalette& colors = palette();
    for (const AIModelEntry& model : shownModels_) {
        auto* row = new QWidget(body);
        row->setObjectName(QStringLiteral("aiModel_") + qText(model.id()));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        const bool isOllama = model.runtime == AIModelRuntime::ollama;
        // Ollama rows get no box because their models share blobs and cannot move one by one.
        // selectedPerModelEntries() leaves them out as well, even if their id is in the set.
        if (!isOllama) {
            auto* box = new QCheckBox(row);
            box->setAccessibleName(QStringLiteral("Select ") + displayName(model.modelName));
            box->setToolTip(plainToolTip(QStringLiteral("Select ") + displayName(model.modelName)));
            box->setProperty("modelID", qText(model.id()));
            box->setEnabled(!busy);
            // The id is captured by value, since shownModels_ is replaced before the old rows are
            // deleted and a reference into it would dangle.
            connect(box, &QCheckBox::toggled, this, [this, id = model.id()](bool on) {
                // Edits a copy of the whole set and hands it back, so ids without a box here keep
                // their place in the selection.
                TextSet ids = vm_.selectedAIModelIDs();
                if (on) {
                    ids.insert(id);
                } else {
                    ids.erase(id);
                }
                vm_.setSelectedAIModelIDs(std::move(ids));
                // Updates only the counts and boxes, which leaves the box that is still sending
                // this signal alive.
                updateSelection();
            });
            boxes_.push_back(box);
            line->addWidget(box);
        }
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* nameRow = new QHBoxLayout;
        nameRow->setSpacing(5);
        const QColor chipColor = (isOllama ? SystemColor::blue() : DuviAdaptiveColor::purple()).resolved(colors);
        QLabel* chip = capsuleLabel(qText(std::string(rawValue(model.runtime))), chipColor, 0.18,
                                    sizedFont(9.5, false, QFont::Bold), 5, 1, row);
        chip->setObjectName(QStringLiteral("runtime"));
        nameRow->addWidget(chip);
        // Long repository names give way first, so the row fits a narrow pane.
        auto* name = new ElidedLabel(row);
        name->setObjectName(QStringLiteral("modelName"));
        name->setFont(sizedFont(12, false, QFont::DemiBold));
        name->setElideMode(Qt::ElideRight);
        name->setText(shownName(model));
        name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        nameRow->addWidget(name);
        if (model.quantizationOrFormat) nameRow->addWidget(secondaryLabel(displayName(*model.quantizationOrFormat), sizedFont(10), row));
        // A null badge means there is nothing to show for this offload state.
        if (QWidget* badge = offloadBadge(model.offloadState, row)) nameRow->addWidget(badge);
        nameRow->addStretch(1);
        texts->addLayout(nameRow);
        QLabel* guidance = secondaryLabel(qText(model.safetyGuidance), sizedFont(10.5), row);
        guidance->setWordWrap(true);
        texts->addWidget(guidance);
        // The stretch factor gives the spare width to the text column, which keeps size and
        // buttons at the right edge.
        line->addLayout(texts, 1);
        line->addWidget(styledLabel(byteText(model.sizeBytes), sizedFont(12, true, QFont::Bold), std::nullopt, row));

        // The runtime is tested before the offload state, so an Ollama model never gets a Restore
        // or Offload button of its own, even when its state says offloaded.
        if (isOllama) {
            QPushButton* remove = smallButton(QStringLiteral("ollama rm"), row);
            remove->setEnabled(model.offloadState.isConnected() && !busy);
            remove->setToolTip(plainToolTip(QStringLiteral("Runs 'ollama rm ") +
                                            displayName(model.ollamaRemoveSpecifier.value_or(model.modelName)) +
                                            QStringLiteral("' safely without touching shared SHA256 blobs directly.")));
            // The handler holds its own copy of the entry, as do the other row buttons, so it does
            // not depend on the list it was built from.
            connect(remove, &QPushButton::clicked, this, [this, model] { vm_.removeAIModel(model); });
            line->addWidget(remove);
        } else if (model.offloadState.isOffloaded()) {
            QPushButton* restore = smallButton(QStringLiteral("Restore"), row);
            setSymbol(restore, QStringLiteral("arrow.uturn.backward"), Tint::text, 13);
            // The row stays listed while the drive is away; the button is then disabled and its
            // tooltip names the drive to connect.
            const bool connected = model.offloadState.isConnected();
            restore->setEnabled(connected && !busy);
            restore->setToolTip(plainToolTip(
                connected ? QStringLiteral("Moves '") + displayName(model.modelName) +
                                QStringLiteral("' back to the internal drive and removes its symbolic link.")
                          : QStringLiteral("Connect external drive '") + displayName(model.offloadState.volumeName().value_or("")) +
                                QStringLiteral("' to restore.")));
            connect(restore, &QPushButton::clicked, this, [this, model] { vm_.restoreOffloadedAIModels({model}); });
            line->addWidget(restore);
        } else {
            QPushButton* offload = smallButton(QStringLiteral("Offload to SSD..."), row);
            offload->setEnabled(!busy);
            offload->setToolTip(plainToolTip(QStringLiteral("Moves this model to an external SSD and leaves a verified "
                                                            "symbolic link in its place.")));
            // The model is copied into both lambdas because the folder may arrive after this row,
            // and its button, are gone.
            connect(offload, &QPushButton::clicked, this, [this, model] {
                resolveLater([this, model](const std::string& folder) { vm_.offloadAIModels({model}, folder); });
            });
            line->addWidget(offload);
            QPushButton* trash = smallButton(QStringLiteral("Trash"), row);
            trash->setProperty("destructive", true);
            trash->setEnabled(!busy);
            connect(trash, &QPushButton::clicked, this, [this, model] { vm_.removeAIModel(model); });
            line->addWidget(trash);
        }
        rows_->addWidget(row);
        rows_->addWidget(divider(body));
    }
}

// The queued call is tied to this group, so Qt discards it if the group is destroyed first. The
// picker survives rebuilds and is still there when the call runs.
void AIModelsGroup::resolveLater(std::function<void(const std::string&)> then) {
    // The chooser may run its own event loop, in which a refresh can rebuild
    // the row or card whose button asked: the button's signal returns first.
    QMetaObject::invokeMethod(
        this, [this, then = std::move(then)] { picker_->resolve(then); }, Qt::QueuedConnection);
}

// Takes everything from the view model, so it can be called at any time after construction and
// repeated without effect.
void AIModelsGroup::updateSelection() {
    const auto& ids = vm_.selectedAIModelIDs();
    for (QCheckBox* box : boxes_) {
        // Without the blocker, setChecked() would emit toggled, whose handler writes the selection
        // back and calls this method again.
        const QSignalBlocker quiet(box);
        box->setChecked(ids.contains(box->property("modelID").toString().toStdString()));
    }
    // The two action counts need not add up to the total. With one local model ticked, one on a
    // connected drive and one on an absent drive, the row reads "3 selected", "Offload Selected
    // (1)" and "Restore Selected (1)".
    const std::size_t count = selectedPerModelEntries(vm_).size();
    const std::size_t local = selectedLocalModels(vm_).size();
    const std::size_t offloaded = selectedOffloadedModels(vm_).size();
    selectionRow_->setVisible(count > 0);
    selectedCount_->setText(groupedCount(count) + QStringLiteral(" selected"));
    offloadSelected_->setText(QStringLiteral("Offload Selected (%1)").arg(groupedCount(local)));
    // An action with no matching model is hidden, while a running move only disables it, so the
    // row keeps its shape during the work.
    offloadSelected_->setVisible(local > 0);
    offloadSelected_->setEnabled(!vm_.isMutatingAIModels());
    restoreSelected_->setText(QStringLiteral("Restore Selected (%1)").arg(groupedCount(offloaded)));
    restoreSelected_->setVisible(offloaded > 0);
    restoreSelected_->setEnabled(!vm_.isMutatingAIModels());
}

} // namespace orvanta::ui
