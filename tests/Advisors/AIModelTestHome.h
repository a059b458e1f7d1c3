#pragma once
// A temporary home for the AI model tests: HOME and XDG_* point into it,
// HF_HOME, HF_HUB_CACHE and OLLAMA_MODELS are unset, and names sort in a fixed locale.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <unicode/locid.h>

#include "Advisors/AIModelInspector.h"
#include "TestSupport.h"

namespace duvi::test {

class AIModelTestHome {
public:
    AIModelTestHome() {
        env_.unset("HF_HOME");
        env_.unset("HF_HUB_CACHE");
        env_.unset("OLLAMA_MODELS");
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }
    ~AIModelTestHome() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(saved_, status);
    }

    const std::string& home() const { return home_.home(); }
    const TempDir& root() const { return home_.root(); }
    ScopedEnv& env() { return env_; }
    /// A file of `size` bytes below the home folder; returns its path.
    std::string file(const std::string& relative, std::size_t size) const {
        return home_.root().writeFileOfSize(relativeToRoot(relative), size);
    }
    std::string text(const std::string& relative, const std::string& content) const {
        return home_.root().writeFile(relativeToRoot(relative), content);
    }
    std::string dir(const std::string& relative) const { return home_.root().makeDir(relativeToRoot(relative)); }
    std::string path(const std::string& relative) const { return home() + "/" + relative; }

    /// The standard roots without the system service's store, which a test
    /// machine may hold.
    static AIModelInspector::Roots roots() {
        auto roots = AIModelInspector::Roots::standard();
        auto& ollama = roots.ollamaModelsDirs;
        ollama.erase(std::remove(ollama.begin(), ollama.end(), "/usr/share/ollama/.ollama/models"), ollama.end());
        return roots;
    }

private:
    std::string relativeToRoot(const std::string& relative) const {
        return home().substr(home_.root().path().size() + 1) + "/" + relative;
    }

    IsolatedHome home_;
    ScopedEnv env_;
    icu::Locale saved_ = icu::Locale::getDefault();
};

/// The allocated bytes of the regular files below `path`, as find(1) counts them.
inline std::int64_t allocatedBytesByFind(const std::string& path) {
    std::istringstream lines(captureShell("find '" + path + "' -type f -printf '%b\\n'"));
    std::int64_t blocks = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) blocks += std::stoll(line);
    }
    return blocks * 512;
}

inline std::string linkText(const std::string& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

inline bool isLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

/// The entries of one runtime, in list order.
inline std::vector<AIModelEntry> entriesOf(const std::vector<AIModelEntry>& all, AIModelRuntime runtime) {
    std::vector<AIModelEntry> some;
    for (const auto& entry : all) {
        if (entry.runtime == runtime) some.push_back(entry);
    }
    return some;
}

inline std::vector<std::string> namesOf(const std::vector<AIModelEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.modelName);
    return names;
}

} // namespace duvi::test
