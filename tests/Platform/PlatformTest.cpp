/*
 * Tests the platform helpers: paths and dates as plain calculations, then files, thread
 * priorities, heap and mapped pages by what the kernel reports after the call. Inputs and expected
 * results sit in small tables, and the loops over them print the input so that a failure names its
 * row. Tests that touch files or environment variables work in a temporary folder or a temporary
 * home. The heap tests skip themselves under the sanitizers, and the heap limit is tried in a
 * child process because it must be set before other threads allocate.
 */
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "Platform/AtomicFile.h"
#include "Platform/ClockTime.h"
#include "Platform/ISO8601.h"
#include "Platform/PlatformPaths.h"
#include "Platform/ProcessMemory.h"
#include "Platform/Processors.h"
#include "Platform/StandardPath.h"
#include "TestSupport.h"

using namespace duvi;

TEST(StandardPath, StandardizesLexically) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/", "/"},          {"/a/b/", "/a/b"},    {"/a//b/./c", "/a/b/c"}, {"/a/b/../c", "/a/c"},
        {"/../..", "/"},     {"/a/..", "/"},       {"//x", "/x"},           {"/a/b/..//", "/a"},
    };
    // Dots and doubled slashes are resolved on the text alone, so none of these paths has to
    // exist. A ".." at the root stays at the root: "/../.." gives "/".
    for (const auto& c : cases) EXPECT_EQ(StandardPath::standardize(c.in), c.out) << c.in;
    // A relative path is joined to the base first and resolved afterwards: "/base/x/../y" becomes
    // "/base/y".
    EXPECT_EQ(StandardPath::standardize("x/../y", "/base"), "/base/y");
    EXPECT_TRUE(StandardPath::isSameOrDescendant("/mnt/Data/x", "/mnt/Data"));
    // A shared text prefix is not enough, the match must end at a component: "/mnt/Data2/x" starts
    // with "/mnt/Data" but lies outside it. The root needs care in such a check, because it
    // already ends in the slash that otherwise marks the boundary.
    EXPECT_FALSE(StandardPath::isSameOrDescendant("/mnt/Data2/x", "/mnt/Data"));
    EXPECT_TRUE(StandardPath::isSameOrDescendant("/anything", "/"));
}

TEST(PlatformPaths, FollowXDGVariablesAndFallBackToHome) {
    test::IsolatedHome home;
    EXPECT_EQ(PlatformPaths::homeDirectory(), home.home());
    EXPECT_EQ(PlatformPaths::operationLedgerPath(), home.dataHome() + "/KestruneDuvi/operation-ledger.json");
    EXPECT_EQ(PlatformPaths::snapshotDatabasePath(), home.dataHome() + "/Orvanta/snapshots.sqlite");
    EXPECT_EQ(PlatformPaths::launchAgentsDirectory(), home.configHome() + "/LaunchAgents");
    EXPECT_EQ(PlatformPaths::userTrashFilesDirectory(), home.dataHome() + "/Trash/files");
    EXPECT_EQ(PlatformPaths::cachesDirectory(), home.cacheHome());

    // With the data variable unset and the configuration variable relative, both fall back to the
    // defaults below the home. The XDG rules accept absolute paths only, so "relative/ignored"
    // counts as if it were not set.
    test::ScopedEnv env;
    env.unset("XDG_DATA_HOME");
    env.set("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(PlatformPaths::dataHome(), home.home() + "/.local/share");
    EXPECT_EQ(PlatformPaths::configHome(), home.home() + "/.config");
}

TEST(AtomicFile, WritesWithModeAndReplacesWhole) {
    test::TempDir dir;
    const std::string path = dir / "sub/store.json";
    AtomicFile::write(path, "first", {.mode = 0600, .createParent = true, .parentMode = 0700});
    // The parent exists by now, so this write does without createParent. Reading back exactly
    // "second" shows that the old text was replaced and not appended to.
    AtomicFile::write(path, "second", {.mode = 0600});
    EXPECT_EQ(AtomicFile::readAll(path), "second");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the permissions with the set-id and
    // sticky bits, so a stray special bit would fail the comparison too.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((dir / "sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // Nothing but the target is left in the folder.
    EXPECT_EQ(test::captureShell("ls -A '" + dir / "sub" + "'"), "store.json\n");
    // Without createParent a missing folder is an error and is not quietly created.
    EXPECT_THROW(AtomicFile::write(dir / "missing/x", "y"), std::system_error);
}

// A store's path holding anything but a regular file of sane size is refused
// at once, with a reason: never waited on, never read without end.
TEST(AtomicFile, StoreReaderRefusesWhatNoStoreIs) {
    test::TempDir dir;
    // Each of these would trap a plain reader: opening a FIFO for reading blocks until a writer
    // comes, and /dev/zero, reached here through a link, never ends.
    const std::string fifo = dir / "fifo.json", zero = dir / "zero.json", folder = dir.makeDir("folder.json");
    const std::string huge = dir.writeFile("huge.json"), store = dir.writeFile("store.json", "{}");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    // One byte above the limit is the smallest size to be refused. The file is extended without
    // writing data, so the test needs hardly any disk space.
    ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(AtomicFile::maxStoreBytes) + 1), 0); // sparse

    EXPECT_EQ(AtomicFile::readStore(store), "{}");
    const struct {
        std::string path;
        std::error_code code;
    } refused[] = {
        {fifo, AtomicFile::StoreFileError::notRegularFile},
        {zero, AtomicFile::StoreFileError::notRegularFile},
        {folder, AtomicFile::StoreFileError::notRegularFile},
        {huge, AtomicFile::StoreFileError::tooLarge},
        {dir / "missing.json", std::make_error_code(std::errc::no_such_file_or_directory)},
    };
    for (const auto& c : refused) {
        try {
            AtomicFile::readStore(c.path);
            // Reached only when the read returned. The exact code is compared below, because a
            // caller must be able to tell a missing store from one that is refused.
            ADD_FAILURE() << c.path << " was read";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), c.code) << c.path << ": " << error.what();
        }
    }
    EXPECT_EQ(std::error_code(AtomicFile::StoreFileError::notRegularFile).message(), "Not a regular file");
    // The store holds the two bytes "{}", so a cap of 1 is exceeded by one byte.
    EXPECT_THROW(AtomicFile::readStore(store, 1), std::system_error); // the cap is the caller's to lower
}

