/*
 * Exercises a filesystem that lays files held in memory over a disk filesystem. Placed files are
 * found first, by lower-case path with forward slashes; other paths are passed on to the disk
 * mounts underneath. The tests place bytes or whole zip archives, then look at them through open,
 * list, exists and the change watchers. Archives are built in memory and altered on purpose, to
 * show that a damaged or untruthful one leaves no wrong files behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "FsTestUtil.h"
#include "ky/Ref.h"
#include "ky/StringUtil.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/fs/File.h"
#include "vorl/fs/MemoryFilesystemImpl.h"
#include "vorl/fs/posix/PosixFilesystem.h"

namespace {

using vorl::test::LogCapture;
using vorl::test::makeZip;
using vorl::test::TempDir;

std::string readVirtual(vorl::Filesystem& fs, const std::string& path)
{
    auto f = fs.open(path, nullptr);
    if (!f)
        return "<none>";
    std::string out(size_t(f->size()), '\0');
    // Cut to the count read, so a short read shows up as a mismatch and not as trailing zero
    // bytes.
    out.resize(size_t(f->read(out.data(), int64_t(out.size()))));
    return out;
}

template <class F>
std::string thrownText(F&& f)
{
    // Catches std::runtime_error and what derives from it; another kind of exception escapes and
    // fails the test.
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no error>";
}

// Puts a memory filesystem on top of a disk filesystem whose root is an empty temporary directory.
// The second directory, dir, is not mounted here: tests that need disk files fill it and mount it
// where they want.
struct MemFixture : ::testing::Test {
    MemFixture()
    {
        disk = new vorl::PosixFilesystem();
        mem = new vorl::MemoryFilesystemImpl(disk);
        // An empty root mount, so that paths without memory entries are
        // missing rather than unmounted.
        disk->mount(root.path(), "/", false);
    }
    void place(const std::string& path, const std::string& bytes)
    {
        // Passes pointer and length, so zero bytes inside a zip archive do not end the file early.
        mem->mountMemoryFile(path, bytes.data(), bytes.size());
    }
    TempDir root;
    ky::Ref<vorl::PosixFilesystem> disk;
    ky::Ref<vorl::MemoryFilesystemImpl> mem;
    TempDir dir;
};

TEST_F(MemFixture, MemoryFileSeeksClampToItsBytes)
{
    place("/ten", "0123456789");
    auto f = mem->open("/ten", nullptr);
    ASSERT_TRUE(f);
    // The second argument picks the origin: 0 the start, 1 the current position, 2 the end. The
    // result is the new position, held within 0 and 10. So -5 from the start gives 0, 4 past the
    // end gives 10, 8 + 3 gives 10 again, and -3 from the end gives 7, from where two bytes read
    // "78".
    EXPECT_EQ(f->seek(-5, 0), 0);
    EXPECT_EQ(f->seek(4, 2), 10);
    char c;
    EXPECT_EQ(f->read(&c, 1), 0);
    EXPECT_EQ(f->seek(8, 0), 8);
    EXPECT_EQ(f->seek(3, 1), 10);
    EXPECT_EQ(f->seek(-3, 2), 7);
    char two[2];
    EXPECT_EQ(f->read(two, 2), 2);
    EXPECT_EQ(std::string(two, 2), "78");
    EXPECT_EQ(f->tell(), 9);
    EXPECT_EQ(f->size(), 10);
}

TEST_F(MemFixture, PlacingCreatesLowerCaseKeysAndParentDirectories)
{
    EXPECT_EQ(mem->asMemoryFilesystem(), mem.get());
    EXPECT_EQ(disk->asMemoryFilesystem(), nullptr);
    EXPECT_EQ(mem->underlyingFilesystem(), disk.get());
    EXPECT_FALSE(mem->hasMemoryFiles());
    place("/QV/Units/A.json", "abc");
    EXPECT_TRUE(mem->hasMemoryFiles());
    // Keys are stored in lower case and lookups are lowered as well, so any spelling of the path
    // finds the file.
    EXPECT_TRUE(mem->exists("/qv/units/a.json"));
    EXPECT_EQ(readVirtual(*mem, "/qv/UNITS/a.JSON"), "abc");
    EXPECT_EQ(mem->fileSize("/qv/units/a.json"), 3);
    // No directory was placed; it came into being as a parent of the file.
    EXPECT_TRUE(mem->isDirectory("/qv/units/"));
    EXPECT_TRUE(mem->isDirectory("/"));
    EXPECT_TRUE(mem->exists("/qv/"));
    EXPECT_FALSE(mem->isDirectory("/qv/units"));  // no trailing "/": asked underneath, where it is not
    EXPECT_FALSE(mem->open("/qv/units/", nullptr));
}

TEST_F(MemFixture, BadPlacementsThrowAndChangeNothingElse)
{
    // The first two cases need this file: it makes /qv/units a directory and gives the second a
    // file that is wrongly used as a directory.
    place("/qv/units/a.json", "a");
    struct Case {
        const char* path;
        const void* data;
        size_t size;
        const char* error;
    };
    const Case cases[] = {
        {"/qv/units", "x", 1, "mountMemoryFile: attempted to treat an existing directory as a file"},
        {"/qv/units/a.json/b", "x", 1,
         "createParentDirectoriesForPath: attempted to treat an existing file as a directory"},
        {"/nomod/cacert.pem", "x", 1, "mountMemoryFile: file path cannot start with '/nomod/'"},
        {"/NOMOD/x", "x", 1, "mountMemoryFile: file path cannot start with '/nomod/'"},
        {"", "x", 1, "mountMemoryFile: file path cannot be empty"},
        {"/qv/dir/", "x", 1, "mountMemoryFile: file path cannot end in a '/' (reserved for directories)"},
        {"/qv/null", nullptr, 5, "mountMemoryFile: src pointer must be valid for non-zero-sized files"},
    };
    // The prefix check ignores case: /NOMOD/x is refused with the same message as the lower-case
    // path.
    for (const Case& c : cases)
        EXPECT_EQ(thrownText([&] { mem->mountMemoryFile(c.path, c.data, c.size); }), c.error) << c.path;
    EXPECT_EQ(readVirtual(*mem, "/qv/units/a.json"), "a");
    EXPECT_FALSE(mem->exists("/qv/null"));

    // A null pointer is accepted when the size is 0, and the empty file does exist.
    mem->mountMemoryFile("/qv/empty", nullptr, 0);
    EXPECT_TRUE(mem->exists("/qv/empty"));
    EXPECT_EQ(mem->fileSize("/qv/empty"), 0);
}

TEST_F(MemFixture, ReplacedFilesLookNewerAndOpenFilesKeepTheirBytes)
{
    place("/a.json", "old");
    // Opened before the replacement, this handle must go on reading the old bytes, even after
    // every memory file has been unmounted.
    auto before = mem->open("/a.json", nullptr);
    int64_t t1 = mem->modificationTime("/a.json");
    place("/a.json", "new");
    // The time must grow by at least 1 even if both placements fall within one clock tick;
    // otherwise a reader comparing times would miss the change.
    EXPECT_GE(mem->modificationTime("/a.json"), t1 + 1);
    EXPECT_EQ(readVirtual(*mem, "/a.json"), "new");

    mem->unmountAllMemoryFiles();
    EXPECT_FALSE(mem->hasMemoryFiles());
    EXPECT_FALSE(mem->exists("/a.json"));
    char buf[3];
    ASSERT_EQ(before->read(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "old");
}

TEST_F(MemFixture, MemoryFilesOverlayAndSuppressDiskFiles)
{
    dir.write("units/b.json", "disk b");
    dir.write("units/Shared.json", "disk shared");
    dir.write("units/c.json", "disk c");
    mem->mount(dir.path(), "/qv/", false);
    place("/qv/units/shared.json", "memory");
    place("/qv/units/m.json", "m");
    // Hides a disk file without replacing it: exists, open and list no longer find it, while
    // nativePath still tells where it lies.
    mem->suppressFile("/qv/units/b.json");

    EXPECT_EQ(readVirtual(*mem, "/qv/units/shared.json"), "memory");
    EXPECT_EQ(readVirtual(*mem, "/qv/units/c.json"), "disk c");
    EXPECT_FALSE(mem->exists("/qv/units/b.json"));
    EXPECT_FALSE(mem->open("/qv/units/b.json", nullptr));
    EXPECT_EQ(mem->nativePath("/qv/units/b.json", nullptr), dir.path() + "/units/b.json");

    std::vector<vorl::DirEntry> entries;
    EXPECT_TRUE(mem->list("/qv/units", entries, 0));
    std::map<std::string, vorl::DirEntry> byLower;
    // Keys are lowered since a disk entry may be listed as it is spelled on disk, such as
    // Shared.json.
    for (auto& e : entries)
        byLower[ky::toLower(e.path)] = e;
    EXPECT_EQ(byLower.size(), 3u) << "shared once, m, c; b suppressed";
    // 6 is the length of "memory"; the disk file of that name has 11 bytes. A memory file is
    // listed with time 0.
    EXPECT_EQ(byLower["/qv/units/shared.json"].size, 6);
    EXPECT_EQ(byLower["/qv/units/shared.json"].modificationTime, 0);
    EXPECT_TRUE(byLower.count("/qv/units/c.json"));
    EXPECT_FALSE(byLower.count("/qv/units/b.json"));

    std::vector<std::string> paths;
    // With 1 the listing goes below /qv/units and reaches m.json; with 0 it stops at the direct
    // children. The second result holds one path, so the call replaces what the vector held
    // before.
    EXPECT_TRUE(mem->listPaths("/qv/", paths, 1));
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/qv/units/m.json"), paths.end());
    EXPECT_TRUE(mem->listPaths("/qv/", paths, 0));
    EXPECT_EQ(paths, std::vector<std::string>{"/qv/units"});
    EXPECT_FALSE(mem->list("/nowhere", entries, 0));
}

TEST_F(MemFixture, PlacingAFileTellsWatchersOfThatPath)
{
    dir.write("a.json", "disk");
    mem->mount(dir.path(), "/qv/", true);
    ky::ThreadSafeTaskQueue pool;
    int calls = 0;
    ky::Ref<vorl::ChangeWatcher> w(new vorl::ChangeWatcher([&] { ++calls; }, pool));
    // Opening with a watcher registers it for this path. The file is then placed as A.json, so the
    // match has to ignore case.
    ASSERT_TRUE(mem->open("/qv/a.json", w));
    place("/qv/A.json", "memory");
    for (int i = 0; i < 3; ++i)
        mem->update(0.004f);
    // The watcher's callback arrives through the pool, so the count is read after the pool has
    // run. Three updates must still add up to a single call.
    pool.run();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(readVirtual(*mem, "/qv/a.json"), "memory");
}

TEST_F(MemFixture, ZipArchivesMountTheirFiles)
{
    // 70000 bytes are more than 16 bits can count, so a size or offset cut to 16 bits would show.
    std::string zip = makeZip({{"units/", ""}, {"units/a.json", "{\"a\":1}"}, {"b.txt", std::string(70000, 'b')}});
    place("/downloads/pack.zip", zip);
    EXPECT_TRUE(mem->mountZip("/downloads/pack.zip", "/qv/"));
    EXPECT_EQ(readVirtual(*mem, "/qv/units/a.json"), "{\"a\":1}");
    EXPECT_EQ(readVirtual(*mem, "/qv/b.txt"), std::string(70000, 'b'));
    EXPECT_TRUE(mem->isDirectory("/qv/units/"));

    // From disk as well, through the same filesystem.
    dir.write("Mods/Pack.ZIP", makeZip({{"x.json", "x"}}));
    mem->mount(dir.path(), "/native/", false);
    // The mount point has no trailing slash here, and the archive is found on disk despite its
    // different case.
    EXPECT_TRUE(mem->mountZip("/native/mods/pack.zip", "/mod"));
    EXPECT_EQ(readVirtual(*mem, "/mod/x.json"), "x");
}

// One key for placing and finding: a name with backslashes, from a zip entry
// or a caller, is stored the way a lookup normalises it.
TEST_F(MemFixture, BackslashNamesOpenListAndUnmountAsSlashes)
{
    place("/downloads/pack.zip", makeZip({{"sub\\Back.txt", "back"}}));
    ASSERT_TRUE(mem->mountZip("/downloads/pack.zip", "/qv/"));
    EXPECT_EQ(readVirtual(*mem, "/qv/sub/back.txt"), "back");
    // The backslash form must find the same entry, since lookup and placement turn it into the
    // same key.
    EXPECT_EQ(readVirtual(*mem, "/qv/sub\\back.txt"), "back");
    std::vector<std::string> paths;
    ASSERT_TRUE(mem->listPaths("/qv/sub", paths, 0));
    EXPECT_EQ(paths, std::vector<std::string>{"/qv/sub/back.txt"});

    place("\\qv\\Other.json", "o");
    EXPECT_EQ(readVirtual(*mem, "/qv/other.json"), "o");
    // Unmounting goes through the same key, so mixed slashes and upper case still remove the file.
    EXPECT_TRUE(mem->unmountMemoryFile("/qv\\sub\\BACK.txt"));
    EXPECT_FALSE(mem->exists("/qv/sub/back.txt"));
}

TEST_F(MemFixture, BrokenArchivesMountNothing)
{
    std::string good = makeZip({{"a.json", "aaaa"}, {"b.json", "bbbb"}});
    // Ten bytes are too few for the 22-byte end record that a zip file needs.
    place("/ten.zip", "0123456789");
    // The end record closes the archive, so dropping the last 10 bytes damages the directory
    // information though both files' data are still there.
    place("/truncated.zip", good.substr(0, good.size() - 10));
    place("/empty.zip", "");
    LogCapture log;
    EXPECT_FALSE(mem->mountZip("/ten.zip", "/t/"));
    EXPECT_FALSE(mem->mountZip("/truncated.zip", "/t/"));
    EXPECT_FALSE(mem->mountZip("/empty.zip", "/t/"));
    EXPECT_FALSE(mem->mountZip("/missing.zip", "/t/"));
    EXPECT_FALSE(mem->mountZip("not-a-path", "/t/"));
    EXPECT_FALSE(mem->exists("/t/a.json"));

    // Nothing in an archive can shadow a file under /nomod/.
    place("/nomod.zip", makeZip({{"cacert.pem", "evil"}}));
    EXPECT_FALSE(mem->mountZip("/nomod.zip", "/nomod"));
    place("/climb.zip", makeZip({{"../nomod/cacert.pem", "evil"}, {"/nomod/cacert.pem", "evil"}}));
    // The result is not checked, because what counts is where the entries end up: neither the
    // climbing name nor the absolute one may appear under /nomod/.
    mem->mountZip("/climb.zip", "/qv/");
    EXPECT_FALSE(mem->exists("/nomod/cacert.pem"));
    EXPECT_FALSE(mem->open("/nomod/cacert.pem", nullptr));
}

// Rewrites the uncompressed size of every entry, in the local headers and the
// central directory alike, so the archive stays self-consistent.
std::string withDeclaredSize(std::string zip, uint32_t size)
{
    // Writes four bytes in the machine's own order, which matches the zip format on a
    // little-endian machine.
    auto put = [&](size_t at) { std::memcpy(&zip[at], &size, 4); };
    // Searches for signatures byte by byte instead of walking the entries. The size sits 22 bytes
    // into a local header and 24 into a central one, so the limits 26 and 28 keep the four written
    // bytes inside the string.
    for (size_t i = 0; i + 4 <= zip.size(); ++i) {
        if (zip.compare(i, 4, "PK\x03\x04") == 0 && i + 26 <= zip.size())
            put(i + 22);
        else if (zip.compare(i, 4, "PK\x01\x02") == 0 && i + 28 <= zip.size())
            put(i + 24);
    }
    return zip;
}

TEST_F(MemFixture, ArchivesClaimingTooMuchOrLyingAboutSizesAreRefused)
{
    std::string payload(100000, 'z');
    std::string zip = makeZip({{"bomb.bin", payload}, {"small.txt", "s"}});

    // Two entries claim almost 8 GiB together. The archive is refused as a whole, so the small
    // file, harmless by itself, is missing too.
    place("/bomb.zip", withDeclaredSize(zip, 0xFFFFFFF0u));  // 4 GiB each
    LogCapture log;
    EXPECT_FALSE(mem->mountZip("/bomb.zip", "/b/"));
    EXPECT_TRUE(log.contains("mount limit"));
    EXPECT_FALSE(mem->exists("/b/small.txt"));

    // Declared smaller than it inflates to: never mounted with cut bytes.
    place("/liar.zip", withDeclaredSize(zip, 10));
    // bomb.bin declares 10 bytes but holds 100000. Whether the mount reports success is left open;
    // the file itself must not appear.
    mem->mountZip("/liar.zip", "/l/");
    EXPECT_FALSE(mem->exists("/l/bomb.bin"));
}

}  // namespace
