// A stand-alone driver for the LLVMFuzzerTestOneInput targets, for toolchains
// without libFuzzer (g++). It runs every file of the given corpus folders,
// then a bounded number of deterministic random mutations of them: bit and
// byte changes, inserted and repeated runs of bytes, removed ranges,
// truncation and splicing of two inputs. There is no coverage feedback; the
// sanitizers are the oracle. When an input crashes the process (a sanitizer
// report, an abort, a fatal signal), runs past the per-input time limit or
// takes more memory than allowed (the resident size, or one allocation under a
// sanitizer), its bytes are written to a file before the process dies, so the
// failure can be replayed by passing that file to the driver. A target may
// declare its own bounds (DUVI_FUZZ_LIMITS in FuzzSupport.h); options given
// here win.
//
//   duvi_fuzz_<target> [--runs N] [--seconds S] [--seed N] [--max-len BYTES]
//                      [--input-timeout S] [--rss-limit-mb MB] [--malloc-limit-mb MB]
//                      [--artifact-prefix PATH] FILE_OR_FOLDER...
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// The target's own bounds, when it declares them.
extern "C" const duvi::fuzz::Limits duviFuzzLimits __attribute__((weak));

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define DUVI_FUZZ_HAS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/common_interface_defs.h>
#define DUVI_FUZZ_HAS_SANITIZER 1
#endif
#endif

#ifdef DUVI_FUZZ_HAS_SANITIZER
// In every sanitizer runtime; GCC ships no header that declares it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));
// Defaults for a run started by hand (the environment's options come on top):
// every finding ends the run through abort(), which the handler below turns
// into a saved input.
extern "C" const char* __asan_default_options() { return "abort_on_error=1"; }
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1:abort_on_error=1"; }
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

// MARK: Crash capture

// The input being run, where the signal handlers and the sanitizer's death
// callback can reach it without allocating.
const std::uint8_t* currentData = nullptr;
std::size_t currentSize = 0;
volatile sig_atomic_t running = 0;
// Which input: the corpus file's name, or the number of the mutated input.
const char* currentName = "";
std::uint64_t currentMutation = 0;
char crashPath[4096];
char timeoutPath[4096];
char memoryPath[4096];

void writeAll(int fd, const void* data, std::size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n <= 0) return;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
}

void say(const char* text) { writeAll(STDERR_FILENO, text, std::strlen(text)); }

void sayNumber(std::uint64_t value) {
    char digits[24];
    char* at = digits + sizeof digits;
    *--at = '\0';
    do {
        *--at = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    say(at);
}

/// Saves the current input (async-signal-safe) and names the file on stderr.
void saveCurrentInput(const char* path, const char* why) {
    if (!running) return;
    running = 0;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        writeAll(fd, currentData, currentSize);
        ::close(fd);
    }
    say("\n==fuzz== ");
    say(why);
    if (*currentName) {
        say(" on corpus file ");
        say(currentName);
    } else {
        say(" on mutated input ");
        sayNumber(currentMutation);
    }
    say("; input written to ");
    say(path);
    say("\n");
}

void onDeath() { saveCurrentInput(crashPath, "crash"); }

void onFatalSignal(int signal) {
    saveCurrentInput(crashPath, "fatal signal");
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void onTimeout(int) {
    saveCurrentInput(timeoutPath, "input ran past its time limit");
    ::signal(SIGABRT, SIG_DFL);
    ::abort();
}

void installCrashCapture(unsigned inputTimeoutSeconds) {
#ifdef DUVI_FUZZ_HAS_SANITIZER
    __sanitizer_set_death_callback(onDeath);
#endif
    std::atexit([] {
        // exit() called from inside a target is a failure too.
        saveCurrentInput(crashPath, "exit() during an input");
    });
    static std::vector<char> alternateStack(1 << 16);
    stack_t stack{};
    stack.ss_sp = alternateStack.data();
    stack.ss_size = alternateStack.size();
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    action.sa_flags = SA_ONSTACK;
#ifdef DUVI_FUZZ_HAS_SANITIZER
    // The sanitizer reports faults itself (with the stack) and then calls the
    // death callback; an abort() of a library is left to this driver.
    for (const int signal : {SIGABRT}) ::sigaction(signal, &action, nullptr);
#else
    for (const int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) ::sigaction(signal, &action, nullptr);
#endif
    if (inputTimeoutSeconds > 0) {
        struct sigaction alarmAction {};
        alarmAction.sa_handler = onTimeout;
        ::sigaction(SIGALRM, &alarmAction, nullptr);
    }
}

unsigned inputTimeout = 10;
// Megabytes: the resident size, and one allocation (0: the resident limit).
std::size_t rssLimit = 2048;
std::size_t mallocLimit = 0;

[[noreturn]] void failOnMemory(const char* why) {
    saveCurrentInput(memoryPath, why);
    ::signal(SIGABRT, SIG_DFL);
    ::abort();
}

#ifdef DUVI_FUZZ_HAS_SANITIZER
void onAllocation(const volatile void*, std::size_t size) {
    if (running && size > mallocLimit * 1024 * 1024) {
        __sanitizer_print_stack_trace();
        failOnMemory("one allocation over the malloc limit");
    }
}
void onFree(const volatile void*) {}
#endif

// Watches the resident size while inputs run; an input over the limit fails.
void startMemoryWatch() {
    if (mallocLimit == 0) mallocLimit = rssLimit;
#ifdef DUVI_FUZZ_HAS_SANITIZER
    __sanitizer_install_malloc_and_free_hooks(onAllocation, onFree);
#endif
    std::thread([] {
        const long pageBytes = ::sysconf(_SC_PAGESIZE);
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::ifstream statm("/proc/self/statm");
            std::size_t pages = 0, resident = 0;
            if (statm >> pages >> resident && running &&
                resident * static_cast<std::size_t>(pageBytes) > rssLimit * 1024 * 1024)
                failOnMemory("resident size over the memory limit");
        }
    }).detach();
}