TEST(ClockTime, TimesBeyondTheClockClampAndDaysNeverOverflow) {
    using ClockTime::TimePoint;
    // The first second of the year 2300. A signed 64-bit count of nanoseconds ends near
    // 9'223'372'036 seconds, in 2262, so this time cannot be held and a plain multiplication would
    // overflow.
    constexpr std::int64_t year2300 = 10'413'792'000;
    EXPECT_EQ(ClockTime::fromSeconds(year2300), TimePoint::max());
    EXPECT_EQ(ClockTime::fromSeconds(-year2300), TimePoint::min());
    EXPECT_EQ(ClockTime::fromSeconds(INT64_MAX), TimePoint::max());
    EXPECT_EQ(ClockTime::fromSeconds(INT64_MIN), TimePoint::min());
    EXPECT_EQ(ClockTime::fromSeconds(1'700'000'000, 250), TimePoint(std::chrono::seconds(1'700'000'000)) +
                                                               std::chrono::nanoseconds(250));
    EXPECT_TRUE(ClockTime::holds(ClockTime::maxSeconds - 1));
    EXPECT_FALSE(ClockTime::holds(year2300));
    // The whole range is about 18'446'744'073.7 seconds, and divided by 86'400 that is 213'503.98
    // days. Subtracting the two ends as 64-bit nanoseconds would overflow, so the difference
    // cannot be taken that way.
    EXPECT_NEAR(ClockTime::daysBetween(TimePoint::min(), TimePoint::max()), 213'503.98, 0.01);
    // The result is the second time minus the first: from 48 hours after the epoch back to the
    // epoch is -2 days.
    EXPECT_EQ(ClockTime::daysBetween(TimePoint(std::chrono::hours(48)), TimePoint()), -2.0);
}

