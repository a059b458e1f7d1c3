/*
 * Turns one set of program arguments, one calendar and one log file into a property-list job file
 * and, when a service manager is passed, a matching systemd user service and timer. Installing
 * checks and standardises its paths, writes the job file and then loads the units; uninstalling
 * unloads the units and removes the job file last. The status query reads only the job file,
 * recovering the settings from the argument order that installing wrote, so the two must change
 * together. Invalid paths and file errors are thrown, while a failed service-manager command comes
 * back inside the outcome.
 */
#include "LaunchAgentScheduler.h"

#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "Monitoring/PropertyList.h"
#include "Platform/AtomicFile.h"
#include "Platform/BoundedSubprocessRunner.h"
#include "Platform/JSONWriter.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "SafeOps/SafeFileError.h"
#include "SafeOps/SafeFileOperationsProtection.h"

namespace duvi::cli::LaunchAgentScheduler {

namespace {

using PlistPtr = std::unique_ptr<void, void (*)(plist_t)>;

bool isBlankOrHasNUL(const std::string& text) {
    return text.find('\0') != std::string::npos || UnicodeText::trimmed(text).empty();
}

// Uses lstat, so a dangling symbolic link still counts as existing and gets cleaned up. Any lstat
// failure, not just a missing entry, reads as absent.
bool fileExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string reportFileName(CLIDiffFormat format) { return "kestrune-disk-report." + std::string(fileExtension(format)); }

// Each argument is quoted on its own and joined by single spaces, so a path such as "/a b" stays
// one argument of ExecStart.
std::string serviceUnitText(const std::vector<std::string>& arguments, const std::string& logPath) {
    std::string exec;
    for (const auto& argument : arguments) {
        if (!exec.empty()) exec += ' ';
        exec += systemdQuoted(argument);
    }
    // The log path goes into the unit without quotes, so only "%" is doubled, which systemd would
    // otherwise expand as a specifier: "/r/50%" becomes "/r/50%%". Line breaks are not handled
    // here; install refuses them beforehand through requireSingleLine.
    std::string log;
    for (const char c : logPath) {
        if (c == '%') log += "%%";
        else log += c;
    }
    return "[Unit]\n"
           "Description=Kestrune Dova scheduled disk report\n"
           "\n"
           "[Service]\n"
           "Type=oneshot\n"
           "ExecStart=" + exec + "\n"
           "StandardOutput=append:" + log + "\n"
           "StandardError=append:" + log + "\n";
}

// Must describe the same moments as StartCalendarInterval in plistXML: 09:00 every day, or 09:00
// on Mondays. With Persistent=false, a run missed while the timer was inactive is not made up
// later.
std::string timerUnitText(CLIScheduleInterval interval) {
    return std::string("[Unit]\n"
                       "Description=Kestrune Dova scheduled disk report\n"
                       "\n"
                       "[Timer]\n"
                       "OnCalendar=") +
           (interval == CLIScheduleInterval::weekly ? "Mon *-*-* 09:00:00" : "*-*-* 09:00:00") +
           "\n"
           "Persistent=false\n"
           "Unit=" + serviceFileName + "\n"
           "\n"
           "[Install]\n"
           "WantedBy=timers.target\n";
}

// Paths written into unit files may not carry line breaks: a line feed would
// end the directive and start a new one.
void requireSingleLine(const std::string& text, const char* what) {
    if (text.find_first_of("\n\r") != std::string::npos) {
        throw SafeFileError::operationFailed(std::string("The ") + what + " cannot contain a line break for the scheduled job.");
    }
}

// Returns nothing on success and the failure reason otherwise. Without either unit file there is
// nothing to unload, so the service manager is not called at all and a first install passes
// straight through.
std::optional<std::string> unloadUnits(const ServiceManagerRunner& serviceManager, bool removeFiles) {
    const std::string unitDir = systemdUserUnitDirectory();
    const std::string timer = StandardPath::join(unitDir, timerFileName);
    const std::string service = StandardPath::join(unitDir, serviceFileName);
    if (!fileExists(timer) && !fileExists(service)) return std::nullopt;
    const ServiceCommandResult disabled = serviceManager({"disable", "--now", timerFileName});
    // Files go even when the disable command failed, since its reason is kept and returned below.
    // The reload comes after the deletion so that systemd forgets the units; its own result is
    // ignored.
    if (removeFiles) {
        ::unlink(timer.c_str());
        ::unlink(service.c_str());
        serviceManager({"daemon-reload"});
    }
    if (!disabled.succeeded) return disabled.failureReason;
    return std::nullopt;
}

// Replaces any earlier units in a fixed order: stop the old timer, write both files, reload, then
// enable. If stopping fails, the old unit files are left unchanged. A failed command returns its
// reason at once, but files already written stay; failures to write are thrown instead.
std::optional<std::string> loadUnits(const ServiceManagerRunner& serviceManager, const std::vector<std::string>& arguments,
                                     CLIScheduleInterval interval, const std::string& logPath) {
    if (const auto failed = unloadUnits(serviceManager, false)) return failed;
    const std::string unitDir = systemdUserUnitDirectory();
    const std::string timer = StandardPath::join(unitDir, timerFileName);
    AtomicFile::write(StandardPath::join(unitDir, serviceFileName), serviceUnitText(arguments, logPath), {.mode = 0644, .createParent = true});
    AtomicFile::write(timer, timerUnitText(interval), {.mode = 0644, .createParent = true});
    // systemd keeps unit definitions in memory, so without this reload a reinstall could start the
    // timer with its previous calendar or command.
    const ServiceCommandResult reloaded = serviceManager({"daemon-reload"});
    if (!reloaded.succeeded) return reloaded.failureReason;
    const ServiceCommandResult enabled = serviceManager({"enable", "--now", timer});
    if (!enabled.succeeded) return enabled.failureReason;
    return std::nullopt;
}

// A text read with its length; a NUL character in it makes the job file
// damaged (libplist's copying getter would abort the process on it).
std::runtime_error damagedJobFile(const std::string& jobFile) {
    return std::runtime_error("the job file " + jobFile + " is damaged: a text in it holds a NUL character");
}

// A missing node or one of another type gives nothing, so callers treat both as an absent setting.
// The pointer getter lends memory owned by the node, and the text is copied here with its full
// length so that a NUL inside it is noticed rather than cutting it short.
std::optional<std::string> stringValue(plist_t node, const std::string& jobFile) {
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    std::uint64_t length = 0;
    const char* value = plist_get_string_ptr(node, &length);
    if (value == nullptr) return std::nullopt;
    std::string out(value, length);
    if (out.find('\0') != std::string::npos) throw damagedJobFile(jobFile);
    return out;
}

} // namespace

std::string defaultLaunchAgentsDirectory() { return PlatformPaths::launchAgentsDirectory(); }
std::string defaultReportsDirectory() { return PlatformPaths::reportsDirectory(); }
std::string systemdUserUnitDirectory() { return StandardPath::join(PlatformPaths::configHome(), "systemd/user"); }
// Standardises the folder itself, so status can pass the folder as given, while install and
// uninstall pass one already standardised.
std::string plistPath(const std::string& launchAgentsDir) {
    return StandardPath::join(StandardPath::standardize(launchAgentsDir), plistFileName);
}

std::string systemdQuoted(const std::string& argument) {
    std::string out = "\"";
    for (const char ch : argument) {
        // Bytes of multi-byte UTF-8 characters may be negative as plain char; they would then pass
        // the "< 0x20" test and index the hex table out of range. As unsigned values they are
        // copied through unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '%': out += "%%"; break;
        case '$': out += "$$"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Other control characters become two hex digits: byte 0x1B gives high half 1 and low
            // half 11, hence "\x1b".
            if (c < 0x20 || c == 0x7F) {
                static const char* hex = "0123456789abcdef";
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

std::string plistXML(const std::vector<std::string>& programArguments, CLIScheduleInterval interval, const std::string& logPath) {
    // Only the outer dictionary needs an owner: setting or appending an item hands it to its
    // container, so freeing this one frees the whole tree, also when the function throws.
    PlistPtr dict(plist_new_dict(), plist_free);
    // Keys are inserted in sorted order, as the platform's writer emits them.
    plist_dict_set_item(dict.get(), "Label", plist_new_string(label));
    plist_t arguments = plist_new_array();
    for (const auto& argument : programArguments) plist_array_append_item(arguments, plist_new_string(argument.c_str()));
    plist_dict_set_item(dict.get(), "ProgramArguments", arguments);
    plist_dict_set_item(dict.get(), "RunAtLoad", plist_new_bool(0));
    plist_dict_set_item(dict.get(), "StandardErrorPath", plist_new_string(logPath.c_str()));
    plist_dict_set_item(dict.get(), "StandardOutPath", plist_new_string(logPath.c_str()));
    plist_t calendar = plist_new_dict();
    plist_dict_set_item(calendar, "Hour", plist_new_uint(9));
    plist_dict_set_item(calendar, "Minute", plist_new_uint(0));
    // Weekday 1 is Monday. Leaving the key out means every day, and status tells weekly from daily
    // by the presence of this key alone.
    if (interval == CLIScheduleInterval::weekly) plist_dict_set_item(calendar, "Weekday", plist_new_uint(1));
    plist_dict_set_item(dict.get(), "StartCalendarInterval", calendar);
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(dict.get(), &xml, &length);
    if (xml == nullptr) throw std::system_error(EINVAL, std::generic_category(), "property list serialization");
    std::string out(xml, length);
    // The XML buffer is allocated by libplist and belongs to the caller, so it is released once
    // copied.
    std::free(xml);
    return out;
}

// Never lets a standard exception out: a timeout, a non-zero exit or a failure to run all become a
// failed result with a reason. The command's own output is preferred; if it printed nothing and
// exited with 1, the reason is "systemctl exited with status 1."
ServiceCommandResult runSystemctl(const std::vector<std::string>& arguments) {
    std::vector<std::string> full{"--user"};
    full.insert(full.end(), arguments.begin(), arguments.end());
    try {
        const BoundedSubprocessResult result = BoundedSubprocessRunner::run("/usr/bin/systemctl", full, 20, 64 * 1024);
        if (result.timedOut) return {false, "systemctl timed out."};
        if (result.exitCode != 0) {
            const std::string output = result.combinedOutput();
            return {false, output.empty() ? "systemctl exited with status " + std::to_string(result.exitCode) + "." : output};
        }
        return {true, {}};
    } catch (const std::exception& error) {
        return {false, error.what()};
    }
}

// All checks come before the first write, so a refused path leaves neither folders nor a job file
// behind. Protection is tested on standardised paths, the form that is later written.
ScheduleOutcome install(const std::string& rootPath, CLIScheduleInterval interval, CLIDiffFormat format, const std::string& outputDir,
                        const std::string& launchAgentsDir, const std::optional<std::string>& snapshotDBPath,
                        const std::string& executablePath, const ServiceManagerRunner* serviceManager) {
    const std::string executable = UnicodeText::trimmed(executablePath);
    if (isBlankOrHasNUL(executablePath)) throw SafeFileError::operationFailed("Invalid CLI executable path for scheduled LaunchAgent.");
    if (isBlankOrHasNUL(rootPath)) throw SafeFileError::operationFailed("Invalid scan root path for scheduled LaunchAgent.");
    if (snapshotDBPath && isBlankOrHasNUL(*snapshotDBPath)) {
        throw SafeFileError::operationFailed("Invalid snapshot database path for scheduled LaunchAgent.");
    }
    const std::string reportsDir = StandardPath::standardize(outputDir);
    const std::string agentsDir = StandardPath::standardize(launchAgentsDir);
    const std::string jobFile = plistPath(agentsDir);
    if (SafeFileOperations::isProtectedSystemPath(reportsDir)) throw SafeFileError::protectedSystemPath(reportsDir);
    if (SafeFileOperations::isProtectedSystemPath(agentsDir) || SafeFileOperations::isProtectedSystemPath(jobFile)) {
        throw SafeFileError::protectedSystemPath(jobFile);
    }
    std::optional<std::string> database;
    if (snapshotDBPath) {
        database = StandardPath::standardize(*snapshotDBPath);
        if (SafeFileOperations::isProtectedSystemPath(*database)) throw SafeFileError::protectedSystemPath(*snapshotDBPath);
    }
    const std::string root = StandardPath::standardize(UnicodeText::trimmed(rootPath));
    const std::string reportFile = StandardPath::join(reportsDir, reportFileName(format));
    const std::string logFile = StandardPath::join(reportsDir, "kestrune-disk-report.log");

    // The order matters to status, which takes the scan root from index 2 and finds the format and
    // report path by the flag before them.
    std::vector<std::string> arguments{executable, "diff", root, "--format", std::string(rawValue(format)), "--output", reportFile,
                                       "--save-snapshot", "--create-baseline-if-missing"};
    if (database) {
        arguments.push_back("--snapshot-db");
        arguments.push_back(*database);
    }
    // Only unit files are line-based, so the check is skipped when just the XML job file is
    // written.
    if (serviceManager) {
        for (const auto& argument : arguments) requireSingleLine(argument, "path");
        requireSingleLine(logFile, "report folder");
    }

    AtomicFile::createDirectories(reportsDir);
    AtomicFile::createDirectories(agentsDir);
    AtomicFile::write(jobFile, plistXML(arguments, interval, logFile));

    ScheduleOutcome outcome;
    outcome.status = ScheduledReportStatus{true, label, jobFile, root, std::string(rawValue(interval)), std::string(rawValue(format)), reportFile};
    // The job file is already in place here, so a failed load still reports the job as installed,
    // with the reason in agentError.
    if (serviceManager) outcome.agentError = loadUnits(*serviceManager, arguments, interval, logFile);
    return outcome;
}

// The job file decides whether anything is installed: without it, no unit is touched and the call
// still succeeds. A failed unload is reported in the outcome but does not stop the removal.
ScheduleOutcome uninstall(const std::string& launchAgentsDir, const ServiceManagerRunner* serviceManager) {
    const std::string agentsDir = StandardPath::standardize(launchAgentsDir);
    const std::string jobFile = plistPath(agentsDir);
    if (SafeFileOperations::isProtectedSystemPath(agentsDir) || SafeFileOperations::isProtectedSystemPath(jobFile)) {
        throw SafeFileError::protectedSystemPath(jobFile);
    }
    ScheduleOutcome outcome;
    if (fileExists(jobFile)) {
        if (serviceManager) outcome.agentError = unloadUnits(*serviceManager, true);
        // Removed after the units, so an uninstall interrupted earlier can be repeated. A file
        // that vanished since the check counts as removed.
        if (::unlink(jobFile.c_str()) != 0 && errno != ENOENT) throw std::system_error(errno, std::generic_category(), jobFile);
    }
    outcome.status = ScheduledReportStatus{false, label, jobFile, {}, {}, {}, {}};
    return outcome;
}

ScheduledReportStatus status(const std::string& launchAgentsDir) {
    const std::string jobFile = plistPath(launchAgentsDir);
    ScheduledReportStatus notInstalled{false, label, jobFile, {}, {}, {}, {}};
    std::string bytes;
    try {
        bytes = AtomicFile::readStore(jobFile);
    } catch (const std::exception&) {
        return notInstalled;
    }
    // Checked on the raw bytes before parsing, so that no damaged text reaches libplist.
    if (PropertyList::holdsTextWithNUL(bytes)) throw damagedJobFile(jobFile);
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    // Owns the whole tree; the nodes fetched below are borrowed from it and must not be freed.
    // After a failed parse root is null and nothing is freed.
    PlistPtr owner(root, plist_free);
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) return notInstalled;

    ScheduledReportStatus status{true, label, jobFile, {}, {}, {}, {}};
    if (const auto value = stringValue(plist_dict_get_item(root, "Label"), jobFile)) status.label = *value;
    std::vector<std::string> arguments;
    plist_t array = plist_dict_get_item(root, "ProgramArguments");
    if (array != nullptr && plist_get_node_type(array) == PLIST_ARRAY) {
        for (uint32_t i = 0; i < plist_array_get_size(array); ++i) {
            const auto value = stringValue(plist_array_get_item(array, i), jobFile);
            if (!value) {
                // One argument that is not a string discards the whole list, since a partial one
                // could give misplaced values. Root, format and output path then stay unset,
                // though the job still counts as installed.
                arguments.clear();
                break;
            }
            arguments.push_back(*value);
        }
    }
    // Returns the argument after the first occurrence of the flag, or nothing when the flag is
    // missing or comes last. For "--format", "html" it returns "html".
    auto valueAfter = [&](const std::string& flag) -> std::optional<std::string> {
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            if (arguments[i] == flag) return i + 1 < arguments.size() ? std::optional<std::string>(arguments[i + 1]) : std::nullopt;
        }
        return std::nullopt;
    };
    if (arguments.size() >= 3) status.rootPath = arguments[2];
    status.format = valueAfter("--format");
    status.outputPath = valueAfter("--output");
    plist_t calendar = plist_dict_get_item(root, "StartCalendarInterval");
    if (calendar != nullptr && plist_get_node_type(calendar) == PLIST_DICT) {
        status.interval = plist_dict_get_item(calendar, "Weekday") != nullptr ? "weekly" : "daily";
    }
    return status;
}

} // namespace duvi::cli::LaunchAgentScheduler

namespace duvi::cli {

// An uninstalled job has none of the optional fields, so its object holds just installed, label
// and plistPath.
std::string ScheduledReportStatus::json() const {
    JSONValue object = JSONValue::object();
    object["installed"] = installed;
    object["label"] = label;
    object["plistPath"] = plistPath;
    if (rootPath) object["rootPath"] = *rootPath;
    if (interval) object["interval"] = *interval;
    if (format) object["format"] = *format;
    if (outputPath) object["outputPath"] = *outputPath;
    return JSONWriter::write(object);
}

} // namespace duvi::cli
