#pragma once
// Stub developer tools for the advisor and sweep suites: small shell scripts
// that record their arguments (one line per run) and then do what the case
// asks, plus helpers for sparse store files and process checks.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "TestSupport.h"

namespace duvi::test {

/// A stub tool at <dir>/<name>: records "$*" in <dir>/<name>.args and its own
/// process id in <dir>/<name>.pid, then runs `body` (shell).
inline std::string writeStubTool(const TempDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir / ("bin/" + name);
    const std::string record = dir / ("bin/" + name);
    dir.writeFile("bin/" + name, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + record + ".args'\necho $$ > '" + record +
                                     ".pid'\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

/// What the stub recorded: one line per run ("" when it never ran).
inline std::string stubArguments(const std::string& stubPath) {
    std::ifstream in(stubPath + ".args");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The recorded process id of the stub's last run, or 0 (also while the
/// stub has made the file but not yet written its line).
inline pid_t stubPID(const std::string& stubPath) {
    if (!holdsWholeLines(stubPath + ".pid")) return 0;
    std::ifstream in(stubPath + ".pid");
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}

/// True when no live process has `pid` (a zombie counts as gone).
inline bool processGone(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

/// A file of `size` logical bytes with no blocks allocated: its measured size
/// is its length.
inline std::string writeSparseFile(const TempDir& dir, const std::string& relative, long long size) {
    const std::string path = dir.writeFile(relative);
    ::truncate(path.c_str(), size);
    return path;
}

/// Waits until `predicate` holds (at most about 5 s).
template <class Predicate>
bool eventually(Predicate predicate) {
    for (int i = 0; i < 250; ++i) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace duvi::test