TEST(ISO8601, FormatsAndParsesWholeSecondsInUTC) {
    EXPECT_EQ(ISO8601::format(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(ISO8601::format(1740821412), "2025-03-01T09:30:12Z");
    EXPECT_EQ(ISO8601::parse("2025-03-01T09:30:12Z"), 1740821412);
    // The offset is subtracted to reach UTC: 10:30:12 at +01:00 is 09:30:12Z, the same second as
    // above.
    EXPECT_EQ(ISO8601::parse("2025-03-01T10:30:12+01:00"), 1740821412);
    EXPECT_EQ(ISO8601::parse("2024-02-29T00:00:00Z"), 1709164800);
    // Refused in turn: a fraction of a second, a space in place of the T, a missing zone, 29
    // February in a common year, and empty text.
    for (const char* bad : {"2025-03-01T09:30:12.5Z", "2025-03-01 09:30:12Z", "2025-03-01T09:30:12", "2023-02-29T00:00:00Z", ""}) {
        EXPECT_FALSE(ISO8601::parse(bad).has_value()) << bad;
    }
}

TEST(ISO8601, EveryParsedTimeFormatsBackToTheSameTime) {
    // The ends of the four-digit years are kept; an offset or a leap second
    // that carries the time past them makes the text no time at all, because
    // `format` would write a year that `parse` refuses.
    EXPECT_EQ(ISO8601::format(*ISO8601::parse("0000-01-01T00:00:00Z")), "0000-01-01T00:00:00Z");
    EXPECT_EQ(ISO8601::format(*ISO8601::parse("9999-12-31T23:59:59Z")), "9999-12-31T23:59:59Z");
    // These two reach the very ends through their offsets: 00:01:00 less one minute is the first
    // second of year 0000, and 00:00:59 plus 23:59 is 23:59:59 on the last day of 9999.
    EXPECT_EQ(ISO8601::format(*ISO8601::parse("0000-01-01T00:01:00+00:01")), "0000-01-01T00:00:00Z");
    EXPECT_EQ(ISO8601::format(*ISO8601::parse("9999-12-31T00:00:59-23:59")), "9999-12-31T23:59:59Z");
    // Most miss by little: 00:00:59 at +00:01 lies one second before year 0000, and 23:59:60 on
    // the last day is already the first second of year 10000.
    for (const char* outside : {"0000-01-01T00:00:00+00:01", "0000-01-01T00:00:59+00:01", "9999-12-31T23:59:60Z",
                                "9999-12-31T23:59:60-23:59", "9999-12-31T23:59:59-00:01"}) {
        EXPECT_FALSE(ISO8601::parse(outside).has_value()) << outside;
    }
    // Seconds are compared and not texts, because several texts mean one time. A leap second
    // counts as the start of the next minute, so "2016-12-31T23:59:60Z" is written back as
    // "2017-01-01T00:00:00Z".
    for (const char* text : {"0000-01-01T00:00:00Z", "0000-03-01T23:59:60+23:59", "1970-01-01T00:00:00-00:00",
                             "2016-12-31T23:59:60Z", "9999-12-31T23:59:59+00:00", "9999-12-31T00:00:00-23:59"}) {
        const auto seconds = ISO8601::parse(text);
        ASSERT_TRUE(seconds.has_value()) << text;
        EXPECT_EQ(ISO8601::parse(ISO8601::format(*seconds)), seconds) << text << " -> " << ISO8601::format(*seconds);
    }
}

TEST(Processors, LoweringAThreadsPriorityLeavesTheOthersAndStopsAtTheLowest) {
    // On Linux the nice value belongs to the thread, so the thread's own id is asked for and not
    // the process id, which would name the main thread.
    const auto niceOfThisThread = [] { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); };
    const int callerNice = niceOfThisThread();
    struct Case {
        int steps;
        int expected;
    };
    // Zero steps change nothing, 5 are added up to the limit of 19, 40 stop at 19, and a negative
    // count is ignored and does not raise the priority.
    for (const Case c : {Case{0, callerNice}, Case{5, std::min(19, callerNice + 5)}, Case{40, 19}, Case{-3, callerNice}}) {
        // Outside the nice range of -20 to 19, so a value that was never filled in cannot pass for
        // a result.
        int seen = -100;
        // Each case gets a fresh thread, since an ordinary process may not raise a priority again
        // once it is lowered. The join also makes it sound to read the result here.
        std::thread([&] {
            duvi::lowerCurrentThreadPriority(c.steps);
            seen = niceOfThisThread();
        }).join();
        EXPECT_EQ(seen, c.expected) << c.steps << " steps";
        EXPECT_EQ(niceOfThisThread(), callerNice);
    }
}

namespace {

// The first two fields of statm are the total and the resident size, both in pages. If the file
// cannot be read, both stay 0 and so does the result.
std::int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

} // namespace

// A thread frees most of 64 MiB of small blocks, a few kept in between so that
// the allocator cannot simply shorten its heap: the freed pages stay resident
// until they are handed back.
TEST(ProcessMemory, FreedHeapPagesGoBackToTheSystem) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own pages";
#endif
    // 8192 blocks of 8 KiB make 64 MiB. Every sixteenth is kept, 512 blocks or 4 MiB, so about 60
    // MiB are freed.
    constexpr std::size_t blockBytes = 8192, blocks = 8192, keepEvery = 16;
    std::vector<char*> kept;
    std::thread([&] {
        std::vector<char*> all(blocks);
        for (char*& block : all) {
            block = static_cast<char*>(std::malloc(blockBytes));
            // Memory only becomes resident once it is written to. A step of 512 bytes is below the
            // page size, so no page of the block is missed.
            for (std::size_t i = 0; i < blockBytes; i += 512) block[i] = 1;
        }
        for (std::size_t i = 0; i < blocks; ++i) {
            if (i % keepEvery == 0) {
                kept.push_back(all[i]);
            } else {
                std::free(all[i]);
            }
        }
    }).join();
    const std::int64_t before = residentBytes();
    returnFreedMemoryToSystem();
    // Asking for 32 of the roughly 60 MiB leaves room for the pages that a kept block still shares
    // with freed neighbours.
    EXPECT_GT(before - residentBytes(), std::int64_t{32} << 20);
    for (char* block : kept) std::free(block);
}

