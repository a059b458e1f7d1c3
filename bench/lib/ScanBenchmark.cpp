// The scan benchmark: a synthetic fixture, timed scans, medians, and the
// report in JSON and Markdown.
#include "ScanBenchmark.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "Platform/AtomicFile.h"
#include "Platform/ByteFormat.h"
#include "Platform/ISO8601.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "ScanEngine/BulkDuviScanner.h"

namespace duvi {

namespace {

// Parses the text and insists on an object at the top level. Both `fromJSON` functions start here,
// so they can look up keys without checking the type again.
nlohmann::json parseObject(std::string_view text) {
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        // The library's exception is turned into ScanBenchmarkError, so callers have one error
        // type to catch for malformed input.
        throw ScanBenchmarkError(std::string("The data couldn't be read because it isn't in the correct format: ") +
                                 e.what());
    }
    if (!json.is_object()) throw ScanBenchmarkError("Expected to decode a dictionary but found another value.");
    return json;
}

// Reads one required key as `T`. A missing key and a value that can't be converted give different
// messages, and both name the key.
template <class T>
T member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) throw ScanBenchmarkError(std::string("No value associated with key \"") + key + "\".");
    try {
        return it->get<T>();
    } catch (const nlohmann::json::exception&) {
        throw ScanBenchmarkError(std::string("Value of key \"") + key + "\" has the wrong type.");
    }
}

// A random (version 4) UUID in upper-case text.
std::string newUUIDText() {
    std::random_device device;
    unsigned char bytes[16];
    // Takes the low eight bits of each draw, one draw per byte.
    for (auto& b : bytes) b = static_cast<unsigned char>(device() & 0xFF);
    // The version goes in the high half of byte 6 and the variant in the top two bits of byte 8;
    // the other bits stay random. A drawn FF becomes 4F in byte 6 and BF in byte 8.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 hyphens and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

// Replaces the five predefined XML entities in a single pass. Output is not scanned again, so
// "&amp;lt;" becomes "&lt;" and not "<". Numeric references such as "&#65;" are copied through as
// they stand.
std::string decodeXMLText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        static constexpr std::pair<std::string_view, char> entities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        bool replaced = false;
        for (const auto& [entity, c] : entities) {
            if (text.substr(i, entity.size()) == entity) {
                out += c;
                // Moves to the entity's last character; the loop's own increment then steps past
                // it.
                i += entity.size() - 1;
                replaced = true;
                break;
            }
        }
        // An ampersand that starts none of the five entities is kept as a literal character.
        if (!replaced) out += '&';
    }
    return out;
}

// The short version string of an application bundle's XML Info.plist, when it
// is there and is text.
std::optional<std::string> bundleShortVersion(const std::string& appPath) {
    std::string plist;
    try {
        plist = AtomicFile::readAll(appPath + "/Contents/Info.plist");
    } catch (const std::exception&) {
        // An unreadable plist counts as "no version" rather than as an error, so the caller can
        // still report the application as installed.
        return std::nullopt;
    }
    // Plain text search, not XML parsing: the value must be a string element that follows the key
    // with nothing but white space between. A binary plist has no such tag and ends in `nullopt`.
    static constexpr std::string_view key = "<key>CFBundleShortVersionString</key>";
    std::size_t at = plist.find(key);
    if (at == std::string::npos) return std::nullopt;
    at += key.size();
    while (at < plist.size() && std::isspace(static_cast<unsigned char>(plist[at]))) ++at;
    static constexpr std::string_view open = "<string>", close = "</string>";
    // `at` is at most `plist.size()` here, which `compare` accepts; a file that ends right after
    // the key simply fails to match.
    if (plist.compare(at, open.size(), open) != 0) return std::nullopt;
    at += open.size();
    const std::size_t end = plist.find(close, at);
    if (end == std::string::npos) return std::nullopt;
    return decodeXMLText(std::string_view(plist).substr(at, end - at));
}

