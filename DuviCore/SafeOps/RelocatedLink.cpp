#include "SafeOps/RelocatedLink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

#include "Platform/StandardPath.h"
#include "SafeOps/FolderDescriptor.h"
#include "ScanEngine/FolderTreeWalk.h"

namespace duvi::RelocatedLink {

namespace {

std::optional<std::string> realPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

} // namespace

Judgement judge(const std::string& linkPath) {
    Judgement judgement;
    struct stat link {};
    if (::lstat(linkPath.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return judgement;

    // O_PATH follows the link to its end without opening the target for
    // reading: a FIFO does not block, a device is not touched.
    const UniqueFD target(::open(linkPath.c_str(), O_PATH | O_CLOEXEC));
    if (!target) {
        if (errno == ENOENT || errno == ENOTDIR) judgement.verdict = Verdict::targetMissing;
        return judgement; // ELOOP and every other failure: unusable
    }
    struct stat status {};
    if (::fstat(target.get(), &status) != 0 || !(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) return judgement;
    if (FolderTreeWalk::isOnPseudoFileSystem(target.get())) return judgement;

    // A folder that holds the link ("/" among them) would measure the link's
    // own surroundings, the whole machine at worst.
    const auto resolved = realPath(linkPath);
    const auto linkFolder = realPath(StandardPath::parentPath(linkPath));
    if (!resolved || !linkFolder || StandardPath::isSameOrDescendant(*linkFolder, *resolved)) return judgement;

    judgement.verdict = status.st_dev == link.st_dev ? Verdict::sameDevice : Verdict::relocated;
    judgement.resolvedTarget = *resolved;
    judgement.targetIsFolder = S_ISDIR(status.st_mode);
    return judgement;
}

} // namespace duvi::RelocatedLink
