// The audit report export and the Markdown summary of the workspace model.
//
// Both report on the subtree the charts show, with the values of the moment
// the command was given. The tree is read on the reader pool only: its top
// entries are one pass over the subtree, which may also wait for the tree's
// lock behind another reader, so neither command holds up the GUI thread.
#include <QCoreApplication>
#include <QMetaObject>

#include <exception>
#include <filesystem>

#include "Audit/ReportExporter.h"
#include "Shell/WorkspaceViewModelInternal.h"

namespace orvanta {

using namespace duvi;

namespace {

/// The values an export reads, captured when it starts.
struct AuditExport {
    ArenaPointer tree;
    AuditReportFormat format = AuditReportFormat::html;
    NodeID zoomRoot = FileTreeArena::rootID;
    SizeMetric metric = SizeMetric::physical;
    OptionalReconciliation reconciliation;
    KindStatList kindStats;
    HygieneFindingList hygieneFindings;
    SafeReclaimSummary safeReclaimSummary;
    std::int64_t duplicateWasteBytes = 0;
    std::string destination;
};

constexpr std::int64_t htmlRowLimit = 500;
constexpr std::int64_t csvRowLimit = 25'000;
constexpr std::int64_t jsonRowLimit = 10'000;

void writeAudit(const AuditExport& job) {
    const FileTreeArena& tree = *job.tree;
    switch (job.format) {
    case AuditReportFormat::html:
        ReportExporter::exportHTML(tree, job.zoomRoot, job.metric, job.reconciliation, job.kindStats,
                                   job.hygieneFindings, job.safeReclaimSummary, job.duplicateWasteBytes, htmlRowLimit,
                                   job.destination);
        return;
    case AuditReportFormat::csv:
        ReportExporter::exportCSV(tree, job.zoomRoot, job.metric, csvRowLimit, job.destination);
        return;
    case AuditReportFormat::json:
        ReportExporter::exportJSON(tree, job.zoomRoot, job.metric, job.kindStats, job.hygieneFindings,
                                   job.safeReclaimSummary, job.duplicateWasteBytes, jsonRowLimit, job.destination);
        return;
    }
}

} // namespace

void WorkspaceViewModel::exportAuditReport(AuditReportFormat format) {
    if (!arena_ || !services_.chooseSaveFile) return;
    const std::string extension(fileExtension(format));
    // Any file type: the user may name the file as they like.
    const std::optional<std::string> destination =
        services_.chooseSaveFile(SaveChooserRequest{auditReportBaseName + extension, ""});
    if (!destination || destination->empty()) return;

    auto job = std::make_shared<AuditExport>();
    job->tree = arena_;
    job->format = format;
    job->zoomRoot = zoomedRootNodeID_;
    job->metric = sizeMetric_;
    job->reconciliation = reconciliation_;
    job->kindStats = kindStats_;
    job->hygieneFindings = hygieneFindings_;
    job->safeReclaimSummary = safeReclaimSummary_;
    for (const DuplicateCluster& cluster : duplicateClusters_) job->duplicateWasteBytes += cluster.wastedReclaimableBytes;
    job->destination = *destination;

    // The result is applied through the application object: the written file
    // is shown even when the model has gone meanwhile.
    QObject* context = QCoreApplication::instance();
    QPointer<WorkspaceViewModel> self(this);
    readerPool_.start([context, self, job, reveal = services_.revealInFileManager] {
        std::optional<std::string> failure;
        try {
            writeAudit(*job);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        job->tree.reset();
        QMetaObject::invokeMethod(
            context,
            [self, job, reveal, failure] {
                if (failure) {
                    if (self) self->postProblemBanner(*failure);
                    return;
                }
                const std::string name = std::filesystem::path(job->destination).filename().string();
                if (self) {
                    self->postBannerMessage("Exported " + std::string(rawValue(job->format)) + " to " + name + ".");
                    self->revealInFileManager({job->destination});
                } else if (reveal) {
                    QThreadPool::globalInstance()->start([reveal, path = job->destination] { reveal({path}); });
                }
            },
            Qt::QueuedConnection);
    });
}

void WorkspaceViewModel::copyMarkdownSummary() {
    if (!arena_) return;
    WorkspaceViewModel* context = this;
    QPointer<WorkspaceViewModel> self(this);
    readerPool_.start([context, self, tree = arena_, zoomRoot = zoomedRootNodeID_, metric = sizeMetric_,
                       kindStats = kindStats_]() mutable {
        std::string summary = ReportExporter::markdownSummary(*tree, zoomRoot, metric, kindStats, markdownSummaryLimit);
        tree.reset();
        QMetaObject::invokeMethod(
            context,
            [self, summary = std::move(summary)] {
                if (!self) return;
                if (self->services_.writeClipboardText) self->services_.writeClipboardText(summary);
                self->postBannerMessage("Copied Top-25 Markdown disk summary to clipboard.");
            },
            Qt::QueuedConnection);
    });
}

} // namespace orvanta
