#include "vorl/resources/SettingsFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <vector>

#include "FsTestUtil.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/threads/ThreadPool.h"
#include "vorl/fs/posix/PosixFilesystem.h"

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

// A monitored mount: the filesystem registers watchers only on monitored
// mounts. inotify queues the events of a write before the write returns, so
// the frames run after it always see the change.
struct SettingsFixture : ::testing::Test {
    SettingsFixture() {
        disk = new PosixFilesystem();
        disk->mount(root.path(), "/", true);
        cache = std::make_unique<SettingsCache>(disk, pool, false);
    }
    ~SettingsFixture() override {
        cache.reset();
        pool.run();
    }
    // Writes the file, lets the change settle (three 4 ms frames) and runs
    // the change callbacks and whatever they post.
    void changed(const std::string& path, const std::string& text) {
        root.write(path.substr(1), text);
        for (int i = 0; i < 3; ++i)
            disk->update(0.004f);
        pool.run();
    }
    ky::Ref<ChangeWatcher> counting(int& calls) { return new ChangeWatcher([&calls] { ++calls; }, pool); }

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
    ky::Ref<ChangeWatcher> missing = counting(missingCalls);
    ky::Ref<ChangeWatcher> present = counting(presentCalls);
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

// A key found nowhere leaves a placeholder in every file the search visits:
// creating or changing any one of them fires the watcher, once.
TEST_F(SettingsFixture, EveryVisitedFileCarriesTheWatcherOfAMissingKey) {
    root.write("qv/units/default.settings", "other: 1\n");
    const char* kVisited[] = {
        "/qv/units/tank/t.png.settings",  // absent until the change creates it
        "/qv/units/tank/default.settings",
        "/qv/units/default.settings",
        "/qv/default.settings",
        "/default.settings",
    };
    char round = 'a';  // keys take no digit after the first character
    for (const char* file : kVisited) {
        SCOPED_TRACE(file);
        int calls = 0;
        ky::Ref<ChangeWatcher> w = counting(calls);
        SettingValue v;
        std::string key = std::string("wanted-") + round++;
        AssetSettings& a = cache->getAssetSettings("/qv/units/tank/t.png");
        ASSERT_FALSE(a.getString(key, v, w));
        changed(file, key + ": found\n");
        EXPECT_EQ(calls, 1);
        ASSERT_TRUE(a.getString(key, v, nullptr));
        EXPECT_EQ(v.path, file);
        EXPECT_EQ(v.value, "found");
        // The watcher is spent: a further change of the same file reaches nobody.
        changed(file, key + ": again\n");
        EXPECT_EQ(calls, 1);
        ASSERT_TRUE(a.getString(key, v, nullptr));
        EXPECT_EQ(v.value, "again");
    }
}

// "inherit: no" registers the watcher on "inherit" too: turning it off lets
// the folder default through, and the watcher hears of that change.
TEST_F(SettingsFixture, InheritChangeReachesTheWatcher) {
    root.write("default.settings", "top: root\n");
    root.write("a.png.settings", "inherit: no\n");
    int calls = 0;
    ky::Ref<ChangeWatcher> w = counting(calls);
    SettingValue v;
    AssetSettings& a = cache->getAssetSettings("/a.png");
    EXPECT_FALSE(a.getString("top", v, w));
    changed("/a.png.settings", "inherit: yes\n");
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(a.getString("top", v, nullptr));
    EXPECT_EQ(v.path, "/default.settings");
}

// With logLookups on, every lookup says what it found, values C-escaped.
TEST(SettingsCacheLog, LookupsLogTheirOutcome) {
    test::TempDir root;
    root.write("a.png.settings", "size: 512\nquote: say \"hi\"\tnow\n");
    ky::Ref<PosixFilesystem> disk(new PosixFilesystem());
    disk->mount(root.path(), "/", false);
    ky::ThreadSafeTaskQueue pool;
    {
        SettingsCache cache(disk, pool, true);
        test::LogCapture log;
        AssetSettings& a = cache.getAssetSettings("/a.png");
        SettingValue v;
        ASSERT_TRUE(a.getString("size", v, nullptr));
        ASSERT_TRUE(a.getString("quote", v, nullptr));
        EXPECT_EQ(v.value, "say \"hi\"\tnow");
        EXPECT_FALSE(a.getString("absent", v, nullptr));
        EXPECT_TRUE(log.contains("/a.png.settings: size=512"));
        EXPECT_TRUE(log.contains("/a.png.settings: quote=say \\\"hi\\\"\\tnow"));
        EXPECT_TRUE(log.contains("/a.png.settings: absent missing"));
        EXPECT_TRUE(log.contains("/a.png.settings: inherit missing"));
        EXPECT_TRUE(log.contains("/default.settings: absent missing"));
    }
    pool.run();
}

// Lookups on a real loader pool meet the change callbacks, which run on the
// main thread here. Whatever the interleaving, every watcher fires exactly
// once (the last change reaches whoever registered after the others) and the
// final lookup sees the last contents.
TEST(SettingsCacheThreads, LookupsOnTheLoaderPoolMeetChanges) {
    test::TempDir root;
    root.write("qv/default.settings", "size: 0\n");
    ky::Ref<PosixFilesystem> disk(new PosixFilesystem());
    disk->mount(root.path(), "/", true);
    ky::ThreadSafeTaskQueue changes;
    constexpr int kRounds = 12;
    constexpr int kLookups = 8;
    std::vector<std::atomic<int>> fired(kRounds * kLookups);
    std::vector<ky::Ref<ChangeWatcher>> watchers;
    for (auto& f : fired)
        watchers.push_back(new ChangeWatcher([&f] { ++f; }, changes));
    auto settle = [&] {
        for (int i = 0; i < 3; ++i)
            disk->update(0.004f);
        changes.run();
    };
    {
        SettingsCache cache(disk, changes, false);
        {
            ThreadPool loaders(4, "QVLoaderPool");
            for (int r = 0; r < kRounds; ++r) {
                std::latch done(kLookups);
                for (int i = 0; i < kLookups; ++i) {
                    loaders.enqueue([&, i, w = watchers[size_t(r * kLookups + i)]] {
                        int32_t size = 0;
                        // A lookup may meet a half-written file; only the final read is checked.
                        cache.getAssetSettings("/qv/units/t" + std::to_string(i % 3) + ".png").getInt("size", size, w);
                        done.count_down();
                    });
                }
                root.write("qv/default.settings", "size: " + std::to_string(r + 1) + "\n");
                settle();
                done.wait();
            }
        }
        root.write("qv/default.settings", "size: 99\n");
        settle();
        changes.run();
        for (size_t i = 0; i < fired.size(); ++i)
            EXPECT_EQ(fired[i].load(), 1) << "watcher " << i;
        int32_t size = 0;
        ASSERT_TRUE(cache.getAssetSettings("/qv/units/t0.png").getInt("size", size, nullptr));
        EXPECT_EQ(size, 99);
    }
    changes.run();
}

}  // namespace
}  // namespace vorl
