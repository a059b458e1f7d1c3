// quick-sweep-bench: times the quick sweep's scan over a generated workspace
// and the developer-tool advisor's folder measurement beside `du -sl`.
//
//   quick-sweep-bench sweep [--folders N] [--base DIR] [--runs N] [--budget S]
//       Builds a home folder under DIR (default $TMPDIR or /tmp) whose
//       "Projects" holds about N folders (default 200000): 100 groups of
//       projects, each project with source folders, every tenth project with a
//       20 MiB (sparse) node_modules. Times the tool inspectors alone, then the
//       whole scan with the application's parameters (depth 4, 2 s budget,
//       32 MiB / 16 MiB thresholds, the default tool places; --budget changes
//       the 2 s budget). Removes the home.
//
//   quick-sweep-bench walk --tree DIR [--runs N] [--budget S]
//       Times the sweep's workspace walk alone (DIR as the one workspace root,
//       depth 4) beside `find DIR -maxdepth 4 -type d`.
//
//   quick-sweep-bench measure --tree DIR [--runs N]
//       Times DevToolAdvisor::measureDirectoryBytes over DIR (one warm-up, then
//       N runs, default 5) and `du -sl --block-size=1 DIR` the same way.
//
// Prints one line per run and a median line per figure. Exit status: 0 done,
// 2 usage, 3 fixture failure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Advisors/DevToolAdvisor.h"
#include "Advisors/QuickSweepEngine.h"
#include "SafeOps/ProtectedPathsStore.h"

namespace fs = std::filesystem;
using namespace duvi;
using Clock = std::chrono::steady_clock;

namespace {

int usage(const std::string& problem) {
    std::cerr << "quick-sweep-bench: " << problem << "\n"
              << "usage: quick-sweep-bench sweep [--folders N] [--base DIR] [--runs N] [--budget S]\n"
              << "       quick-sweep-bench walk --tree DIR [--runs N] [--budget S]\n"
              << "       quick-sweep-bench measure --tree DIR [--runs N]\n";
    return 2;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes a copy, so sorting leaves the caller's run order alone. An even count averages the middle
// two: 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Creates one level only, so callers must make the parent first. A path that already exists is
// accepted; any other failure throws and ends the fixture build.
void makeDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) throw fs::filesystem_error("mkdir", path, std::error_code(errno, std::generic_category()));
}

// Sets the length without writing data, so the file reads as zeros and takes almost no disk space
// on file systems with sparse files. An existing file is emptied first.
void writeSparse(const std::string& path, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) {
        if (fd >= 0) ::close(fd);
        throw fs::filesystem_error("create", path, std::error_code(errno, std::generic_category()));
    }
    ::close(fd);
}

// What buildWorkspace created. The home and Projects themselves are not counted in folders;
// node_modules folders count in both fields, and buildFolders is the number runSweep compares the
// scan's findings with.
struct Workspace {
    long long folders = 0;
    long long buildFolders = 0;
};

/// Projects/group_GGG/project_PPP/src_SS (+ node_modules in every tenth project).
Workspace buildWorkspace(const std::string& home, long long targetFolders) {
    Workspace made;
    const std::string projects = home + "/Projects";
    makeDirectory(home);
    makeDirectory(projects);
    const long long groups = 100;
    const long long perProject = 19;  // source folders per project
    // A project counts as 20 folders, itself and its 19 source folders. For 200,000 that gives
    // 2,000 per group and 100 projects in each. The group folders and node_modules come on top, so
    // 201,100 are made. Small targets round down to 0 projects, which max raises to 1.
    const long long projectsPerGroup = std::max(1LL, (targetFolders / groups) / (perProject + 1));
    char name[64];
    for (long long g = 0; g < groups; ++g) {
        std::snprintf(name, sizeof name, "/group_%03lld", g);
        const std::string group = projects + name;
        makeDirectory(group);
        ++made.folders;
        for (long long p = 0; p < projectsPerGroup; ++p) {
            std::snprintf(name, sizeof name, "/project_%03lld", p);
            const std::string project = group + name;
            makeDirectory(project);
            ++made.folders;
            writeSparse(project + "/package.json", 2);
            for (long long s = 0; s < perProject; ++s) {
                std::snprintf(name, sizeof name, "/src_%02lld", s);
                makeDirectory(project + name);
                ++made.folders;
            }
            // Project 0 qualifies, so every group has at least one node_modules, even with a
            // single project.
            if (p % 10 == 0) {
                makeDirectory(project + "/node_modules");
                // 20 MiB is 20,971,520 bytes, between the two size thresholds runSweep passes to
                // the scan (16,777,216 and 33,554,432). Changing the size or a threshold can
                // change which folders are reported.
                writeSparse(project + "/node_modules/blob.bin", 20LL * 1024 * 1024);
                ++made.folders;
                ++made.buildFolders;
            }
        }
    }
    return made;
}

