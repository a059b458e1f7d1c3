// The file manager's operations: copy, move, new folder, reveal, open, Terminal
// and photo sidecars.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <system_error>

#include "Platform/BoundedSubprocessRunner.h"
#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "SafeOps/FileTransfer.h"
#include "SafeOps/MountBoundary.h"
#include "SafeOps/SafeFileOperationsCloud.h"
#include "SafeOps/SafeFileOperationsFileManager.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "SafeOps/SafeFileOperationsRelocation.h"

namespace duvi::SafeFileOperations {

namespace {

// Starts a program detached from this process (its own session, reaped by
// init), optionally in `folder`; failures are ignored.
void spawnDetached(const std::vector<std::string>& argv, const std::string& folder = {}) {
    // The first fork gives a short-lived middle process, the second the program itself. The caller
    // waits only for the middle one, so it neither blocks while the program runs nor leaves a
    // zombie behind.
    const pid_t child = ::fork();
    if (child < 0) return;
    if (child == 0) {
        ::setsid();
        // A failed second fork returns -1, which also ends the middle process here, so the waiting
        // caller is released either way.
        if (::fork() != 0) ::_exit(0);
        // The folder is changed in the child, so this process keeps its own working directory. If
        // the folder cannot be entered, the program is not started at all.
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(127);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        // The opened program keeps none of this process's files open.
        ::close_range(STDERR_FILENO + 1, ~0U, 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // execvp finds the end of the argument list by this null pointer.
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::waitpid(child, nullptr, 0);
}

std::string fileURI(const std::string& path) {
    std::string out = "file://";
    // The byte must be unsigned: a negative value is not allowed in isalnum, and would print as
    // eight hex digits instead of two.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // Room for the percent sign, two hex digits and the terminating null.
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

// Writes the text as a single-quoted GVariant string, with a backslash before each quote or
// backslash so that neither can end the string early: it's becomes 'it\'s'.
std::string quotedForGVariant(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// The path with every link resolved; a missing tail is kept as written below
// its nearest existing ancestor. The item's own name is not followed: a link
// is copied or moved as a link, so it never holds the destination.
std::string resolvedParentJoin(const std::string& path) {
    const std::string parent = StandardPath::parentPath(path);
    char* resolved = ::realpath(parent.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string result = StandardPath::join(resolved, StandardPath::lastComponent(path));
    ::free(resolved);
    return result;
}

// Unlike resolvedParentJoin, this follows a link in the last component too, because items put into
// a linked folder land in the folder it points to. A path that realpath cannot resolve, such as
// one that does not exist yet, falls back to resolving its parent.
std::string resolvedPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return resolvedParentJoin(path);
    std::string result(resolved);
    ::free(resolved);
    return result;
}

// A folder copied or moved into itself or below itself would recurse until
// the path is too long: refuse it before anything changes.
void refuseIntoItself(const std::vector<std::string>& paths, const std::string& destination, const std::string& verb) {
    const std::string target = resolvedPath(destination);
    for (const auto& path : paths) {
        const std::string source = StandardPath::standardize(path);
        const std::string resolvedSource = resolvedParentJoin(source);
        // The character after the shared prefix must be a slash, or a sibling would count as a
        // subfolder. With source /a/b, target /a/b/c has a slash at index 4 and is refused, while
        // /a/bc has a "c" there and passes. The root already ends in its slash, so it needs its
        // own case.
        const bool inside = target == resolvedSource ||
                            (target.size() > resolvedSource.size() && target.compare(0, resolvedSource.size(), resolvedSource) == 0 &&
                             (resolvedSource == "/" || target[resolvedSource.size()] == '/'));
        if (inside) {
            throw SafeFileError::operationFailed("Cannot " + verb + " '" + StandardPath::lastComponent(source) +
                                                 "' into itself or one of its subfolders.");
        }
    }
}

// Copies or moves each item to a free name in `destination`, through the list.
TransferBatchResult transferEach(const std::vector<std::string>& paths, const std::string& destination,
                                 void (*transfer)(const std::string&, const std::string&)) {
    // One item's failure does not stop the rest. Only the first error message is kept, and an item
    // that fails outright appears in neither list, just in that message if it was the first.
    TransferBatchResult result;
    for (const auto& path : paths) {
        const std::string source = StandardPath::standardize(path);
        // Declared outside the try block so that the handler for an incomplete move can still
        // report where the item was going.
        std::string target;
        try {
            target = uniqueDestinationURL(destination, StandardPath::lastComponent(source));
            transfer(source, target);
            // The pair holds the path as the caller wrote it, not the standardized one, so callers
            // can match results to their own list.
            result.succeeded.emplace_back(path, target);
        } catch (const FileTransfer::IncompleteMoveError& error) {
            result.incomplete.push_back({path, target, error.leftAtSource()});
            if (!result.failedError) result.failedError = error.what();
        } catch (const std::exception& error) {
            if (!result.failedError) result.failedError = error.what();
        }
    }
    return result;
}

} // namespace

TransferBatchResult copyItems(const std::vector<std::string>& paths, std::string_view toDirectory) {
    const std::string destination = StandardPath::standardize(toDirectory);
    if (isProtectedSystemPath(destination)) throw SafeFileError::protectedSystemPath(destination);
    // Every item is checked before the first one is copied, so a refusal leaves the destination
    // untouched.
    for (const auto& path : paths) {
        if (isDatalessCloudItem(path)) {
            throw SafeFileError::operationFailed("Refused to copy evicted cloud file '" +
                                                 StandardPath::lastComponent(StandardPath::standardize(path)) +
                                                 "' (SF_DATALESS) to prevent unintended cloud download.");
        }
        MountBoundary::refuseMountsAtOrBelow(path, "copy");
    }
    refuseIntoItself(paths, destination, "copy");
    return transferEach(paths, destination, FileTransfer::copyItem);
}

TransferBatchResult moveItems(const std::vector<std::string>& paths, std::string_view toDirectory,
                              const ProtectedPathsStore& store) {
    const std::string destination = StandardPath::standardize(toDirectory);
    // A move also removes the items from where they are, so both ends are checked against the
    // store: the destination here, each source in the loop below. All of it happens before
    // anything moves.
    validateDestinationDirectory(destination, std::nullopt, store);
    for (const auto& path : paths) {
        const std::string source = StandardPath::standardize(path);
        if (isProtectedSystemPath(source)) throw SafeFileError::protectedSystemPath(source);
        if (auto message = store.failClosedMessage()) throw SafeFileError::operationFailed(*message);
        if (auto root = store.protectedPathConflict(source)) throw SafeFileError::userProtectedPath(source, *root);
        MountBoundary::refuseMountsAtOrBelow(source, "move");
    }
    refuseIntoItself(paths, destination, "move");
    return transferEach(paths, destination, FileTransfer::moveItem);
}

std::string createFolder(std::string_view name, std::string_view parent) {
    const std::string folder = StandardPath::standardize(parent);
    if (isProtectedSystemPath(folder)) throw SafeFileError::protectedSystemPath(folder);
    const std::string trimmed = UnicodeText::trimmed(name);
    // The limit counts bytes, not characters: 128 two-byte letters make 256 bytes and are refused.
    // The explicit length 3 puts the null byte into the set of forbidden characters; without it
    // the string would end before that byte.
    if (trimmed.empty() || trimmed == "." || trimmed == ".." || trimmed.size() > 255 ||
        trimmed.find_first_of(std::string("/:\0", 3)) != std::string::npos) {
        throw SafeFileError::operationFailed("Invalid macOS folder name.");
    }
    const std::string path = StandardPath::join(folder, trimmed);
    // Creates one level only and fails if the name is taken, so an existing folder is never
    // returned as a new one. The process's umask narrows the mode.
    if (::mkdir(path.c_str(), 0777) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot create the folder " + path);
    return path;
}

void revealInFinder(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    std::string uris = "[";
    for (const auto& path : paths) uris += (uris.size() > 1 ? ", " : "") + quotedForGVariant(fileURI(StandardPath::standardize(path)));
    uris += "]";
    try {
        const auto result = BoundedSubprocessRunner::run(
            "/usr/bin/gdbus",
            {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path", "/org/freedesktop/FileManager1",
             "--method", "org.freedesktop.FileManager1.ShowItems", uris, ""},
            5.0, 65536);
        // A non-zero exit, a timeout or an exception from the runner all lead to the fallback
        // below, which opens just the folder of the first path and selects nothing.
        if (result.exitCode == 0 && !result.timedOut) return;
    } catch (const std::exception&) {
    }
    spawnDetached({"xdg-open", StandardPath::parentPath(StandardPath::standardize(paths.front()))});
}

void openFile(std::string_view path) { spawnDetached({"xdg-open", StandardPath::standardize(path)}); }

void openInTerminal(std::string_view path) {
    // The trailing slash is read from the path as given and decides the starting folder: "/a/b/"
    // starts the terminal in /a/b, "/a/b" in /a. The disk is not consulted.
    const bool isFolderURL = !path.empty() && path.back() == '/';
    const std::string standardized = StandardPath::standardize(path);
    // ORV_TERMINAL names the terminal program (a name or a path) where the
    // system's default terminal is not wanted.
    const char* chosen = std::getenv("ORV_TERMINAL");
    const std::string terminal = chosen && *chosen ? chosen : "x-terminal-emulator";
    // The whole setting is passed as one program name, so arguments written after it are not split
    // off.
    spawnDetached({terminal}, isFolderURL ? standardized : StandardPath::parentPath(standardized));
}

std::vector<std::string> matchingCreativeSidecars(std::string_view path) {
    static constexpr std::array<std::string_view, 11> photoExtensions{"cr3", "cr2", "nef", "arw", "dng", "raf",
                                                                      "orf", "rw2", "heic", "jpg", "jpeg"};
    const std::string file = StandardPath::standardize(path);
    const std::string name = StandardPath::lastComponent(file);
    const std::size_t dot = name.rfind('.');
    // Names without a usable extension have no sidecars: "photo", ".jpg" and "photo." all stop
    // here.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    const std::string extension = UnicodeText::lowercased(name.substr(dot + 1));
    if (std::find(photoExtensions.begin(), photoExtensions.end(), extension) == photoExtensions.end()) return {};
    const std::string folder = StandardPath::parentPath(file);
    const std::string base = name.substr(0, dot);
    std::vector<std::string> result;
    std::set<std::string> seen;
    // For IMG_1.CR3 this tries IMG_1.xmp, IMG_1.XMP, IMG_1.CR3.xmp, IMG_1.aae and IMG_1.AAE. The
    // base keeps the photo's own spelling; only the extension check ignores case.
    for (const auto& candidate : {base + ".xmp", base + ".XMP", name + ".xmp", base + ".aae", base + ".AAE"}) {
        const std::string candidatePath = StandardPath::join(folder, candidate);
        struct stat st {};
        // stat follows links, so a link whose target is gone does not count as a sidecar.
        if (::stat(candidatePath.c_str(), &st) != 0) continue;
        // A case-insensitive volume answers for both spellings: keep the first.
        if (!seen.insert(UnicodeText::lowercased(candidatePath)).second) continue;
        result.push_back(candidatePath);
    }
    // The order is by bytes, capitals first: IMG_1.CR3.xmp comes before IMG_1.aae, and that before
    // IMG_1.xmp.
    std::stable_sort(result.begin(), result.end(), [](const std::string& a, const std::string& b) {
        return StandardPath::lastComponent(a) < StandardPath::lastComponent(b);
    });
    return result;
}

} // namespace duvi::SafeFileOperations