void runOne(const Bytes& input) {
    // A copy of exactly the input's size, so reads past its end are caught.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[std::max<std::size_t>(input.size(), 1)]);
    std::copy(input.begin(), input.end(), copy.get());
    currentData = copy.get();
    currentSize = input.size();
    running = 1;
    if (inputTimeout > 0) ::alarm(inputTimeout);
    LLVMFuzzerTestOneInput(copy.get(), input.size());
    if (inputTimeout > 0) ::alarm(0);
    running = 0;
}

// MARK: Mutation

/// splitmix64: small, fast and the same sequence on every machine.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    /// Uniform in [0, bound); 0 when bound is 0.
    std::size_t below(std::size_t bound) { return bound == 0 ? 0 : static_cast<std::size_t>(next() % bound); }
};

// Byte values that parsers treat specially: bounds of integer types, NUL,
// ASCII digits and the structure characters of JSON, XML, plist and queries.
constexpr std::uint8_t interestingBytes[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0xFE, 0xC0, 0xED, 0xF4, '0', '9', '-', '+', '.', ':',
                                             'T', 'Z', 'e', '"', '\\', '[', ']', '{', '}', ',', '<', '>', '/', ' ', '\n', '*',
                                             '(', ')', '|', '='};

void mutate(Bytes& data, const std::vector<Bytes>& pool, Random& random, std::size_t maxLength) {
    const std::size_t choice = random.below(10);
    const std::size_t size = data.size();
    switch (choice) {
    case 0: // flip one bit
        if (size) data[random.below(size)] ^= static_cast<std::uint8_t>(1u << random.below(8));
        break;
    case 1: // set a random byte
        if (size) data[random.below(size)] = static_cast<std::uint8_t>(random.next());
        break;
    case 2: // set an interesting byte
        if (size) data[random.below(size)] = interestingBytes[random.below(std::size(interestingBytes))];
        break;
    case 3: { // insert a few random or interesting bytes
        const std::size_t count = 1 + random.below(8);
        const std::size_t at = random.below(size + 1);
        Bytes inserted(count);
        for (auto& b : inserted) {
            b = random.below(2) ? static_cast<std::uint8_t>(random.next())
                                : interestingBytes[random.below(std::size(interestingBytes))];
        }
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
        break;
    }
    case 4: { // remove a range
        if (!size) break;
        const std::size_t at = random.below(size);
        const std::size_t count = 1 + random.below(std::min<std::size_t>(size - at, 16));
        data.erase(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + count));
        break;
    }
    case 5: // truncate
        if (size) data.resize(random.below(size));
        break;
    case 6: { // copy a range of the input to another place (duplicates structure)
        if (!size) break;
        const std::size_t from = random.below(size);
        const std::size_t count = 1 + random.below(std::min<std::size_t>(size - from, 64));
        const Bytes chunk(data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(from + count));
        const std::size_t at = random.below(size + 1);
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
        break;
    }
    case 7: { // repeat a short range many times (long runs, deep nesting)
        if (!size) break;
        const std::size_t from = random.below(size);
        const std::size_t count = 1 + random.below(std::min<std::size_t>(size - from, 4));
        const Bytes chunk(data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(from + count));
        const std::size_t times = 1 + random.below(512);
        Bytes run;
        for (std::size_t i = 0; i < times; ++i) run.insert(run.end(), chunk.begin(), chunk.end());
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(from), run.begin(), run.end());
        break;
    }
    case 8: { // splice: the head of this input and the tail of another
        const Bytes& other = pool[random.below(pool.size())];
        const std::size_t cut = random.below(size + 1);
        const std::size_t otherCut = random.below(other.size() + 1);
        data.resize(cut);
        data.insert(data.end(), other.begin() + static_cast<std::ptrdiff_t>(otherCut), other.end());
        break;
    }
    default: { // overwrite with a range of another input (tokens from the seeds)
        const Bytes& other = pool[random.below(pool.size())];
        if (other.empty() || !size) break;
        const std::size_t from = random.below(other.size());
        const std::size_t count = 1 + random.below(std::min<std::size_t>(other.size() - from, 16));
        const std::size_t at = random.below(size);
        for (std::size_t i = 0; i < count && at + i < data.size(); ++i) data[at + i] = other[from + i];
        break;
    }
    }
    if (data.size() > maxLength) data.resize(maxLength);
}