int runSweep(long long folders, const std::string& base, int runs, double budget) {
    // The process id keeps runs that share a base folder apart, and makes the path removed at the
    // end this run's own.
    const std::string home = base + "/quick-sweep-bench-" + std::to_string(::getpid());
    Workspace made;
    try {
        const auto start = Clock::now();
        made = buildWorkspace(home, folders);
        std::printf("fixture: %lld folders, %lld node_modules under %s/Projects (built in %.1f s)\n", made.folders,
                    made.buildFolders, home.c_str(), secondsSince(start));
    } catch (const std::exception& error) {
        std::cerr << "quick-sweep-bench: " << error.what() << "\n";
        // Removes a half-built fixture. The error_code overload keeps a failed removal from
        // throwing, so the exit status still reports the fixture failure.
        std::error_code ignored;
        fs::remove_all(home, ignored);
        return 3;
    }
    // The store's file path lies inside the fixture home, so the benchmark does not use the user's
    // own list and the final removal covers the file.
    ProtectedPathsStore store(home + "/protected-paths.json");
    std::vector<double> inspectorTimes, scanTimes;
    for (int run = 0; run < runs; ++run) {
        // The inspectors' results are discarded, as only their time matters here. They run before
        // the scan in every run, over the same home, so their share can be set against the whole
        // scan's time.
        auto start = Clock::now();
        (void)DevToolAdvisor::inspectUnavailableSimulators(1.0, home, std::nullopt);
        (void)DevToolAdvisor::inspectHomebrewCache(home, 33'554'432, std::nullopt);
        (void)DevToolAdvisor::inspectPnpmStore(home, 33'554'432, std::nullopt);
        (void)DevToolAdvisor::inspectUvCache(home, 33'554'432, std::nullopt);
        const double inspectors = secondsSince(start);
        // Restarted so that the scan's wall time leaves out the separate inspector calls above.
        start = Clock::now();
        const auto report = QuickSweepEngine::scan(home, std::nullopt, store, std::chrono::system_clock::now(), 4, budget,
                                                   33'554'432, 16'777'216, std::nullopt);
        const double wall = secondsSince(start);
        long long artifacts = 0;
        // The comparison adds 1 or 0. Printed beside the number built, it shows whether a fast run
        // also found everything or covered only part of the fixture.
        for (const auto& item : report.items) artifacts += item.category == QuickSweepCategory::workspaceBuildArtifact;
        std::printf("run %d: scan %.3f s (report %.3f s), tool inspectors alone %.3f s, %lld of %lld node_modules found\n",
                    run + 1, wall, report.elapsedSeconds, inspectors, artifacts, made.buildFolders);
        inspectorTimes.push_back(inspectors);
        scanTimes.push_back(wall);
    }
    std::printf("median: scan %.3f s, tool inspectors %.3f s, budget %.3f s\n", median(scanTimes),
                median(inspectorTimes), budget);
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return 0;
}

// Each pass times both tools over the same tree, one after the other, so the two medians come from
// interleaved runs. A pipe that cannot be opened ends the benchmark with status 3.
int runMeasure(const std::string& tree, int runs) {
    std::vector<double> ours, du;
    std::int64_t bytes = 0;
    std::string duOutput;
    // Starting at -1 adds an untimed pass that brings the tree's metadata into the cache for both
    // tools. With 5 runs there are six passes, printed as 1 to 5 after the first.
    for (int run = -1; run < runs; ++run) {
        auto start = Clock::now();
        bytes = DevToolAdvisor::measureDirectoryBytes(tree);
        const double oursSeconds = secondsSince(start);
        start = Clock::now();
        // -s prints one total, -l counts a hard-linked file each time it is met, and
        // --block-size=1 gives bytes. The time measured includes starting the shell and du.
        const std::string command = "du -sl --block-size=1 '" + tree + "' 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return 3;
        char buffer[256];
        // Emptied on every pass; otherwise the output of earlier passes would stay in front and
        // its size would be printed again.
        duOutput.clear();
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) duOutput += buffer;
        ::pclose(pipe);
        const double duSeconds = secondsSince(start);
        if (run < 0) continue;  // warm-up
        // du puts a tab between size and path, so "4096", tab, "/data" prints as 4096. Without a
        // tab, find returns npos and the whole output is shown, which is nothing if du printed
        // nothing.
        std::printf("run %d: measureDirectoryBytes %.3f s (%lld bytes), du -sl %.3f s (%s)\n", run + 1, oursSeconds,
                    static_cast<long long>(bytes), duSeconds, duOutput.substr(0, duOutput.find('\t')).c_str());
        ours.push_back(oursSeconds);
        du.push_back(duSeconds);
    }
    // A ratio below 1 means measureDirectoryBytes was faster: 0.5 s against 2.0 s gives 0.25. The
    // guard avoids dividing by a zero median.
    std::printf("median: measureDirectoryBytes %.3f s, du -sl %.3f s (ratio %.2f)\n", median(ours), median(du),
                median(du) > 0 ? median(ours) / median(du) : 0.0);
    return 0;
}

