/*
 * Finds the "*.app" folder around an executable by climbing its path, then reads the bundle's
 * identity from the property list inside. The check for the packaged application chains these
 * steps: the link to the running program gives a path, the path gives a bundle, and the bundle's
 * extension and identifier are compared with the expected ones. No result is cached, so each check
 * reads the link and the property list again.
 */
#include "Monitoring/AppBundleRuntime.h"

#include <unistd.h>

#include <climits>

#include "Monitoring/PropertyList.h"
#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"

namespace duvi::AppBundleRuntime {

namespace {

/// The extension of a path's last component; a name whose only "." is its
/// first character has none.
std::string pathExtension(const std::string& path) {
    const std::string name = StandardPath::lastComponent(path);
    const auto dot = name.rfind('.');
    // "Duvi.app" gives "app", while a folder named just ".app" gives an empty extension.
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// A missing key, a value of another type and an empty string all come back as nothing, so callers
// need a single test.
std::optional<std::string> stringMember(const PropertyListValue& plist, const char* key) {
    const auto* value = plist.find(key);
    if (value && value->type == PropertyListValue::Type::string && !value->stringValue.empty()) return value->stringValue;
    return std::nullopt;
}

} // namespace

bool isBundledKestruneDuviApp(const std::string& bundlePath, const std::optional<std::string>& bundleIdentifier) {
    if (UnicodeText::lowercased(pathExtension(StandardPath::standardize(bundlePath))) != "app") return false;
    return bundleIdentifier && *bundleIdentifier == expectedBundleIdentifier;
}

std::optional<Bundle> bundleContaining(const std::string& executablePath) {
    std::string folder = StandardPath::parentPath(StandardPath::standardize(executablePath));
    for (;;) {
        const std::string name = StandardPath::lastComponent(folder);
        // The size test comes first because size() - 4 would wrap around for a shorter name and
        // make substr throw. It also passes over a folder named exactly ".app", in line with
        // pathExtension.
        if (name.size() > 4 && UnicodeText::lowercased(name.substr(name.size() - 4)) == ".app") break;
        if (folder == "/") return std::nullopt;
        folder = StandardPath::parentPath(folder);
    }
    // From here a bundle is returned even if its property list gives nothing. It then has a path
    // but no identifier, and isBundledKestruneDuviApp rejects it.
    Bundle bundle{.path = folder};
    if (auto plist = PropertyList::readFile(StandardPath::join(folder, "Contents/Info.plist"));
        plist && plist->type == PropertyListValue::Type::dictionary) {
        bundle.identifier = stringMember(*plist, "CFBundleIdentifier");
        if (auto executable = stringMember(*plist, "CFBundleExecutable")) {
            bundle.executable = StandardPath::join(folder, "Contents/MacOS/" + *executable);
        }
        bundle.shortVersion = stringMember(*plist, "CFBundleShortVersionString");
    }
    return bundle;
}

std::optional<Bundle> mainBundle() {
    char target[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", target, sizeof target - 1);
    if (length <= 0) return std::nullopt;
    // readlink adds no terminating zero, so the string is built from the returned length.
    return bundleContaining(std::string(target, static_cast<std::size_t>(length)));
}

bool isRunningPackagedApp() {
    auto bundle = mainBundle();
    return bundle && isBundledKestruneDuviApp(bundle->path, bundle->identifier);
}

} // namespace duvi::AppBundleRuntime