// `format` must consume exactly one double. Output longer than 63 characters is cut off by
// `snprintf`, not written past the buffer.
std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The steady clock has an arbitrary zero point, so only the difference of two readings means
// anything. It doesn't jump when the system time is changed.
std::int64_t monotonicNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// MARK: Config

ScanBenchmarkConfig::ScanBenchmarkConfig(std::int64_t fileCount_, std::int64_t filesPerDirectory_,
                                         std::int64_t fileSizeBytes_, std::int64_t warmupRuns_,
                                         std::int64_t measuredRuns_, std::int64_t maxConcurrency_)
    : fileCount(std::max<std::int64_t>(1, fileCount_)),
      filesPerDirectory(std::max<std::int64_t>(1, filesPerDirectory_)),
      fileSizeBytes(std::max<std::int64_t>(0, fileSizeBytes_)),
      warmupRuns(std::max<std::int64_t>(0, warmupRuns_)),
      measuredRuns(std::max<std::int64_t>(1, measuredRuns_)),
      maxConcurrency(std::clamp<std::int64_t>(maxConcurrency_, 2, 8)) {}

// The key names must match those read by `fromJSON`, which requires all six.
JSONValue ScanBenchmarkConfig::toJSON() const {
    JSONValue json = JSONValue::object();
    json["fileCount"] = fileCount;
    json["filesPerDirectory"] = filesPerDirectory;
    json["fileSizeBytes"] = fileSizeBytes;
    json["warmupRuns"] = warmupRuns;
    json["measuredRuns"] = measuredRuns;
    json["maxConcurrency"] = maxConcurrency;
    return json;
}

ScanBenchmarkConfig ScanBenchmarkConfig::fromJSON(std::string_view text) {
    const nlohmann::json json = parseObject(text);
    // Starts from the default constructor and assigns the fields one by one, because the
    // six-argument constructor would alter stored values: a `maxConcurrency` of 16 would come back
    // as 8, and the result would no longer equal the config that was saved.
    ScanBenchmarkConfig config;
    config.fileCount = member<std::int64_t>(json, "fileCount");
    config.filesPerDirectory = member<std::int64_t>(json, "filesPerDirectory");
    config.fileSizeBytes = member<std::int64_t>(json, "fileSizeBytes");
    config.warmupRuns = member<std::int64_t>(json, "warmupRuns");
    config.measuredRuns = member<std::int64_t>(json, "measuredRuns");
    config.maxConcurrency = member<std::int64_t>(json, "maxConcurrency");
    return config;
}

// MARK: Sample

JSONValue ScanBenchmarkSample::toJSON() const {
    JSONValue json = JSONValue::object();
    json["runIndex"] = runIndex;
    json["elapsedMilliseconds"] = elapsedMilliseconds;
    json["itemsPerSecond"] = itemsPerSecond;
    json["filesPerSecond"] = filesPerSecond;
    json["megabytesPerSecond"] = megabytesPerSecond;
    json["totalFiles"] = totalFiles;
    json["totalDirectories"] = totalDirectories;
    json["totalLogicalBytes"] = totalLogicalBytes;
    json["totalPhysicalBytes"] = totalPhysicalBytes;
    json["residentMemoryBytes"] = residentMemoryBytes;
    return json;
}

// MARK: Comparison status

DaisyDuviComparisonStatus DaisyDuviComparisonStatus::notInstalled(std::string message) {
    // `installed_` stays false and `appPath_` empty, which is what equality and `toJSON` rely on
    // for this case.
    DaisyDuviComparisonStatus status;
    status.message_ = std::move(message);
    return status;
}

DaisyDuviComparisonStatus DaisyDuviComparisonStatus::installed(std::string appPath, std::string message) {
    DaisyDuviComparisonStatus status;
    status.installed_ = true;
    status.appPath_ = std::move(appPath);
    status.message_ = std::move(message);
    return status;
}

