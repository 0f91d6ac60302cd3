/*
 * Runs a virtual filesystem over real temporary directories: each test writes files to disk,
 * mounts their directory at a virtual path, then checks what opening, listing or resolving virtual
 * paths gives. The first tests cover path rules, case folding, the order of mounts and redirects.
 * The later ones pass a watcher to open, change the file on disk, call update with made-up frame
 * times and then run the task queue, since a callback is only counted once that queue runs. The
 * threaded tests overlap loader threads with updates and with remounting, and count failures in
 * atomics that the main thread checks after joining.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FsTestUtil.h"
#include "ky/Ref.h"
#include "ky/StringUtil.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/fs/DirEntry.h"
#include "vorl/fs/File.h"
#include "vorl/fs/posix/PosixFilesystem.h"

namespace {

using vorl::test::LogCapture;
using vorl::test::TempDir;

std::string readAll(vorl::File& f)
{
    std::string out(size_t(f.size()), '\0');
    // A read may return fewer bytes than size() announced, so the string is cut to the count read
    // and carries no trailing zero bytes.
    out.resize(size_t(f.read(out.data(), int64_t(out.size()))));
    return out;
}

std::string readVirtual(vorl::Filesystem& fs, const std::string& path)
{
    auto f = fs.open(path, nullptr);
    return f ? readAll(*f) : std::string("<none>");
}

// The kind of error matters, and its text is the system's own.
template <class F>
std::string thrownText(F&& f)
{
    try {
        // Only std::runtime_error is turned into text. Any other exception type leaves this
        // function and fails the test through gtest.
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no error>";
}

// gtest builds a new fixture for each test, so mounts, redirects and the mounting lock of one test
// do not reach the next.
struct FsFixture : ::testing::Test {
    ky::Ref<vorl::PosixFilesystem> fs{new vorl::PosixFilesystem()};
};

TEST_F(FsFixture, MountChecksBothPathsAndCompletesThem)
{
    TempDir a;
    // An empty string counts as not absolute, for the mount point as for the system path.
    EXPECT_EQ(thrownText([&] { fs->mount(a.path(), "qv", false); }), "mount_point must be absolute");
    EXPECT_EQ(thrownText([&] { fs->mount(a.path(), "", false); }), "mount_point must be absolute");
    EXPECT_EQ(thrownText([&] { fs->mount("media", "/qv", false); }), "system_path must be absolute");
    EXPECT_EQ(thrownText([&] { fs->mount("", "/qv", false); }), "system_path must be absolute");

    LogCapture log;
    fs->mount(a.path(), "/qv", false);
    // Both paths were given without a final slash; the log shows them completed, "/qv" as "/qv/".
    // The file x does not exist, and firstNativePath still names where it would be.
    EXPECT_TRUE(log.contains("Mounting " + a.path() + "/ as /qv/"));
    EXPECT_EQ(fs->firstNativePath("/qv/x", nullptr), a.path() + "/x");
}

TEST_F(FsFixture, LockedMountingRefusesUntilReset)
{
    TempDir a;
    a.write("x.json", "a");
    fs->lockMounting();
    EXPECT_TRUE(fs->isMountingLocked());
    LogCapture log;
    fs->mount(a.path(), "/", false);
    // A locked mount call does not throw: it logs and leaves the mounts as they were. That is why
    // the refusal is checked through the log and through the path still being unmounted.
    EXPECT_TRUE(log.contains("Mounting is locked; unable to mount " + a.path() + " at mount path /"));
    EXPECT_EQ(thrownText([&] { fs->nativePath("/x.json", nullptr); }), "path not mounted");

    // resetMounts lifts the lock as well as dropping the mounts, so the same mount call now takes
    // effect.
    fs->resetMounts();
    EXPECT_FALSE(fs->isMountingLocked());
    fs->mount(a.path(), "/", false);
    EXPECT_EQ(readVirtual(*fs, "/x.json"), "a");
}

// Case folding with and without monitoring: monitored mounts cache their
// directory listings, unmonitored ones read the disk every time.
class CaseFoldingTest : public ::testing::TestWithParam<bool> {
protected:
    // Declared again here because this fixture derives from TestWithParam, not from FsFixture. The
    // bool parameter becomes the last argument of mount.
    ky::Ref<vorl::PosixFilesystem> fs{new vorl::PosixFilesystem()};
};

TEST_P(CaseFoldingTest, VirtualPathsFindFilesWhateverTheirCaseOnDisk)
{
    TempDir a;
    a.write("Units/Tank.json", "tank");
    a.write("Units/Heavy/MECH.JSON", "mech");
    fs->mount(a.path(), "/qv/", GetParam());

    EXPECT_EQ(readVirtual(*fs, "/qv/units/tank.json"), "tank");
    EXPECT_EQ(readVirtual(*fs, "/QV/UNITS/TANK.JSON"), "tank");
    EXPECT_EQ(readVirtual(*fs, "/qv/units/heavy/mech.json"), "mech");
    // The "." is dropped and ".." cancels "heavy", which leaves /qv/units/tank.json.
    EXPECT_EQ(readVirtual(*fs, "/qv/units/./heavy/../tank.json"), "tank");
    EXPECT_TRUE(fs->exists("/qv/Units/tank.JSON"));
    EXPECT_EQ(fs->fileSize("/qv/units/tank.json"), 4);
    EXPECT_GT(fs->modificationTime("/qv/units/tank.json"), 0);
    EXPECT_TRUE(fs->isDirectory("/qv/units"));
    EXPECT_TRUE(fs->isDirectory("/qv/UNITS/"));
    EXPECT_FALSE(fs->isDirectory("/qv/units/tank.json"));
    // The native path has the spelling found on disk, not the one asked for; on a case-sensitive
    // disk the asked spelling would not open.
    EXPECT_EQ(fs->nativePath("/qv/units/tank.json", nullptr), a.path() + "/Units/Tank.json");

    // Missing files are empty results.
    EXPECT_FALSE(fs->open("/qv/units/none.json", nullptr));
    EXPECT_FALSE(fs->exists("/qv/units/none.json"));
    EXPECT_EQ(fs->fileSize("/qv/units/none.json"), -1);
    // Here the directory is missing too, and the result is the same -1 as for a missing file in a
    // known directory.
    EXPECT_EQ(fs->modificationTime("/qv/nowhere/none.json"), -1);

    // Files that appear, vanish or are renamed are seen at once, with no
    // update in between (a stale cached listing would miss them).
    a.write("Units/Scout.Json", "scout");
    EXPECT_EQ(readVirtual(*fs, "/qv/units/scout.json"), "scout");
    std::filesystem::rename(a.path("Units/Tank.json"), a.path("Units/TANK2.json"));
    EXPECT_EQ(readVirtual(*fs, "/qv/units/tank2.json"), "tank");
    EXPECT_FALSE(fs->exists("/qv/units/tank.json"));
    // Neither NewDir nor Deep existed at mount time, so a cached listing of the root cannot
    // contain the first step of this path.
    a.write("NewDir/Deep/File.TXT", "deep");
    EXPECT_EQ(readVirtual(*fs, "/qv/newdir/deep/file.txt"), "deep");
}

TEST_P(CaseFoldingTest, NamesDifferingOnlyInCasePreferTheLowerCaseOne)
{
    TempDir a;
    // The four files can only exist side by side on a case-sensitive disk. "Data.txt" sorts before
    // "data.txt" by bytes ('D' is 0x44, 'd' is 0x64), so "lower" below shows that the
    // all-lower-case name beats byte order.
    a.write("Data.txt", "upper");
    a.write("data.txt", "lower");
    // Neither of these two names is all lower case, so bytes decide: 'T' (0x54) comes before 't'
    // (0x74), and B.TXT wins.
    a.write("B.TXT", "B1");
    a.write("B.txt", "B2");
    fs->mount(a.path(), "/", GetParam());
    EXPECT_EQ(readVirtual(*fs, "/DATA.TXT"), "lower");
    EXPECT_EQ(readVirtual(*fs, "/b.txt"), "B1");  // byte-wise smallest, whatever the listing order
}

// Every TEST_P above runs twice, first with an unmonitored mount and then with a monitored one.
INSTANTIATE_TEST_SUITE_P(Monitored, CaseFoldingTest, ::testing::Values(false, true));

TEST_F(FsFixture, DotDotNeverLeavesTheMount)
{
    TempDir outer;
    outer.write("secret.txt", "secret");
    outer.write("game/x.json", "x");
    fs->mount(outer.path("game"), "/qv/", true);
    // The second path goes down one level and up two. The fourth would land back in the mounted
    // directory on disk, but it leaves the mount on the way and must throw too. The last shows
    // that a backslash separates components like a slash.
    const char* bad[] = {"/qv/../secret.txt", "/qv/a/../../secret.txt", "/qv/..", "/qv/./../game/x.json",
                         "/QV/..\\secret.txt"};
    for (const char* path : bad) {
        EXPECT_THROW(fs->open(path, nullptr), std::runtime_error) << path;
        EXPECT_THROW(fs->nativePath(path, nullptr), std::runtime_error) << path;
        EXPECT_THROW(fs->exists(path), std::runtime_error) << path;
    }
    std::vector<vorl::DirEntry> entries;
    EXPECT_THROW(fs->list("/qv/../", entries, 1), std::runtime_error);
    // No directory "sub" exists. The ".." is resolved on the path's text, so "sub/.." cancels out
    // without a look at the disk.
    EXPECT_EQ(readVirtual(*fs, "/qv/sub/../x.json"), "x");
}

TEST_F(FsFixture, BadPathsThrowTheirErrors)
{
    TempDir a;
    fs->mount(a.path(), "/qv/", false);
    EXPECT_EQ(thrownText([&] { fs->open("/qv/units/", nullptr); }), "path must not end with a slash");
    EXPECT_EQ(thrownText([&] { fs->open("qv/x", nullptr); }), "path must start with a slash");
    EXPECT_EQ(thrownText([&] { fs->open("", nullptr); }), "path must start with a slash");
    EXPECT_EQ(thrownText([&] { fs->nativePath("qv/x", nullptr); }), "path must start with a slash");
    EXPECT_EQ(thrownText([&] { fs->nativePath("/other/x", nullptr); }), "path not mounted");
    EXPECT_EQ(thrownText([&] { fs->exists("/other/x"); }), "path not mounted");
    EXPECT_EQ(thrownText([&] { fs->fileSize("/other/x"); }), "path not mounted");
    // For the same unmounted path, open and isDirectory report "not there", while nativePath,
    // exists and fileSize throw. Callers that probe paths depend on this difference.
    EXPECT_FALSE(fs->open("/other/x", nullptr));
    EXPECT_FALSE(fs->isDirectory("/other"));
}

TEST_F(FsFixture, NewestMountWinsAndMissingFilesFallToTheOldest)
{
    TempDir a, b;
    a.write("qv/x.json", "from A");
    b.write("x.json", "from B");
    a.write("qv/only-a.json", "only A");
    // The mounts overlap: /qv/x.json is qv/x.json in a, through "/", and x.json in b, through
    // "/qv/". b is mounted later, so it is asked first.
    fs->mount(a.path(), "/", false);
    fs->mount(b.path(), "/qv/", false);
    EXPECT_EQ(readVirtual(*fs, "/qv/x.json"), "from B");
    EXPECT_EQ(readVirtual(*fs, "/qv/only-a.json"), "only A");
    EXPECT_EQ(fs->nativePath("/qv/only-a.json", nullptr), a.path() + "/qv/only-a.json");
    // Missing everywhere: the oldest mount (/) covers it, so its path is given.
    EXPECT_EQ(fs->nativePath("/qv/new.json", nullptr), a.path() + "/qv/new.json");
    // firstNativePath takes the newest mount covering the path whether or not the file exists,
    // where nativePath above fell back to the oldest one.
    EXPECT_EQ(fs->firstNativePath("/qv/new.json", nullptr), b.path() + "/new.json");

    // A missing file is given a path only by the oldest mount.
    fs->unmountAll();
    // Now the oldest mount is /data/, which does not cover /qv/none.json. The path is refused
    // although b, the newer mount, covers it.
    fs->mount(a.path(), "/data/", false);
    fs->mount(b.path(), "/qv/", false);
    EXPECT_EQ(thrownText([&] { fs->nativePath("/qv/none.json", nullptr); }), "path not mounted");
    EXPECT_EQ(fs->nativePath("/data/none.json", nullptr), a.path() + "/none.json");
}

TEST_F(FsFixture, ListingsMergeMountsAndSkipUnreadableOnes)
{
    TempDir a, b;
    a.write("qv/units/Same.json", "older");
    a.write("qv/units/a.json", "a");
    b.write("units/same.json", "newer!");
    b.write("units/deep/b.json", "b");
    fs->mount(a.path(), "/", false);
    fs->mount(b.path(), "/qv/", false);
    // This newest mount has no directory behind it. list must log the failed read and go on to the
    // other two mounts, and still return true.
    fs->mount(a.path("does-not-exist"), "/qv/", false);

    LogCapture log;
    std::vector<vorl::DirEntry> entries;
    // The last argument is the depth: 0 lists the directory itself, 1 also lists what its
    // subdirectories hold.
    EXPECT_TRUE(fs->list("/qv/units", entries, 0));
    EXPECT_TRUE(log.contains("Error reading " + a.path("does-not-exist") + "/units: "));
    std::map<std::string, vorl::DirEntry> byLower;
    for (auto& e : entries)
        byLower[ky::toLower(e.path)] = e;
    ASSERT_EQ(byLower.size(), 3u) << "same.json once, a.json, deep";
    // "newer!" has 6 bytes and "older" 5, so the size tells which mount's copy was listed.
    EXPECT_EQ(byLower["/qv/units/same.json"].size, 6);  // the newer mount's copy
    EXPECT_EQ(byLower["/qv/units/deep"].kind, vorl::DirEntry::Directory);
    EXPECT_EQ(byLower["/qv/units/a.json"].kind, vorl::DirEntry::File);

    std::vector<std::string> paths;
    EXPECT_TRUE(fs->listPaths("/qv/units/", paths, 1));
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/qv/units/deep/b.json"), paths.end());
    // The four are same.json, a.json, deep and deep/b.json. Same.json and same.json come from two
    // mounts but count as one name.
    EXPECT_EQ(paths.size(), 4u);

    // The root's entries carry their leading slash.
    fs->unmountAll();
    fs->mount(b.path(), "/", false);
    EXPECT_TRUE(fs->listPaths("/", paths, 0));
    // The vector still held the four paths from above, so this also shows that listPaths replaces
    // its contents instead of appending.
    EXPECT_EQ(paths, std::vector<std::string>{"/units"});
}

TEST_F(FsFixture, RedirectsServeOnePathFromAnother)
{
    TempDir a;
    a.write("b.json", "bee");
    fs->mount(a.path(), "/qv/", false);
    // The first argument is the path that serves, the second the path that is asked for: a.json is
    // now read from b.json.
    fs->redirect("/qv/b.json", "/qv/a.json");
    EXPECT_EQ(fs->normalizePath("/QV\\A.json"), "/qv/b.json");
    EXPECT_EQ(readVirtual(*fs, "/qv/A.json"), "bee");
    EXPECT_TRUE(fs->exists("/qv/"));
    EXPECT_TRUE(fs->exists("/qv/a.json"));
    std::vector<vorl::DirEntry> entries;
    fs->list("/qv", entries, 0);
    bool sawRedirect = false;
    for (auto& e : entries) {
        if (e.path == "/qv/a.json") {
            sawRedirect = true;
            // A redirect is listed under its own name with size 0, not with the 3 bytes of the
            // file behind it.
            EXPECT_EQ(e.size, 0);
        }
    }
    EXPECT_TRUE(sawRedirect);

    // One step only, and a cycle neither loops nor crashes.
    fs->redirect("/qv/a.json", "/qv/b.json");
    EXPECT_EQ(fs->normalizePath("/qv/a.json"), "/qv/b.json");
    EXPECT_FALSE(fs->notifyChanged("/elsewhere/a.json"));
    fs->clearRedirects();
    EXPECT_EQ(fs->normalizePath("/qv/a.json"), "/qv/a.json");
    // With the redirects cleared, a.json is an ordinary name again, and no such file was ever
    // written.
    EXPECT_FALSE(fs->open("/qv/a.json", nullptr));
}

// Change notifications, driven by update with simulated frame times.
struct ChangeFixture : FsFixture {
    ky::Ref<vorl::ChangeWatcher> watcher(int& counter)
    {
        // The counter is captured by reference, so it must outlive the watcher and whatever the
        // watcher has posted to the pool.
        return new vorl::ChangeWatcher([&counter] { ++counter; }, pool);
    }
    // Frames of `seconds` each; then whatever the watchers' queue received runs.
    void frames(int count, float seconds)
    {
        // The queue runs once, after the last frame. A callback posted in an early frame is
        // therefore counted only when all frames are done.
        for (int i = 0; i < count; ++i)
            fs->update(seconds);
        pool.run();
    }
    ky::ThreadSafeTaskQueue pool;
};

TEST_F(ChangeFixture, AChangeFiresOnceAfterTheSettleTime)
{
    TempDir a;
    a.write("units/a.json", "1");
    fs->mount(a.path(), "/qv/", true);
    int calls = 0;
    auto w = watcher(calls);
    ASSERT_TRUE(fs->open("/qv/units/a.json", w));

    LogCapture log;
    a.write("units/a.json", "2");
    // A frame of no length lets update read the change from the system without using up any settle
    // time, so the log can be checked first.
    frames(1, 0.0f);
    EXPECT_TRUE(log.contains("change: Mount=\"" + a.path() + "/\", Action=3, Filename=\"units/a.json\", have node"));
    frames(2, 0.004f);
    EXPECT_EQ(calls, 0);  // 8 ms: not settled
    frames(1, 0.004f);
    EXPECT_EQ(calls, 1);

    // Not registered again: the next change posts nothing.
    a.write("units/a.json", "3");
    // These 20 ms are well past the settle time, so a count that stays at 1 means the watcher was
    // dropped when it fired, not that it is still waiting.
    frames(5, 0.004f);
    EXPECT_EQ(calls, 1);

    // Reopened with a new watcher (a fired one is spent), it hears of the next one.
    w = watcher(calls);
    ASSERT_TRUE(fs->open("/qv/units/a.json", w));
    a.write("units/a.json", "4");
    frames(3, 0.004f);
    EXPECT_EQ(calls, 2);
}

TEST_F(ChangeFixture, EveryNewChangeRestartsTheSettleTime)
{
    TempDir a;
    a.write("a.json", "1");
    fs->mount(a.path(), "/", true);
    int calls = 0;
    auto w = watcher(calls);
    ASSERT_TRUE(fs->open("/a.json", w));
    a.write("a.json", "2");
    frames(1, 0.008f);
    a.write("a.json", "3");
    frames(1, 0.004f);
    EXPECT_EQ(calls, 0);  // 12 ms since the first change, 4 since the last
    // This adds 4 + 7 = 11 ms since the last write, which is enough. With the 8 ms that were too
    // few in the test above, the settle time lies between the two, so the usual three frames of 4
    // ms reach it.
    frames(1, 0.007f);
    EXPECT_EQ(calls, 1);
}

TEST_F(ChangeFixture, UnwatchedChangesMarkNothing)
{
    TempDir a;
    a.write("a.json", "1");
    fs->mount(a.path(), "/", true);
    LogCapture log;
    // Nothing was opened with a watcher here, so no node exists for the file. The change is
    // logged, with the spelling on disk, and goes no further.
    a.write("Other.json", "x");
    frames(3, 0.01f);
    EXPECT_TRUE(log.contains("Filename=\"Other.json\", no node"));
}

TEST_F(ChangeFixture, FilesAppearingInNewDirectoriesAndNewerMountsAreReported)
{
    TempDir a, b;
    a.write("qv/x.json", "A");
    fs->mount(a.path(), "/", true);
    fs->mount(b.path(), "/qv/", true);
    int xCalls = 0, deepCalls = 0;
    auto wx = watcher(xCalls);
    auto wDeep = watcher(deepCalls);
    // Although a serves the file, the watcher must also be registered with the newer mount b, or
    // the file appearing there later would go unnoticed.
    EXPECT_EQ(fs->open("/qv/x.json", wx)->size(), 1);            // found in the older mount
    // The open fails, but it still registers the watcher for a path whose directories do not exist
    // yet.
    EXPECT_FALSE(fs->open("/qv/maps/Big/Sky.json", wDeep));       // nowhere yet

    b.write("X.JSON", "from B");  // the newer mount gains it, in another case
    frames(3, 0.004f);
    EXPECT_EQ(xCalls, 1);
    EXPECT_EQ(readVirtual(*fs, "/qv/x.json"), "from B");

    // Directories made after the mount are watched too, including what is
    // written into them before their watch exists.
    b.write("maps/big/sky.json", "sky");
    frames(3, 0.004f);
    EXPECT_EQ(deepCalls, 1);
}

TEST_F(ChangeFixture, NotifyChangedAndWatchersSurvivingARemount)
{
    TempDir a;
    a.write("a.json", "1");
    fs->mount(a.path(), "/qv/", true);
    int calls = 0;
    auto w = watcher(calls);
    ASSERT_TRUE(fs->open("/qv/a.json", w));
    // Nothing is written to disk: notifyChanged marks the path itself, folding its case first. The
    // change then has to settle like a real one, here over two frames of 6 ms.
    EXPECT_TRUE(fs->notifyChanged("/QV/A.json"));
    frames(2, 0.006f);
    EXPECT_EQ(calls, 1);

    w = watcher(calls);  // the fired one is spent
    ASSERT_TRUE(fs->open("/qv/a.json", w));
    // The order matters. The watchers are saved while their mount still exists, and restored only
    // once a new mount covers their paths; the next write is then reported without the file being
    // opened again.
    fs->saveWatchers();
    fs->resetMounts();
    fs->mount(a.path(), "/qv/", true);
    fs->restoreWatchers();
    a.write("a.json", "2");
    frames(3, 0.004f);
    EXPECT_EQ(calls, 2);

    // A mount taken away stops reporting; nothing runs for it afterwards.
    w = watcher(calls);
    ASSERT_TRUE(fs->open("/qv/a.json", w));
    a.write("a.json", "3");
    // The write has happened but no update has read it yet. Unmounting must discard that pending
    // change, so the count stays at 2.
    fs->unmountAll();
    frames(3, 0.004f);
    EXPECT_EQ(calls, 2);
}

TEST_F(ChangeFixture, WatchingAMissingDirectoryStillServesItsFilesLater)
{
    TempDir a;
    LogCapture log;
    // Mounting a missing directory succeeds. Only the monitoring is given up, so files written
    // there later are found by reading the disk.
    fs->mount(a.path("later"), "/qv/", true);
    EXPECT_TRUE(log.contains("inotify_add_watch(\"" + a.path("later") + "/\") failed, not monitoring for changes"));
    a.write("later/Units/A.json", "a");
    EXPECT_EQ(readVirtual(*fs, "/qv/units/a.json"), "a");
    int calls = 0;
    auto w = watcher(calls);
    EXPECT_TRUE(fs->open("/qv/units/a.json", w));
    a.write("later/Units/A.json", "b");
    frames(3, 0.004f);
    EXPECT_EQ(calls, 0);  // unmonitored: no notifications, no crash
}

TEST_F(ChangeFixture, DoubleSlashWithAWatcherIsAnEmptyComponent)
{
    TempDir a;
    fs->mount(a.path(), "/qv/", true);
    int calls = 0;
    auto w = watcher(calls);
    // The same path gives two results: registering a watcher rejects the empty component with an
    // error, while a plain open only reports that no file was found.
    EXPECT_EQ(thrownText([&] { fs->open("/qv/units//a.json", w); }), "empty directory component");
    EXPECT_FALSE(fs->open("/qv/units//a.json", nullptr));
}

TEST_F(ChangeFixture, FilesMadeOrRenamedJustBeforeAnOpenAreFoundBeforeAnyUpdate)
{
    TempDir a;
    a.write("units/a.json", "a");
    fs->mount(a.path(), "/qv/", true);
    // The directories' listings are cached from here on.
    EXPECT_EQ(readVirtual(*fs, "/qv/units/a.json"), "a");

    // Made a moment ago: the cached listing lacks it.
    a.write("units/New.json", "n");
    EXPECT_EQ(readVirtual(*fs, "/qv/units/new.json"), "n");

    // Renamed: the old name is gone and the new one is found.
    std::filesystem::rename(a.path("units/New.json"), a.path("units/moved.json"));
    EXPECT_EQ(readVirtual(*fs, "/qv/units/new.json"), "<none>");
    EXPECT_EQ(readVirtual(*fs, "/qv/units/MOVED.json"), "n");

    // Renamed to another case only: the cached spelling no longer opens.
    std::filesystem::rename(a.path("units/a.json"), a.path("units/A.JSON"));
    // The cached name a.json fails to open after this rename, so the lookup has to read the
    // directory again to find A.JSON.
    EXPECT_EQ(readVirtual(*fs, "/qv/units/a.json"), "a");

    // The directory renamed under paths resolved through it.
    std::filesystem::rename(a.path("units"), a.path("Troops"));
    // Here the stale part is a directory in the middle of the path, so refreshing only the listing
    // of the last directory would not be enough.
    EXPECT_EQ(readVirtual(*fs, "/qv/units/a.json"), "<none>");
    EXPECT_EQ(readVirtual(*fs, "/qv/troops/a.json"), "a");
    a.write("Troops/Deep/d.json", "d");
    EXPECT_EQ(readVirtual(*fs, "/qv/troops/deep/D.json"), "d");
}

TEST_F(ChangeFixture, ANewerMountsRenamedFileStillWinsBeforeAnyUpdate)
{
    TempDir older, newer;
    older.write("x.json", "older");
    newer.write("x.json", "newer");
    fs->mount(older.path(), "/qv/", true);
    fs->mount(newer.path(), "/qv/", true);
    EXPECT_EQ(readVirtual(*fs, "/qv/x.json"), "newer");
    std::filesystem::rename(newer.path("x.json"), newer.path("X.json"));
    // The cached spelling x.json no longer opens in the newer mount. Falling through to the next
    // mount at that point would give "older"; the newer directory must be read again first.
    EXPECT_EQ(readVirtual(*fs, "/qv/x.json"), "newer");
    std::filesystem::remove(newer.path("X.json"));
    EXPECT_EQ(readVirtual(*fs, "/qv/x.json"), "older");
}

TEST_F(ChangeFixture, LoadersOnOtherThreadsOpenWhileTheMainThreadUpdates)
{
    TempDir a;
    constexpr int kFiles = 16;
    for (int i = 0; i < kFiles; ++i)
        a.write("Units/F" + std::to_string(i) + ".json", "v0");
    fs->mount(a.path(), "/qv/", true);

    std::atomic<int> notified{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> loaders;
    for (int t = 0; t < 3; ++t) {
        loaders.emplace_back([&, t] {
            ky::Ref<vorl::ChangeWatcher> w(new vorl::ChangeWatcher([&] { ++notified; }, pool));
            std::vector<std::string> paths;
            for (int i = 0; i < 150; ++i) {
                // Adding t makes the loaders work on different files at the same moment, and
                // ".JSON" against ".json" on disk sends every open through case folding.
                std::string path = "/qv/units/f" + std::to_string((i + t) % kFiles) + ".JSON";
                if (!fs->open(path, w))
                    ++failures;
                fs->listPaths("/qv/units", paths, 0);
                // The main thread only rewrites existing files, so the listing must hold 16 names
                // at any moment; another count means it was seen half built.
                if (paths.size() != size_t(kFiles))
                    ++failures;
            }
        });
    }
    for (int i = 0; i < 150; ++i) {
        a.write("Units/F" + std::to_string(i % kFiles) + ".json", "v" + std::to_string(i));
        fs->update(0.004f);
        pool.run();
    }
    for (auto& t : loaders)
        t.join();
    frames(3, 0.004f);
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(ChangeFixture, WatchersRegisteredWhileNodesFireAndArePrunedAreEachToldOnce)
{
    // Loaders open files with a fresh watcher each time while the main
    // thread changes the files and fires (which prunes nodes left without
    // watchers): a watcher must never land in a node on its way out.
    TempDir a;
    constexpr int kFiles = 8;
    for (int i = 0; i < kFiles; ++i)
        a.write("units/f" + std::to_string(i) + ".json", "v0");
    fs->mount(a.path(), "/qv/", true);
    // running starts at the number of loaders, and each one takes itself off when it has finished
    // its 400 opens.
    std::atomic<int> made{0}, told{0}, failures{0}, running{3};
    std::vector<std::thread> loaders;
    for (int t = 0; t < 3; ++t) {
        loaders.emplace_back([&, t] {
            // Holds the loader's watchers until its thread ends. The final count still expects
            // watchers told after that, so a registration must keep its watcher alive by itself.
            std::vector<ky::Ref<vorl::ChangeWatcher>> kept;
            for (int i = 0; i < 400; ++i) {
                kept.push_back(new vorl::ChangeWatcher([&] { ++told; }, pool));
                ++made;
                if (!fs->open("/qv/units/f" + std::to_string((i + t) % kFiles) + ".json", kept.back()))
                    ++failures;
            }
            --running;
        });
    }
    // Goes on while any loader is running, and for at least 20 rounds. Three frames of 4 ms let
    // each round's change settle, so nodes fire and are pruned during the opens.
    for (int i = 0; running.load() > 0 || i < 20; ++i) {
        a.write("units/f" + std::to_string(i % kFiles) + ".json", "v" + std::to_string(i));
        frames(3, 0.004f);
    }
    for (auto& t : loaders)
        t.join();
    // One more change of every file reaches whoever has not heard yet.
    for (int i = 0; i < kFiles; ++i)
        a.write("units/f" + std::to_string(i) + ".json", "last");
    frames(4, 0.004f);
    EXPECT_EQ(failures.load(), 0);
    // Each loader makes 400 watchers, 1200 in all. A lost one leaves told too low, and one told
    // twice pushes it too high.
    EXPECT_EQ(told.load(), made.load());
}

TEST_F(ChangeFixture, LoadersOpenWhileAnotherThreadMountsAndUnmounts)
{
    TempDir a, b;
    constexpr int kFiles = 8;
    for (int i = 0; i < kFiles; ++i) {
        // The two disks spell the same names differently, so a native path shows which mount
        // answered: Units/F3.json is from a, units/f3.JSON from b.
        a.write("Units/F" + std::to_string(i) + ".json", "a");
        b.write("units/f" + std::to_string(i) + ".JSON", "b");
    }
    constexpr int kLoaders = 3;
    constexpr int kRounds = 40;
    std::atomic<int> round{0};
    std::atomic<bool> stop{false};
    std::atomic<int> caughtUp[kLoaders] = {};
    std::atomic<int> failures{0};
    std::atomic<int> opened{0};
    std::vector<std::thread> loaders;
    for (int t = 0; t < kLoaders; ++t) {
        loaders.emplace_back([&, t] {
            ky::Ref<vorl::ChangeWatcher> w(new vorl::ChangeWatcher([] {}, pool));
            std::vector<std::string> paths;
            for (int i = 0; !stop.load(); ++i) {
                // Read before the open and stored in caughtUp only at the end of the pass, so a
                // stored r means that a whole pass ran after round r was announced.
                int seen = round.load();
                std::string path = "/qv/units/f" + std::to_string((i + t) % kFiles) + ".json";
                // Between an unmount and the next mount nothing is found;
                // otherwise the file comes whole from one of the two disks.
                if (auto f = fs->open(path, w)) {
                    std::string text = readAll(*f);
                    if (text != "a" && text != "b")
                        ++failures;
                    ++opened;
                }
                try {
                    std::string native = fs->nativePath(path, w);
                    if (native != a.path() + "/Units/F" + std::to_string((i + t) % kFiles) + ".json" &&
                        native != b.path() + "/units/f" + std::to_string((i + t) % kFiles) + ".JSON")
                        ++failures;
                } catch (const std::runtime_error& e) {
                    // A path between two mounts may be refused, but only with this error; any
                    // other text counts as a failure.
                    if (std::string(e.what()) != "path not mounted")
                        ++failures;
                }
                fs->listPaths("/qv/units", paths, 0);
                // With both mounts present their names fold together into 8, the same as with a
                // alone. An empty list is allowed because the loader may look between unmounting
                // and mounting.
                if (!paths.empty() && paths.size() != size_t(kFiles))
                    ++failures;
                fs->isDirectory("/qv/units");
                caughtUp[t].store(seen);
            }
        });
    }
    // Each round changes the mounts, then waits until every loader has
    // started an open since the change, so that opens overlap the next one.
    for (int r = 1; r <= kRounds; ++r) {
        fs->unmountAll();
        // The remainders vary which mounts exist and which are monitored. Round 5 has a
        // unmonitored and b monitored; round 6 has only a, monitored.
        fs->mount(a.path(), "/qv/", r % 2 == 0);
        if (r % 3 != 0)
            fs->mount(b.path(), "/qv/", r % 4 < 2);
        fs->update(0.004f);
        // Announced only after the mounts are complete. Since the next unmount waits for all
        // loaders, a pass that saw r finds a mounted throughout.
        round.store(r);
        for (int t = 0; t < kLoaders; ++t) {
            while (caughtUp[t].load() < r)
                std::this_thread::yield();
        }
    }
    stop.store(true);
    for (auto& t : loaders)
        t.join();
    frames(3, 0.004f);
    EXPECT_EQ(failures.load(), 0);
    // Each loader ran one whole iteration inside every round, with a mounted.
    EXPECT_GE(opened.load(), kLoaders * kRounds);

    // The last round left b mounted over a.
    EXPECT_EQ(readVirtual(*fs, "/qv/units/f0.json"), "b");
    fs->unmountAll();
    EXPECT_EQ(readVirtual(*fs, "/qv/units/f0.json"), "<none>");
    EXPECT_EQ(thrownText([&] { fs->nativePath("/qv/units/f0.json", nullptr); }), "path not mounted");
}

TEST(NativeDirectoryTest, ListsOneLevelWithAttributes)
{
    TempDir a;
    a.write("file.txt", "12345");
    a.write("Sub/inner.txt", "x");
    std::vector<vorl::DirEntry> entries;
    ASSERT_TRUE(vorl::listNativeDirectory(a.path(), entries));
    std::map<std::string, vorl::DirEntry> byPath;
    for (auto& e : entries)
        byPath[e.path] = e;
    // Two entries, file.txt and Sub: Sub/inner.txt lies one level down and is not listed.
    ASSERT_EQ(byPath.size(), 2u);
    EXPECT_EQ(byPath[a.path() + "/file.txt"].size, 5);
    EXPECT_EQ(byPath[a.path() + "/file.txt"].kind, vorl::DirEntry::File);
    EXPECT_GT(byPath[a.path() + "/file.txt"].modificationTime, 0);
    EXPECT_EQ(byPath[a.path() + "/Sub"].kind, vorl::DirEntry::Directory);

    LogCapture log;
    EXPECT_FALSE(vorl::listNativeDirectory(a.path("missing"), entries));
    EXPECT_TRUE(log.contains("Error reading " + a.path("missing") + ": "));
    EXPECT_EQ(entries.size(), 2u);  // appended to, never cleared
}

}  // namespace