// A shared memory segment, as a window's backing image is: the pages of an
// unaligned range inside it are all mapped afterwards, with their contents as
// they were. A range that is not mapped is refused.
TEST(ProcessMemory, PagesAreMappedForWritingWithoutChangingThem) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), pages = 64;
    const int fd = ::memfd_create("backing", 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(pages * page)), 0);
    auto* bytes = static_cast<unsigned char*>(::mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ::close(fd);
    ASSERT_NE(bytes, MAP_FAILED);
    // This first write brings page 5 alone into memory and gives it contents that a careless way
    // of touching pages would destroy.
    std::memset(bytes + 5 * page, 0x5a, page);

    // mincore fills one byte for each page, and its lowest bit tells whether that page is in
    // memory.
    const auto residentPages = [&] {
        std::vector<unsigned char> flags(pages);
        EXPECT_EQ(::mincore(bytes, pages * page, flags.data()), 0);
        return std::count_if(flags.begin(), flags.end(), [](unsigned char flag) { return (flag & 1) != 0; });
    };
    EXPECT_EQ(residentPages(), 1);
    // The range starts 100 bytes into the first page and ends 100 bytes before the end of the
    // last, so all 64 pages count only if both ends are rounded outwards.
    EXPECT_TRUE(mapPagesForWriting(bytes + 100, pages * page - 200));
    EXPECT_EQ(residentPages(), static_cast<std::ptrdiff_t>(pages));
    for (std::size_t i = 0; i < pages * page; ++i) {
        ASSERT_EQ(bytes[i], i / page == 5 ? 0x5a : 0) << "at byte " << i;
    }

    ASSERT_EQ(::munmap(bytes, pages * page), 0);
    // The address was valid a moment ago but has no mapping now. The call must report this by
    // returning false, as touching the page directly would end the process.
    EXPECT_FALSE(mapPagesForWriting(bytes, page));
}

namespace {

/// The heaps the allocator has made so far, from its own report.
int heapCountInUse() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* report = ::open_memstream(&text, &size);
    ::malloc_info(0, report);
    // Closing the stream completes the buffer and sets the pointer and size, so the text may be
    // read only after this. The buffer then belongs to the caller, who frees it.
    std::fclose(report);
    int count = 0;
    // Moving one character past each match keeps strstr from finding the same heap again.
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++count;
    std::free(text);
    return count;
}

} // namespace

// Sixteen threads allocating at once share the four heaps allowed. Run in a
// process of its own, as the limit only holds when set before any thread asks
// for a heap.
TEST(ProcessMemory, ThreadsShareTheHeapsAllowed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator has no such heaps";
#endif
    // In this style the child starts the test binary afresh and runs only this test, so no heap
    // made by earlier tests is counted.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            limitHeapCount(4);
            std::atomic<int> ready{0};
            std::vector<std::thread> threads;
            for (int i = 0; i < 16; ++i) {
                // Each thread keeps its block until all sixteen have one. Otherwise a thread could
                // end early and leave its heap to the next, and few heaps would be made even
                // without a limit.
                threads.emplace_back([&ready] {
                    void* block = std::malloc(1000);
                    ready.fetch_add(1);
                    while (ready.load() < 16) std::this_thread::yield();
                    std::free(block);
                });
            }
            for (std::thread& thread : threads) thread.join();
            const int heaps = heapCountInUse();
            std::fprintf(stderr, "heaps %d\n", heaps);
            std::exit(heaps <= 4 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "heaps [1-4]\n");
}