// The case name is the single outer key and its values sit in an inner object. `appPath` is
// written just for the installed case, and `fromJSON` asks for it just there.
JSONValue DaisyDuviComparisonStatus::toJSON() const {
    JSONValue payload = JSONValue::object();
    payload["message"] = message_;
    if (installed_) payload["appPath"] = appPath_;
    JSONValue json = JSONValue::object();
    json[installed_ ? "installed" : "notInstalled"] = std::move(payload);
    return json;
}

DaisyDuviComparisonStatus DaisyDuviComparisonStatus::fromJSON(std::string_view text) {
    const nlohmann::json json = parseObject(text);
    // Having exactly one key also makes the `begin()` calls below valid, since an empty object has
    // no first element.
    if (json.size() != 1) throw ScanBenchmarkError("Invalid number of keys found, expected one.");
    const std::string name = json.begin().key();
    const nlohmann::json& payload = json.begin().value();
    if (!payload.is_object()) throw ScanBenchmarkError("Expected to decode a dictionary but found another value.");
    if (name == "notInstalled") return notInstalled(member<std::string>(payload, "message"));
    if (name == "installed") return installed(member<std::string>(payload, "appPath"), member<std::string>(payload, "message"));
    // A single key with an unknown name is reported with the same message as a wrong number of
    // keys.
    throw ScanBenchmarkError("Invalid number of keys found, expected one.");
}

// MARK: Report

std::string ScanBenchmarkReport::jsonString(bool prettyPrinted) const {
    JSONValue json = JSONValue::object();
    json["config"] = config.toJSON();
    json["rootPath"] = rootPath;
    JSONValue list = JSONValue::array();
    // Samples keep the order in which they were run, so `runIndex` rises through the array.
    for (const ScanBenchmarkSample& sample : samples) list.push_back(sample.toJSON());
    json["samples"] = std::move(list);
    json["medianElapsedMilliseconds"] = medianElapsedMilliseconds;
    json["medianItemsPerSecond"] = medianItemsPerSecond;
    json["medianFilesPerSecond"] = medianFilesPerSecond;
    json["medianMegabytesPerSecond"] = medianMegabytesPerSecond;
    json["peakResidentMemoryBytes"] = peakResidentMemoryBytes;
    json["totalFiles"] = totalFiles;
    json["totalDirectories"] = totalDirectories;
    json["totalLogicalBytes"] = totalLogicalBytes;
    json["totalPhysicalBytes"] = totalPhysicalBytes;
    json["daisyDuviStatus"] = daisyDuviStatus.toJSON();
    json["timestampISO8601"] = timestampISO8601;
    return JSONWriter::write(json, prettyPrinted ? JSONWriter::Style::pretty : JSONWriter::Style::compact);
}

// Each append finishes the line begun by the previous one and opens the next label, so the pieces
// can't be reordered separately.
std::string ScanBenchmarkReport::markdownSummary() const {
    std::string text = "# Kestrune Dova \u2014 APFS Scan-Speed Benchmark\n\n- **Timestamp:** " + timestampISO8601;
    text += "\n- **Files / Directories:** " + std::to_string(totalFiles) + " files / " + std::to_string(totalDirectories);
    text += " directories\n- **Logical / Physical Size:** " + ByteFormat::string(totalLogicalBytes) + " logical / " +
            ByteFormat::string(totalPhysicalBytes);
    text += " physical\n- **Workers:** " + std::to_string(config.maxConcurrency) +
            " (warmup: " + std::to_string(config.warmupRuns) + ", measured: " + std::to_string(config.measuredRuns);
    text += ")\n- **Median Elapsed:** " + formatted("%.2f", medianElapsedMilliseconds);
    text += " ms\n- **Median Throughput (Items/sec):** " + formatted("%.0f", medianItemsPerSecond);
    text += " items/s\n- **Median Throughput (Files/sec):** " + formatted("%.0f", medianFilesPerSecond);
    text += " files/s\n- **Median Throughput (MB/sec):** " + formatted("%.2f", medianMegabytesPerSecond);
    // Memory is shown in units of 1048576 bytes with the exact count beside it: 52428800 gives
    // "50.00 MiB (52428800 bytes)".
    text += " MB/s\n- **Peak RSS:** " + formatted("%.2f", static_cast<double>(peakResidentMemoryBytes) / 1048576.0) +
            " MiB (" + std::to_string(peakResidentMemoryBytes) + " bytes)\n- **DaisyDuvi Comparison:** " +
            daisyDuviStatusMessage();
    return text;
}