// MARK: Corpus

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Every regular file named or inside a named folder, in name order.
std::vector<std::filesystem::path> corpusFiles(const std::vector<std::string>& places) {
    std::vector<std::filesystem::path> files;
    for (const std::string& place : places) {
        if (std::filesystem::is_directory(place)) {
            std::vector<std::filesystem::path> inside;
            for (const auto& entry : std::filesystem::directory_iterator(place)) {
                if (entry.is_regular_file()) inside.push_back(entry.path());
            }
            std::sort(inside.begin(), inside.end());
            files.insert(files.end(), inside.begin(), inside.end());
        } else {
            files.emplace_back(place);
        }
    }
    return files;
}

[[noreturn]] void usage(const char* program) {
    std::cerr << "usage: " << program
              << " [--runs N] [--seconds S] [--seed N] [--max-len BYTES] [--input-timeout S] [--rss-limit-mb MB]"
                 " [--malloc-limit-mb MB] [--artifact-prefix PATH] FILE_OR_FOLDER...\n"
                 "Runs every corpus file, then up to N mutated inputs (default 100000) for at most S seconds\n"
                 "(default 20). A crashing input is written to PATH + \"crash-input\" (default ./), one over\n"
                 "its time to \"timeout-input\", one over its memory to \"oom-input\".\n";
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t runs = 100'000;
    double seconds = 20;
    std::uint64_t seed = 1;
    std::size_t maxLength = 64 * 1024;
    std::string artifactPrefix = "./";
    std::vector<std::string> places;
    if (&duviFuzzLimits != nullptr) {
        inputTimeout = duviFuzzLimits.inputSeconds;
        rssLimit = duviFuzzLimits.rssMegabytes;
        mallocLimit = duviFuzzLimits.mallocMegabytes;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(argv[0]);
            return argv[++i];
        };
        try {
            if (argument == "--runs") runs = std::stoull(value());
            else if (argument == "--seconds") seconds = std::stod(value());
            else if (argument == "--seed") seed = std::stoull(value());
            else if (argument == "--max-len") maxLength = std::stoull(value());
            else if (argument == "--input-timeout") inputTimeout = static_cast<unsigned>(std::stoul(value()));
            else if (argument == "--rss-limit-mb") rssLimit = std::stoull(value());
            else if (argument == "--malloc-limit-mb") mallocLimit = std::stoull(value());
            else if (argument == "--artifact-prefix") artifactPrefix = value();
            else if (argument.starts_with("--")) usage(argv[0]);
            else places.push_back(argument);
        } catch (const std::exception&) {
            usage(argv[0]);
        }
    }
    if (places.empty()) usage(argv[0]);
    std::snprintf(crashPath, sizeof crashPath, "%scrash-input", artifactPrefix.c_str());
    std::snprintf(timeoutPath, sizeof timeoutPath, "%stimeout-input", artifactPrefix.c_str());
    std::snprintf(memoryPath, sizeof memoryPath, "%soom-input", artifactPrefix.c_str());
    installCrashCapture(inputTimeout);
    startMemoryWatch();

    std::vector<Bytes> pool;
    const std::vector<std::filesystem::path> files = corpusFiles(places);
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(file.string());
    for (std::size_t i = 0; i < files.size(); ++i) {
        pool.push_back(readFile(files[i]));
        currentName = names[i].c_str();
        runOne(pool.back());
    }
    currentName = "";
    std::cerr << "fuzz: " << pool.size() << " corpus inputs passed\n";
    if (pool.empty()) pool.emplace_back();

    // Mutants are kept in a small ring so later ones can build on earlier
    // ones (stacked changes reach further from the seeds).
    std::vector<Bytes> recent;
    constexpr std::size_t recentCapacity = 64;
    Random random{seed};
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    std::uint64_t done = 0;
    for (; done < runs; ++done) {
        if ((done & 15) == 0 && std::chrono::steady_clock::now() >= deadline) break;
        const bool fromRecent = !recent.empty() && random.below(4) == 0;
        Bytes input = fromRecent ? recent[random.below(recent.size())] : pool[random.below(pool.size())];
        const std::size_t changes = 1 + random.below(4);
        for (std::size_t c = 0; c < changes; ++c) mutate(input, pool, random, maxLength);
        currentMutation = done + 1;
        runOne(input);
        if (recent.size() < recentCapacity) recent.push_back(std::move(input));
        else recent[random.below(recentCapacity)] = std::move(input);
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cerr << "fuzz: " << done << " mutated inputs in " << elapsed << " s (seed " << seed << "), no failure\n";
    return 0;
}
