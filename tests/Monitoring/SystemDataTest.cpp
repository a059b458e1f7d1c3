// The System Data report model, snapshot listing, probes and inspection.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <unicode/locid.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "Advisors/AIModelInspector.h"
#include "Monitoring/PropertyList.h"
#include "Monitoring/SystemDataInspector.h"
#include "Platform/AtomicFile.h"
#include "Platform/DisplayName.h"
#include "ScanEngine/FileTreeArena.h"
#include "ScanEngine/VolumeReconciliation.h"
#include "TestSupport.h"
#include "VolumeProbeSupport.h"

using namespace duvi;
using namespace duvi::SystemDataInspector;
namespace fs = std::filesystem;
using duvi::test::IsolatedHome;
using duvi::test::TempDir;

namespace {

// Tests compare against the space a file really occupies, because a file system may allocate more
// or less than the file's length. st_blocks counts units of 512 bytes whatever the block size of
// the file system, so 8 blocks are 4,096 bytes. lstat measures a link itself instead of its
// target, and a path that cannot be read gives 0.
std::int64_t allocated(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_blocks) * 512 : 0;
}

// Puts the given XML under the Snapshots key of a root dictionary. The caller supplies the
// complete value, so a test can also pass something other than an array.
std::string plist(const std::string& snapshots) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>Snapshots</key>)" +
           snapshots + "</dict></plist>";
}

// The pointer leads into report.findings: it holds only while the report lives and is not
// reassigned. An ID that is not there gives null, which callers check before use.
const SystemDataFinding* findingWithID(const SystemDataReport& report, const std::string& id) {
    for (const auto& f : report.findings) {
        if (f.id == id) return &f;
    }
    return nullptr;
}

/// An inspection that reads nothing of the machine but the folders it is given.
InspectOptions isolatedOptions(const std::string& home) {
    InspectOptions options;
    options.homeDirectory = home;
    options.unlinkedOpenFiles = std::vector<UnlinkedOpenFile>{};
    // No answer from the runner leads to the fallback, and that finds nothing, so a test that
    // leaves both alone gets a report without snapshots.
    options.diskutilRunner = [](const std::string&, std::stop_token) { return std::optional<std::string>(); };
    options.snapshotFallback = [](const std::string&) { return std::vector<APFSSnapshot>{}; };
    options.includeSystemPaths = false;
    // With the data volume declared missing, "/" stays "/" when the snapshot mount path is
    // resolved and does not become /System/Volumes/Data.
    options.dataVolumeExists = false;
    return options;
}

// ICU's default locale belongs to the whole process. Tests that compare formatted numbers hold one
// of these so that "1,234" does not turn into "1.234" on a machine with another locale; the
// destructor puts the earlier locale back for the tests that follow.
class PinnedLocale {
public:
    PinnedLocale() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }
    ~PinnedLocale() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(saved_, status);
    }

private:
    // This initializer runs before the constructor's body, so it still sees the locale that was in
    // force before en_US was set.
    icu::Locale saved_ = icu::Locale::getDefault();
};

} // namespace

// MARK: Report model

TEST(SystemDataReport, DerivedLayersAndSnapshotDefaults) {
    // The last three numbers are the free space now, for important use and for opportunistic use.
    // Purgeable space is the difference to the first: 20 - 30 is clamped to 0 and 50 - 30 gives
    // 20. Used space is 100 - 30 = 70.
    VolumeSpaceLayers layers("HD", "/", "APFS", 100, 30, 20, 50);
    EXPECT_EQ(layers.purgeableImportantBytes, 0);
    EXPECT_EQ(layers.purgeableOpportunisticBytes, 20);
    EXPECT_EQ(layers.usedBytes, 70);
    // The free space of -30 is clamped to 0 in its own field, but the purgeable figure is worked
    // out beforehand as 0 - (-30) = 30.
    VolumeSpaceLayers negative("HD", "/", "APFS", -100, -30, 0, 0);
    EXPECT_EQ(negative.totalBytes, 0);
    EXPECT_EQ(negative.freeImmediateBytes, 0);
    EXPECT_EQ(negative.purgeableImportantBytes, 30) << "derived from the values passed, then clamped";
    EXPECT_EQ(negative.usedBytes, 0);

    // With no ID and no Time Machine flag given, the ID is built as mount path, two colons and
    // name, and the flag is taken from the name.
    SnapshotDetail tm(std::nullopt, "com.apple.TimeMachine.2024-05-01", "/Volumes/X", std::nullopt, std::nullopt,
                      std::nullopt, std::nullopt);
    EXPECT_EQ(tm.id, "/Volumes/X::com.apple.TimeMachine.2024-05-01");
    EXPECT_TRUE(tm.isTimeMachine);
    // A flag that is given wins over a name that would suggest otherwise.
    SnapshotDetail explicitFalse(std::nullopt, "TIMEMACHINE", "/", std::nullopt, std::nullopt, std::nullopt, false);
    EXPECT_FALSE(explicitFalse.isTimeMachine);
}

TEST(SystemDataReport, OneReadingGivesTheVolumeListLayersAndReconciliationTheSameFigures) {
    // 1,000 blocks of 4 KiB: 600 free, 400 of them available to users; the
    // other 200 are reserved, neither used nor free, so 400 are used.
    constexpr std::int64_t block = 4096;
    VolumeProbe probe = duvi::test::rootOnlyProbe({1000 * block, 400 * block, false, 600 * block});

    const std::vector<VolumeInfo> volumes = VolumeInfo::discoverVolumes(false, probe);
    ASSERT_EQ(volumes.size(), 1u);
    const VolumeInfo& volume = volumes[0];
    // Used space is the total less the free blocks, 1,000 - 600 = 400. Reserved space is what is
    // free but not available to users, 600 - 400 = 200.
    EXPECT_EQ(volume.usedBytes, 400 * block);
    EXPECT_EQ(volume.freeCapacity, 400 * block);
    EXPECT_EQ(volume.reservedBytes, 200 * block);
    // The fraction is taken of the whole volume, 400 of 1,000 blocks. Dividing by used plus
    // available space would give 0.5.
    EXPECT_DOUBLE_EQ(volume.usedFraction(), 0.4);

    VolumeProbe unreadable = probe;
    // A probe that gives no capacity makes the measurement take the figures already held by the
    // volume. Both ways must agree, or one report would show two sizes for one volume.
    unreadable.capacity = [](const std::string&) { return std::optional<VolumeProbe::Capacity>(); };
    for (const VolumeProbe* reading : {&probe, &unreadable}) {
        SCOPED_TRACE(reading == &probe ? "read afresh" : "the volume's own figures");
        const VolumeSpaceLayers layers = measureVolumeSpaceLayers(volume, "/", *reading);
        EXPECT_EQ(layers.totalBytes, 1000 * block);
        EXPECT_EQ(layers.usedBytes, volume.usedBytes);
        EXPECT_EQ(layers.freeImmediateBytes, volume.freeCapacity);
        EXPECT_EQ(layers.reservedBytes, volume.reservedBytes);
    }

    // 100 blocks scanned and 10 held by deleted open files: the rest of the
    // used space is other and system space; the reserved blocks are not.
    const VolumeReconciliation reconciliation(volume, 100 * block, 0, 0, 10 * block);
    EXPECT_EQ(reconciliation.usedBytes, volume.usedBytes);
    EXPECT_EQ(reconciliation.reservedBytes, volume.reservedBytes);
    EXPECT_EQ(reconciliation.freeCapacity, volume.freeCapacity);
    // 400 used blocks less 100 scanned and 10 held open leave 290. Were the reserved blocks taken
    // for used space, the result would be 490.
    EXPECT_EQ(reconciliation.otherAndSystemBytes, 290 * block);
}