// MARK: Benchmark

namespace ScanBenchmark {

// Takes its argument by value, so sorting leaves the caller's vector in its original order.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    if (values.size() % 2 == 1) return values[mid];
    // For an even count `mid` is the upper of the two middle positions: {1, 2, 3, 10} has `mid` 2
    // and gives (2 + 3) / 2 = 2.5.
    return (values[mid - 1] + values[mid]) / 2;
}

std::uint64_t currentResidentMemoryBytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t sizePages = 0, residentPages = 0;
    // The first two fields of statm are the total and the resident size, both in pages, hence the
    // multiplication: 2500 resident pages of 4096 bytes are 10240000 bytes.
    if (statm >> sizePages >> residentPages) {
        return residentPages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    }
    // Fallback when /proc can't be read. `ru_maxrss` is the highest value so far, so this may be
    // more than what is resident now.
    struct rusage usage;
    if (::getrusage(RUSAGE_SELF, &usage) == 0) {
        return static_cast<std::uint64_t>(std::max<long>(0, usage.ru_maxrss)) * 1024; // KiB on Linux
    }
    return 0;
}

// Covers the whole life of the process, including whatever ran before the benchmark. Taking the
// larger of the two figures keeps the peak from falling below the current reading taken here.
std::uint64_t peakProcessResidentMemoryBytes() {
    const std::uint64_t current = currentResidentMemoryBytes();
    struct rusage usage;
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return current;
    const std::uint64_t peak = static_cast<std::uint64_t>(std::max<long>(0, usage.ru_maxrss)) * 1024;
    return std::max(peak, current);
}

