// Server mods: the upload token, mounting a bundle into the memory
// filesystem, the reloads it causes, and what replaces what.
#include <gtest/gtest.h>

#include <string>

#include "server/tests/GameServerFixture.h"
#include "specs/UnitSpec.h"
#include "trelproto/records/ModFileData.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/resources/SpecLib.h"

namespace {

// fileSize is taken from the same text as the bytes, so the two agree in each entry the tests
// make.
ModFileDataEntry entry(const std::string& name, const std::string& text)
{
    ModFileDataEntry e;
    e.fileName = name;
    e.fileBytes.assign(text.begin(), text.end());
    e.fileSize = uint32_t(text.size());
    return e;
}

// The mod's description goes in first, as entry 0, and adds one to the entry count; tests below
// rely on both. The name is pasted into the JSON unescaped, so it must hold no quote or backslash.
ModFileDataPackage package(const std::string& mod, std::vector<ModFileDataEntry> files)
{
    ModFileDataPackage p;
    p.entries.push_back(entry("/modinfo.json", R"({"identifier": ")" + mod + R"(", "context": "server", "display_name": ")" +
                                                   mod + R"(", "author": "tests", "version": "1"})"));
    for (ModFileDataEntry& e : files)
        p.entries.push_back(std::move(e));
    return p;
}

// A native path nothing is mounted at throws; a memory file answers.
bool present(vorl::Filesystem& fs, const char* path)
{
    try {
        return fs.exists(path);
    } catch (const std::runtime_error&) {
        return false;
    }
}

}  // namespace

TEST(GameServerMods, OnlyTheCurrentTokenMountsAndTheLineCountsPackagesAndEntries)
{
    GameServerFixture f;
    GameServerImpl& s = *f.server;
    ModUpload upload;
    // Each package has its two files plus the description that package() adds, so the bundle
    // counts 2 packages and 2 * (1 + 2) = 6 entries, the numbers in the log line checked below.
    upload.data.packages.push_back(package("first", {entry("/qv/a.json", "{}"), entry("/qv/b.json", "{}")}));
    upload.data.packages.push_back(package("second", {entry("/qv/c.json", "{}"), entry("/qv/d.json", "{}")}));

    const std::string old = s.getModUpdateAuthToken();
    s.resetModUpdateAuthToken();
    // Four near misses: the token that was valid until the reset, an empty one, the current one
    // with a character too many, and the current one without its first character.
    for (const std::string& wrong : {old, std::string(), s.getModUpdateAuthToken() + "0",
                                     s.getModUpdateAuthToken().substr(1)}) {
        upload.authToken = wrong;
        EXPECT_FALSE(s.loadAndMountModFileData(upload)) << wrong;
    }
    EXPECT_TRUE(f.log.contains("Ignoring mod file data due to invalid authentication token"));
    // A refused upload leaves nothing behind: neither the collection info nor the file data is set
    // before the token has been checked.
    EXPECT_TRUE(s.getModCollectionInfo().isNull());
    EXPECT_TRUE(s.getModFileData().empty());

    upload.authToken = s.getModUpdateAuthToken();
    ASSERT_TRUE(s.loadAndMountModFileData(upload));
    EXPECT_TRUE(f.log.contains("GameServerImpl::mountMods: Successfully mounted mod bundle, 2 packages, 6 entries total."));
    EXPECT_EQ(s.getModFileData().size(), 2u);
    EXPECT_EQ(s.getModCollectionInfo().size(), 2u);
    EXPECT_TRUE(present(f.content.specLib().filesystem(), "/qv/a.json"));
    EXPECT_FALSE(f.log.contains(upload.authToken));
}