TEST(SystemDataReport, EnumerationTextsMatchExactly) {
    for (auto kind : allSystemDataCategoryKinds) {
        // Each kind must survive the way to text and back, so two kinds sharing one text would
        // fail here.
        EXPECT_EQ(systemDataCategoryKindFromString(toString(kind)), kind);
        EXPECT_FALSE(systemDataExplanation(kind).empty());
    }
    EXPECT_EQ(toString(SystemDataCategoryKind::ghostOpenFiles), "Ghost Space (Unlinked Open Files)");
    // The reading is exact down to the case of the letters, as it is for the safety levels below.
    EXPECT_EQ(systemDataCategoryKindFromString("ghost space (unlinked open files)"), std::nullopt);
    EXPECT_EQ(systemDataSafetyLevelFromString("Read-Only System"), SystemDataSafetyLevel::readOnlySystem);
    EXPECT_EQ(systemDataSafetyLevelFromString("read-only system"), std::nullopt);
    EXPECT_EQ(systemDataActionFromString("quitProcessHint"), SystemDataAction::quitProcessHint);
    EXPECT_EQ(systemDataActionFromString("None"), std::nullopt);
}

// MARK: Snapshot listing

TEST(SystemDataSnapshots, ParsesTheDiskUtilityListing) {
    const std::string bytes = plist(R"(<array>
  <dict><key>SnapshotName</key><string>com.apple.TimeMachine.2024-05-01-102030.local</string>
        <key>SnapshotXID</key><integer>1234</integer>
        <key>CreationTime</key><date>2024-05-01T10:20:30Z</date>
        <key>PurgeableBytes</key><integer>-5</integer></dict>
  <dict><key>SnapshotName</key><string>com.apple.os.update-ABCDEF</string></dict>
  <dict><key>SnapshotName</key><string></string></dict>
  <dict><key>SnapshotName</key><string>manual TimeMachine copy</string>
        <key>SnapshotXID</key><string>0x99</string>
        <key>SnapshotDate</key><string>yesterday</string>
        <key>PrivateSize</key><integer>4096</integer>
        <key>TimeMachine</key><false/></dict>
  <dict><key>SnapshotName</key><string>big</string>
        <key>SnapshotXID</key><real>77</real>
        <key>SnapshotPurgeableBytes</key><real>5000000000.0</real>
        <key>PrivateSize</key><integer>1</integer>
        <key>SnapshotTMLocal</key><true/></dict>
</array>)");
    auto parsed = parseDiskutilSnapshotsPlist(bytes, "/System/Volumes/Data");
    ASSERT_TRUE(parsed);
    // Five entries go in and three come out: the operating system's update snapshot and the one
    // with an empty name are left out.
    ASSERT_EQ(parsed->size(), 3u);
    const auto& first = (*parsed)[0];
    EXPECT_EQ(first.id, "/System/Volumes/Data::com.apple.TimeMachine.2024-05-01-102030.local");
    EXPECT_EQ(first.xid, "1234");
    EXPECT_EQ(first.creationDateLabel, "2024-05-01T10:20:30Z");
    // The listing says -5; a negative size is read as 0 so that it cannot reduce a sum.
    EXPECT_EQ(first.purgeableBytes, 0);
    EXPECT_TRUE(first.isTimeMachine);
    const auto& second = (*parsed)[1];
    // The XID is kept as text and may arrive as an integer, a string or a real. A string is passed
    // on as it stands, and so is a creation date that is not a date element.
    EXPECT_EQ(second.xid, "0x99");
    EXPECT_EQ(second.creationDateLabel, "yesterday");
    // This entry has no purgeable size, so its private size stands in.
    EXPECT_EQ(second.purgeableBytes, 4096);
    // The name contains TimeMachine, but the explicit false in the entry decides.
    EXPECT_FALSE(second.isTimeMachine);
    const auto& third = (*parsed)[2];
    EXPECT_EQ(third.xid, "77");
    // SnapshotPurgeableBytes takes precedence over the PrivateSize of 1 in the same entry.
    EXPECT_EQ(third.purgeableBytes, 5'000'000'000);
    // Nothing in the name "big" points to Time Machine; the SnapshotTMLocal key alone sets the
    // flag.
    EXPECT_TRUE(third.isTimeMachine);
    EXPECT_EQ(third.creationDateLabel, std::nullopt);
}

TEST(SystemDataSnapshots, UnusableListingsGiveNoValue) {
    // An empty array is a valid answer meaning that there are no snapshots. It has to stay
    // distinct from no value, which makes inspectSnapshots turn to the fallback.
    EXPECT_EQ(parseDiskutilSnapshotsPlist(plist("<array/>"), "/"), std::vector<SnapshotDetail>{});
    // Besides text that is no property list at all, these are well-formed lists of the wrong
    // shape: Snapshots holding a dictionary, an array entry that is not a dictionary, a root that
    // is an array, and a root without the Snapshots key.
    for (const std::string& bytes :
         {std::string(), std::string("not a plist"), plist("<dict/>"), plist("<array><string>x</string></array>"),
          std::string(R"(<?xml version="1.0"?><plist version="1.0"><array/></plist>)"),
          std::string(R"(<?xml version="1.0"?><plist version="1.0"><dict/></plist>)")}) {
        EXPECT_EQ(parseDiskutilSnapshotsPlist(bytes, "/"), std::nullopt) << bytes;
    }
}

TEST(SystemDataSnapshots, NumbersOutOfRangeMakeTheListingUnusable) {
    const auto listing = [](const std::string& key, const std::string& value) {
        // A sound entry comes first, so the tests below show that one bad number rejects the whole
        // listing and does not merely drop its own entry.
        return plist("<array><dict><key>SnapshotName</key><string>fine</string></dict>"
                     "<dict><key>SnapshotName</key><string>odd</string><key>" +
                     key + "</key>" + value + "</dict></array>");
    };
    // Reals that no 64-bit integer holds: converting them would be undefined.
    for (const std::string key : {"SnapshotXID", "PurgeableBytes"}) {
        // The last value is 2 to the power of 63, one more than the largest 64-bit integer. A
        // comparison against that largest integer converted to double would let it pass, because
        // the conversion rounds up to the same number.
        for (const std::string value : {"<real>1e300</real>", "<real>-1e300</real>", "<real>inf</real>",
                                        "<real>-inf</real>", "<real>nan</real>", "<real>9223372036854775808</real>"}) {
            EXPECT_EQ(parseDiskutilSnapshotsPlist(listing(key, value), "/"), std::nullopt) << key << " " << value;
        }
    }
    // Reals at the edge of the range are read as before.
    const auto fits = parseDiskutilSnapshotsPlist(listing("SnapshotXID", "<real>-9223372036854775808</real>"), "/");
    ASSERT_TRUE(fits);
    ASSERT_EQ(fits->size(), 2u);
    // The lowest 64-bit integer is a power of two and so exact as a double; it has to be accepted
    // although its positive counterpart is refused.
    EXPECT_EQ((*fits)[1].xid, "-9223372036854775808");
    const auto large = parseDiskutilSnapshotsPlist(listing("PurgeableBytes", "<real>9.2e18</real>"), "/");
    ASSERT_TRUE(large);
    // 9.2e18 lies just below the limit of about 9.223e18 and comes back without loss.
    EXPECT_EQ((*large)[1].purgeableBytes, 9'200'000'000'000'000'000);
    // An update snapshot is left out before its numbers are read.
    EXPECT_EQ(parseDiskutilSnapshotsPlist(plist("<array><dict><key>SnapshotName</key><string>com.apple.os.update-X</string>"
                                                "<key>SnapshotXID</key><real>nan</real></dict></array>"),
                                          "/"),
              std::vector<SnapshotDetail>{});
}

TEST(SystemDataSnapshots, ATextHoldingANulCharacterIsAParseErrorNeverAnAbort) {
    // libplist's copying getters abort the process on such a text; the
    // fixtures are binary property lists whose UTF-16 (or ASCII) strings and
    // keys hold U+0000.
    const auto fixture = [](const std::string& name) {
        return AtomicFile::readAll(std::string(DUVI_FIXTURES_DIR) + "/plist/" + name);
    };
    // The NUL sits in a name, in a key and in a launch agent's label, so values and keys both have
    // to be examined, in both encodings.
    for (const char* name : {"snapshots-name-utf16-nul.bplist", "snapshots-key-utf16-nul.bplist",
                             "snapshots-name-ascii-nul.bplist", "launch-agent-label-utf16-nul.bplist"}) {
        const std::string bytes = fixture(name);
        // The check works on the raw bytes and does not go through the getters that would abort.
        // Both parsers must then refuse the list with an ordinary empty result.
        EXPECT_TRUE(PropertyList::holdsTextWithNUL(bytes)) << name;
        EXPECT_EQ(PropertyList::parse(bytes), std::nullopt) << name;
        EXPECT_EQ(parseDiskutilSnapshotsPlist(bytes, "/"), std::nullopt) << name;
    }
    // The same layout without the NUL reads, surrogate pair included.
    const std::string clean = fixture("snapshots-name-utf16.bplist");
    EXPECT_FALSE(PropertyList::holdsTextWithNUL(clean));
    const auto parsed = parseDiskutilSnapshotsPlist(clean, "/");
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), 1u);
    // The four bytes at the end are the surrogate pair joined into a single UTF-8 character;
    // converting the halves one by one would give invalid UTF-8.
    EXPECT_EQ((*parsed)[0].name, "snap\xC3\xA9\xF0\x9F\x98\x80");

    // An XML list keeps a raw NUL byte inside a string; it is refused the same way.
    const std::string xml = plist("<array><dict><key>SnapshotName</key><string>sn" + std::string(1, '\0') +
                                  "ap</string></dict></array>");
    EXPECT_EQ(parseDiskutilSnapshotsPlist(xml, "/"), std::nullopt);
    // The same list without the NUL is accepted, so the byte was the cause of the refusal above.
    EXPECT_TRUE(parseDiskutilSnapshotsPlist(
        plist("<array><dict><key>SnapshotName</key><string>snap</string></dict></array>"), "/"));
}