DaisyDuviComparisonStatus detectDaisyDuviStatus(const std::string& appPath) {
    struct stat st;
    // `stat` follows symbolic links, so a link to a folder counts as installed. A plain file, or a
    // path that can't be examined, counts as absent.
    if (::stat(appPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return DaisyDuviComparisonStatus::notInstalled(std::string(daisyDuviAbsentMessage));
    }
    const std::string version = bundleShortVersion(appPath).value_or("unknown");
    return DaisyDuviComparisonStatus::installed(
        appPath, "DaisyDuvi installed at " + appPath + " (v" + version +
                     "); GUI app requires manual interactive comparison, local APFS fixture baseline recorded");
}

SyntheticTreeCounts createSyntheticTree(const std::string& root, std::int64_t fileCount, std::int64_t filesPerDirectory,
                                        std::int64_t fileSizeBytes) {
    // The limits are applied here as well because callers can pass raw numbers, and a decoded
    // config isn't clamped. A zero `filesPerDirectory` would divide by zero below, and a negative
    // size would turn into an enormous allocation.
    fileCount = std::max<std::int64_t>(1, fileCount);
    filesPerDirectory = std::max<std::int64_t>(1, filesPerDirectory);
    fileSizeBytes = std::max<std::int64_t>(0, fileSizeBytes);
    AtomicFile::createDirectories(root);

    std::string payload(static_cast<std::size_t>(fileSizeBytes), '\0');
    // The bytes run 7, 38, 69 and so on, wrapping at 256. Since 31 is odd, each block of 256 bytes
    // holds every byte value once, and the content is the same for each file and each run.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 31 + 7) % 256);

    // Division rounded up: 250 files at 100 per folder need 3 folders, the last one holding 50.
    const std::int64_t leafFolders = (fileCount + filesPerDirectory - 1) / filesPerDirectory;
    std::int64_t next = 0;
    char component[64];
    for (std::int64_t d = 0; d < leafFolders && next < fileCount; ++d) {
        // Sixteen leaf folders share a bucket, and leaf numbers run on across buckets: folder 17
        // is bucket_001/dir_0017.
        std::snprintf(component, sizeof component, "/bucket_%03lld/dir_%04lld", static_cast<long long>(d / 16),
                      static_cast<long long>(d));
        const std::string folder = root + component;
        AtomicFile::createDirectories(folder);
        // `next` runs across all folders, so file numbers are unique in the whole tree and the
        // last folder stops early when the count is reached.
        for (std::int64_t k = 0; k < filesPerDirectory && next < fileCount; ++k, ++next) {
            std::snprintf(component, sizeof component, "/file_%06lld.dat", static_cast<long long>(next));
            const std::string path = folder + component;
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) {
                // Saved before the message is built, because the string allocations may overwrite
                // `errno`.
                const int e = errno;
                throw ScanBenchmarkError(
                    "Failed creating synthetic benchmark file " + path + ": errno " + std::to_string(e), e);
            }
            std::size_t written = 0;
            // `write` may accept just part of the buffer, so the next call continues from
            // `written`. An empty payload skips the loop and leaves an empty file.
            while (written < payload.size()) {
                const ssize_t n = ::write(fd, payload.data() + written, payload.size() - written);
                if (n < 1) break;
                written += static_cast<std::size_t>(n);
            }
            ::close(fd);
        }
    }
    // The folder count is the leaves, the buckets (leaves divided by 16, rounded up) and the root.
    // For 250 files at 100 per folder that is 3 + 1 + 1 = 5.
    return SyntheticTreeCounts{next, leafFolders + (leafFolders + 15) / 16 + 1, fileSizeBytes * next};
}

