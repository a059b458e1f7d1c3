#pragma once
// Where the AI & Hygiene panel offloads AI models and the Ollama store to:
// the chosen destination folder (view state, not saved), the volumes that
// qualify as destinations, and the "Target Drive:" row showing them as chips.
//
// Every offload button asks `resolve` for its folder: the chosen one while
// something exists there, else the first qualifying volume, else the folder
// chooser. The chooser and a chip change the choice; so do the panel's
// appearance and a change of the model's volume list (a vanished choice moves
// to the first qualifying volume, or to none).
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ScanEngine/VolumeInfo.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

class ExternalDestinationPicker final : public QWidget {
    Q_OBJECT
public:
    explicit ExternalDestinationPicker(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    static constexpr const char* chooserPrompt = "Select External SSD";
    static constexpr const char* chooserMessage =
        "Choose an external SSD or secondary drive folder (models offload into KestruneAIModels/<Runtime>)";

    /// The model's volumes in list order that may receive an offload: writable,
    /// not the root file system, and not mounted at a protected system path.
    static std::vector<duvi::VolumeInfo> qualifyingVolumes(const std::vector<duvi::VolumeInfo>& volumes);

    const std::optional<std::string>& chosenDestination() const { return chosen_; }
    /// Calls `then` once with the folder to offload into: the chosen one when
    /// something exists there, else the first qualifying volume (which becomes
    /// the choice) when its mount exists, else what the chooser returns; not
    /// at all when the chooser is cancelled.
    void resolve(const std::function<void(const std::string&)>& then);
    /// Opens the folder chooser; a confirmed folder becomes the choice and is
    /// passed to `onPicked`.
    void choose(const std::function<void(const std::string&)>& onPicked = {});
    /// The panel was shown: with nothing chosen, the first qualifying volume is taken.
    void adoptFirstVolumeIfNone();
    /// The model's volume list changed.
    void volumesChanged();

    /// The chips, one per qualifying volume; a selected chip has the property "selected".
    QList<QPushButton*> chips() const;
    /// The text shown instead of chips: "No external drive mounted" or the
    /// chosen folder's name; hidden while chips show.
    QLabel* placeholder() const { return placeholder_; }
    QPushButton* chooseButton() const { return choose_; }

    /// Rebuilds the row when the volumes or the choice differ from what it shows.
    void refresh();

signals:
    void destinationChanged();

private:
    void setChosen(std::optional<std::string> folder);
    std::optional<std::string> firstQualifyingMount() const;

    WorkspaceViewModel& vm_;
    std::optional<std::string> chosen_;
    QString shownSignature_;
    QScrollArea* chipScroll_;
    QHBoxLayout* chipRow_;
    QLabel* placeholder_;
    QPushButton* choose_;
};

} // namespace orvanta::ui
