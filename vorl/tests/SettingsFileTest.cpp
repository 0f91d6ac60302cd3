#include "vorl/SettingsFile.h"

#include <gtest/gtest.h>

#include "FsTestUtil.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/ChangeWatcher.h"
#include "vorl/MemoryFilesystemImpl.h"
#include "vorl/posix/PosixFilesystem.h"

namespace vorl {
namespace {

TEST(SettingsFileTest, ParseLineTable) {
    using K = SettingsFile::LineKind;
    struct Case {
        const char* line;
        K kind;
        const char* key;
        const char* value;
    } cases[] = {
        {"texture-max-size: 512", K::Setting, "texture-max-size", "512"},
        {"  key:   a b  ", K::Setting, "key", "a b"},
        {"key:", K::Setting, "key", ""},
        {"key:   \r", K::Setting, "key", ""},
        {"x: y\r", K::Setting, "x", "y"},
        {"$var-x:v", K::Setting, "$var-x", "v"},
        {"1abc: v", K::Setting, "1abc", "v"},
        {"key : v", K::Invalid, "", ""},
        {"key2: v", K::Invalid, "", ""},
        {"my_key: v", K::Invalid, "", ""},
        {"# note", K::Invalid, "", ""},
        {"key v", K::Invalid, "", ""},
        {"key", K::Invalid, "", ""},
        {"    ", K::Blank, "", ""},
        {"", K::Blank, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string key, value;
        K kind = SettingsFile::parseLine(c.line, key, value);
        EXPECT_EQ(kind, c.kind);
        if (kind == K::Setting) {
            EXPECT_EQ(key, c.key);
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(SettingsFileTest, BooleanAndIntegerWords) {
    test::LogCapture log;
    for (const char* yes : {"TRUE", "Yes", "true", "yes"}) {
        bool b = false;
        EXPECT_TRUE((SettingValue{yes, "/f", 1}.asBool(b))) << yes;
        EXPECT_TRUE(b);
    }
    for (const char* no : {"FALSE", "no", "No"}) {
        bool b = true;
        EXPECT_TRUE((SettingValue{no, "/f", 1}.asBool(b))) << no;
        EXPECT_FALSE(b);
    }
    for (const char* bad : {"1", "on", "yes please", ""}) {
        bool b = false;
        EXPECT_FALSE((SettingValue{bad, "/f", 3}.asBool(b))) << bad;
    }
    EXPECT_TRUE(log.contains("/f, line 3: invalid boolean value (\"on\")."));
}

struct SettingsFixture : ::testing::Test {
    SettingsFixture() {
        disk = new PosixFilesystem();
        // Unmonitored: only notifyChanged reports changes, so no inotify event
        // from the fixture's own writes can arrive at an arbitrary update.
        disk->mount(root.path(), "/", false);
        cache = std::make_unique<SettingsCache>(disk, pool, false);
    }
    void changed(const std::string& path, const std::string& text) {
        root.write(path.substr(1), text);
        disk->notifyChanged(path);
        for (int i = 0; i < 3; ++i)
            disk->update(0.004f);
        pool.run();
    }
    test::TempDir root;
    ky::ThreadSafeTaskQueue pool;
    ky::Ref<PosixFilesystem> disk;
    std::unique_ptr<SettingsCache> cache;
};

TEST_F(SettingsFixture, SearchClimbsFoldersUntilInheritStops) {
    root.write("default.settings", "top: root\ndepth: 0\n");
    root.write("qv/default.settings", "depth: 1\n");
    root.write("qv/units/tank/default.settings", "near: tank-folder\n");
    root.write("qv/units/tank/t.png.settings", "own: yes\n");
    AssetSettings& a = cache->getAssetSettings("/qv/units/tank/t.png");
    EXPECT_EQ(&a, &cache->getAssetSettings("/qv/units/tank/t.png"));
    SettingValue v;
    ASSERT_TRUE(a.getString("own", v, nullptr));
    EXPECT_EQ(v.path, "/qv/units/tank/t.png.settings");
    EXPECT_EQ(v.line, 1);
    ASSERT_TRUE(a.getString("near", v, nullptr));
    EXPECT_EQ(v.value, "tank-folder");
    ASSERT_TRUE(a.getString("top", v, nullptr));
    EXPECT_EQ(v.path, "/default.settings");
    int32_t depth = -1;
    ASSERT_TRUE(a.getInt("depth", depth, nullptr));
    EXPECT_EQ(depth, 1);
    EXPECT_FALSE(a.getString("nowhere", v, nullptr));

    // inherit: no in the asset's own file hides every folder default.
    root.write("qv/units/b.png.settings", "inherit: no\n");
    EXPECT_FALSE(cache->getAssetSettings("/qv/units/b.png").getString("top", v, nullptr));
    test::LogCapture log;
    root.write("qv/units/c.png.settings", "inherit: maybe\n");
    EXPECT_FALSE(cache->getAssetSettings("/qv/units/c.png").getString("top", v, nullptr));
    EXPECT_TRUE(log.contains("invalid boolean value (\"maybe\")"));
}

TEST_F(SettingsFixture, BadLinesAndDuplicatesAreLoggedAndSkipped) {
    root.write("a.png.settings", "good: 1\nkey : v\nmy_key: v\n\n   \ngood: 2\nn: 12px\nm: -12\nbig: 99999999999\ne:");
    test::LogCapture log;
    AssetSettings& a = cache->getAssetSettings("/a.png");
    SettingValue v;
    ASSERT_TRUE(a.getString("good", v, nullptr));
    EXPECT_EQ(v.value, "1");
    EXPECT_TRUE(log.contains("/a.png.settings, line 2: invalid setting syntax"));
    EXPECT_TRUE(log.contains("/a.png.settings, line 3: invalid setting syntax"));
    EXPECT_FALSE(log.contains("line 4"));
    EXPECT_FALSE(log.contains("line 5"));
    EXPECT_TRUE(log.contains("/a.png.settings, line 6: duplicate setting for \"good\" (original at line 1)"));
    int32_t i = 7;
    EXPECT_FALSE(a.getInt("n", i, nullptr));
    EXPECT_TRUE(log.contains("/a.png.settings, line 7: invalid integer value (\"12px\")."));
    EXPECT_FALSE(a.getInt("big", i, nullptr));
    EXPECT_FALSE(a.getInt("e", i, nullptr));
    EXPECT_EQ(i, 7);
    ASSERT_TRUE(a.getInt("m", i, nullptr));
    EXPECT_EQ(i, -12);
    ASSERT_TRUE(a.getString("e", v, nullptr));
    EXPECT_EQ(v.value, "");
    EXPECT_EQ(v.line, 10);
}

TEST_F(SettingsFixture, ChangedFileFiresKeyWatchersOnceAndReloads) {
    root.write("qv/default.settings", "size: 64\n");
    root.write("default.settings", "other: 1\n");
    int missingCalls = 0, presentCalls = 0;
    ky::Ref<ChangeWatcher> missing(new ChangeWatcher([&] { ++missingCalls; }, pool));
    ky::Ref<ChangeWatcher> present(new ChangeWatcher([&] { ++presentCalls; }, pool));
    AssetSettings& a = cache->getAssetSettings("/qv/t.png");
    SettingValue v;
    EXPECT_FALSE(a.getString("absent", v, missing));
    ASSERT_TRUE(a.getString("size", v, present));

    // A key found nowhere left placeholders in every file visited; the change
    // of one of them fires the watcher once.
    changed("/default.settings", "absent: here\n");
    EXPECT_EQ(missingCalls, 1);
    EXPECT_EQ(presentCalls, 0);
    ASSERT_TRUE(a.getString("absent", v, nullptr));
    EXPECT_EQ(v.value, "here");

    changed("/qv/default.settings", "size: 128\n");
    changed("/qv/default.settings", "size: 256\n");
    EXPECT_EQ(presentCalls, 1);
    ASSERT_TRUE(a.getString("size", v, nullptr));
    EXPECT_EQ(v.value, "256");
    EXPECT_EQ(missingCalls, 1);
}

}  // namespace
}  // namespace vorl