TEST(GameServerMods, ASecondUploadReplacesTheFirstAndRestoresTheRequiredContent)
{
    GameServerFixture f;
    GameServerImpl& s = *f.server;
    s.setRequiredContent({"base"});
    ModUpload first;
    first.authToken = s.getModUpdateAuthToken();
    first.data.packages.push_back(package("one", {entry("/qv/only_first.json", "{}")}));
    ASSERT_TRUE(s.loadAndMountModFileData(first));
    // The first bundle replaces nothing, so the driver isn't asked to mount the required content
    // again.
    EXPECT_TRUE(f.driver.mounted.empty());

    // The copy carries the first upload's token along, and it is accepted again: an upload doesn't
    // use the token up.
    ModUpload second = first;
    second.data.packages[0] = package("two", {entry("/qv/only_second.json", "{}")});
    ASSERT_TRUE(s.loadAndMountModFileData(second));
    // Replacing a bundle takes the old one's files away, and the driver is then asked once to
    // mount the required content, with the list given to setRequiredContent.
    ASSERT_EQ(f.driver.mounted.size(), 1u);
    EXPECT_EQ(f.driver.mounted[0], std::vector<std::string>{"base"});
    vorl::Filesystem& fs = f.content.specLib().filesystem();
    EXPECT_FALSE(present(fs, "/qv/only_first.json"));
    EXPECT_TRUE(present(fs, "/qv/only_second.json"));

    // A bundle that yields no collection leaves the mounted one in place.
    ModUpload broken = first;
    // Entry 0 is the description, so this makes the JSON unreadable while the token stays valid.
    // The upload gets past the token check and fails at the collection, before the mounted bundle
    // is touched.
    broken.data.packages[0].entries[0] = entry("/modinfo.json", "{not json");
    EXPECT_FALSE(s.loadAndMountModFileData(broken));
    EXPECT_TRUE(f.log.contains("Unable to load mod collection from mod file data bundle"));
    EXPECT_TRUE(present(fs, "/qv/only_second.json"));
}

TEST(GameServerMods, AModThatReplacesALoadedSpecsFileReloadsIt)
{
    GameServerFixture f;
    GameServerImpl& s = *f.server;
    vorl::SpecLib& lib = f.content.specLib();
    const UnitSpec* before = loadUnitSpec(lib, SimTestContent::kMoverSpec, "test");
    ASSERT_TRUE(before);
    // The value is copied out because the reload may change or replace the spec that the pointer
    // leads to; the pointer isn't read again after the mount.
    const float healthBefore = before->max_health;

    ModUpload upload;
    upload.authToken = s.getModUpdateAuthToken();
    upload.data.packages.push_back(package(
        "tougher", {entry(SimTestContent::kMoverSpec,
                          R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Land", "UNITTYPE_Tank"], "max_health": 777})")}));
    ASSERT_TRUE(s.loadAndMountModFileData(upload));
    f.content.pool().run();  // the library's change callbacks
    const UnitSpec* after = loadUnitSpec(lib, SimTestContent::kMoverSpec, "test");
    ASSERT_TRUE(after);
    // If the test content already had 777, the next check would pass without any reload.
    EXPECT_NE(healthBefore, 777.0f);
    EXPECT_FLOAT_EQ(after->max_health, 777.0f);
}

TEST(GameServerMods, BundlesNeverReachTheScriptsOrTheUnmoddableRoots)
{
    GameServerFixture f;
    GameServerImpl& s = *f.server;
    ModUpload upload;
    upload.authToken = s.getModUpdateAuthToken();
    upload.data.packages.push_back(package("sneaky", {entry("/server-script/main.js", "evil()"),
                                                      entry("/nomod/x.json", "{}"),
                                                      entry("/server-html/index.html", "<p>"),
                                                      entry("/qv/fine.json", "{}")}));
    // The upload as a whole succeeds: entries under barred roots are left out one by one and don't
    // cause the bundle to be refused.
    ASSERT_TRUE(s.loadAndMountModFileData(upload));
    vorl::Filesystem& fs = f.content.specLib().filesystem();
    EXPECT_FALSE(present(fs, "/server-script/main.js"));
    EXPECT_FALSE(present(fs, "/nomod/x.json"));
    EXPECT_FALSE(present(fs, "/server-html/index.html"));
    // This file shows that the bundle was mounted at all. Without it the three absences above
    // would also hold if nothing had been mounted.
    EXPECT_TRUE(present(fs, "/qv/fine.json"));
}
