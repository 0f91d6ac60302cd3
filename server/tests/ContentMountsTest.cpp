// The content and script mounts, on a memory filesystem over the native one
// and real folders: what is mounted shows as the files a path finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "server/app/ContentMounts.h"
#include "server/app/ServerOptions.h"
#include "vorl/fs/File.h"
#include "vorl/fs/MemoryFilesystemImpl.h"
#include "vorl/tests/FsTestUtil.h"
#include "vorl/tests/LogCapture.h"

namespace {

class ContentMountsTest : public ::testing::Test {
protected:
    ContentMountsTest() : fs(new vorl::MemoryFilesystemImpl(vorl::createNativeFilesystem(false)))
    {
        // Each folder holds one file that says where it came from.
        for (const char* dir : {"media", "media/qv_ex1", "dev/content", "dev/content_ex1", "dev/server/script",
                                "download", "scripts", "qvurl"})
            tmp.write(std::string(dir) + "/from.txt", dir);
        tmp.write("media/server-script/main.js", "media script");
        settings.mediaDirectory = tmp.path("media");
        settings.devTreeRoot = tmp.path("dev");
        settings.downloadDirectory = tmp.path("download");
    }

    // Which folder answers the path, or "none".
    std::string from(const std::string& path)
    {
        std::unique_ptr<vorl::File> f = fs->open(path, nullptr);
        if (!f)
            return "none";
        std::string text(size_t(f->size()), '\0');
        f->read(text.data(), f->size());
        return text;
    }

    int mounts() const
    {
        return int(std::count_if(log.lines.begin(), log.lines.end(),
                                 [](const std::string& l) { return l.find(" Mounting ") != std::string::npos; }));
    }

    vorl::test::TempDir tmp;
    ky::Ref<vorl::Filesystem> fs;
    ContentMountSettings settings;
    vorl::test::LogCapture log;
};

TEST_F(ContentMountsTest, WithoutOptionsTheMediaRootAndTheDownloadFolder)
{
    EXPECT_TRUE(mountContent(*fs, settings, {}));
    EXPECT_EQ(mounts(), 2);
    EXPECT_EQ(from("/from.txt"), "media");
    EXPECT_EQ(from("/download/from.txt"), "download");
    EXPECT_EQ(from("/server-script/main.js"), "media script");  // the stock scripts ride on the media root
    EXPECT_EQ(from("/qv/from.txt"), "none");
}

TEST_F(ContentMountsTest, TheExpansionAndDevelopmentTrees)
{
    EXPECT_TRUE(mountContent(*fs, settings, {"QVExpansion1"}));
    EXPECT_EQ(from("/qv/from.txt"), "media/qv_ex1");

    // In a development tree: its content, the expansion's development
    // folder (mounted last, so it answers first) and its scripts.
    settings.contentDev = true;
    settings.devTree = true;
    log.lines.clear();
    EXPECT_TRUE(mountContent(*fs, settings, {"QVExpansion1"}));
    EXPECT_EQ(mounts(), 6);
    EXPECT_EQ(from("/qv/from.txt"), "dev/content_ex1");
    EXPECT_EQ(from("/server-script/from.txt"), "dev/server/script");

    // Asked for outside one: an error line, and nothing from the tree.
    settings.devTree = false;
    log.lines.clear();
    EXPECT_TRUE(mountContent(*fs, settings, {}));
    EXPECT_TRUE(log.contains(
        "Will not mount dev mode mounts, because it does not look like we're in a Perforce build."));
    EXPECT_EQ(mounts(), 2);
}

TEST_F(ContentMountsTest, ScriptAndContentFoldersFromOptions)
{
    settings.scriptUrl = tmp.path("scripts");
    settings.qvUrl = tmp.path("qvurl");
    EXPECT_TRUE(mountContent(*fs, settings, {}));
    EXPECT_EQ(from("/server-script/from.txt"), "scripts");
    EXPECT_EQ(from("/qv/from.txt"), "qvurl");
    EXPECT_TRUE(log.contains("You are using a deprecated --qvurl, you should be using --content-dev"));

    // A folder the platform cannot mount (not absolute) is logged; the rest goes on.
    settings.scriptUrl = "relative/scripts";
    log.lines.clear();
    EXPECT_TRUE(mountContent(*fs, settings, {}));
    EXPECT_TRUE(log.contains("Could not mount relative/scripts at /server-script/"));
    EXPECT_EQ(from("/download/from.txt"), "download");
}

TEST_F(ContentMountsTest, AnUnknownNameEndsTheMountsAtOnce)
{
    settings.scriptUrl = tmp.path("scripts");
    // The names before it stay mounted; it, the names after it, the scripts
    // and the downloads are not.
    EXPECT_FALSE(mountContent(*fs, settings, {"QVExpansion1", "qvexpansion1"}));
    EXPECT_TRUE(log.contains("Requested mounting of content that has no mapping: qvexpansion1"));
    EXPECT_EQ(from("/qv/from.txt"), "media/qv_ex1");
    EXPECT_EQ(from("/server-script/from.txt"), "none");
    EXPECT_EQ(from("/download/from.txt"), "none");
    log.lines.clear();
    EXPECT_FALSE(mountContent(*fs, settings, {"qvexpansion1", "QVExpansion1"}));
    EXPECT_EQ(from("/qv/from.txt"), "none");  // the expansion after it is not mounted
    EXPECT_TRUE(mountContent(*fs, settings, {"QVExpansion1"}));
    EXPECT_EQ(from("/server-script/from.txt"), "scripts");
    EXPECT_EQ(from("/download/from.txt"), "download");
}

TEST_F(ContentMountsTest, ZipListsMountEveryPairAndSkipTheRest)
{
    tmp.write("download/pack.zip", vorl::test::makeZip({{"inside.txt", "zipped"}}));
    settings.mountZips = R"([["/download/pack.zip", "/zipped/"], "/download/pack.zip", ["/download/pack.zip"],
                            ["/download/missing.zip", "/gone/"]])";
    EXPECT_TRUE(mountContent(*fs, settings, {}));
    EXPECT_EQ(from("/zipped/inside.txt"), "zipped");
    EXPECT_TRUE(log.contains("Mounted zip file /download/pack.zip as /zipped/"));
    EXPECT_TRUE(log.contains("Failed mounting zip file /download/missing.zip as /gone/"));

    for (const char* bad : {R"({"/download/pack.zip": "/zipped/"})", "[[", ""}) {
        settings.mountZips = bad;
        log.lines.clear();
        EXPECT_TRUE(mountContent(*fs, settings, {}));
        EXPECT_TRUE(log.contains(std::string("Invalid zip mount list specified: ") + bad)) << bad;
    }
}

TEST_F(ContentMountsTest, TheDownloadOptionReplacesTheDefaultFolder)
{
    ContentMountSettings byDefault = ContentMountSettings::fromProgram("/home/someone/.local/share/QV Server");
    EXPECT_EQ(byDefault.downloadDirectory, "/home/someone/.local/share/QV Server/download/");
    EXPECT_TRUE(serveroptions::downloadDir.setValue("/srv/downloads"));
    ContentMountSettings given = ContentMountSettings::fromProgram("/home/someone/.local/share/QV Server");
    serveroptions::downloadDir.isSet = false;
    serveroptions::downloadDir.value = ky::StringRange();
    EXPECT_EQ(given.downloadDirectory, "/srv/downloads");
}

}  // namespace
