/*
 * Carries out one parsed command and turns its result into an exit code. run passes the arguments
 * to runCommand, which dispatches to a handler; scan and diff build a file tree, gather the report
 * inputs, render bytes and hand them to emit, while the snapshot list and schedule handlers write
 * their own text or JSON. Results go through writeOut, and warnings and errors go through
 * writeErr, so a report on standard output is not mixed with messages. A failed write to standard
 * output is remembered in outputError_ and only becomes an exit code in finishOutput, which
 * therefore has to run last. Paths to be written are checked for protection before the slow work
 * starts.
 */
#include "CLIRunner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "Audit/LeakDetectors.h"
#include "Audit/ReportExporter.h"
#include "Audit/SnapshotStore.h"
#include "Platform/AtomicFile.h"
#include "Platform/ByteFormat.h"
#include "Platform/CountText.h"
#include "Platform/DisplayName.h"
#include "Platform/ISO8601.h"
#include "Platform/JSONWriter.h"
#include "Platform/Processors.h"
#include "Platform/StandardPath.h"
#include "Platform/TerminalText.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "SafeOps/SafeFileError.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "ScanEngine/BulkDuviScanner.h"
#include "ScanEngine/FileTreeArena.h"
#include "ScanEngine/VolumeInfo.h"
#include "ScanEngine/VolumeReconciliation.h"