TEST(SystemDataSnapshots, ChoosesBetweenTheDiskUtilityAndTheFallback) {
    std::vector<std::string> asked, fellBack;
    auto runnerGiving = [&](std::optional<std::string> answer) {
        // The answer is copied into the returned runner because the parameter is gone once
        // runnerGiving returns. The list of paths is captured by reference, so the test sees each
        // call.
        return [&asked, answer](const std::string& path, std::stop_token) {
            asked.push_back(path);
            return answer;
        };
    };
    // The fallback notes which path it was asked for and gives one Time Machine snapshot and one
    // other.
    SnapshotFallbackProvider fallback = [&](const std::string& path) {
        fellBack.push_back(path);
        return std::vector<APFSSnapshot>{APFSSnapshot("com.apple.TimeMachine.x", path), APFSSnapshot("other", path)};
    };
    const std::string oneSnapshot = plist("<array><dict><key>SnapshotName</key><string>s1</string></dict></array>");

    // Not APFS and not the data volume: the disk utility is never asked.
    auto plain = inspectSnapshots("/mnt/usb", "/mnt/usb", "ext4", runnerGiving(oneSnapshot), fallback);
    EXPECT_TRUE(asked.empty());
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0].id, "/mnt/usb::com.apple.TimeMachine.x");
    // Snapshots from the fallback are turned into the same detail type, with the ID and the Time
    // Machine flag derived from path and name.
    EXPECT_TRUE(plain[0].isTimeMachine);
    EXPECT_FALSE(plain[1].isTimeMachine);

    // "/" asked about as the data volume: the listing's snapshots carry that path.
    fellBack.clear();
    // The format still says ext4 here, so the resolved data volume path alone is enough for the
    // runner to be asked.
    auto listed = inspectSnapshots("/", resolveAPFSSnapshotMountPath("/", true), "ext4", runnerGiving(oneSnapshot), fallback);
    EXPECT_EQ(asked, std::vector<std::string>{"/System/Volumes/Data"});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].mountPath, "/System/Volumes/Data");
    EXPECT_TRUE(fellBack.empty());

    // A failed run or an unusable listing falls back to the volume's own mount path.
    for (auto answer : {std::optional<std::string>(), std::optional<std::string>(plist("<dict/>"))}) {
        // The first answer stands for a failed run, the second for a run that printed a list of
        // the wrong shape. Clearing the record makes the comparison below cover one round.
        fellBack.clear();
        auto fallen = inspectSnapshots("/Volumes/X", "/Volumes/X", "APFS", runnerGiving(answer), fallback);
        EXPECT_EQ(fellBack, std::vector<std::string>{"/Volumes/X"});
        EXPECT_EQ(fallen.size(), 2u);
    }
}

TEST(SystemDataSnapshots, MountPathResolution) {
    // A path of nothing but white space is treated as "/", which then becomes the data volume
    // where one exists.
    EXPECT_EQ(resolveAPFSSnapshotMountPath("   ", true), "/System/Volumes/Data");
    EXPECT_EQ(resolveAPFSSnapshotMountPath(" \n", false), "/");
    // Other paths are only trimmed; the existence of a data volume does not change them.
    EXPECT_EQ(resolveAPFSSnapshotMountPath(" /Volumes/X\n", true), "/Volumes/X");
}

