// Desktop services: browser scheme check, URL protocol entries, the
// single-instance lock, dialogs without a dialog tool, memory figures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ky/Json.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "EngineTestUtil.h"

namespace vorl {
namespace {

using enginetest::LogCapture;
using enginetest::UserEnvironment;

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class PlatformServicesTest : public ::testing::Test {
protected:
    UserEnvironment env;  // PATH holds only an empty folder: no xdg-open, no zenity
    SDLPlatform platform{"QV Services Test"};
};

TEST_F(PlatformServicesTest, OnlyWebAddressesOpenUnlessAnySchemeIsAllowed)
{
    struct Case {
        const char* url;
        bool any;
        bool refused;
    };
    const Case cases[] = {
        {"HTTPS://example.com/faq", false, false},
        {"http://example.com", false, false},
        {"file:///etc/passwd", false, true},
        {"javascript:alert(1)", false, true},
        {"httpx://example.com", false, true},
        {"file:///tmp/x", true, false},
    };
    for (const Case& c : cases) {
        LogCapture log;
        platform.openBrowser(c.url, c.any);
        EXPECT_EQ(log.contains(std::string("Non-HTTP/HTTPS URL passed to openBrowser: ") + c.url), c.refused)
            << c.url;
    }
}

TEST_F(PlatformServicesTest, UrlProtocolWritesItsEntriesAndRewritesThem)
{
    for (int pass = 0; pass < 2; ++pass) {
        LogCapture log;
        EXPECT_TRUE(platform.registerUrlProtocol("startqv", "Quorvant"));
        EXPECT_FALSE(log.contains("Failed")) << pass;
    }
    std::string desktop = readAll(env.path("data/applications/startqv-handler.desktop"));
    EXPECT_NE(desktop.find("MimeType=x-scheme-handler/startqv;\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("Name=URL:startqv\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("Exec=\""), std::string::npos) << desktop;

    ky::Json record = ky::Json::parse(readAll(env.path("config/QV Services Test/url_protocol_startqv.json")));
    EXPECT_EQ(record.get("description").toString(), "URL:startqv");
    EXPECT_EQ(record.get("urlProtocol").toString("missing"), "");
    std::string exe = record.get("command").toString();
    EXPECT_FALSE(exe.empty());
    EXPECT_EQ(record.get("defaultIcon").toString(), exe + ",1");
}

TEST_F(PlatformServicesTest, ProtocolNamesThatCouldEscapeTheFolderAreRefused)
{
    LogCapture log;
    EXPECT_TRUE(platform.registerUrlProtocol("../../evil", "x"));
    EXPECT_TRUE(log.contains("Failed adding custom protocol to registry"));
    EXPECT_FALSE(std::filesystem::exists(env.path("evil-handler.desktop")));
}

TEST_F(PlatformServicesTest, ASecondClaimOfTheSameNameFindsItRunning)
{
    EXPECT_FALSE(platform.isAlreadyRunning("Quorvant-store-1"));
    // Another holder of the name: a second lock on the same file is refused
    // just as it would be for another process.
    EXPECT_TRUE(platform.isAlreadyRunning("Quorvant-store-1"));
    EXPECT_FALSE(platform.isAlreadyRunning("Quorvant-store-2"));
    // Names are file names only after cleaning.
    EXPECT_FALSE(platform.isAlreadyRunning("../escape/attempt"));
    EXPECT_FALSE(std::filesystem::exists(env.path("data/escape")));
}

TEST_F(PlatformServicesTest, DialogsWithoutADialogToolReportCancelled)
{
    FileDialogResult save = platform.showSaveFileDialog("replay.qvr");
    EXPECT_EQ(save.status, FileDialogResult::Cancelled);
    EXPECT_TRUE(save.path.empty());
    EXPECT_EQ(platform.showOpenFileDialog("").status, FileDialogResult::Cancelled);
}

TEST_F(PlatformServicesTest, ProcessorAndMemoryFigures)
{
    EXPECT_GE(platform.getCpuCount(), 1);
    EXPECT_GT(platform.getSystemRamMB(), 0);
    int32_t free = platform.getFreeMemoryMB();
    EXPECT_GT(free, 0);
    EXPECT_LE(free, platform.getSystemRamMB() + 1);
    // No window, no NVIDIA: no HDR and no log line.
    LogCapture log;
    EXPECT_FALSE(platform.enableNvidiaHdr());
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(PlatformServicesTest, FatalErrorsExitWithOneWithoutABoxWhenHeadless)
{
    // The fatal path flushes the log through threads the fixture started: a
    // forked child has none of them and can wait for ever, so the child runs
    // the test from the start instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(platform.fatalError("Something broke"), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(platform.fatalErrorWithCode({"E42", "Bad thing", "https://example.com/e42"}),
                ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace vorl