/// The workspace walk alone over an existing folder, beside `find` listing the
/// same folders.
int runWalk(const std::string& root, int runs, double budget) {
    ProtectedPathsStore store(root + "/.quick-sweep-bench-protected.json");
    std::vector<double> ours, find;
    for (int run = -1; run < runs; ++run) {
        auto start = Clock::now();
        // The folder under test is handed over as an explicit root, and the home is a path that is
        // not expected to exist, so that the time is that of the walk. The depth and both
        // thresholds match those in runSweep.
        const auto report = QuickSweepEngine::scan("/nonexistent-home", std::vector<std::string>{root}, store,
                                                   std::chrono::system_clock::now(), 4, budget, 33'554'432,
                                                   16'777'216, DevToolAdvisor::ExecutableOverrides{});
        const double oursSeconds = secondsSince(start);
        start = Clock::now();
        // find prints one line per folder and wc counts them. The starting folder is depth 0 and
        // is counted too. The shell, the pipe and wc are part of the measured time.
        const std::string command = "find '" + root + "' -maxdepth 4 -type d 2>/dev/null | wc -l";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return 3;
        char buffer[64] = {};
        // With no output the buffer becomes an empty string, which atoll turns into 0 folders.
        if (std::fgets(buffer, sizeof buffer, pipe) == nullptr) buffer[0] = 0;
        ::pclose(pipe);
        const double findSeconds = secondsSince(start);
        if (run < 0) continue;
        // The two counts measure different things: items are what the sweep reports, while folders
        // are all that find visited. They are not expected to agree.
        std::printf("run %d: walk %.3f s (%zu items), find -maxdepth 4 -type d %.3f s (%lld folders)\n", run + 1,
                    oursSeconds, report.items.size(), findSeconds, std::atoll(buffer));
        ours.push_back(oursSeconds);
        find.push_back(findSeconds);
    }
    std::printf("median: walk %.3f s, find %.3f s\n", median(ours), median(find));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage("missing mode");
    const std::string mode = argv[1];
    long long folders = 200000;
    double budget = 2.0;
    // Set before the options are read, so --runs can replace it. An unknown mode also gets 5 here
    // and is refused only at the end.
    int runs = mode == "sweep" ? 3 : 5;
    // Only an absolute TMPDIR is used; unset, empty or relative values fall back to /tmp. The
    // first test keeps the second from indexing a null pointer.
    std::string base = std::getenv("TMPDIR") && std::getenv("TMPDIR")[0] == '/' ? std::getenv("TMPDIR") : "/tmp";
    std::string tree;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return usage("missing value for " + option);
        const std::string value = argv[++i];
        if (option == "--folders") {
            folders = std::atoll(value.c_str());
        } else if (option == "--runs") {
            // atoi gives 0 for text without a number, and max raises that to 1, so there is always
            // a timed run for the median.
            runs = std::max(1, std::atoi(value.c_str()));
        } else if (option == "--budget") {
            budget = std::atof(value.c_str());
        } else if (option == "--base") {
            base = value;
        } else if (option == "--tree") {
            tree = value;
        } else {
            return usage("unknown option " + option);
        }
    }
    // Targets under 1,000 are raised to it. An option that the chosen mode does not use, such as
    // --tree here, is accepted and has no effect.
    if (mode == "sweep") return runSweep(std::max(1000LL, folders), base, runs, budget);
    if (mode == "walk") {
        if (tree.empty()) return usage("walk needs --tree DIR");
        return runWalk(tree, runs, budget);
    }
    if (mode == "measure") {
        if (tree.empty()) return usage("measure needs --tree DIR");
        return runMeasure(tree, runs);
    }
    return usage("unknown mode " + mode);
}