TEST(SystemDataSnapshots, DiskUtilityRunIsAcceptedOnlyOnSuccess) {
    TempDir dir;
    // A program that cannot be started gives no value and does not throw.
    EXPECT_EQ(runDiskutilListSnapshots("/", {}, dir / "missing"), std::nullopt);

    const std::string listing = plist("<array/>");
    // The script writes its arguments to a file beside itself and then prints the listing. The
    // quoted EOF keeps the shell from expanding anything inside the listing.
    const std::string ok = dir.writeFile("ok.sh", "#!/bin/sh\nprintf '%s' \"$*\" > \"$(dirname \"$0\")/args\"\ncat <<'EOF'\n" +
                                                      listing + "\nEOF\n");
    // The output is the same usable listing, so the exit status of 1 is the sole reason for
    // refusing it.
    const std::string failing = dir.writeFile("fail.sh", "#!/bin/sh\ncat <<'EOF'\n" + listing + "\nEOF\nexit 1\n");
    ::chmod(ok.c_str(), 0755);
    ::chmod(failing.c_str(), 0755);

    auto output = runDiskutilListSnapshots("/Volumes/My Disk", {}, ok);
    ASSERT_TRUE(output);
    EXPECT_EQ(parseDiskutilSnapshotsPlist(*output, "/"), std::vector<SnapshotDetail>{});
    // The script joined its arguments with single spaces, so this compares their text and their
    // order.
    EXPECT_EQ(AtomicFile::readAll(dir / "args"), "apfs listSnapshots /Volumes/My Disk -plist");
    EXPECT_EQ(runDiskutilListSnapshots("/", {}, failing), std::nullopt);

    std::stop_source cancelled;
    cancelled.request_stop();
    // The script would succeed, so the missing value comes from the stop requested before the run.
    EXPECT_EQ(runDiskutilListSnapshots("/", cancelled.get_token(), ok), std::nullopt);
}

// MARK: Probes

TEST(SystemDataProbes, TableFollowsTheHomeAndTheCacheFolder) {
    IsolatedHome home;
    // The slash added to the home folder must not show up as a double slash in the paths checked
    // below.
    auto probes = buildProbeSpecs(home.home() + "/", false);
    // Tests reach into this table by position, 8 being the caches and 9 the logs. A probe added
    // before them shifts both numbers.
    ASSERT_EQ(probes.size(), 10u);
    EXPECT_EQ(probes[0].id, "bloat::coreSimulator");
    EXPECT_EQ(probes[0].path, home.home() + "/Library/Developer/CoreSimulator");
    EXPECT_EQ(probes[8].id, "cache::userCaches");
    EXPECT_EQ(probes[8].path, home.cacheHome());
    EXPECT_EQ(probes[8].title, "User Application Caches (~/.cache)") << "the title names the folder measured";
    EXPECT_EQ(probes[9].path, home.home() + "/Library/Logs");

    auto withSystem = buildProbeSpecs(home.home(), true);
    // The system part adds between two and four probes, so its entries are addressed from the end
    // of the list.
    ASSERT_GE(withSystem.size(), 12u);
    ASSERT_LE(withSystem.size(), 14u);
    EXPECT_EQ(withSystem.back().id, "system::libraryUpdates");
    EXPECT_EQ(withSystem[withSystem.size() - 2].id, "vm::privateVarVM");
    EXPECT_TRUE(withSystem[withSystem.size() - 2].isDirectVMFilesOnly);
    EXPECT_EQ(withSystem[withSystem.size() - 3].path, home.root() / "home/tmp") << "TMPDIR of the isolated home";

    // A cache folder outside the home folder is named in full.
    duvi::test::ScopedEnv env;
    // The variable is set before the next call because the cache folder is looked up when the
    // table is built.
    env.set("XDG_CACHE_HOME", home.root() / "cache\u202Eelsewhere");
    // The title carries the full path with the direction control written out, as no short form
    // with ~ applies outside the home folder.
    EXPECT_EQ(buildProbeSpecs(home.home(), false)[8].title,
              "User Application Caches (" + (home.root() / "cache<U+202E>elsewhere") + ")");
}

