/*
 * Unpacks an update archive, checks the app bundle inside and hands the replacement of the
 * installed one to a shell script that outlives this process. installAndRelaunch drives it:
 * stageAndVerify extracts into a private temporary folder, the bundle is copied next to the target
 * and verified again, and launchDetachedScript starts installerScript with all paths as arguments.
 * It returns once the script is running, not once the swap is done; the script first waits for
 * waitForPID to end. Until that start, a failure removes the temporary copies and leaves the
 * target as it was.
 */
#include "Updater/DuviMacOSAppBundleSwapper.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <openssl/rand.h>
#include <plist/plist.h>

#include "Platform/AtomicFile.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "Updater/DuviAppUpdateError.h"

#ifndef DUVI_UPDATE_TEAM_ID
// A build can define this to demand a signing team; productionTeamIdentifier reads an empty value
// as no team.
#define DUVI_UPDATE_TEAM_ID ""
#endif

namespace duvi {

namespace fs = std::filesystem;

namespace {

// MARK: Small helpers

std::string newUUID() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("No random bytes for a temporary name.");
    // Sets the version 4 and variant bits of a random UUID: 0xAB in byte 6 becomes 0x4B, and 0xFF
    // in byte 8 becomes 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
    return out;
}

// Case-sensitive, and a name that is nothing but the extension does not count: "Foo.app" passes,
// "Foo.APP" and ".app" do not.
bool hasAppExtension(std::string_view path) {
    const std::string name = StandardPath::lastComponent(path);
    const auto dot = name.rfind('.');
    return dot != std::string::npos && dot > 0 && name.substr(dot + 1) == "app";
}

// lstat looks at the entry itself, where stat would follow the link and never report one.
bool isSymlink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool isRealDirectory(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Also true for a link whose destination is gone, which a check through stat would report as
// absent.
bool existsOrIsLink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// For cleanup paths, where a second error must not replace the one being reported. A missing path
// is no error, and links are removed without being followed.
void removeQuietly(const std::string& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

/// The string values of an Info.plist; nothing when it cannot be read or is
/// not a dictionary.
struct BundleInfo {
    std::optional<std::string> identifier;
    std::optional<std::string> executable;
    std::optional<std::string> shortVersion;
};

std::optional<BundleInfo> readBundleInfo(const std::string& bundle) {
    std::string data;
    try {
        data = AtomicFile::readStore(bundle + "/Contents/Info.plist");
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // plist_from_memory takes a 32-bit length, so larger data is refused rather than cut short by
    // the cast.
    if (data.empty() || data.size() > UINT32_MAX) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
    // Frees the tree on every return below; a null root is simply not freed.
    std::unique_ptr<void, decltype(&plist_free)> owner(root, &plist_free);
    if (!root || plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
    const auto string = [&](const char* key) -> std::optional<std::string> {
        plist_t node = plist_dict_get_item(root, key);
        if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
        uint64_t length = 0;
        // The pointer belongs to the tree, so the characters are copied out before owner releases
        // it.
        const char* value = plist_get_string_ptr(node, &length);
        if (!value) return std::nullopt;
        return std::string(value, length);
    };
    return BundleInfo{string("CFBundleIdentifier"), string("CFBundleExecutable"),
                      string("CFBundleShortVersionString")};
}

/// Visible entries of a folder; nothing when it cannot be listed.
std::optional<std::vector<std::string>> visibleEntries(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        // Skips "." and ".." along with hidden files, so hidden entries in an archive neither
        // count as bundles nor get searched.
        if (entry->d_name[0] == '.') continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// MARK: Installer script

/// Starts the installer script in a session of its own, detached: a grandchild
/// of this process, so nothing waits for it and it outlives the application.
/// Its standard streams go to /dev/null. Throws std::system_error when /bin/sh
/// cannot be started.
void launchDetachedScript(const std::vector<std::string>& arguments) {
    // Built before the fork because allocating is not async-signal-safe. The pointers refer to the
    // strings in arguments, which must stay unchanged until execv.
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int report[2];
    // The pipe tells the parent whether execv worked: success closes the write end and the read
    // returns 0 bytes, failure sends errno. Close-on-exec is what makes the first case visible.
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");

    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw std::system_error(error, std::generic_category(), "fork");
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        ::setsid();
        // The second fork lets the middle process exit at once, so the parent can reap it right
        // away and the script is left to the system to reap.
        const pid_t grandchild = ::fork();
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        // An ignored signal stays ignored across execv, so a closing session does not stop the
        // script.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGHUP, &ignore, nullptr);
        // The signal mask is inherited through execv as well; clearing it keeps signals blocked in
        // the calling thread from staying blocked in the script.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // Keep only the report pipe (close-on-exec) beyond the standard streams.
        const int reportFd = ::fcntl(report[1], F_DUPFD_CLOEXEC, 3);
        // dup2 onto another number drops close-on-exec, so the flag is set again on 3. Everything
        // from 4 up is then closed, so the script holds no files or sockets of the application.
        if (reportFd >= 0) {
            ::dup2(reportFd, 3);
            ::fcntl(3, F_SETFD, FD_CLOEXEC);
            ::close_range(4, ~0U, 0);
        }
        ::execv("/bin/sh", argv.data());
        const int error = errno;
        (void)!::write(3, &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    // Reaps the middle process, retrying when a signal interrupts the wait.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int execError = 0;
    ssize_t got;
    do {
        // Blocks until the script's shell has started or failed. The parent's own write end had to
        // be closed before, or the end of the pipe would never be seen.
        got = ::read(report[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof execError))
        throw std::system_error(execError, std::generic_category(), "Cannot start /bin/sh");
    // A non-zero exit of the middle process means that the second fork failed, so no script was
    // started.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::system_error(ECHILD, std::generic_category(), "Cannot start the installer");
}

} // namespace

// MARK: Constants

std::optional<std::string> DuviMacOSAppBundleSwapper::productionTeamIdentifier() {
    const std::string value = DUVI_UPDATE_TEAM_ID;
    if (value.empty()) return std::nullopt;
    return value;
}

std::optional<std::string> DuviMacOSAppBundleSwapper::defaultExpectedTeamIdentifier() {
    return productionTeamIdentifier();
}

std::string DuviMacOSAppBundleSwapper::defaultInstallURL() {
    return StandardPath::join(PlatformPaths::homeDirectory(), std::string("Applications/") + expectedAppBundleName);
}

// The static object lives until the program ends, so the returned reference stays valid for
// callers that keep it.
const DuviCodeSignatureVerifier& DuviMacOSAppBundleSwapper::defaultSignatureVerifier() {
    static const UnavailableCodeSignatureVerifier verifier;
    return verifier;
}

// MARK: Target and checks

std::string DuviMacOSAppBundleSwapper::resolveTargetAppURL(std::string_view currentBundleURL) {
    // A running copy that is not an app bundle, or that sits under a translocated or mounted
    // volume path, is not replaced in place; the default location is used instead.
    const std::string path = StandardPath::standardize(currentBundleURL);
    if (!hasAppExtension(path) || path.find("/AppTranslocation/") != std::string::npos ||
        path.rfind("/Volumes/", 0) == 0)
        return defaultInstallURL();
    const auto info = readBundleInfo(path);
    // Comparing the optional directly means that a missing identifier counts as a mismatch too.
    if (!info || info->identifier != expectedBundleIdentifier) return defaultInstallURL();
    return path;
}

void DuviMacOSAppBundleSwapper::validateExpectedTeamIdentifier(const std::optional<std::string>& teamIdentifier) {
    // No team is a valid choice; a given one must be exactly ten characters from A-Z and 0-9, so
    // "ABCDE12345" passes and "abcde12345" does not.
    if (!teamIdentifier) return;
    bool valid = teamIdentifier->size() == 10;
    for (char c : *teamIdentifier) valid = valid && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    if (!valid) throw DuviAppUpdateError::invalidArchive("Invalid expected Apple Team Identifier.");
}

// Looks at the top level and one folder below it, so both "X.app" and "folder/X.app" are found.
// Bundles themselves are not searched for further ones.
std::optional<std::string> DuviMacOSAppBundleSwapper::findExpectedAppBundle(const std::string& folder) {
    const auto top = visibleEntries(folder);
    if (!top) return std::nullopt;
    std::vector<std::string> candidates;
    for (const auto& name : *top) {
        // macOS archive tools put resource-fork data here, and it can mirror the bundle's name.
        if (name == "__MACOSX") continue;
        const std::string path = folder + "/" + name;
        if (hasAppExtension(name)) {
            candidates.push_back(path);
            continue;
        }
        struct stat info {};
        // lstat keeps a linked folder from being searched, so the search does not leave the
        // extracted tree.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        const auto inner = visibleEntries(path);
        if (!inner) continue;
        for (const auto& child : *inner)
            if (hasAppExtension(child)) candidates.push_back(path + "/" + child);
    }
    // Two bundles are refused even if just one has the expected name, since the choice would be
    // ambiguous.
    if (candidates.size() != 1) return std::nullopt;
    const std::string& bundle = candidates.front();
    if (StandardPath::lastComponent(bundle) != expectedAppBundleName) return std::nullopt;
    if (!isRealDirectory(bundle)) return std::nullopt;
    // A link at one of these places would let the checks below read files outside the bundle.
    for (const char* part : {"/Contents", "/Contents/Info.plist", "/Contents/MacOS"})
        if (isSymlink(bundle + part)) return std::nullopt;
    const auto info = readBundleInfo(bundle);
    if (!info || info->identifier != expectedBundleIdentifier) return std::nullopt;
    const auto& executable = info->executable;
    // The name is joined to a path here and again in the installer script, so it must be a single
    // plain component.
    if (!executable || executable->empty() || executable->find('/') != std::string::npos || *executable == "." ||
        *executable == "..")
        return std::nullopt;
    const std::string executablePath = bundle + "/Contents/MacOS/" + *executable;
    struct stat info2 {};
    // lstat makes a linked executable fail the regular-file test.
    if (::lstat(executablePath.c_str(), &info2) != 0 || !S_ISREG(info2.st_mode) ||
        ::access(executablePath.c_str(), X_OK) != 0 || (info2.st_mode & 0111) == 0)
        return std::nullopt;
    return bundle;
}

// MARK: Staging

DuviMacOSAppBundleSwapper::StagedBundle DuviMacOSAppBundleSwapper::stageAndVerify(
    std::string_view archiveData, const std::optional<std::string>& expectedVersion,
    const std::optional<std::string>& expectedTeamIdentifier, const DuviCodeSignatureVerifier& verifier,
    const DuviUpdateArchive::Limits& limits) {
    validateExpectedTeamIdentifier(expectedTeamIdentifier);

    // The random part keeps parallel updates apart.
    const std::string staging =
        StandardPath::join(PlatformPaths::temporaryDirectory(), "kestrune-disk-update-" + newUUID());
    AtomicFile::createDirectories(staging, 0700);
    try {
        ::chmod(staging.c_str(), 0700);
        const std::string extracted = staging + "/extracted";
        if (::mkdir(extracted.c_str(), 0700) != 0)
            throw std::system_error(errno, std::generic_category(), "Cannot create " + extracted);

        // libarchive reads the bytes straight from memory; no copy of the
        // archive is written to disk.
        DuviUpdateArchive::extract(archiveData, extracted, limits);

        const auto bundle = findExpectedAppBundle(extracted);
        if (!bundle)
            throw DuviAppUpdateError::invalidArchive("Archive does not contain a valid com.kestrune.duvi bundle.");

        if (expectedVersion && !expectedVersion->empty()) {
            const auto info = readBundleInfo(*bundle);
            // Compared as text, stricter than DuviAppUpdate::compare: "1.2" does not match
            // "1.2.0". A missing or empty expected version skips the test.
            if (!info || info->shortVersion != *expectedVersion)
                throw DuviAppUpdateError::invalidArchive("App bundle version does not match release " +
                                                         *expectedVersion + ".");
        }

        const auto signature = verifier.verify(*bundle, expectedTeamIdentifier);
        // Only failed stops the update. unavailable passes and is returned in the result, so the
        // caller can tell it from verified.
        if (signature.outcome == CodeSignatureCheck::Outcome::failed)
            throw DuviAppUpdateError::invalidArchive(signature.message.empty() ? "Code signature verification failed."
                                                                               : signature.message);
        // On success the caller takes over the staging folder and has to remove it.
        return {staging, *bundle, signature.outcome};
    } catch (...) {
        removeQuietly(staging);
        throw;
    }
}

// MARK: Installation

void DuviMacOSAppBundleSwapper::installAndRelaunch(std::string_view archiveData,
                                                   const std::optional<std::string>& expectedVersion,
                                                   const std::optional<std::string>& expectedTeamIdentifier,
                                                   std::string_view targetAppURL, pid_t waitForPID, bool relaunch,
                                                   const DuviCodeSignatureVerifier& verifier) {
    validateExpectedTeamIdentifier(expectedTeamIdentifier);

    const std::string target = StandardPath::standardize(targetAppURL);
    // The destination is tested before anything is unpacked, so a bad one costs no staging work.
    if (!hasAppExtension(target) || SafeFileOperations::isProtectedSystemPath(target))
        throw DuviAppUpdateError::installFailed("Invalid installation destination: " + target);

    const std::string parent = StandardPath::parentPath(target);
    struct stat parentInfo {};
    const bool parentUsable = ::stat(parent.c_str(), &parentInfo) == 0 && S_ISDIR(parentInfo.st_mode) &&
                              ::access(parent.c_str(), W_OK) == 0;
    // An absent target is fine, and so is a link: moving it aside renames the link itself,
    // whatever it points to.
    const bool targetUsable = !existsOrIsLink(target) || ::access(target.c_str(), W_OK) == 0 || isSymlink(target);
    if (!parentUsable || !targetUsable)
        throw DuviAppUpdateError::installFailed("Destination is not writable: " + target);

    const auto staged = stageAndVerify(archiveData, expectedVersion, expectedTeamIdentifier, verifier);
    const std::string uuid = newUUID();
    const std::string name = StandardPath::lastComponent(target);
    // Both names lie in the target's own folder, so the script's moves are renames within one
    // directory rather than copies. The shared random part keeps them clear of leftovers from
    // other runs.
    const std::string incoming = StandardPath::join(parent, "." + name + ".staging." + uuid);
    const std::string backup = StandardPath::join(parent, "." + name + ".backup." + uuid);

    try {
        try {
            // The temporary folder may be on another filesystem, so this slow copy is done while
            // the old app is still in place. Links are copied as links.
            fs::copy(staged.bundle, incoming, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        } catch (const fs::filesystem_error& error) {
            const std::string detail = error.code().message();
            throw DuviAppUpdateError::installFailed("Could not stage verified update into " + parent + "." +
                                                    (detail.empty() ? "" : " " + detail + "."));
        }

        // Checks the copy that will actually be installed, not just the staged one it was made
        // from.
        const auto signature = verifier.verify(incoming, expectedTeamIdentifier);
        if (signature.outcome == CodeSignatureCheck::Outcome::failed)
            throw DuviAppUpdateError::invalidArchive(
                signature.message.empty() ? "Staged code signature verification failed." : signature.message);

        const auto newInfo = readBundleInfo(incoming);
        const auto oldInfo = readBundleInfo(target);
        const std::string newExecutable = newInfo && newInfo->executable ? *newInfo->executable : "";
        std::string oldExecutable = oldInfo && oldInfo->executable ? *oldInfo->executable : "";
        // The installed bundle never went through findExpectedAppBundle, so its executable name is
        // tested here. An empty name makes the script skip the start after a rollback.
        if (oldExecutable.find('/') != std::string::npos || oldExecutable == "." || oldExecutable == "..")
            oldExecutable.clear();

        try {
            // After -c and the script text, the next argument becomes $0 and waitForPID $1. The
            // order must match the assignments at the top of installerScript.
            launchDetachedScript({"/bin/sh", "-c", installerScript(), "kestrune-disk-updater",
                                  std::to_string(waitForPID), incoming, target, backup, relaunch ? "1" : "0",
                                  newExecutable, oldExecutable});
        } catch (const std::system_error& error) {
            throw DuviAppUpdateError::installFailed(error.what());
        }
    } catch (...) {
        // The script is not running on this path, so the incoming copy still has to be removed
        // here.
        removeQuietly(incoming);
        removeQuietly(staged.stagingFolder);
        throw;
    }
    // The incoming copy now belongs to the script.
    removeQuietly(staged.stagingFolder);
}

// Polls the process every 0.1 seconds, up to 300 times, so it gives up after about 30 seconds with
// the target untouched; a pid that is not all digits, such as "-5", means no wait. The old bundle
// is moved to the backup before the new one takes its place. If that second move fails, the backup
// is moved back and, with relaunch set, the old executable started. mv -T keeps a bundle from
// being moved into an existing folder of that name.
const std::string& DuviMacOSAppBundleSwapper::installerScript() {
    // Every path arrives as an argument; none is ever part of the script text.
    static const std::string script = R"SH(trap '' HUP
set -eu
pid="$1"
incoming="$2"
target="$3"
backup="$4"
relaunch="$5"
new_executable="$6"
old_executable="$7"
trap 'rm -rf -- "$incoming" 2>/dev/null || true' EXIT

start_app() {
    if [ -n "$2" ]; then
        setsid -f "$1/Contents/MacOS/$2" </dev/null >/dev/null 2>&1 || true
    fi
}

case "$pid" in
    ''|*[!0-9]*) pid=0 ;;
esac
if [ "$pid" -gt 0 ]; then
    tries=0
    while kill -0 "$pid" 2>/dev/null; do
        if [ "$tries" -ge 300 ]; then
            exit 1
        fi
        tries=$((tries + 1))
        sleep 0.1
    done
fi

rm -rf -- "$backup"
had_target=0
if [ -e "$target" ] || [ -L "$target" ]; then
    mv -T -- "$target" "$backup"
    had_target=1
fi
if ! mv -T -- "$incoming" "$target"; then
    if [ "$had_target" = 1 ] && { [ -e "$backup" ] || [ -L "$backup" ]; } && ! { [ -e "$target" ] || [ -L "$target" ]; }; then
        if mv -T -- "$backup" "$target" 2>/dev/null && [ "$relaunch" = 1 ]; then
            start_app "$target" "$old_executable"
        fi
    fi
    exit 1
fi
rm -rf -- "$backup" 2>/dev/null || true
if [ "$relaunch" = 1 ]; then
    start_app "$target" "$new_executable"
fi
exit 0
)SH";
    // The script's EXIT trap deletes the incoming copy however it ends; after a successful swap
    // that path no longer exists, so nothing is lost.
    return script;
}

} // namespace duvi