namespace duvi::cli {

namespace {

// 1 MiB, passed to saveSnapshot by both scan and diff, so snapshots taken by either command use
// the same threshold.
constexpr std::int64_t snapshotMinFileSize = 1'048'576;
// 5 MiB, that is 5 * 1,048,576.
constexpr std::int64_t hygieneMinSize = 5'242'880;
// Read failures named one by one after a scan; the rest are counted.
constexpr std::size_t readFailuresNamed = 20;

// Joins several lambdas into one callable for std::visit, which picks the overload by the type
// held in the variant. An alternative that no lambda accepts is a compile error, so a new command
// type cannot be forgotten in runCommand.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// The scan every command uses: 2 to 8 workers, one volume, root firmlinks
// followed, network volumes detected by the scanner.
std::shared_ptr<FileTreeArena> scanRoot(const std::string& root) {
    BulkDuviScanner::Options options;
    const unsigned processors = availableProcessorCount();
    // One processor gives 2 workers, six give 6 and sixteen give 8. The inner max is applied
    // first, so a reported count of 0 also ends at 2.
    options.maxConcurrency = std::min<std::int64_t>(8, std::max<std::int64_t>(2, processors));
    options.stayOnSingleVolume = true;
    options.followRootFirmlinks = true;
    return BulkDuviScanner().scan(root, options);
}

// What every report renderer takes besides the tree.
struct ReportInputs {
    std::vector<KindStat> kindStats;
    std::vector<HygieneFinding> hygiene;
    VolumeReconciliation reconciliation;
};

// Collects the figures once per run, after the scan, whatever the report format; a renderer then
// takes the parts it needs. The kind statistics follow the chosen metric and are read under the
// tree's read lock, while the reconciliation is built from the physical and clone totals of the
// summary.
ReportInputs reportInputs(const FileTreeArena& tree, SizeMetric metric) {
    std::vector<KindStat> kinds = tree.withReadLock([&] { return tree.kindStatistics(FileTreeArena::rootID, metric, true); });
    std::vector<HygieneFinding> hygiene =
        LeakDetectors::scanHygieneOpportunities(tree, FileTreeArena::rootID, hygieneMinSize, std::chrono::system_clock::now());
    const ScanSummary& summary = tree.summary();
    VolumeReconciliation reconciliation(VolumeInfo::volumeContaining(tree.rootPath(), false), summary.totalPhysicalBytes,
                                        summary.sharedCloneBytes, summary.duplicateCloneOverheadBytes, 0);
    return {std::move(kinds), std::move(hygiene), std::move(reconciliation)};
}

// Used by scan only when --limit is absent. Formats meant for other programs get thousands of
// entries and those meant for reading far fewer: 10,000 for JSON against 25 for text.
std::int64_t defaultScanLimit(CLIScanFormat format) {
    switch (format) {
    case CLIScanFormat::json: return 10'000;
    case CLIScanFormat::csv: return 25'000;
    case CLIScanFormat::html: return 500;
    case CLIScanFormat::md:
    case CLIScanFormat::text: return 25;
    }
    return 25;
}

// stat follows symbolic links, so a link to a folder counts as a folder. Every failure of the
// call, a missing path or a denied one alike, gives false.
bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// A caller may supply its own service manager runner; without one, changes to the schedule go
// through LaunchAgentScheduler::runSystemctl.
CLIRunner::CLIRunner(std::ostream& out, std::ostream& err, std::string executablePath, std::optional<ServiceManagerRunner> serviceManager)
    : out_(out),
      err_(err),
      executablePath_(std::move(executablePath)),
      serviceManager_(serviceManager ? std::move(*serviceManager) : ServiceManagerRunner(LaunchAgentScheduler::runSystemctl)) {}

// Asks the kernel for the running program's path, because argv[0] may be a bare name found through
// PATH. schedule install passes the result on to the scheduler. If the link cannot be read,
// argv[0] is used, and a fixed name if that is null or empty.
std::string CLIRunner::resolveExecutablePath(const char* argv0) {
    std::string buffer(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink adds no terminator and cuts off long targets without an error, so a result that
    // fills the buffer may be incomplete. A length of 4095 is accepted, and 4096 falls through to
    // argv[0].
    if (length > 0 && static_cast<std::size_t>(length) < buffer.size()) {
        buffer.resize(static_cast<std::size_t>(length));
        return StandardPath::standardize(buffer);
    }
    return StandardPath::standardize(argv0 && *argv0 ? argv0 : "kestrune-disk-cli");
}

void CLIRunner::writeOut(std::string_view text) {
    // After a failed write the output is incomplete; nothing more is written.
    if (outputError_) return;
    // Cleared first, so that noteOutputFailure does not blame this write for an error number left
    // by an earlier call. The flush brings a failure to light now, while errno still belongs to
    // it.
    errno = 0;
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    out_.flush();
    noteOutputFailure();
}

// Records the first failure only; later calls leave it alone. Streams need not set errno, so EIO
// stands in when it is still 0. The stream's own flags are then cleared, and from here on
// outputError_ is what carries the failure.
void CLIRunner::noteOutputFailure() {
    if (out_ || outputError_) return;
    outputError_ = errno != 0 ? errno : EIO;
    out_.clear();
}

// Has the last word on the exit code. It flushes once more if no failure is known, then turns an
// output failure into an error status, but only for a command that had succeeded. Handlers can
// thus return success after writeOut without checking it.
CLIExitCode CLIRunner::finishOutput(CLIExitCode status) {
    if (!outputError_) {
        errno = 0;
        out_.flush();
        noteOutputFailure();
    }
    if (!outputError_) return status;
    // A command that failed has already said why on its one line.
    if (status != CLIExitCode::success) return status;
    // A reader that went away (`| head`) took what it wanted: the run ends
    // without a message, but not as a success, since the output was cut short.
    if (*outputError_ != EPIPE) writeErr("Write error: standard output: " + std::string(std::strerror(*outputError_)));
    return CLIExitCode::accessOrScanError;
}

void CLIRunner::writeErr(std::string_view message) {
    // Descriptions quote paths, arguments and library messages (SQLite's quote
    // the damaged schema with its line breaks), so the whole message is
    // escaped: one line, and nothing the terminal would act on.
    const std::string line = TerminalText::escaped(message) + "\n";
    err_.write(line.data(), static_cast<std::streamsize>(line.size()));
    err_.flush();
    // Resets the stream, so one failed message does not silence those that follow. Failures on
    // this stream do not affect the exit code.
    err_.clear();
}

CLIExitCode CLIRunner::run(const std::vector<std::string>& arguments) { return finishOutput(runCommand(arguments)); }

CLIExitCode CLIRunner::runCommand(const std::vector<std::string>& arguments) {
    CLICommand command;
    try {
        // Only parsing is inside this try, so an exception from a handler is not reported as a
        // usage error. The variant starts as an empty scan command, but the return in the catch
        // keeps that value from being run.
        command = CLIParser::parse(arguments);
    } catch (const std::exception& error) {
        writeErr("Error: " + std::string(error.what()));
        return CLIExitCode::usageError;
    }
    // The lambdas must all return CLIExitCode, because std::visit needs one common result type.
    return std::visit(Overloaded{
                          [&](const ScanCommandOptions& o) { return runScan(o); },
                          [&](const SnapshotListOptions& o) { return runSnapshotList(o); },
                          [&](const DiffCommandOptions& o) { return runDiff(o); },
                          [&](const ScheduleCommandOptions& o) { return runSchedule(o); },
                          [&](const HelpCommand&) {
                              writeOut(CLIParser::usageText() + "\n");
                              return CLIExitCode::success;
                          },
                          [&](const VersionCommand&) {
                              writeOut("kestrune-disk-cli " + std::string(CLIParser::cliVersion) + "\n");
                              return CLIExitCode::success;
                          },
                      },
                      command);
}

// Returns the standardized path, or nothing once the refusal has been printed. Callers that go on
// to write should use the returned path, so that the path checked and the path written are the
// same.
std::optional<std::string> CLIRunner::refuseProtected(const std::string& path) {
    std::string standardized = StandardPath::standardize(path);
    if (SafeFileOperations::isProtectedSystemPath(standardized)) {
        writeErr("Blocked for safety: '" + standardized + "' is a protected system path.");
        return std::nullopt;
    }
    return standardized;
}

// True means stop, and the message is already out. The output path is tested first, so two bad
// paths still give a single line. Called before scanning, it spares the user a long scan that
// could not be saved.
bool CLIRunner::refuseOutputAndDatabase(const std::optional<std::string>& outputPath, const std::optional<std::string>& databasePath) {
    if (outputPath && !refuseProtected(*outputPath)) return true;
    if (databasePath && !refuseProtected(*databasePath)) return true;
    return false;
}

// Refuses the command, with the store's own message, for as long as the store of protected paths
// reports that it fails closed. scan and diff ask this before they read the tree.
bool CLIRunner::refuseWhileProtectionIsUnknown() {
    const auto message = ProtectedPathsStore::shared().failClosedMessage();
    if (message) writeErr(*message);
    return message.has_value();
}

// An empty path means the default database, as does no path. The parser already rejects empty
// paths, so this matters for options built in code.
SnapshotStore CLIRunner::openSnapshotStore(const std::optional<std::string>& path) {
    if (path && !path->empty()) return SnapshotStore(StandardPath::standardize(*path));
    return SnapshotStore(SnapshotStore::defaultDatabaseURL());
}

// Checks the path itself, although scan and diff have already done so, so the rule holds for each
// caller. A protected path is a usage error and a failed write an access error.
CLIExitCode CLIRunner::writeReportFile(std::string_view bytes, const std::string& path) {
    const auto target = refuseProtected(path);
    if (!target) return CLIExitCode::usageError;
    try {
        // Mode 0644 lets the owner write and everyone read. A missing parent folder is created.
        AtomicFile::write(*target, bytes, {.mode = 0644, .createParent = true});
    } catch (const std::exception& error) {
        writeErr("Write error: " + std::string(error.what()));
        return CLIExitCode::accessOrScanError;
    }
    return CLIExitCode::success;
}

// With --output the report goes to the file and nothing is printed. Otherwise success is returned
// even if standard output failed, which finishOutput corrects later.
CLIExitCode CLIRunner::emit(std::string_view bytes, const std::optional<std::string>& outputPath) {
    if (outputPath) return writeReportFile(bytes, *outputPath);
    writeOut(bytes);
    return CLIExitCode::success;
}

// Names failures up to readFailuresNamed and sums up the rest in one line. These are warnings: the
// report is still produced and the exit code does not change.
void CLIRunner::warnAboutReadFailures(const FileTreeArena& tree) {
    const std::vector<ReadFailure> failures = tree.readFailures();
    std::size_t named = 0;
    for (const ReadFailure& failure : failures) {
        if (named == readFailuresNamed) break;
        // contains must come first, since node is only asked about an ID the tree has. Skipped
        // entries do not use up one of the named places.
        if (!tree.contains(failure.nodeID) || tree.node(failure.nodeID).isRemoved) continue;
        writeErr("Scan warning: cannot read " + tree.fullPath(failure.nodeID) + ": " + failure.description());
        ++named;
    }
    // The total comes from the summary and not from the list, and a negative count is taken as 0
    // before the cast to an unsigned type. With 23 failures and 20 named, the line says 3 more
    // items; with 5 failures of which one was skipped, it says 1 more item.
    const auto total = static_cast<std::size_t>(std::max<std::int64_t>(0, tree.summary().readFailureCount));
    if (total > named) {
        const auto more = static_cast<std::int64_t>(total - named);
        writeErr("Scan warning: " + countText(more, "more item", "more items") + " could not be read.");
    }
}

// Checks the paths, scans, warns, saves the snapshot if asked, then renders and emits. Each
// failure ends the command at its own step with one message.
CLIExitCode CLIRunner::runScan(const ScanCommandOptions& options) {
    if (refuseOutputAndDatabase(options.outputPath, options.snapshotDBPath)) return CLIExitCode::usageError;
    if (refuseWhileProtectionIsUnknown()) return CLIExitCode::usageError;
    const std::string root = StandardPath::standardize(options.path);
    std::shared_ptr<FileTreeArena> tree;
    try {
        tree = scanRoot(root);
    } catch (const std::exception& error) {
        writeErr("Scan error: " + std::string(error.what()));
        return CLIExitCode::accessOrScanError;
    }
    warnAboutReadFailures(*tree);
    const SizeMetric metric = sizeMetric(options.metric);
    const ReportInputs inputs = reportInputs(*tree, metric);

    // Comes before rendering, so a failed save ends the command without a report. In the other
    // direction, a snapshot already saved stays even if the report cannot be rendered or written.
    if (options.saveSnapshot) {
        try {
            openSnapshotStore(options.snapshotDBPath).saveSnapshot(*tree, options.note.value_or(""), snapshotMinFileSize);
        } catch (const std::exception& error) {
            writeErr("Snapshot save error: " + std::string(error.what()));
            return CLIExitCode::accessOrScanError;
        }
    }

    const std::int64_t limit = options.limit.value_or(defaultScanLimit(options.format));
    const NodeID rootID = FileTreeArena::rootID;
    std::string bytes;
    switch (options.format) {
    case CLIScanFormat::json:
        try {
            bytes = ReportExporter::renderJSON(*tree, rootID, metric, inputs.kindStats, inputs.hygiene, std::nullopt, 0, limit);
        } catch (const std::exception& error) {
            writeErr("Export error: " + std::string(error.what()));
            return CLIExitCode::accessOrScanError;
        }
        break;
    case CLIScanFormat::csv: bytes = ReportExporter::renderCSV(*tree, rootID, metric, limit); break;
    case CLIScanFormat::html:
        bytes = ReportExporter::renderHTML(*tree, rootID, metric, inputs.reconciliation, inputs.kindStats, inputs.hygiene, std::nullopt, 0,
                                           limit, std::nullopt);
        break;
    case CLIScanFormat::md:
        // The line feed ends the last line, for a terminal as well as for a file.
        bytes = ReportExporter::markdownSummary(*tree, rootID, metric, inputs.kindStats, limit) + "\n";
        break;
    case CLIScanFormat::text:
        bytes = ReportExporter::textSummary(*tree, rootID, metric, inputs.kindStats, limit) + "\n";
        break;
    }
    return emit(bytes, options.outputPath);
}

// Reads the database without scanning anything. An empty result is not an error: text prints a
// sentence and JSON an empty array.
CLIExitCode CLIRunner::runSnapshotList(const SnapshotListOptions& options) {
    if (options.snapshotDBPath && !refuseProtected(*options.snapshotDBPath)) return CLIExitCode::usageError;
    std::vector<SnapshotMetadata> snapshots;
    try {
        SnapshotStore store = openSnapshotStore(options.snapshotDBPath);
        std::optional<std::string> rootFilter;
        // Standardized in the same way as the path given to scan, so that both spell a folder
        // alike. Without --root the filter stays unset.
        if (options.rootPath) rootFilter = StandardPath::standardize(*options.rootPath);
        snapshots = store.listSnapshots(rootFilter);
    } catch (const std::exception& error) {
        writeErr("Snapshot error: " + std::string(error.what()));
        return CLIExitCode::accessOrScanError;
    }
    auto createdAt = [](const SnapshotMetadata& s) {
        // Fractions of a second are dropped, as the formatter is given a whole number of seconds.
        return ISO8601::format(std::chrono::duration_cast<std::chrono::seconds>(s.createdAt.time_since_epoch()).count());
    };
    if (options.format == CLISnapshotFormat::text) {
        if (snapshots.empty()) {
            writeOut("No snapshots found.\n");
            return CLIExitCode::success;
        }
        // One line per snapshot: the path and the note are shown with line
        // breaks, controls and invalid bytes marked, as in the text reports.
        std::string text;
        for (const auto& s : snapshots) {
            // The fields are separated by tabs, with the path last and the note in parentheses
            // after it, left out if empty.
            text += "#" + std::to_string(s.id) + "\t" + createdAt(s) + "\t" + ByteFormat::string(s.totalPhysicalBytes) + "\t" +
                    countText(s.fileCount, "file", "files") + "\t" + DisplayName::visible(s.rootPath);
            if (!s.note.empty()) text += " (" + DisplayName::visible(s.note) + ")";
            text += "\n";
        }
        writeOut(text);
        return CLIExitCode::success;
    }
    JSONValue list = JSONValue::array();
    for (const auto& s : snapshots) {
        JSONValue item = JSONValue::object();
        item["id"] = s.id;
        // Path and note are passed to the JSON writer as stored, not in the marked form used for
        // text, so programs receive the real values.
        item["rootPath"] = s.rootPath;
        item["createdAtISO8601"] = createdAt(s);
        item["totalPhysicalBytes"] = s.totalPhysicalBytes;
        item["totalLogicalBytes"] = s.totalLogicalBytes;
        item["totalReclaimableBytes"] = s.totalReclaimableBytes;
        item["fileCount"] = s.fileCount;
        item["dirCount"] = s.dirCount;
        item["minFileSizeBytes"] = s.minFileSizeBytes;
        item["note"] = s.note;
        list.push_back(std::move(item));
    }
    try {
        // The JSON is complete before writeOut is called, so if the writer throws, nothing has
        // been printed.
        writeOut(JSONWriter::write(list) + "\n");
    } catch (const std::exception& error) {
        writeErr("Snapshot error: " + std::string(error.what()));
        return CLIExitCode::accessOrScanError;
    }
    return CLIExitCode::success;
}

// Settles on a baseline, scans the folder and reports the changes. The database is opened and the
// baseline looked up before the scan, so a wrong ID or an unreadable database shows up at once and
// not after minutes of reading.
CLIExitCode CLIRunner::runDiff(const DiffCommandOptions& options) {
    if (refuseOutputAndDatabase(options.outputPath, options.snapshotDBPath)) return CLIExitCode::usageError;
    if (refuseWhileProtectionIsUnknown()) return CLIExitCode::usageError;
    const std::string root = StandardPath::standardize(options.path);

    std::optional<SnapshotStore> store;
    try {
        // An optional is used so that the store can be built inside the try and still be there
        // after the scan, for the diff and for saving.
        store.emplace(options.snapshotDBPath && !options.snapshotDBPath->empty() ? StandardPath::standardize(*options.snapshotDBPath)
                                                                                 : SnapshotStore::defaultDatabaseURL());
    } catch (const std::exception& error) {
        writeErr("Snapshot database error: " + std::string(error.what()));
        return CLIExitCode::accessOrScanError;
    }

    std::optional<SnapshotMetadata> baseline;
    try {
        if (options.baselineID) {
            // Lists the snapshots of every root, not just this one, so that an ID belonging to
            // another folder gets its own message instead of "not found". An explicit ID that is
            // missing is an error even with --create-baseline-if-missing.
            const auto all = store->listSnapshots();
            const auto found = std::find_if(all.begin(), all.end(), [&](const SnapshotMetadata& s) { return s.id == *options.baselineID; });
            if (found == all.end()) {
                writeErr("Validation error: Baseline snapshot #" + std::to_string(*options.baselineID) + " not found.");
                return CLIExitCode::usageError;
            }
            // Comparing trees of two different roots would make nearly everything look added or
            // removed, so the stored path must equal the standardized one exactly.
            if (found->rootPath != root) {
                writeErr("Validation error: Baseline snapshot #" + std::to_string(*options.baselineID) + " is for '" + found->rootPath +
                         "', not '" + root + "'.");
                return CLIExitCode::usageError;
            }
            baseline = *found;
        } else {
            const auto forRoot = store->listSnapshots(root);
            if (!forRoot.empty()) {
                // Takes the first row, so which snapshot serves as the baseline depends on the
                // order in which the store lists them.
                baseline = forRoot.front();
            } else if (!options.createBaselineIfMissing) {
                writeErr("Validation error: No baseline snapshot found for '" + root + "'. Run 'kestrune-disk-cli scan " + root +
                         " --save-snapshot' first.");
                return CLIExitCode::usageError;
            }
        }
    } catch (const std::exception& error) {
        writeErr("Snapshot query error: " + std::string(error.what()));
        return CLIExitCode::accessOrScanError;
    }

    std::shared_ptr<FileTreeArena> tree;
    try {
        tree = scanRoot(root);
    } catch (const std::exception& error) {
        writeErr("Scan error: " + std::string(error.what()));
        return CLIExitCode::accessOrScanError;
    }
    warnAboutReadFailures(*tree);
    const SizeMetric metric = sizeMetric(options.metric);

    SnapshotDiffReport diff;
    try {
        // An empty baseline at this point means --create-baseline-if-missing was given, since the
        // other cases have returned. The new snapshot is then compared with the very tree it was
        // made from, and --save-snapshot adds no second one.
        if (!baseline) {
            baseline = store->saveSnapshot(*tree, "scheduled-baseline", snapshotMinFileSize);
            diff = store->computeDiff(*tree, *baseline, metric, options.limit);
        } else {
            diff = store->computeDiff(*tree, *baseline, metric, options.limit);
            // Saved after the comparison, so a diff that fails leaves no new snapshot behind.
            if (options.saveSnapshot) store->saveSnapshot(*tree, "scheduled", snapshotMinFileSize);
        }
    } catch (const std::exception& error) {
        writeErr("Diff computation error: " + std::string(error.what()));
        return CLIExitCode::accessOrScanError;
    }

    const ReportInputs inputs = reportInputs(*tree, metric);
    const NodeID rootID = FileTreeArena::rootID;
    std::string bytes;
    switch (options.format) {
    case CLIDiffFormat::json:
        try {
            bytes = ReportExporter::renderDiffJSON(*tree, diff, rootID, metric, inputs.kindStats, inputs.hygiene, std::nullopt, 0,
                                                   options.limit);
        } catch (const std::exception& error) {
            writeErr("Export error: " + std::string(error.what()));
            return CLIExitCode::accessOrScanError;
        }
        break;
    case CLIDiffFormat::html:
        // The same renderer as for scan; passing the diff as the last argument, where scan passes
        // nothing, is what makes this a diff report.
        bytes = ReportExporter::renderHTML(*tree, rootID, metric, inputs.reconciliation, inputs.kindStats, inputs.hygiene, std::nullopt,
                                           0, options.limit, diff);
        break;
    case CLIDiffFormat::csv: bytes = ReportExporter::renderDiffCSV(*tree, diff, rootID, metric, options.limit); break;
    }
    return emit(bytes, options.outputPath);
}

// Resolves the folders, refuses protected ones for all three actions, status included, and then
// acts. The folder for reports falls back to the scheduler's default if --output-dir is absent.
CLIExitCode CLIRunner::runSchedule(const ScheduleCommandOptions& options) {
    const std::string agentsDir =
        StandardPath::standardize(options.launchAgentsDir.value_or(LaunchAgentScheduler::defaultLaunchAgentsDirectory()));
    const std::string reportsDir = StandardPath::standardize(options.outputDir.value_or(LaunchAgentScheduler::defaultReportsDirectory()));
    // Does the job of refuseProtected for paths that are already standardized, and returns the
    // exit code directly.
    auto blocked = [&](const std::string& path) {
        writeErr("Blocked for safety: '" + path + "' is a protected system path.");
        return CLIExitCode::usageError;
    };
    // The job file is tested as well as its folder, because the file can be protected where the
    // folder is not. The message names the folder in both cases.
    if (SafeFileOperations::isProtectedSystemPath(agentsDir) ||
        SafeFileOperations::isProtectedSystemPath(LaunchAgentScheduler::plistPath(agentsDir))) {
        return blocked(agentsDir);
    }
    if (SafeFileOperations::isProtectedSystemPath(reportsDir)) return blocked(reportsDir);
    if (options.snapshotDBPath) {
        const std::string database = StandardPath::standardize(*options.snapshotDBPath);
        if (SafeFileOperations::isProtectedSystemPath(database)) return blocked(database);
    }
    // The agent is loaded only in the default folder; a folder given on the
    // command line just receives the job file.
    const ServiceManagerRunner* serviceManager = options.launchAgentsDir ? nullptr : &serviceManager_;

    switch (options.action) {
    case CLIScheduleAction::status: {
        ScheduledReportStatus status;
        try {
            status = LaunchAgentScheduler::status(agentsDir);
        } catch (const std::exception& error) {
            writeErr("Schedule status error: " + std::string(error.what()));
            return CLIExitCode::accessOrScanError;
        }
        return writeScheduleStatus(status);
    }
    case CLIScheduleAction::install: {
        // The parser accepts install without --root, so the requirement is enforced here.
        if (!options.rootPath || options.rootPath->empty()) {
            writeErr("Validation error: schedule install requires --root <path>.");
            return CLIExitCode::usageError;
        }
        const std::string root = StandardPath::standardize(*options.rootPath);
        // Checked now, while the user is there to read the message, and not left to the scheduled
        // run.
        if (!isDirectory(root)) {
            writeErr("Validation error: --root '" + root + "' does not exist or is not a directory.");
            return CLIExitCode::usageError;
        }
        // The lambda captures by reference, which is sound because changeSchedule calls it before
        // returning and does not store it.
        return changeSchedule("install", "agent not loaded: ", [&] {
            return LaunchAgentScheduler::install(root, options.interval, options.format, reportsDir, agentsDir, options.snapshotDBPath,
                                                 executablePath_, serviceManager);
        });
    }
    case CLIScheduleAction::uninstall:
        return changeSchedule("uninstall", "agent not unloaded: ",
                              [&] { return LaunchAgentScheduler::uninstall(agentsDir, serviceManager); });
    }
    // The three actions have all returned by now; this serves a value outside the enum.
    return CLIExitCode::usageError;
}

// Shared by install and uninstall: runs the change, prints the resulting status and maps failures
// to exit codes. The two texts only fill in the messages, for example "Schedule install error:
// agent not loaded: " followed by the agent's error.
CLIExitCode CLIRunner::changeSchedule(const char* action, const char* agentFailure, const std::function<ScheduleOutcome()>& change) {
    ScheduleOutcome outcome;
    try {
        outcome = change();
    } catch (const SafeFileError& error) {
        writeErr(std::string(error.what()));
        return CLIExitCode::usageError;
    } catch (const std::exception& error) {
        writeErr("Schedule " + std::string(action) + " error: " + error.what());
        return CLIExitCode::accessOrScanError;
    }
    // The status is printed even when the agent could not be (un)loaded, so the
    // caller sees the job file's state next to the failure.
    const CLIExitCode written = writeScheduleStatus(outcome.status);
    // An agent failure outranks the result of printing the status, so the command fails even
    // though the job file was changed.
    if (outcome.agentError) {
        writeErr("Schedule " + std::string(action) + " error: " + agentFailure + *outcome.agentError);
        return CLIExitCode::accessOrScanError;
    }
    return written;
}

// Only a failure to encode the status is reported here. A failed write is kept in outputError_ and
// dealt with by finishOutput.
CLIExitCode CLIRunner::writeScheduleStatus(const ScheduledReportStatus& status) {
    try {
        writeOut(status.json() + "\n");
    } catch (const std::exception& error) {
        writeErr("Status encode error: " + std::string(error.what()));
        return CLIExitCode::accessOrScanError;
    }
    return CLIExitCode::success;
}

} // namespace duvi::cli