TEST(SystemDataProbes, WalkCountsEachFileAndFolderOnce) {
    TempDir dir;
    const std::string a = dir.writeFileOfSize("root/a.bin", 20000);
    dir.writeFileOfSize("root/sub/b.bin", 40000);
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "root/link").c_str()), 0);
    dir.writeFileOfSize("outside/c.bin", 80000);
    // A second name for a.bin in another folder: both names share one inode, so the walk may count
    // its blocks once only.
    ASSERT_EQ(::link(a.c_str(), (dir / "root/sub/a-again.bin").c_str()), 0);
    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(30);

    // The state remembers files and folders across calls. Reusing it is what keeps overlapping
    // probes from counting the same space twice.
    DeduplicationState dedup;
    // Neither the blocks of the folders themselves nor the 80,000 bytes behind the symbolic link
    // are part of the sum.
    const std::int64_t expected = allocated(a) + allocated(dir / "root/sub/b.bin");
    EXPECT_EQ(measureDirectoryDeduplicated(dir / "root", later, 50'000, dedup), expected);
    // Two results have to be kept apart: 0 says that the folder was measured and added nothing
    // new, while no value says that the path is missing, a link or not a folder.
    EXPECT_EQ(measureDirectoryDeduplicated(dir / "root/sub", later, 50'000, dedup), 0) << "already entered";
    EXPECT_EQ(measureDirectoryDeduplicated(dir / "root/link", later, 50'000, dedup), std::nullopt) << "a link is no folder";
    EXPECT_EQ(measureDirectoryDeduplicated(dir / "missing", later, 50'000, dedup), std::nullopt);
    EXPECT_EQ(measureDirectoryDeduplicated(a, later, 50'000, dedup), std::nullopt);

    // A deadline already passed or a cancelled walk counts nothing below the root.
    DeduplicationState fresh;
    EXPECT_EQ(measureDirectoryDeduplicated(dir / "outside", std::chrono::steady_clock::now(), 50'000, fresh), 0);
    std::stop_source stop;
    stop.request_stop();
    DeduplicationState other;
    EXPECT_EQ(measureDirectoryDeduplicated(dir / "outside", later, 50'000, other, stop.get_token()), 0);
}

TEST(SystemDataProbes, SwapFolderCountsOnlySwapAndSleepImages) {
    TempDir dir;
    const std::string swap = dir.writeFileOfSize("vm/swapfile0", 8192);
    const std::string sleep = dir.writeFileOfSize("vm/sleepimage", 4096);
    // This file and the folder made below resemble the names that count. The match on sleepimage
    // is exact, and a folder is not taken for a swap file.
    dir.writeFileOfSize("vm/sleepimage.old", 4096);
    dir.makeDir("vm/swapfile-dir");
    DeduplicationState dedup;
    EXPECT_EQ(measureVMFiles(dir / "vm", dedup), allocated(swap) + allocated(sleep));
    EXPECT_EQ(measureVMFiles(dir / "vm", dedup), 0) << "files already counted";
    EXPECT_EQ(measureVMFiles(dir / "none", dedup), std::nullopt);
}

TEST(SystemDataProbes, OneClickRule) {
    // Folder names are matched as whole path components: Library/Mail is covered with a closing
    // slash and with anything below it, while Library/Mailboxes is not. Paths seen through
    // /System/Volumes/Data count like their short forms, and the inside of a photo library counts
    // like the library.
    const std::pair<const char*, bool> cases[] = {
        {"/Library/Updates/061-123", true},
        {"/System/Volumes/Data/Library/Updates/x", true},
        {"/Users/me/Pictures/Trip.PhotosLibrary/originals", true},
        {"/Users/me/Library/Mail", true},
        {"/Users/me/Library/Mail/", true},
        {"/Users/me/Library/Messages/Attachments/ab", true},
        {"/private/var/vm", true},
        {"/var/vm/swapfile0", true},
        {"/System/Library", true},
        {"/", true},
        {"/home/someone/.cache/thumbnails", false},
        {"/home/someone/Library/Mailboxes", false},
        {"/home/someone/Library/Logs", false},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(isProhibitedFromOneClickDelete(path), expected) << path;
}

// MARK: Rebuildable cache entries

namespace {

/// A cache folder as Linux fills it: model stores, the program's own caches
/// and a busy one beside rebuildable caches.
struct FilledCacheFolder {
    // The home folder comes first because the cache path and the store's file are derived from it,
    // and it is destroyed last, after the environment has been handed back.
    IsolatedHome home;
    std::string caches = home.cacheHome();
    duvi::test::ScopedEnv env;
    ProtectedPathsStore store{home.root() / "protected.json"};
    // -1 means that no file is open. A test that closes the file itself has to put -1 back, or the
    // destructor would close a number that may by then belong to another file.
    int busyFile = -1;

    FilledCacheFolder() {
        // These two folders have names that say nothing about their content. They are recognised
        // through the variables, which have to be set before the rules are built.
        env.set("HF_HOME", caches + "/hf-elsewhere");
        env.set("MESA_SHADER_CACHE_DIR", caches + "/gl-shaders");
        for (const char* file :
             {"huggingface/hub/models--org--tiny/blobs/weights", "huggingface/datasets/set/data",
              "hf-elsewhere/hub/models--org--other/blobs/weights", "whisper/ggml-base.bin", "lm-studio/models/org/model.gguf",
              "mlx/model.safetensors", "comfyui/checkpoints/sd.ckpt",
              "Kestrune/Kestrune Dova/qtshadercache-x86_64-little_endian-lp64/shader", "mesa_shader_cache/index",
              "gl-shaders/mesa_shader_cache/index", "busy/lock", "sacred-parent/sacred/keep", ".hidden/data",
              "com.apple.Safari/data", "pip/http/cached", "uv/archive-v0/wheel"}) {
            home.root().writeFileOfSize("home/.cache/" + std::string(file), 8192);
        }
        // A loose file directly in the cache folder is an entry of its own and can be offered as
        // well.
        home.root().writeFileOfSize("home/.cache/stray.log", 4096);
        // A link to a model store counts as the store.
        fs::create_directory_symlink(caches + "/huggingface/hub", caches + "/hub-link");
        // The protected folder lies one level below the entry. The entry has to stay because
        // removing it would take the protected folder along.
        EXPECT_TRUE(store.add(caches + "/sacred-parent/sacred"));
        // This very process holds the busy one open.
        busyFile = ::open((caches + "/busy/lock").c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(busyFile, 0);
    }
    ~FilledCacheFolder() {
        if (busyFile >= 0) ::close(busyFile);
    }
    // Sorted by path, because the tests compare whole lists and the order counts.
    std::vector<std::string> rebuildable() const { return {caches + "/pip", caches + "/stray.log", caches + "/uv"}; }
};

} // namespace

TEST(SystemDataCaches, OnlyRebuildableEntriesAreOfferedAndMeasured) {
    FilledCacheFolder folder;
    // Of the seventeen entries in the folder three are left: the others are model stores, the
    // program's own and graphics caches, hidden or system names, the busy one and the one with a
    // protected folder inside.
    EXPECT_EQ(rebuildableCacheEntries(folder.caches, CacheEntryRules::standard(), folder.store), folder.rebuildable());
    EXPECT_EQ(rebuildableCacheEntries(folder.caches + "/missing", CacheEntryRules::standard(), folder.store),
              std::vector<std::string>{});

    // The row counts what staging would offer and nothing of what stays.
    InspectOptions options = isolatedOptions(folder.home.home());
    // The options hold a pointer, so the store has to outlive the inspection.
    options.protectedPaths = &folder.store;
    const SystemDataReport report = inspect(options);
    const auto* caches = findingWithID(report, "cache::userCaches");
    ASSERT_TRUE(caches);
    EXPECT_EQ(caches->title, "User Application Caches (~/.cache)");
    // The expected sum names exactly the files behind the offered entries. If measuring and
    // offering used different rules, the row would promise space that staging cannot free.
    EXPECT_EQ(caches->bytes, allocated(folder.caches + "/pip/http/cached") + allocated(folder.caches + "/uv/archive-v0/wheel") +
                                 allocated(folder.caches + "/stray.log"));

    // Once the busy file is closed and the folder no longer sacred, both are offered.
    ::close(folder.busyFile);
    folder.busyFile = -1;
    ASSERT_TRUE(folder.store.remove(folder.caches + "/sacred-parent/sacred"));
    std::vector<std::string> more = folder.rebuildable();
    more.insert(more.begin(), {folder.caches + "/busy"});
    more.push_back(folder.caches + "/sacred-parent");
    // sacred-parent was appended after uv but belongs before stray.log, so the list is sorted
    // again before it is compared.
    std::sort(more.begin(), more.end());
    EXPECT_EQ(rebuildableCacheEntries(folder.caches, CacheEntryRules::standard(), folder.store), more);

    // The rules decide: with none, only names, model files, protection and the
    // device count (lm-studio, mlx and comfyui hold files of a model kind).
    CacheEntryRules none;
    // Seventeen entries less the three with model files, the hidden one and com.apple.Safari leave
    // twelve. busy and sacred-parent are among them, since both were released above.
    EXPECT_EQ(rebuildableCacheEntries(folder.caches, none, folder.store).size(), 12u);
}

// Runtimes outside the model inventory keep weights in the cache folder too:
// their stores stay whole by name (or where their variables put them), any
// entry holding a name of a model kind or a file that lies beside weights
// stays, and so does one whose search cannot finish. Plain caches beside them
// are still offered.
TEST(SystemDataCaches, EntriesHoldingModelWeightsStay) {
    IsolatedHome home;
    const std::string caches = home.cacheHome();
    duvi::test::ScopedEnv env;
    // Variables inherited from the machine running the test could name further stores and change
    // the outcome, so they are cleared first.
    for (const char* variable : {"HF_HOME", "HF_HUB_CACHE", "LLAMA_CACHE", "MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR",
                                 "MODELSCOPE_CACHE", "TFHUB_CACHE_DIR", "SENTENCE_TRANSFORMERS_HOME"})
        env.unset(variable);
    // Three stores are moved to folders whose names are not the usual ones, which leaves the
    // variables to identify them.
    env.set("TORCH_HOME", caches + "/pytorch");
    env.set("KAGGLEHUB_CACHE", caches + "/kaggle-pinned");
    env.set("MLC_LLM_HOME", caches + "/mlc-pinned");
    std::string deep = "deep";
    // Twenty nested folders with a plain text file at the bottom. The search gives up before it
    // gets there, so the entry stays although it holds no weights.
    for (int level = 0; level < 20; ++level) deep += "/level";
    for (const std::string& file :
         {std::string("torch/hub/checkpoints/resnet18-f37072fd.pth"), std::string("llama.cpp/manifest.json"),
          std::string("gpt4all/orca-mini-3b.bin"), std::string("pytorch/hub/checkpoints/weights.bin"),
          // Stores kept by name or variable, whatever their files are called.
          std::string("kagglehub/models/keras/gemma/keras/gemma_2b_en/2/metadata.json"),
          std::string("kaggle-pinned/models/org/model/jax/base/1/params"),
          std::string("mlc_llm/model_weights/hf/mlc-ai/Llama-3-8B-q4f16_1-MLC/params_shard_0.bin"),
          std::string("mlc-pinned/model_weights/hf/org/model/params_shard_3.bin"),
          std::string("chroma/onnx_models/all-MiniLM-L6-v2/onnx.tar.gz"),
          std::string("modelscope/hub/models/qwen/Qwen2-0.5B/pytorch_model.bin"),
          std::string("paddle/hapi/weights/resnet50.pdparams"),
          std::string("vosk/vosk-model-small-en-us-0.15/am/final.mdl"),
          // Weights found by their files: Keras and HDF5, a TensorFlow
          // SavedModel, an MLC LLM parameter cache.
          std::string("tf-keras/resnet50_weights_tf_dim_ordering_tf_kernels.h5"), std::string("legacy/model.HDF5"),
          std::string("tfhub-copy/abc123/saved_model.pb"),
          std::string("tfhub-copy/abc123/variables/variables.data-00000-of-00001"),
          std::string("webllm/Llama-3-8B-q4f16_1-MLC/ndarray-cache.json"),
          std::string("webllm/Llama-3-8B-q4f16_1-MLC/params_shard_0.bin"),
          std::string("diffusers/models--org--sd/snapshots/abc/unet/model.safetensors"),
          std::string("tool/a/b/c/WEIGHTS.GGUF"), std::string("coreml/Model.mlpackage/Data/blob"),
          std::string("single.gguf"), deep + "/file.txt", std::string("pip/http/cached"),
          std::string("thumbnails/normal/a.png"), std::string("outside/model.onnx")}) {
        home.root().writeFileOfSize("home/.cache/" + file, 4096);
    }
    // A link is judged by its own name and never followed.
    home.root().makeDir("home/.cache/linked");
    // The folder linked holds nothing but this link. The link's own name ends like a model file,
    // and that is enough to keep the folder.
    fs::create_symlink(caches + "/outside/model.onnx", caches + "/linked/model.onnx");
    // The target stays because of its model.onnx, but this link has an ordinary name and does not
    // lead to a known store, so it is offered. Removing a link leaves its target alone.
    fs::create_directory_symlink(caches + "/outside", caches + "/link-to-models");
    // What a disk can hold beside the cache files is neither read nor followed.
    ASSERT_EQ(::mkfifo((caches + "/pip/http/queue").c_str(), 0600), 0);
    // Reading through this link would never come to an end, and opening the FIFO above for reading
    // would wait for a writer.
    fs::create_symlink("/dev/zero", caches + "/pip/http/zero");
    // The two links point at each other, so following either one ends in an error and never at a
    // file. pip must still be offered with all of this inside.
    fs::create_symlink("loop-b", caches + "/pip/loop-a");
    fs::create_symlink("loop-a", caches + "/pip/loop-b");
    const ProtectedPathsStore store{home.root() / "protected.json"};

    EXPECT_EQ(rebuildableCacheEntries(caches, CacheEntryRules::standard(), store),
              (std::vector<std::string>{caches + "/link-to-models", caches + "/pip", caches + "/thumbnails"}));
    // Inspecting the folder counts none of what stays.
    const SystemDataReport report = [&] {
        // The lambda is called on the spot so that the report can be const and the options go away
        // with it; the store they point to lives on outside.
        InspectOptions options = isolatedOptions(home.home());
        options.protectedPaths = &store;
        return inspect(options);
    }();
    const auto* finding = findingWithID(report, "cache::userCaches");
    ASSERT_TRUE(finding);
    // The FIFO and the links inside pip add nothing, and neither does the offered link to the
    // models.
    EXPECT_EQ(finding->bytes, allocated(caches + "/pip/http/cached") + allocated(caches + "/thumbnails/normal/a.png"));

    // A search cut short keeps every folder it could not finish.
    std::stop_source stop;
    stop.request_stop();
    // The link is still offered because a link is not searched, so there was nothing to cut short.
    // pip and thumbnails drop out, having been left unexamined.
    EXPECT_EQ(rebuildableCacheEntries(caches, CacheEntryRules::standard(), store, stop.get_token()),
              std::vector<std::string>{caches + "/link-to-models"});
}

// Hugging Face and whisper follow XDG_CACHE_HOME, and Hugging Face its own
// HF_HUB_CACHE: their stores there are models, listed and kept whole, while a
// plain cache beside them is offered. A store left in ~/.cache is still found.
TEST(SystemDataCaches, ModelStoresInAMovedCacheFolderAreListedAndKept) {
    IsolatedHome home;
    duvi::test::ScopedEnv env;
    // The moved folder lies beside the home folder, not in it. home.cacheHome() goes on naming the
    // old ~/.cache, where one store is left behind on purpose.
    const std::string caches = home.root() / "xdg-cache";
    env.set("XDG_CACHE_HOME", caches);
    env.unset("HF_HOME");
    // This store has a name of its own directly in the cache folder, so it is known through the
    // variable and not through a huggingface folder above it.
    env.set("HF_HUB_CACHE", caches + "/hub-store");
    env.unset("MESA_SHADER_CACHE_DIR");
    env.unset("MESA_GLSL_CACHE_DIR");
    for (const char* file : {"xdg-cache/huggingface/hub/models--org--moved/blobs/weights", "xdg-cache/whisper/ggml-base.bin",
                             "xdg-cache/hub-store/models--org--pinned/blobs/weights",
                             "home/.cache/huggingface/hub/models--org--old/blobs/weights", "xdg-cache/pip/http/cached"}) {
        home.root().writeFileOfSize(file, 2 * 1024 * 1024);
    }
    const ProtectedPathsStore store{home.root() / "protected.json"};

    std::vector<std::string> listed;
    for (const AIModelEntry& entry : AIModelInspector::inspectModels(AIModelInspector::Roots::standard(), {})) {
        // Only the two runtimes set up here are compared, and the result is sorted below, so the
        // order of the inventory does not matter.
        if (entry.runtime == AIModelRuntime::huggingFace || entry.runtime == AIModelRuntime::whisper)
            listed.push_back(entry.modelPath);
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{home.cacheHome() + "/huggingface/hub/models--org--old",
                                                caches + "/hub-store/models--org--pinned",
                                                caches + "/huggingface/hub/models--org--moved",
                                                caches + "/whisper/ggml-base.bin"}));
    // The three stores in the moved folder are held back and pip remains. The rules are built
    // here, after the variables were set, and therefore know the new places.
    EXPECT_EQ(rebuildableCacheEntries(caches, CacheEntryRules::standard(), store), std::vector<std::string>{caches + "/pip"});
}

TEST(SystemDataCaches, CacheAndLogFolders) {
    IsolatedHome home;
    // The question is about the folders themselves, with or without a closing slash. An entry
    // inside one, a longer name such as CachesOld and the home folder all give false.
    const std::pair<std::string, bool> cases[] = {
        {home.cacheHome(), true},
        {home.cacheHome() + "/", true},
        {home.home() + "/Library/Caches", true},
        {home.home() + "/Library/Logs", true},
        {home.home() + "/Library/CachesOld", false},
        {home.cacheHome() + "/pip", false},
        {home.home(), false},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(isCacheOrLogFolder(path), expected) << path;
}

// MARK: Inspection

TEST(SystemDataInspection, HardLinkedFileCountsOnceAndFindingsCarryProbeValues) {
    IsolatedHome home;
    const std::string cached = home.root().writeFileOfSize("home/.cache/app/blob.bin", 64 * 1024);
    const std::string log = home.root().writeFileOfSize("home/Library/Logs/app.log", 16 * 1024);
    // The caches are probed before the logs and both share one record of counted files. The blob
    // is therefore counted with the caches, and this second name adds nothing to the logs.
    ASSERT_EQ(::link(cached.c_str(), (home.home() + "/Library/Logs/blob-link.bin").c_str()), 0);
    home.root().writeFileOfSize("home/Library/Mail/V10/box.mbox", 8 * 1024);

    SystemDataReport report = inspect(isolatedOptions(home.home()));
    const auto* caches = findingWithID(report, "cache::userCaches");
    const auto* logs = findingWithID(report, "cache::userLogs");
    const auto* mail = findingWithID(report, "bloat::mail");
    ASSERT_TRUE(caches && logs && mail);
    EXPECT_EQ(caches->bytes, allocated(cached));
    EXPECT_EQ(logs->bytes, allocated(log)) << "the hard link was counted with the caches";
    EXPECT_EQ(caches->safetyLevel, SystemDataSafetyLevel::safeRebuildable);
    EXPECT_EQ(caches->recommendedAction, SystemDataAction::stageSafeCache);
    EXPECT_TRUE(caches->isReclaimable);
    // Mail is prohibited from one-click removal: it stays reviewable and reclaimable.
    EXPECT_EQ(mail->safetyLevel, SystemDataSafetyLevel::reviewRequired);
    EXPECT_TRUE(mail->isReclaimable);
    EXPECT_EQ(findingWithID(report, "bloat::coreSimulator"), nullptr) << "missing folders give no finding";
    // The total is the sum of the findings, so a file counted under two of them would show up here
    // as well.
    EXPECT_EQ(report.accountedBloatBytes, allocated(cached) + allocated(log) + mail->bytes.value());

    // The root volume's layers come from statvfs of "/".
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs("/", &vfs), 0);
    EXPECT_EQ(report.volumeLayers.mountPath, "/");
    // statvfs gives f_blocks in units of f_frsize; multiplying by f_bsize would be wrong wherever
    // the two differ.
    EXPECT_EQ(report.volumeLayers.totalBytes, static_cast<std::int64_t>(vfs.f_blocks * vfs.f_frsize));
    EXPECT_NEAR(static_cast<double>(report.volumeLayers.freeImmediateBytes),
                static_cast<double>(vfs.f_bavail * vfs.f_frsize), 1024.0 * 1024 * 1024)
        << "other writers may change the free space between the two readings";
    // Both figures come out equal for this volume, so nothing is purgeable and, as checked further
    // down, no purgeable finding is listed.
    EXPECT_EQ(report.volumeLayers.availableImportantBytes, report.volumeLayers.freeImmediateBytes);
    EXPECT_EQ(report.volumeLayers.purgeableImportantBytes, 0);
    // Used space leaves the reserved blocks out, as df does.
    EXPECT_EQ(report.volumeLayers.usedBytes, report.volumeLayers.totalBytes - report.volumeLayers.freeImmediateBytes -
                                                 report.volumeLayers.reservedBytes);
    // f_bfree includes the reserved blocks, so total less f_bfree is the used space without them.
    // The margin of 1 GiB again allows for other writers.
    EXPECT_NEAR(static_cast<double>(report.volumeLayers.usedBytes),
                static_cast<double>((vfs.f_blocks - vfs.f_bfree) * vfs.f_frsize), 1024.0 * 1024 * 1024);
    EXPECT_EQ(findingWithID(report, "purgeable::/"), nullptr);
    // Whatever used space the findings do not explain is reported as the remainder, so the two
    // parts add up to the used space.
    EXPECT_EQ(report.unscannedOrSystemBytes, report.volumeLayers.usedBytes - report.accountedBloatBytes);

    for (std::size_t i = 1; i < report.findings.size(); ++i) {
        // Findings run from largest to smallest. A finding without a size is compared as -1, which
        // puts it behind one of 0 bytes.
        EXPECT_GE(report.findings[i - 1].bytes.value_or(-1), report.findings[i].bytes.value_or(-1));
    }
}

TEST(SystemDataInspection, CancelledInspectionKeepsLayersAndRemainderOnly) {
    IsolatedHome home;
    home.root().writeFileOfSize("home/.cache/app/blob.bin", 64 * 1024);
    std::stop_source stop;
    stop.request_stop();
    InspectOptions options = isolatedOptions(home.home());
    // The default snapshot sources: no disk utility on Linux, and the fallback finds none.
    options.diskutilRunner = nullptr;
    options.snapshotFallback = nullptr;
    options.dataVolumeExists.reset();
    SystemDataReport report = inspect(options, stop.get_token());
    EXPECT_TRUE(report.snapshots.empty());
    EXPECT_GT(report.volumeLayers.totalBytes, 0);
    // No probe ran, so the gap finding is the one entry left and takes up the whole used space.
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].id, "system-gap::/");
    EXPECT_EQ(report.findings[0].title, "Sealed System & Other Unscanned Space");
    EXPECT_EQ(report.findings[0].bytes, report.volumeLayers.usedBytes);
    EXPECT_EQ(report.findings[0].path, std::nullopt);
    EXPECT_EQ(report.accountedBloatBytes, 0);
}

TEST(SystemDataInspection, SnapshotsGhostFilesScanTreeAndOrdering) {
    // The subtitles compared below contain grouped digits and byte units, which follow the ICU
    // locale.
    PinnedLocale locale;
    IsolatedHome home;
    InspectOptions options = isolatedOptions(home.home());
    options.dataVolumeExists = true; // "/" is asked about as the data volume
    options.diskutilRunner = [](const std::string&, std::stop_token) {
        return std::optional<std::string>(plist(R"(<array>
            <dict><key>SnapshotName</key><string>com.apple.TimeMachine.1</string><key>PurgeableBytes</key><integer>3000</integer></dict>
            <dict><key>SnapshotName</key><string>manual</string></dict></array>)"));
    };
    // The second file reports -5 bytes. It counts as one of the two files in the title but adds 0
    // to the sum, which stays at 9,000 and does not drop to 8,995.
    options.unlinkedOpenFiles = std::vector<UnlinkedOpenFile>{{42, "writer", 7, 1, 9000, "/var/log/big.log (deleted)"},
                                                              {43, "other", 7, 2, -5, "/x"}};
    FileTreeArena arena("/System/Volumes/Data", 16);
    // This is more than any volume can have in use, so the remainder has to stop at 0 and not go
    // negative. Adding anything to this value would overflow.
    arena.summary().totalPhysicalBytes = INT64_MAX;
    arena.summary().permissionDeniedCount = 1234;
    // The options point to the arena, which has to stay alive through both inspections below.
    options.arena = &arena;

    SystemDataReport report = inspect(options);
    ASSERT_EQ(report.snapshots.size(), 2u);
    const auto* snapshots = findingWithID(report, "snapshots::/System/Volumes/Data");
    ASSERT_TRUE(snapshots);
    EXPECT_EQ(snapshots->title, "APFS Local Snapshots (2)");
    // One of the two snapshots gives no size. It is counted in the title and leaves the sum at
    // 3,000.
    EXPECT_EQ(snapshots->bytes, 3000);
    EXPECT_EQ(snapshots->subtitle,
              "2 snapshots (1 Time Machine) retaining ~3 KB of overlapping extents on /System/Volumes/Data.");

    const auto* ghost = findingWithID(report, "ghost::/");
    ASSERT_TRUE(ghost);
    EXPECT_EQ(ghost->title, "Unlinked Open Files (2)");
    EXPECT_EQ(ghost->bytes, 9000);
    EXPECT_EQ(ghost->subtitle, "Largest handle held by writer (PID 42). Quit/restart that process to free blocks.");
    // The 3,000 bytes of the snapshots are not part of this total. Their extents overlap, so the
    // figure is an estimate and not space to add to the rest.
    EXPECT_EQ(report.accountedBloatBytes, 9000);

    // The tree rooted at the data volume covers "/" and explains all used space;
    // its denied folders still give the privacy finding, with 0 bytes.
    EXPECT_EQ(report.tccDeniedCount, 1234);
    EXPECT_EQ(report.unscannedOrSystemBytes, 0);
    const auto* gap = findingWithID(report, "system-gap::/");
    ASSERT_TRUE(gap);
    // With folders denied to the scan, the gap finding takes this title and asks for access;
    // without them it is titled as sealed system space.
    EXPECT_EQ(gap->title, "Protected & TCC-Restricted Space");
    EXPECT_EQ(gap->subtitle, "1,234 restricted folders blocked by macOS Privacy (TCC). Grant Full Dova Access to reveal "
                             "hidden System Data.");
    EXPECT_EQ(gap->recommendedAction, SystemDataAction::openFullDuviAccess);
    ASSERT_EQ(report.findings.size(), 3u);
    // The sizes are 9,000, 3,000 and 0, so the gap comes last here.
    EXPECT_EQ(report.findings.back().id, "system-gap::/");

    // Without any size the snapshot finding has no bytes and sorts last.
    options.diskutilRunner = [](const std::string&, std::stop_token) {
        return std::optional<std::string>(plist("<array><dict><key>SnapshotName</key><string>a</string></dict></array>"));
    };
    // Everything but the runner stays as it was, so the gap finding of 0 bytes is still there and
    // now comes ahead of the snapshots, whose size is unknown.
    report = inspect(options);
    EXPECT_EQ(report.findings.back().id, "snapshots::/System/Volumes/Data");
    EXPECT_EQ(report.findings.back().bytes, std::nullopt);
    // A single snapshot changes the wording to the singular, and the missing size is explained in
    // place of a sum.
    EXPECT_EQ(report.findings.back().subtitle, "1 APFS local snapshot (0 Time Machine) active on /System/Volumes/Data. "
                                               "Per-snapshot byte sizes are omitted by macOS here.");
}

// Every finding that names a process, a folder or a volume shows the name
// through the display helper: no title or subtitle carries a raw
// bidirectional control or line break.
TEST(SystemDataInspection, FindingsShowHostileNamesVisibly) {
    PinnedLocale locale;
    IsolatedHome home;
    // Shown raw, the override would turn round the letters after it, so that gnp reads as png, and
    // the line break would split the text in two.
    const std::string hostile = "ev\u202Egnp\n.exe";
    duvi::test::ScopedEnv env;
    // A cache folder outside the home is titled by its full path.
    home.root().writeFileOfSize(hostile + "/cache/app/blob.bin", 64 * 1024);
    env.set("XDG_CACHE_HOME", home.root() / (hostile + "/cache"));
    InspectOptions options = isolatedOptions(home.home());
    VolumeInfo volume;
    volume.name = hostile;
    volume.mountURL = home.root() / hostile;
    // An ext4 volume away from the data volume gets its snapshots from the fallback, which is why
    // one is supplied below.
    volume.fileSystemFormat = "ext4";
    options.volume = volume;
    options.snapshotFallback = [](const std::string& mountPath) {
        return std::vector<APFSSnapshot>{APFSSnapshot("manual", mountPath)};
    };
    // No device is set on this volume and the open file is still attributed to it. The test of the
    // external volume sets one that the file does not match.
    options.unlinkedOpenFiles = std::vector<UnlinkedOpenFile>{{10907, hostile, 7, 1, 9000, "/tmp/x (deleted)"}};

    const SystemDataReport report = inspect(options);
    // IDs keep the raw mount path, because they are used for lookup and not for display. The
    // marking applies to titles and subtitles.
    const auto* ghost = findingWithID(report, "ghost::" + volume.mountURL);
    ASSERT_TRUE(ghost);
    EXPECT_EQ(ghost->subtitle,
              "Largest handle held by ev<U+202E>gnp<U+000A>.exe (PID 10907). Quit/restart that process to free blocks.");
    ASSERT_TRUE(findingWithID(report, "snapshots::" + volume.mountURL));
    ASSERT_TRUE(findingWithID(report, "cache::userCaches"));
    // Going through the whole list also covers findings that this test does not name, such as the
    // gap.
    for (const SystemDataFinding& finding : report.findings) {
        EXPECT_FALSE(DisplayName::needsMarking(finding.title)) << finding.id << ": " << finding.title;
        EXPECT_FALSE(DisplayName::needsMarking(finding.subtitle)) << finding.id << ": " << finding.subtitle;
    }
}

TEST(SystemDataInspection, ExternalVolumeLimitsProbesAndGhostFiles) {
    IsolatedHome home;
    home.root().writeFileOfSize("home/Library/Logs/app.log", 16 * 1024);
    InspectOptions options = isolatedOptions(home.home());
    options.unlinkedOpenFiles = std::vector<UnlinkedOpenFile>{{42, "elsewhere", 99, 1, 9000, "/x"}};

    VolumeInfo volume;
    volume.name = "External";
    volume.deviceID = 0xFFFF0; // no real device: only probes below the mount path count
    volume.fileSystemFormat = "ext4";

    // A second temporary folder, which does not contain the home folder, so no probe path lies
    // below this mount path.
    TempDir other;
    volume.mountURL = other.path();
    options.volume = volume;
    SystemDataReport outside = inspect(options);
    EXPECT_EQ(outside.volumeLayers.volumeName, "External");
    EXPECT_EQ(outside.volumeLayers.mountPath, other.path());
    // The log folder exists and has content. It is left out because it is neither on the volume's
    // device nor below its mount path.
    EXPECT_EQ(findingWithID(outside, "cache::userLogs"), nullptr);
    EXPECT_EQ(findingWithID(outside, "ghost::" + other.path()), nullptr) << "open files of another device";

    // The root of the isolated home now serves as the mount path, which puts Library/Logs below
    // it. The extra "/./" has to be cleaned away before paths are compared, or the prefix would
    // not match.
    volume.mountURL = home.root().path() + "/./";
    options.volume = volume;
    SystemDataReport inside = inspect(options);
    EXPECT_EQ(inside.volumeLayers.mountPath, home.root().path());
    // The device still matches nothing, so lying below the mount path is enough for a probe to
    // count.
    EXPECT_NE(findingWithID(inside, "cache::userLogs"), nullptr);
}