ScanBenchmarkReport benchmarkExistingTree(const std::string& folder, const ScanBenchmarkConfig& config,
                                          const std::string& daisyDuviAppPath, std::optional<int> readAheadThreads) {
    const BulkDuviScanner scanner;
    BulkDuviScanner::Options options{config.maxConcurrency, true, false, std::nullopt, false};
    // Without an override the scanner's own default for read-ahead stays in force.
    if (readAheadThreads) options.readAheadThreads = *readAheadThreads;
    const std::string root = StandardPath::standardize(folder);

    // Warm-up results are discarded and not timed. They use the same root and options as the
    // measured scans.
    for (std::int64_t i = 0; i < config.warmupRuns; ++i) scanner.scan(root, options);

    ScanBenchmarkReport report;
    report.config = config;
    report.rootPath = root;
    // Read after the warm-ups, but as a lifetime peak it still includes the memory they used.
    std::uint64_t peak = peakProcessResidentMemoryBytes();
    for (std::int64_t run = 1; run <= config.measuredRuns; ++run) {
        const std::int64_t before = monotonicNanoseconds();
        // Only the scan lies between the two clock readings; reading the summary and sampling
        // memory come after the second one.
        const auto tree = scanner.scan(root, options);
        const std::int64_t after = monotonicNanoseconds();
        // At least one nanosecond is assumed, so the rates below never divide by zero. A
        // difference of 250000000 gives 0.25 s, stored as 250 ms.
        const double seconds = static_cast<double>(std::max<std::int64_t>(1, after - before)) / 1e9;
        const ScanSummary& summary = tree->summary();
        ScanBenchmarkSample sample;
        sample.runIndex = run;
        sample.elapsedMilliseconds = seconds * 1000;
        sample.itemsPerSecond = static_cast<double>(summary.totalFiles + summary.totalDirectories) / seconds;
        sample.filesPerSecond = static_cast<double>(summary.totalFiles) / seconds;
        // Uses the larger of the two sizes: sparse files have more logical bytes, many tiny files
        // usually more physical ones. With 10 MiB logical and 40 MiB physical in 0.5 s the result
        // is 80.
        sample.megabytesPerSecond =
            static_cast<double>(std::max(summary.totalLogicalBytes, summary.totalPhysicalBytes)) / 1048576.0 / seconds;
        sample.totalFiles = summary.totalFiles;
        sample.totalDirectories = summary.totalDirectories;
        sample.totalLogicalBytes = summary.totalLogicalBytes;
        sample.totalPhysicalBytes = summary.totalPhysicalBytes;
        // This is the process peak up to now, not the cost of this one run, so a later sample can
        // carry the peak of an earlier scan.
        sample.residentMemoryBytes = peakProcessResidentMemoryBytes();
        peak = std::max(peak, sample.residentMemoryBytes);
        report.samples.push_back(sample);
    }

    // Each figure gets its own median, so the four may come from different runs, and the median
    // rate need not equal the item count divided by the median time.
    std::vector<double> elapsed, items, files, megabytes;
    for (const ScanBenchmarkSample& s : report.samples) {
        elapsed.push_back(s.elapsedMilliseconds);
        items.push_back(s.itemsPerSecond);
        files.push_back(s.filesPerSecond);
        megabytes.push_back(s.megabytesPerSecond);
    }
    report.medianElapsedMilliseconds = median(elapsed);
    report.medianItemsPerSecond = median(items);
    report.medianFilesPerSecond = median(files);
    report.medianMegabytesPerSecond = median(megabytes);
    report.peakResidentMemoryBytes = peak;
    // A config that was decoded or filled in by hand can ask for zero measured runs. The medians
    // and totals then stay 0.
    if (!report.samples.empty()) {
        // Totals come from the last run alone; if the folder changes during the benchmark, earlier
        // samples may differ from them.
        const ScanBenchmarkSample& last = report.samples.back();
        report.totalFiles = last.totalFiles;
        report.totalDirectories = last.totalDirectories;
        report.totalLogicalBytes = last.totalLogicalBytes;
        report.totalPhysicalBytes = last.totalPhysicalBytes;
    }
    // Done after the last scan, so reading the application's plist doesn't fall into a
    // measurement. The timestamp likewise marks the end of the benchmark.
    report.daisyDuviStatus = detectDaisyDuviStatus(daisyDuviAppPath);
    report.timestampISO8601 = ISO8601::format(ISO8601::nowSeconds());
    return report;
}

ScanBenchmarkReport runSyntheticAPFSBenchmark(const std::optional<std::string>& baseFolder,
                                              const ScanBenchmarkConfig& config, const std::string& daisyDuviAppPath) {
    const std::string base = StandardPath::standardize(baseFolder.value_or(PlatformPaths::temporaryDirectory()));
    // The fresh UUID keeps runs in the same base folder apart, so the removal below deletes just
    // this run's tree.
    const std::string root = StandardPath::join(base, "kestrune-apfs-bench-" + newUUIDText());
    // Removes the tree when the function is left, by return or by exception. It must be set up
    // before the tree is created, so that a half-built fixture goes too, and after `root`, which
    // it refers to. The `error_code` overload matters: an exception thrown from the destructor
    // during unwinding would end the program.
    struct RemoveFixture {
        const std::string& path;
        ~RemoveFixture() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } removeFixture{root};
    createSyntheticTree(root, config.fileCount, config.filesPerDirectory, config.fileSizeBytes);
    // The report is complete before the fixture is removed, so its `rootPath` names a folder that
    // is gone by the time the caller reads it.
    return benchmarkExistingTree(root, config, daisyDuviAppPath);
}

} // namespace ScanBenchmark

} // namespace duvi
