/*
 * Loads bundles of mod packages, mounts them over stock files and checks what a reader then sees,
 * both while the mods are mounted and after they leave. Packages come from the helpers in
 * ModTestUtil.h, pass through loadRemoteModCollection, which refuses a whole bundle or drops
 * single entries, and reach the memory filesystem through mountToFilesystem. Reads go through that
 * same filesystem, so an entry in memory hides the disk file below it until unmount takes it away.
 * Expected log lines are part of the checks, because they are how a refusal explains itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FsTestUtil.h"
#include "ModTestUtil.h"
#include "ky/Ref.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/fs/File.h"
#include "vorl/fs/MemoryFilesystemImpl.h"
#include "vorl/resources/ModBundle.h"
#include "vorl/resources/ModCollectionImpl.h"
#include "vorl/fs/posix/PosixFilesystem.h"

namespace {

using vorl::test::LogCapture;
using vorl::test::lz4Entry;
using vorl::test::modInfoText;
using vorl::test::modPackage;
using vorl::test::rawEntry;
using vorl::test::suppressEntry;
using vorl::test::TempDir;

std::string readVirtual(vorl::Filesystem& fs, const std::string& path)
{
    auto f = fs.open(path, nullptr);
    if (!f)
        return "<none>";
    std::string out(size_t(f->size()), '\0');
    // Cuts the buffer to the count that read returned, so a short read shows up as a shorter
    // string and not as trailing zero bytes.
    out.resize(size_t(f->read(out.data(), int64_t(out.size()))));
    return out;
}

// Wraps packages as a bundle in the given order. The order matters, since an earlier package takes
// precedence when two of them name the same path.
ModFileData bundleOf(std::vector<ModFileDataPackage> packages)
{
    ModFileData b;
    b.packages = std::move(packages);
    return b;
}

// Stock content on disk at "/", a memory filesystem over it, as the server
// has them.
struct ModFixture : ::testing::Test {
    // The stock files are written before the directory is mounted, and the memory filesystem is
    // built last because it takes the disk filesystem as its base.
    ModFixture()
    {
        stock.write("qv/units/tank.json", "stock tank");
        stock.write("qv/units/bot.json", "stock bot");
        stock.write("server-script/main.js", "stock script");
        disk = new vorl::PosixFilesystem();
        disk->mount(stock.path(), "/", true);
        mem = new vorl::MemoryFilesystemImpl(disk);
    }
    // Loads and mounts in one step for the server context. It uses EXPECT_TRUE because the ASSERT
    // macros return without a value and so need a void function. A refused bundle therefore comes
    // back as null, which a caller must check before use.
    std::shared_ptr<modutil::MountedRemoteModCollection> mount(const ModFileData& bundle)
    {
        auto loaded = modutil::loadRemoteModCollection(bundle, "server");
        EXPECT_TRUE(loaded);
        return loaded ? loaded->mountToFilesystem(mem) : nullptr;
    }
    // Members are destroyed in reverse order: the references to the memory and disk filesystems
    // are dropped before the temporary directory goes. Keep stock declared first.
    TempDir stock;
    ky::Ref<vorl::PosixFilesystem> disk;
    ky::Ref<vorl::MemoryFilesystemImpl> mem;
};

// Each row is one description that is either accepted or costs the package its ModInfo. A missing
// signature or description is only reported, while a missing identifier, author or version, or a
// context other than the expected one, makes loading fail.
TEST(ModInfo, DescriptionsLoadOrDropTheirPackage)
{
    // The members that the first rows share, without identifier and context. Rows that test a
    // missing member spell out their own text instead.
    const std::string required =
        "\"display_name\": \"D\", \"author\": \"A\", \"version\": \"2\", \"signature\": \"S\", \"description\": \"X\"";
    struct Case {
        const char* name;
        std::string json;
        bool loads;
        std::vector<std::string> lines;  // each must have been logged
        std::string identifier;          // when it loads
    };
    // The context is compared without regard to case, and a numeric identifier is taken as its
    // text, so 12 becomes "12". An empty version is reported in the same words as an absent one.
    const Case cases[] = {
        {"complete", "{\"identifier\": \"m\", \"context\": \"server\", " + required + "}", true,
         {"Loaded remote mod : m"}, "m"},
        {"context in other case", "{\"identifier\": \"m\", \"context\": \"Server\", " + required + "}", true, {}, "m"},
        {"client context", "{\"identifier\": \"m\", \"context\": \"client\", " + required + "}", false,
         {"    : skipping due to unsupported context; found \"client\", expected \"server\""}, ""},
        // The JSON reader keeps no null members: a null identifier is a missing one.
        {"null identifier", "{\"identifier\": null, \"context\": \"server\", " + required + "}", false,
         {"    : missing 'identifier'"}, ""},
        {"numeric identifier", "{\"identifier\": 12, \"context\": \"server\", " + required + "}", true, {}, "12"},
        {"no author",
         "{\"identifier\": \"m\", \"context\": \"server\", \"display_name\": \"D\", \"version\": \"2\"}", false,
         {"    : error parsing mod config", "    : missing 'author'"}, ""},
        {"empty version",
         "{\"identifier\": \"m\", \"context\": \"server\", \"display_name\": \"D\", \"author\": \"A\", "
         "\"version\": \"\"}",
         false, {"    : missing 'version'"}, ""},
        {"unsigned, undescribed",
         "{\"identifier\": \"m\", \"context\": \"server\", \"display_name\": \"D\", \"author\": \"A\", "
         "\"version\": \"2\"}",
         true, {"    : mod is unsigned", "    : mod has no description"}, "m"},
        {"array at the root", "[1, 2]", false, {"   : mod config requires a valid json object at the root"}, ""},
    };
    for (const Case& c : cases) {
        // A fresh capture for each row, so a line logged by an earlier row can't satisfy a later
        // one.
        LogCapture log;
        ModFileDataPackage p;
        p.entries.push_back(rawEntry("/modinfo.json", c.json));
        auto info = modutil::loadRemoteModInfo(p, "server");
        EXPECT_EQ(bool(info), c.loads) << c.name;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(log.contains(line)) << c.name << ": " << line;
        // A row that wrongly fails to load has already been reported above, so the guard only
        // keeps the loop from dereferencing null and lets the remaining rows run.
        if (info) {
            EXPECT_EQ(info->identifier, c.identifier) << c.name;
        }
    }
}

// The description is looked up by name within the package. Having none is different from having a
// bad one: the result is then a blank ModInfo, not null.
TEST(ModInfo, FoundWhateverItsCaseAndCompressionAndOptionalWithout)
{
    ModFileDataPackage upper;
    upper.entries.push_back(rawEntry("/qv/a.json", "{}"));
    // Placed second, in upper case and compressed, so the lookup can rely neither on position nor
    // on exact spelling, and must decompress before it parses.
    upper.entries.push_back(lz4Entry("/MODINFO.JSON", modInfoText("upper")));
    auto info = modutil::loadRemoteModInfo(upper, "server");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->identifier, "upper");
    EXPECT_EQ(info->dependencies, std::vector<std::string>{"base"});
    EXPECT_TRUE(info->systemPath.empty());

    // No description, or an empty one: kept, with nothing filled in.
    ModFileDataPackage none;
    none.entries.push_back(rawEntry("/qv/a.json", "{}"));
    ModFileDataPackage empty;
    empty.entries.push_back(rawEntry("/modinfo.json", ""));
    // An absent description and one of zero bytes must give the same result. The empty text must
    // not reach the point where invalid JSON is refused.
    for (const ModFileDataPackage* p : {&none, &empty}) {
        auto blank = modutil::loadRemoteModInfo(*p, "server");
        ASSERT_TRUE(blank);
        EXPECT_TRUE(blank->identifier.empty());
        EXPECT_TRUE(blank->context.empty());
    }

    // The blank ModInfo keeps its place in the list, so infos and packages stay parallel by index:
    // entry 0 belongs to the undescribed package and entry 1 to "b".
    auto collection = modutil::loadRemoteModCollection(bundleOf({none, modPackage("b", {})}), "server");
    ASSERT_TRUE(collection);
    ASSERT_EQ(collection->getModInfos().size(), 2u);
    EXPECT_EQ(collection->getPackages()[0].entries[0].fileName, "/qv/a.json");
    EXPECT_EQ(collection->getModInfos()[1]->identifier, "b");
}

// The JSON form is an array with one object for each mod, in package order, so index 1 must be
// "two".
TEST(ModInfo, CollectionsDescribeTheirModsAsJson)
{
    auto loaded = modutil::loadRemoteModCollection(bundleOf({modPackage("one", {}), modPackage("two", {})}), "server");
    ASSERT_TRUE(loaded);
    ky::Json json = loaded->toJson();
    ASSERT_EQ(json.size(), 2u);
    const char* keys[] = {"identifier", "context", "display_name", "author",
                          "description", "version", "signature", "dependencies"};
    for (uint64_t i = 0; i < 2; ++i) {
        ky::Json mod = json.at(i);
        // The count and the key checks work together: eight members, with all eight listed keys
        // present, leave no room for an unexpected ninth.
        int members = 0;
        for (auto it = mod.object_begin(); it != mod.object_end(); ++it)
            ++members;
        EXPECT_EQ(members, 8);
        for (const char* k : keys)
            EXPECT_TRUE(mod.has(k)) << k;
    }
    EXPECT_EQ(json.at(1).get("identifier").toString(), "two");
    EXPECT_EQ(json.at(0).get("display_name").toString(), "one mod");
    EXPECT_EQ(json.at(0).get("dependencies").at(0).toString(), "base");
}

// The memory filesystem operation that unmounting is built on.
TEST_F(ModFixture, RemovingOneMemoryFileLeavesEveryOtherEntry)
{
    // Three kinds of entry to tell apart: a file beside stock files, a file in a directory that
    // exists only in memory, and a suppression that hides a stock file.
    mem->mountMemoryFile("/qv/units/a.json", "a", 1);
    mem->mountMemoryFile("/qv/units/sub/b.json", "b", 1);
    mem->suppressFile("/qv/units/tank.json");
    EXPECT_FALSE(mem->unmountMemoryFile("/qv/units/missing.json"));
    EXPECT_FALSE(mem->unmountMemoryFile("/qv/units/sub")) << "directories are not files";
    EXPECT_FALSE(mem->unmountMemoryFile("/qv/units/sub/"));
    // The path is matched without regard to case. This was the only file in "sub", so the
    // directory must disappear along with it.
    EXPECT_TRUE(mem->unmountMemoryFile("/QV/units/SUB/b.json"));
    EXPECT_FALSE(mem->exists("/qv/units/sub/b.json"));
    EXPECT_FALSE(mem->isDirectory("/qv/units/sub/"));
    EXPECT_EQ(readVirtual(*mem, "/qv/units/a.json"), "a");
    EXPECT_FALSE(mem->exists("/qv/units/tank.json"));
    // A suppression is removed by the same call as a file. Nothing hides the stock tank
    // afterwards, so the disk content shows through again.
    EXPECT_TRUE(mem->unmountMemoryFile("/qv/units/tank.json"));
    EXPECT_EQ(readVirtual(*mem, "/qv/units/tank.json"), "stock tank");
    EXPECT_TRUE(mem->unmountMemoryFile("/qv/units/a.json"));
    EXPECT_FALSE(mem->hasMemoryFiles());
}

// Mounts two packages that compete for the same paths, then checks precedence, change notification
// and complete removal.
TEST_F(ModFixture, FirstPackageWinsAndSuppressionsHideStockFiles)
{
    ky::ThreadSafeTaskQueue pool;
    int tankChanges = 0;
    ky::Ref<vorl::ChangeWatcher> watcher(new vorl::ChangeWatcher([&] { ++tankChanges; }, pool));
    // Opening the file with the watcher is what registers it for this path. The returned file
    // isn't kept, so the notification can't depend on an open handle.
    ASSERT_TRUE(mem->open("/qv/units/tank.json", watcher));

    // Both packages carry the tank, and the second also carries the bot that the first suppresses.
    // The second package's own file has a mixed-case path, yet is read below in lower case.
    auto mounted = mount(bundleOf({
        modPackage("first", {rawEntry("/qv/units/tank.json", "first tank"), suppressEntry("/qv/units/bot.json"),
                             lz4Entry("/qv/units/new.json", std::string(500, 'n'))}),
        modPackage("second", {rawEntry("/qv/units/tank.json", "second tank"), rawEntry("/qv/units/bot.json", "2"),
                              rawEntry("/QV/Units/Only2.json", "only in second")}),
    }));
    ASSERT_TRUE(mounted);
    EXPECT_EQ(readVirtual(*mem, "/qv/units/tank.json"), "first tank");
    EXPECT_FALSE(mem->exists("/qv/units/bot.json")) << "the first package's suppression wins";
    EXPECT_EQ(readVirtual(*mem, "/qv/units/new.json"), std::string(500, 'n'));
    EXPECT_EQ(readVirtual(*mem, "/qv/units/only2.json"), "only in second");
    EXPECT_EQ(mounted->getFilesystem().get(), mem.get());
    EXPECT_EQ(mounted->getModInfos().size(), 2u);

    // Several updates are run so that a repeated notification would have a chance to appear. The
    // callback is delivered through the task queue, so the counter is read only after the queue
    // has run. One change is expected although two packages name the tank.
    for (int i = 0; i < 3; ++i)
        mem->update(0.004f);
    pool.run();
    EXPECT_EQ(tankChanges, 1) << "mounting tells the watchers of each mounted path once";

    mounted->unmount();
    EXPECT_EQ(readVirtual(*mem, "/qv/units/tank.json"), "stock tank");
    EXPECT_EQ(readVirtual(*mem, "/qv/units/bot.json"), "stock bot") << "unmounting brings the stock file back";
    EXPECT_FALSE(mem->exists("/qv/units/new.json"));
    // Stronger than checking the paths one by one: no entry of either package may be left,
    // including the suppression.
    EXPECT_FALSE(mem->hasMemoryFiles());
    mounted->unmount();  // a second time does nothing
    EXPECT_EQ(readVirtual(*mem, "/qv/units/tank.json"), "stock tank");
}

// Unmounting must take away exactly what the mod placed. Two memory files are put in place
// beforehand by other means and have to survive it.
TEST_F(ModFixture, UnmountingKeepsMemoryFilesOthersPlaced)
{
    const std::string script = "export function main() {}";
    mem->mountMemoryFile("/server-script/lobby.js", script.data(), script.size());
    mem->mountMemoryFile("/qv/units/scripted.json", "s", 1);
    {
        auto mounted = mount(bundleOf({modPackage("m", {rawEntry("/qv/units/tank.json", "mod tank"),
                                                        rawEntry("/qv/deep/dir/file.json", "deep")})}));
        EXPECT_EQ(readVirtual(*mem, "/qv/deep/dir/file.json"), "deep");
        // Opened before the collection goes away, so the handle refers to the mod's content and
        // not to the stock file that takes its place.
        auto open = mem->open("/qv/units/tank.json", nullptr);
        // Destroying the mounted collection unmounts it.
        mounted.reset();
        EXPECT_EQ(readVirtual(*mem, "/qv/units/tank.json"), "stock tank");
        char bytes[8];
        // "mod tank" is 8 bytes long, so a full read proves that the open file still has its
        // content after the entry has been removed.
        ASSERT_EQ(open->read(bytes, 8), 8) << "a file opened while mounted keeps its bytes";
        EXPECT_EQ(std::string(bytes, 8), "mod tank");
    }
    EXPECT_EQ(readVirtual(*mem, "/server-script/lobby.js"), script);
    EXPECT_EQ(readVirtual(*mem, "/qv/units/scripted.json"), "s");
    EXPECT_FALSE(mem->exists("/qv/deep/dir/file.json"));
    EXPECT_FALSE(mem->isDirectory("/qv/deep/")) << "directories only the mod needed go with it";
    EXPECT_EQ(readVirtual(*mem, "/modinfo.json"), "<none>");
}

// A mod that covers memory files others placed (downloads, an earlier
// collection's leftovers, a suppression) hands them back when it leaves.
TEST_F(ModFixture, UnmountingRestoresTheMemoryFilesAModCovered)
{
    // These entries exist before the mod arrives, so here the mod covers memory entries and not
    // just disk files. The length is that of "download tank", 13 bytes.
    mem->mountMemoryFile("/qv/units/tank.json", "download tank", 13);
    mem->suppressFile("/qv/units/bot.json");
    // The first package spells the tank's path in another case. It must still count as the same
    // file, both for precedence over the second package and for restoring what lay below.
    auto mounted = mount(bundleOf({
        modPackage("first", {rawEntry("/QV/Units/Tank.json", "first tank"), rawEntry("/qv/units/bot.json", "mod bot")}),
        modPackage("second", {rawEntry("/qv/units/tank.json", "second tank")}),
    }));
    ASSERT_TRUE(mounted);
    EXPECT_EQ(readVirtual(*mem, "/qv/units/tank.json"), "first tank");
    EXPECT_EQ(readVirtual(*mem, "/qv/units/bot.json"), "mod bot");

    mounted->unmount();
    EXPECT_EQ(readVirtual(*mem, "/qv/units/tank.json"), "download tank")
        << "the file under both packages comes back, not the second package's";
    EXPECT_FALSE(mem->exists("/qv/units/bot.json")) << "the suppression comes back";
    // Looks at the memory entry itself. The restored one must carry the suppressed flag, whereas a
    // path that nobody placed has no entry at all.
    ASSERT_TRUE(mem->memoryPlacement("/qv/units/bot.json"));
    EXPECT_TRUE(mem->memoryPlacement("/qv/units/bot.json")->suppressed);
    EXPECT_FALSE(mem->memoryPlacement("/qv/units/new.json"));
}

// Checks the path rule on its own first, then that loading applies it, and last that mounting
// applies it too.
TEST_F(ModFixture, AModCannotTouchPathsOutsideItsContentRoots)
{
    struct Case {
        std::string path;
        bool allowed;
    };
    // The accepted rows lie below /qv/ or /ui/, or are /modinfo.json itself. "/qvx/a.json" and
    // "/qv" show that a root must match as a whole directory name with something after it. Dot
    // segments, doubled or trailing slashes, a missing leading slash, backslashes, control
    // characters and overlong paths are refused even under an allowed root. The row with a zero
    // byte passes an explicit length, because the string would otherwise end at that byte.
    const Case cases[] = {
        {"/qv/units/tank.json", true},
        {"/QV/Units/Upper.json", true},
        {"/ui/main/main.js", true},
        {"/modinfo.json", true},
        {"/server-script/main.js", false},
        {"/SERVER-SCRIPT/lobby.js", false},
        {"/nomod/cacert.pem", false},
        {"/NoMod/x", false},
        {"/media.json", false},
        {"/fonts/DejaVuSans.ttf", false},  // stock fonts feed a parser that trusts its input
        {"/Fonts/DejaVuSerif.ttf", false},
        {"/qvx/a.json", false},
        {"/qv", false},
        {"/qv/../server-script/main.js", false},
        {"/qv/./a.json", false},
        {"/qv//a.json", false},
        {"/qv/units/", false},
        {"qv/units/a.json", false},
        {"", false},
        {"\\qv\\units\\a.json", false},
        {"/qv/a\\..\\..\\server-script\\main.js", false},
        {std::string("/qv/a\nb.json"), false},
        {std::string("/qv/a\0b.json", 13), false},
        {"/qv/" + std::string(1100, 'x'), false},
    };
    // modPathRefusal returns null for an accepted path, so the comparison with null yields the
    // flag to match.
    for (const Case& c : cases)
        EXPECT_EQ(modutil::modPathRefusal(c.path) == nullptr, c.allowed) << c.path;

    // Refused entries are left out when loading, so they are neither mounted
    // nor listed nor handed on; the rest of the mod still mounts.
    ModFileDataPackage p = modPackage("m", {rawEntry("/server-script/main.js", "mod script"),
                                            suppressEntry("/server-script/main.js"),
                                            rawEntry("/qv/../server-script/main.js", "climb"),
                                            rawEntry("/qv/units/tank.json", "mod tank")});
    LogCapture log;
    auto loaded = modutil::loadRemoteModCollection(bundleOf({p}), "server");
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(log.contains("Refusing mod file \"/server-script/main.js\": path outside the mod content roots"));
    ASSERT_EQ(loaded->getPackages().size(), 1u);
    std::vector<std::string> names;
    for (const auto& e : loaded->getPackages()[0].entries)
        names.push_back(e.fileName);
    // The surviving entries keep their order. The description comes first because modPackage puts
    // it there.
    EXPECT_EQ(names, (std::vector<std::string>{"/modinfo.json", "/qv/units/tank.json"}));
    auto mounted = loaded->mountToFilesystem(mem);
    EXPECT_EQ(readVirtual(*mem, "/server-script/main.js"), "stock script");
    EXPECT_EQ(readVirtual(*mem, "/qv/units/tank.json"), "mod tank");

    // A collection built without loading is held to the same rule when mounting.
    mounted->unmount();
    // The package still holds the refused entries here, because the constructor is called directly
    // and bypasses the filter in loadRemoteModCollection. The earlier collection is unmounted
    // first, so the reads below can only reflect this second mount.
    modutil::LoadedRemoteModCollectionImpl unchecked({std::make_shared<modutil::ModInfo>()}, {p});
    auto again = unchecked.mountToFilesystem(mem);
    EXPECT_EQ(readVirtual(*mem, "/server-script/main.js"), "stock script");
    EXPECT_EQ(readVirtual(*mem, "/qv/units/tank.json"), "mod tank");
}

// Bad paths don't refuse the bundle, so their number is up to the sender. Only the first few are
// named in the log and the rest are summed up in one line.
TEST_F(ModFixture, ABundleOfBadPathsCannotFloodTheLog)
{
    std::vector<ModFileDataEntry> bad;
    for (int i = 0; i < 100; ++i)
        bad.push_back(rawEntry("/server-script/" + std::to_string(i) + ".js", "x"));
    LogCapture log;
    ASSERT_TRUE(modutil::loadRemoteModCollection(bundleOf({modPackage("m", bad)}), "server"));
    size_t named = 0;
    // Adds 1 for each matching line. With 100 bad entries, 16 are named and the closing line
    // accounts for the other 100 - 16 = 84.
    for (const std::string& line : log.lines)
        named += line.find("Refusing mod file \"/server-script/") != std::string::npos;
    EXPECT_EQ(named, 16u);
    EXPECT_TRUE(log.contains("... and 84 more mod files skipped or mounted empty"));
}

// Unlike a bad path, each of these defects makes loading return null for the whole bundle. It must
// do so without throwing and with a line that names the reason.
TEST_F(ModFixture, MalformedBundlesAreRefusedWithALogLine)
{
    // Puts n copies of one empty entry into a single package, so the file count is the only thing
    // that can be too large.
    auto manyFiles = [](size_t n) {
        ModFileDataPackage p;
        p.entries.resize(n, rawEntry("/qv/a.json", ""));
        return bundleOf({p});
    };
    // Overwrites the declared size and leaves the tiny compressed block as it is. The limit is
    // thus tested against what an entry claims, without the test allocating hundreds of MiB.
    auto claiming = [](std::vector<uint32_t> sizes) {
        ModFileDataPackage p;
        for (uint32_t s : sizes) {
            ModFileDataEntry e = lz4Entry("/qv/big.json", "x");
            e.fileSize = s;
            p.entries.push_back(e);
        }
        return bundleOf({p});
    };
    ModFileData longName = bundleOf({modPackage("m", {rawEntry("/qv/" + std::string(2000, 'a'), "")})});
    ModFileData notJson = bundleOf({modPackage("good", {}), modPackage("bad", {})});
    // Entry 0 is the description that modPackage wrote. Only the second package is broken, so one
    // bad description is enough to refuse a good neighbour as well.
    notJson.packages[1].entries[0] = rawEntry("/modinfo.json", "{\"identifier\": ");
    ModFileData corruptInfo = bundleOf({modPackage("m", {})});
    // Damages the block in two ways, by flipping its first byte and by cutting it to 3 bytes,
    // while fileSize still claims the full text. Decompression then has to fail before any JSON is
    // parsed.
    corruptInfo.packages[0].entries[0] = lz4Entry("/modinfo.json", modInfoText("m"));
    corruptInfo.packages[0].entries[0].fileBytes[0] ^= 0xff;
    corruptInfo.packages[0].entries[0].fileBytes.resize(3);

    struct Case {
        const char* name;
        ModFileData bundle;
        const char* line;
    };
    // The counts lie one above what is accepted: 1024 + 1 packages and 65536 + 1 files. The two
    // claims of 200 MiB show that sizes are added up over the entries, giving 400 MiB.
    const Case cases[] = {
        {"1025 packages", bundleOf(std::vector<ModFileDataPackage>(1025)), "Refusing mod file bundle: too many packages"},
        {"65537 files", manyFiles(65537), "Refusing mod file bundle: too many files"},
        {"one file claims 300 MiB", claiming({300u << 20}), "Refusing mod file bundle: content larger"},
        {"two files claim 200 MiB each", claiming({200u << 20, 200u << 20}), "Refusing mod file bundle: content larger"},
        {"file claims 4 GiB", claiming({0xffffffffu}), "Refusing mod file bundle: content larger"},
        {"file name of 2000 bytes", longName, "Refusing mod file bundle: file name too long"},
        {"modinfo.json not JSON", notJson, "Refusing mod file bundle: /modinfo.json could not be read"},
        {"modinfo.json a corrupt block", corruptInfo, "LZ4_decompress_safe failed for /modinfo.json"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // Declared outside the macro so that the result of the assignment inside it can be checked
        // afterwards.
        std::shared_ptr<modutil::LoadedRemoteModCollectionImpl> loaded;
        EXPECT_NO_THROW(loaded = modutil::loadRemoteModCollection(c.bundle, "server")) << c.name;
        EXPECT_FALSE(loaded) << c.name;
        EXPECT_TRUE(log.contains(c.line)) << c.name;
    }
    // The accepted side of the limits: exactly 65536 files, and claims of 128 + 128 = 256 MiB in
    // total. The second bundle also shows that loading doesn't decompress ordinary files, since
    // its blocks hold a single byte each.
    EXPECT_TRUE(modutil::loadRemoteModCollection(manyFiles(65536), "server"));
    EXPECT_TRUE(modutil::loadRemoteModCollection(claiming({128u << 20, 128u << 20}), "server"));
}

// Once a bundle has loaded, a fault in one entry costs only that entry. Mounting goes on with the
// entries that follow it.
TEST_F(ModFixture, BadEntriesAreSkippedAndTheRestMounts)
{
    ModFileDataEntry corrupt = lz4Entry("/qv/units/corrupt.json", std::string(100, 'c'));
    // Keeps 4 bytes of the block while fileSize still says 100, so decompression fails at mount
    // time.
    corrupt.fileBytes.resize(4);
    LogCapture log;
    std::shared_ptr<modutil::MountedRemoteModCollection> mounted;
    // The order of entries matters: "dir/a.json" is mounted first and turns "dir" into a
    // directory, so the later file of that name has nowhere to go.
    ASSERT_NO_THROW(mounted = mount(bundleOf({modPackage(
                        "m", {corrupt, rawEntry("/qv/units/dir/a.json", "a"),
                              rawEntry("/qv/units/dir", "a file where the mod made a directory"),
                              rawEntry("/qv/units/tank.json", "mod tank")})})));
    EXPECT_TRUE(log.contains("LZ4_decompress_safe failed for /qv/units/corrupt.json"));
    EXPECT_TRUE(log.contains("Could not mount mod file \"/qv/units/dir\""));
    // An entry that fails to decompress is mounted as an empty file and not left out, so it exists
    // with size 0. Unmounting has to remove it like the others.
    EXPECT_TRUE(mem->exists("/qv/units/corrupt.json"));
    EXPECT_EQ(mem->fileSize("/qv/units/corrupt.json"), 0);
    EXPECT_EQ(readVirtual(*mem, "/qv/units/dir/a.json"), "a");
    EXPECT_EQ(readVirtual(*mem, "/qv/units/tank.json"), "mod tank");
    mounted->unmount();
    EXPECT_FALSE(mem->hasMemoryFiles());
}

}  // namespace
