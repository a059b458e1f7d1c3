/*
 * Tests the game library inspector from its smallest part upward: quoted pairs and key/value text
 * as plain strings, then single Steam manifests, then whole inspections over Steam and Heroic
 * roots. The cases that need files build them under the fixture's isolated home, and hand the
 * inspector either explicit roots or the ones it finds itself through Roots::standard. Measured
 * sizes are compared with the blocks the test files really occupy, so those files are allocated
 * rather than sparse. Cases about games moved to another drive need a real second file system, and
 * skip themselves when it cannot be mounted.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "Advisors/GameLibraryInspector.h"
#include "Platform/ISO8601.h"
#include "PrivateMount.h"
#include "TestSupport.h"

using namespace duvi;
namespace games = duvi::GameLibraryInspector;

namespace {

constexpr std::int64_t MiB = 1024 * 1024;

// The safety notes are compared as whole strings, so a change of wording in the inspector has to
// be made here as well.
const std::string steamNote =
    "Steam game install — quit Steam first, then offload to external SSD with Safe Relocate (Symlink).";
const std::string relocatedSteamNote =
    "Already relocated via symlink — game assets live on another drive while Steam stays happy.";

// A file whose blocks are allocated without writing them.
void allocateFile(const std::string& path, std::int64_t bytes) {
    // The path stands in single quotes, so names with spaces such as "Portal 2" work, but a path
    // must not itself contain a single quote.
    test::runShell("mkdir -p \"$(dirname '" + path + "')\"");
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    // A fatal assertion leaves only the function it stands in, which must return void; the calling
    // test is marked failed but runs on.
    ASSERT_GE(fd, 0) << path;
    // posix_fallocate returns the error number itself and does not set errno, hence the comparison
    // with 0.
    ASSERT_EQ(::posix_fallocate(fd, 0, bytes), 0) << path;
    ::close(fd);
}

// The bytes a file occupies (blocks x 512, extent blocks included).
std::int64_t allocated(const std::string& path) {
    // lstat does not follow a link in the last path component, so callers pass the data file
    // itself. A failure gives -1, which no real file size can match.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_blocks) * 512 : -1;
}

// Values are inserted without escaping: a caller who wants a backslash in the parsed value has to
// put two into the text. The extra text lands inside the braces after the three standard keys and
// brings its own line ends.
std::string manifest(const std::string& appID, const std::string& name, const std::string& installDir,
                     const std::string& extra = "") {
    return "\"AppState\"\n{\n\t\"appid\"\t\t\"" + appID + "\"\n\t\"name\"\t\t\"" + name + "\"\n\t\"installdir\"\t\t\"" +
           installDir + "\"\n" + extra + "}\n";
}

class GameLibraryInspectorTest : public ::testing::Test {
protected:
    // Has to stay the first member, because the initialisers of steamApps and heroic below read
    // from it.
    test::IsolatedHome home;
    std::string steamApps = home.dataHome() + "/Steam/steamapps";
    std::string heroic = home.home() + "/Games/Heroic";

    void writeManifest(const std::string& library, const std::string& appID, const std::string& text) {
        // writeFile takes a path relative to the root, so the root and its slash are cut off: with
        // root /tmp/t, the library /tmp/t/drive/steamapps becomes drive/steamapps. The library
        // must therefore lie below the root.
        home.root().writeFile(library.substr(home.root().path().size() + 1) + "/appmanifest_" + appID + ".acf", text);
    }
    std::string gameFolder(const std::string& library, const std::string& installDir) {
        return home.root().makeDir(library.substr(home.root().path().size() + 1) + "/common/" + installDir);
    }
    /// A folder on a drive of its own (a private memory file system), or
    /// nothing when this run may not mount.
    std::optional<std::string> externalDrive() {
        const std::string folder = home.root().makeDir("external");
        // Call this before putting anything into "external": the mount covers whatever the folder
        // held. The 64 MiB limit is enough for the 3 and 5 MiB games placed there.
        drive_ = std::make_unique<test::PrivateMount>("tmpfs", folder, "tmpfs", "size=64m");
        if (!drive_->ok()) return std::nullopt;
        return folder;
    }

private:
    // Declared after home and so destroyed before it, since the mount point lies inside the
    // isolated home.
    std::unique_ptr<test::PrivateMount> drive_;
};

// Keeps the order of the entries, so comparing the names also checks how the inspector sorts.
std::vector<std::string> names(const std::vector<InstalledGameEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

} // namespace

// The first two quoted strings of a line form the pair and everything around them is ignored, so {
// "a" junk "b" "c" } gives a and b. A backslash makes the next character literal. A missing second
// string or an unclosed quote gives nothing, while two empty strings are still a valid pair.
TEST(GameLibraryInspectorParsing, QuotedPairsFollowTheMinimalGrammar) {
    using Pair = std::optional<std::pair<std::string, std::string>>;
    const std::vector<std::pair<std::string, Pair>> cases{
        {R"(	"path"		"D:\\Games\\Steam")", Pair({"path", R"(D:\Games\Steam)"})},
        {R"("name" "say \"hi\"")", Pair({"name", R"(say "hi")"})},
        {R"({ "a" junk "b" "c" })", Pair({"a", "b"})},
        {R"("path" "/mnt/games)", std::nullopt},
        {R"("libraryfolders")", std::nullopt},
        {"}", std::nullopt},
        {R"("key" "ends with backslash\)", std::nullopt},
        {R"("" "")", Pair({"", ""})},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(games::extractQuotedPair(line), expected) << line;
}

TEST(GameLibraryInspectorParsing, LibraryFoldersListEachPathOnceInFileOrder) {
    // The key is matched in any letter case. Of the five path lines, the empty one and the
    // unclosed one are dropped and the last repeats the first, which leaves two. The doubled
    // backslash in the file is read as one.
    const std::string vdf = "\"libraryfolders\"\r\n{\r\n\t\"0\"\r\n\t{\r\n\t\t\"path\"\t\t\"/home/u/.local/share/Steam\"\r\n"
                            "\t\t\"label\"\t\t\"\"\r\n\t}\r\n\t\"1\"\r\n\t{\r\n\t\t\"PATH\"\t\t\"/mnt/Games\\\\Steam\"\r\n"
                            "\t\t\"path\"\t\t\"\"\r\n\t\t\"path\"\t\t\"/mnt/unclosed\r\n"
                            "\t\t\"Path\"\t\t\"/home/u/.local/share/Steam\"\r\n\t}\r\n}\r\n";
    EXPECT_EQ(games::parseLibraryFoldersVDF(vdf),
              (std::vector<std::string>{"/home/u/.local/share/Steam", "/mnt/Games\\Steam"}));
    EXPECT_TRUE(games::parseLibraryFoldersVDF("").empty());
    std::stop_source stop;
    stop.request_stop();
    // The same text gave two paths above, so the empty result here comes from the stop request
    // alone.
    EXPECT_TRUE(games::parseLibraryFoldersVDF(vdf, stop.get_token()).empty());
}

TEST(GameLibraryInspectorParsing, EveryLineBreakSeparatesPairsAndLaterKeysWin) {
    // LF, VT, FF, CR, CR LF, NEL, LS and PS each end a line.
    const std::string text = "\"A\" \"1\"\n\"b\" \"2\"\v\"c\" \"3\"\f\"d\" \"4\"\r\"e\" \"5\"\r\n\"f\" \"6\"\xC2\x85"
                             "\"g\" \"7\"\xE2\x80\xA8\"h\" \"8\"\xE2\x80\xA9\"a\" \"9\"";
    // Keys are folded to lower case, so "A" "1" and the closing "a" "9" share one key: nine pairs
    // leave eight entries, and a ends as 9.
    const auto pairs = games::parseKeyValuePairs(text);
    const std::unordered_map<std::string, std::string> expected{{"a", "9"}, {"b", "2"}, {"c", "3"}, {"d", "4"},
                                                                {"e", "5"}, {"f", "6"}, {"g", "7"}, {"h", "8"}};
    EXPECT_EQ(pairs, expected);
}

TEST_F(GameLibraryInspectorTest, ManifestsGiveSizeDateAndRelocationFromSteamsOwnFigures) {
    const std::string folder = gameFolder(steamApps, "Portal 2");
    allocateFile(folder + "/pak01.vpk", 50 * MiB);
    // The measured size of the game folder is expected to equal the blocks of its one file, so the
    // folder's own blocks must not be counted.
    const std::int64_t folderBytes = allocated(folder + "/pak01.vpk");
    ASSERT_GE(folderBytes, 50 * MiB);
    const auto entry = games::parseSteamAppManifest(
        manifest("440", "Portal 2", "Portal 2", "\t\"SizeOnDisk\"\t\t\"12345\"\n\t\"LastPlayed\"\t\t\"1700000000\"\n"),
        steamApps);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->storefront, GameStorefront::steam);
    EXPECT_EQ(entry->appID, "440");
    EXPECT_EQ(entry->installPath, folder);
    // The folder really holds 50 MiB, so 12345 can only be the manifest's figure, which is
    // preferred to measuring.
    EXPECT_EQ(entry->sizeBytes, 12345);
    ASSERT_TRUE(entry->lastPlayed);
    EXPECT_EQ(std::chrono::system_clock::to_time_t(*entry->lastPlayed), 1700000000);
    EXPECT_FALSE(entry->isAlreadyRelocatedSymlink);
    EXPECT_EQ(entry->safetyNote, steamNote);
    EXPECT_EQ(entry->id(), "Steam::440::" + folder);

    // Without a usable figure the folder is measured; implausible dates are dropped.
    struct Case {
        std::string extra;
        std::int64_t size;
        bool hasDate;
    };
    // The neighbouring values 1000000 and 1000001 fix the limit for dates: only the later one is
    // kept. Zero, negative and non-numeric sizes fall back to measuring, but "+77" is a valid
    // figure and is taken although the folder holds far more.
    const std::vector<Case> cases{
        {"\"sizeondisk\" \"0\"\n\"lastplayed\" \"1000000\"\n", folderBytes, false},
        {"\"sizeondisk\" \"12 345\"\n\"lastplayed\" \"0\"\n", folderBytes, false},
        {"\"sizeondisk\" \"-5\"\n\"lastplayed\" \"1e300\"\n", folderBytes, false},
        {"\"lastplayed\" \"1000001\"\n", folderBytes, true},
        {"\"SIZEONDISK\" \"+77\"\n", 77, false},
        // More than the library's drive holds: a damaged figure.
        {"\"sizeondisk\" \"9223372036854775807\"\n", folderBytes, false},
    };
    for (const auto& c : cases) {
        const auto e = games::parseSteamAppManifest(manifest("440", "Portal 2", "Portal 2", c.extra), steamApps);
        ASSERT_TRUE(e) << c.extra;
        EXPECT_EQ(e->sizeBytes, c.size) << c.extra;
        EXPECT_EQ(e->lastPlayed.has_value(), c.hasDate) << c.extra;
    }
}

TEST_F(GameLibraryInspectorTest, IncompleteOrEscapingManifestsGiveNoEntry) {
    gameFolder(steamApps, "Real");
    home.root().makeDir("outside");
    // The installdir ".." names the steamapps folder, which exists, so it has to be refused for
    // its form and not for being absent. The four backslashes reach the parser as two and are read
    // as one, which still counts as a separator.
    const std::vector<std::string> refused{
        manifest("1", "Real", "../x"),     manifest("1", "Real", "a/b"),   manifest("1", "Real", "a\\\\b"),
        manifest("1", "Real", ".."),       manifest("1", "", "Real"),      manifest("", "Real", "Real"),
        manifest("1", "Real", ""),         manifest("1", "Real", "Missing"),
        "\"appid\" \"1\"\n\"name\" \"Real\"\n",
    };
    for (const auto& text : refused) EXPECT_FALSE(games::parseSteamAppManifest(text, steamApps)) << text;
}

TEST_F(GameLibraryInspectorTest, AnInstallDirOfDotNeverNamesTheWholeCommonFolder) {
    // "." would make the entry the "common" folder itself, carrying every game
    // of the library; offloading it would move them all.
    allocateFile(gameFolder(steamApps, "Big Game") + "/data", 4 * MiB);
    for (const std::string installDir : {".", "./"}) {
        EXPECT_FALSE(games::parseSteamAppManifest(manifest("9", "Dot", installDir), steamApps)) << installDir;
    }
    // The bad manifest lies beside a good one to show that a refused manifest does not end the
    // scan of its library.
    writeManifest(steamApps, "9", manifest("9", "Dot", "."));
    writeManifest(steamApps, "10", manifest("10", "Big Game", "Big Game"));
    const auto entries = games::inspectGames({{steamApps}, {}});
    EXPECT_EQ(names(entries), (std::vector<std::string>{"Big Game"}));
}

TEST_F(GameLibraryInspectorTest, AGameFolderLinkedToAMissingDriveIsListedAsRelocated) {
    const auto drive = externalDrive();
    if (!drive) GTEST_SKIP() << "this run may not mount a file system";
    // symlink does not create parent folders, so "common" has to exist first.
    home.root().makeDir(steamApps.substr(home.root().path().size() + 1) + "/common");
    const std::string link = steamApps + "/common/Offloaded";
    ASSERT_EQ(::symlink("/nonexistent-drive/Offloaded", link.c_str()), 0);
    const std::string offloaded = home.root().makeDir("external/Moved");
    allocateFile(offloaded + "/data", 3 * MiB);
    ASSERT_EQ(::symlink(offloaded.c_str(), (steamApps + "/common/Moved").c_str()), 0);

    // A dangling link still gives an entry: there is nothing to measure, so the size is 0, and the
    // install path is the link itself, not its target.
    const auto missing = games::parseSteamAppManifest(manifest("5", "Offloaded", "Offloaded"), steamApps);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->isAlreadyRelocatedSymlink);
    EXPECT_EQ(missing->sizeBytes, 0);
    EXPECT_EQ(missing->installPath, link);
    EXPECT_EQ(missing->safetyNote, relocatedSteamNote);

    const auto moved = games::parseSteamAppManifest(manifest("6", "Moved", "Moved"), steamApps);
    ASSERT_TRUE(moved);
    EXPECT_TRUE(moved->isAlreadyRelocatedSymlink);
    // Here the target can be reached, so the size is that of the data behind the link.
    EXPECT_EQ(moved->sizeBytes, allocated(offloaded + "/data"));
}

// A link counts as a game moved to another drive only when it leads to a
// folder there: loops, devices, pseudo file systems, the root, a folder
// holding the link and a folder on the same drive are no game, and none of
// them is walked.
TEST_F(GameLibraryInspectorTest, LinksThatLeadNowhereAGameCouldBeAreNoGames) {
    const std::string common = home.root().makeDir(steamApps.substr(home.root().path().size() + 1) + "/common");
    allocateFile(home.root().makeDir("elsewhere/Game") + "/data", MiB);
    const std::vector<std::pair<std::string, std::string>> links{
        {"Loop", common + "/Loop"}, {"Zero", "/dev/zero"},   {"Proc", "/proc"},
        {"Root", "/"},              {"Library", steamApps}, {"Same", home.root().path() + "/elsewhere/Game"},
        {"Home", home.home()},
    };
    // The loop below also places links in the Heroic root, which therefore has to exist by then.
    home.root().makeDir("home/Games/Heroic");
    for (const auto& [name, target] : links) {
        // "Loop" in the Steam folder points at itself, and its Heroic twin leads into that same
        // loop. "Same" leads to a folder with real data, so only its being on the library's own
        // drive rules it out.
        ASSERT_EQ(::symlink(target.c_str(), (common + "/" + name).c_str()), 0) << name;
        ASSERT_EQ(::symlink(target.c_str(), (heroic + "/" + name).c_str()), 0) << name;
        writeManifest(steamApps, name, manifest(name, name, name));
        EXPECT_FALSE(games::parseSteamAppManifest(manifest(name, name, name), steamApps)) << name;
    }
    // Both roots are inspected at once, so neither the manifests nor the Heroic folder scan may
    // let one of these links through.
    EXPECT_EQ(names(games::inspectGames({{steamApps}, {heroic}})), std::vector<std::string>{});
}

TEST_F(GameLibraryInspectorTest, ALibraryReachedThroughLinksListsEachGameOnce) {
    allocateFile(gameFolder(steamApps, "Half-Life") + "/data", MiB);
    writeManifest(steamApps, "70", manifest("70", "Half-Life", "Half-Life"));
    home.root().makeDir("home/.steam");
    // The second way into the same library: .steam/steam links to the Steam folder in the data
    // home.
    ASSERT_EQ(::symlink((home.dataHome() + "/Steam").c_str(), (home.home() + "/.steam/steam").c_str()), 0);
    // A second library on another "drive".
    const std::string other = home.root().makeDir("drive/SteamLibrary") + "/steamapps";
    allocateFile(gameFolder(other, "Dota") + "/data", 2 * MiB);
    writeManifest(other, "570", manifest("570", "Dota", "Dota"));
    // The list names the default library twice through the link, once with a trailing slash, and
    // the other library once. The last 10 characters of other, "/steamapps", are cut off because
    // the list holds the folder above it.
    home.root().writeFile("home/.local/share/Steam/steamapps/libraryfolders.vdf",
                          "\"libraryfolders\"\n{\n\"0\"\n{\n\"path\" \"" + home.home() + "/.steam/steam\"\n}\n"
                          "\"1\"\n{\n\"path\" \"" + other.substr(0, other.size() - 10) + "\"\n}\n"
                          "\"2\"\n{\n\"path\" \"" + home.home() + "/.steam/steam/\"\n}\n}\n");

    const auto roots = games::Roots::standard();
    EXPECT_EQ(roots.steamAppsDirs, (std::vector<std::string>{steamApps, other}));
    EXPECT_EQ(roots.heroicRoots, (std::vector<std::string>{heroic}));
    // Larger games come first: Dota has 2 MiB, Half-Life 1 MiB.
    EXPECT_EQ(names(games::inspectGames(roots)), (std::vector<std::string>{"Dota", "Half-Life"}));

    // Given twice, through the link and directly, each game still counts once.
    const auto twice = games::inspectGames({{home.home() + "/.steam/steam/steamapps", steamApps, other}, {}});
    EXPECT_EQ(names(twice), (std::vector<std::string>{"Dota", "Half-Life"}));
    // The root given first wins, and its path is kept as written, link included, instead of being
    // resolved.
    EXPECT_EQ(twice[1].installPath, home.home() + "/.steam/steam/steamapps/common/Half-Life");
}

TEST_F(GameLibraryInspectorTest, HeroicFoldersFromTheThresholdUpAndOffloadedLinksAreListed) {
    if (!externalDrive()) GTEST_SKIP() << "this run may not mount a file system";
    // The 200 MiB folder is expected to be left out and the 256 MiB one listed. Links are listed
    // whatever their size, here 5 MiB and 0.
    allocateFile(heroic + "/Small/game.bin", 200 * MiB);
    allocateFile(heroic + "/Large/game.bin", 256 * MiB);
    home.root().writeFile("home/Games/Heroic/readme.txt", "not a game");
    home.root().makeDir("home/Games/Heroic/.hidden");
    const std::string external = home.root().makeDir("external/Offloaded");
    allocateFile(external + "/game.bin", 5 * MiB);
    ASSERT_EQ(::symlink(external.c_str(), (heroic + "/Offloaded").c_str()), 0);
    ASSERT_EQ(::symlink("/nonexistent-drive/Gone", (heroic + "/Gone").c_str()), 0);
    // A Steam game of exactly the same size comes before the Heroic one.
    const std::int64_t largeBytes = allocated(heroic + "/Large/game.bin");
    ASSERT_GE(largeBytes, 256 * MiB);
    // The folder stays empty; its size comes from the manifest, which makes the tie with "Large"
    // exact.
    gameFolder(steamApps, "Equal");
    writeManifest(steamApps, "1",
                  manifest("1", "Equal", "Equal", "\"SizeOnDisk\" \"" + std::to_string(largeBytes) + "\"\n"));

    const auto entries = games::inspectGames({{steamApps}, {heroic}});
    // Fatal on a mismatch, because the checks below index into the entries.
    ASSERT_EQ(names(entries), (std::vector<std::string>{"Equal", "Large", "Offloaded", "Gone"}));
    EXPECT_EQ(entries[0].storefront, GameStorefront::steam);
    const InstalledGameEntry& large = entries[1];
    EXPECT_EQ(large.storefront, GameStorefront::heroicOrWine);
    EXPECT_EQ(large.appID, "Large");
    EXPECT_EQ(large.installPath, heroic + "/Large");
    EXPECT_EQ(large.sizeBytes, largeBytes);
    EXPECT_FALSE(large.lastPlayed);
    EXPECT_FALSE(large.isAlreadyRelocatedSymlink);
    EXPECT_EQ(large.safetyNote, "Heroic/CrossOver game folder — safe to offload to external SSD via Symlink.");
    EXPECT_EQ(entries[2].sizeBytes, allocated(external + "/game.bin"));
    EXPECT_TRUE(entries[2].isAlreadyRelocatedSymlink);
    EXPECT_EQ(entries[2].safetyNote, "Already offloaded via symlink to external storage.");
    EXPECT_EQ(entries[3].sizeBytes, 0);

    // Roots that do not exist give an empty list, not a failure.
    EXPECT_TRUE(games::inspectGames({{home.home() + "/none"}, {home.home() + "/none"}}).empty());
}

TEST(GameLibraryInspectorParsing, StorefrontsReadTheirDisplayLabels) {
    EXPECT_EQ(rawValue(GameStorefront::heroicOrWine), "CrossOver / Heroic");
    EXPECT_EQ(gameStorefrontFromRawValue("App Bundle"), GameStorefront::macAppStore);
    EXPECT_EQ(gameStorefrontFromRawValue("Epic Games"), GameStorefront::epic);
    // Labels are matched exactly, letter case included: the Steam label is "Steam".
    EXPECT_EQ(gameStorefrontFromRawValue("steam"), std::nullopt);
}

TEST_F(GameLibraryInspectorTest, PipesNamedLikeSteamFilesAreNotWaitedOn) {
    // Opening a FIFO for reading waits for a writer: a manifest or library
    // list that is one is skipped instead.
    allocateFile(gameFolder(steamApps, "Real") + "/data", MiB);
    writeManifest(steamApps, "1", manifest("1", "Real", "Real"));
    const std::string manifestFIFO = steamApps + "/appmanifest_2.acf";
    const std::string listFIFO = steamApps + "/libraryfolders.vdf";
    ASSERT_EQ(::mkfifo(manifestFIFO.c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(listFIFO.c_str(), 0644), 0);
    // Runs on its own thread so that a blocked open shows up as a timeout and does not hang the
    // suite.
    auto pending = std::async(std::launch::async, [] { return games::inspectGames(games::Roots::standard()); });
    if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Release every blocked reader until the inspection ends.
        while (pending.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            for (const auto& fifo : {manifestFIFO, listFIFO}) {
                // With O_NONBLOCK this open fails at once when nobody is reading. When it
                // succeeds, it lets the waiting reader's open return, and closing it gives that
                // reader end of file.
                const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0) ::close(writer);
            }
        }
        FAIL() << "the inspection waited on a FIFO";
    }
    EXPECT_EQ(names(pending.get()), (std::vector<std::string>{"Real"}));
}

TEST_F(GameLibraryInspectorTest, ACancelledInspectionEndsWithNothing) {
    allocateFile(gameFolder(steamApps, "Real") + "/data", MiB);
    writeManifest(steamApps, "1", manifest("1", "Real", "Real"));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(games::inspectGames({{steamApps}, {}}, stop.get_token()).empty());
    // The same roots without a stop request give the game, so the empty list above is due to the
    // cancellation.
    EXPECT_EQ(games::inspectGames({{steamApps}, {}}).size(), 1u);
}

TEST_F(GameLibraryInspectorTest, TheFlatpakSteamIsASecondDefaultLibraryWhenItExists) {
    EXPECT_EQ(games::Roots::standard().steamAppsDirs, (std::vector<std::string>{steamApps}));

    const std::string flatpak = home.home() + "/.var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps";
    const std::string extra = home.root().makeDir("drive/Extra");
    // Writing the list also creates the Flatpak library folder, which was absent for the check
    // above.
    home.root().writeFile(flatpak.substr(home.root().path().size() + 1) + "/libraryfolders.vdf",
                          "\"libraryfolders\"\n{\n\"0\"\n{\n\"path\" \"" + extra + "\"\n}\n}\n");
    // The order is the default library, the Flatpak one, then what the Flatpak list adds.
    // "/steamapps" is appended to the listed path, and that subfolder need not exist: only
    // drive/Extra was made.
    EXPECT_EQ(games::Roots::standard().steamAppsDirs, (std::vector<std::string>{steamApps, flatpak, extra + "/steamapps"}));
}
