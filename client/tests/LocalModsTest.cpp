// Local mods in a temp dir through the native filesystem: which folders load
// and in what order, the mount order of the mod list, the files a mounted
// mod serves, and the packed bundle read back by the server's own reader
// byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ClientLogCapture.h"
#include "client/online/LocalMods.h"
#include "trelproto/records/ModFileData.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/resources/ModBundle.h"
#include "vorl/resources/ModCollectionImpl.h"

namespace {

namespace fs = std::filesystem;

// The arguments are pasted in unescaped, so they must hold no quotes or backslashes. A non-empty
// extra follows the last member and must start with its own comma, as in , "enabled": true.
std::string modInfo(const std::string& id, const std::string& context, const std::string& extra = "")
{
    return R"({"identifier": ")" + id + R"(", "context": ")" + context +
           R"(", "display_name": "D", "author": "A", "version": "1")" + extra + "}";
}

// Tests write their files after SetUp has mounted the folders, so they rely on the mounts reading
// the disk as it is when a mod is loaded or a file opened.
class LocalMods : public ::testing::Test {
protected:
    void SetUp() override
    {
        filesystem = vorl::createNativeFilesystem(false);
        fs::create_directories(home / "stock");
        fs::create_directories(home / "mods");
        filesystem->mount((home / "stock").string(), "/stock_mods/server/", false);
        filesystem->mount((home / "mods").string(), "/server_mods/", false);
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // the teardown.
        fs::remove_all(home, ec);
    }
    // Binary mode keeps newlines untranslated, so sizes on disk match the strings. The temporary
    // stream closes at the end of its statement, so the content is on disk before the caller goes
    // on.
    void write(const std::string& relative, const std::string& content)
    {
        const fs::path p = home / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    // Reads straight from the disk, past the mounts, which gives the packing test an independent
    // copy to compare with. A file that cannot be opened reads as an empty string.
    std::string read(const std::string& relative)
    {
        std::ifstream in(home / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The stock path comes first, so its mods take the lowest indices in the load order. Each call
    // builds a new collection from what is on disk then.
    std::shared_ptr<modutil::LoadedLocalModCollection> load()
    {
        return modutil::LoadedLocalModCollection::load(*filesystem, {"/stock_mods/server/", "/server_mods/"},
                                                       "/server_mods/mods.json", "server");
    }

    // The random number keeps runs that share the temp directory out of each other's files.
    fs::path home = fs::temp_directory_path() / ("qvlocalmods-" + std::to_string(std::random_device()()));
    ky::Ref<vorl::Filesystem> filesystem;
    ClientLogCapture log;
};

TEST_F(LocalMods, FoldersLoadByNameAndTheListSetsTheMountOrder)
{
    write("stock/s_mod/modinfo.json", modInfo("s", "server"));
    // Written before b_mod yet loaded after it: the folder name decides, not the time of writing.
    // Both carry the identifier "b", so this one is the duplicate.
    write("mods/d_dup/modinfo.json", modInfo("b", "server"));
    // The upper-case context still matches "server", and a missing "enabled" member counts as
    // enabled.
    write("mods/b_mod/modinfo.json", modInfo("b", "SERVER"));
    // "enabled" is a string here, not the boolean true, and the mod stays out of the loaded list.
    write("mods/a_off/modinfo.json", modInfo("a", "server", R"(, "enabled": "yes")"));
    write("mods/c_client/modinfo.json", modInfo("c", "client"));
    write("mods/e_broken/modinfo.json", "[1, 2]");
    write("mods/f_empty/readme.txt", "no description");
    write("mods/g_on/modinfo.json", modInfo("g", "server", R"(, "enabled": true)"));
    write("mods/mods.json", R"({"mount_order": ["b", "missing", "b", "*"]})");
    const auto mods = load();
    std::vector<std::string> ids;
    for (const auto& m : mods->getModInfos())
        ids.push_back(m->identifier);
    // The indices are s 0, b_mod 1, d_dup 2 and g_on 3. A duplicate stays in this list, but the
    // mount order leaves out its index 2.
    EXPECT_EQ(ids, (std::vector<std::string>{"s", "b", "b", "g"}));
    // The listed mod, then "*": the rest in load order, the first of each identifier.
    EXPECT_EQ(mods->getMountOrder(), (std::vector<size_t>{1, 0, 3}));
    EXPECT_TRUE(log.contains("a mod with that identifier already exists"));
    EXPECT_TRUE(log.contains("Could not find loaded mod with identifier \"missing\""));
    EXPECT_TRUE(log.contains("Mod with identifier \"b\" was already listed"));
    EXPECT_TRUE(log.contains("skipping due to unsupported context; found \"client\", expected \"server\""));
    EXPECT_TRUE(log.contains("mod config requires a valid json object at the root"));
    EXPECT_TRUE(log.contains("Could not open modinfo.json file for f_empty"));

    // Without a list nothing mounts; a path that does not list is noted.
    fs::remove(home / "mods/mods.json");
    const auto unlisted = modutil::LoadedLocalModCollection::load(
        *filesystem, {"/nowhere/", "/server_mods/"}, "/server_mods/mods.json", "server");
    EXPECT_TRUE(unlisted->getMountOrder().empty());
    // Both paths are kept, even the one with no folder behind it.
    EXPECT_EQ(unlisted->getPaths().size(), 2u);
    EXPECT_TRUE(log.contains("Could not open /server_mods/mods.json file; mods will not be mounted"));
}

TEST_F(LocalMods, AMountedModServesItsFilesAndLaterModsWin)
{
    write("mods/one/modinfo.json", modInfo("one", "server"));
    write("mods/one/ui/main.js", "one's main");
    write("mods/one/qv/a.json", "one's a");
    write("mods/two/modinfo.json", modInfo("two", "server"));
    write("mods/two/ui/main.js", "two's main");
    write("mods/mods.json", R"({"mount_order": ["one", "two"]})");
    // The collection from load() is a temporary; the test itself holds on to the mounted result
    // while it reads files.
    const auto mounted = load()->mountToFilesystem(filesystem);
    ASSERT_NE(mounted, nullptr);
    EXPECT_EQ(mounted->getModInfos().size(), 2u);
    auto text = [&](const char* path) {
        std::unique_ptr<vorl::File> f = filesystem->open(path, nullptr);
        // The marker text tells a file that is not served from one that is empty.
        if (!f)
            return std::string("(none)");
        std::string out(size_t(f->size()), '\0');
        f->read(out.data(), f->size());
        return out;
    };
    EXPECT_EQ(text("/ui/main.js"), "two's main");
    // Overriding goes file by file: two has no a.json, so the one from the earlier mod still
    // shows.
    EXPECT_EQ(text("/qv/a.json"), "one's a");
}

TEST_F(LocalMods, PackedModsReadBackByteForByte)
{
    // Each piece is 7 bytes, so this makes 35000 very repetitive bytes that compress well.
    std::string big;
    for (int i = 0; i < 5000; ++i)
        big += "unit " + std::to_string(i % 7) + ";";
    write("mods/m/modinfo.json", modInfo("m", "server"));
    write("mods/m/qv/units/big.json", big);
    // Nine and ten bytes sit on either side of the size above which content is compressed.
    write("mods/m/qv/nine.json", "123456789");
    write("mods/m/qv/ten.json", "1234567890");
    write("mods/m/qv/empty.json", "");
    // The .hide suffix is dropped in packing: the entry is named /qv/old/spec.json, marked as
    // suppressing, and carries no bytes of the file.
    write("mods/m/qv/old/spec.json.hide", "ignored");
    write("mods/m/server-script/main.js", "outside what a mod may touch");
    write("mods/mods.json", R"({"mount_order": ["*"]})");
    const auto local = load();
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        const auto remote = local->makeRemoteModCollection(*filesystem, compress);
        ASSERT_EQ(remote->getPackages().size(), 1u);
        ModFileData bundle;
        bundle.packages = remote->getPackages();
        EXPECT_EQ(modutil::modBundleRefusal(bundle), nullptr);
        // The server's reader takes it back.
        const auto back = modutil::loadRemoteModCollection(bundle, "server");
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(back->getModInfos().size(), 1u);
        EXPECT_EQ(back->getModInfos()[0]->identifier, "m");
        // The map points at the entries instead of copying them, so the packages in back must
        // outlive it.
        std::map<std::string, const ModFileDataEntry*> entries;
        for (const ModFileDataEntry& e : back->getPackages()[0].entries)
            entries[e.fileName] = &e;
        // Seven files were written: five come back with content, one as the suppressing entry, and
        // the server-script one is left out.
        EXPECT_EQ(entries.size(), 6u);
        EXPECT_EQ(entries.count("/server-script/main.js"), 0u);
        for (const char* name : {"/modinfo.json", "/qv/units/big.json", "/qv/nine.json", "/qv/ten.json", "/qv/empty.json"}) {
            SCOPED_TRACE(name);
            ASSERT_EQ(entries.count(name), 1u);
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(modutil::readModFileContent(*entries[name], bytes));
            const std::string disk = read(std::string("mods/m") + name);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), disk);
            // fileSize is the unpacked size in both passes, so ten.json gives 10 even when its
            // stored bytes are compressed.
            EXPECT_EQ(entries[name]->fileSize, disk.size());
            // In the compressed pass ten.json is flagged, while nine.json and empty.json stay
            // plain; in the plain pass nothing is.
            EXPECT_EQ(entries[name]->isCompressed, compress && disk.size() > 9);
        }
        // Indexing the map with an absent name inserts a null pointer, which the next check
        // catches before it is followed.
        const ModFileDataEntry* hidden = entries["/qv/old/spec.json"];
        ASSERT_NE(hidden, nullptr);
        EXPECT_TRUE(hidden->isSuppress);
        EXPECT_TRUE(hidden->fileBytes.empty());
        EXPECT_EQ(hidden->fileSize, 0u);
        if (compress) {
            // A quarter of 35000 is 8750, so the stored bytes must really have shrunk, not just
            // carry the flag.
            EXPECT_LT(entries["/qv/units/big.json"]->fileBytes.size(), big.size() / 4);
        }
    }
    EXPECT_TRUE(log.contains("Left out"));
}

}  // namespace
