// Crash reporting: the uploader's arguments, and the next start handing an
// earlier run's dump to a real uploader program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ky/Json.h"
#include "vorl/platform/CrashReporting.h"
#include "EngineTestUtil.h"

namespace vorl {
namespace {

namespace fs = std::filesystem;
using enginetest::LogCapture;
using enginetest::UserEnvironment;

// Gives an empty string when the file can't be opened, so a missing file shows up as a failed
// comparison.
std::string readAll(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The crash reporting settings are global to the process, so they are reset after each test to
// keep annotations and uploader settings from reaching the next one. TearDown runs before env is
// destroyed.
class CrashReportingTest : public ::testing::Test {
protected:
    void TearDown() override { crashreport::reset(); }
    UserEnvironment env;
};

TEST_F(CrashReportingTest, ArgumentsRightAfterTheServerConfiguresTheUploader)
{
    crashreport::install(env.path("dumps/"), "serverA", 1);
    crashreport::setUploader("https://crash.example/submit", "/opt/qv/uploader");
    std::vector<std::string> args = crashreport::uploaderArguments("/d/serverA.txt");
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[0], "/opt/qv/uploader");
    EXPECT_EQ(args[1], "-p");
    // rfind with position 0 can match only at the start, which makes this a prefix test. The time
    // itself differs from run to run, so it isn't compared.
    EXPECT_EQ(args[2].rfind("StartupTime=", 0), 0u) << args[2];
    EXPECT_EQ(args[3], "https://crash.example/submit");
    EXPECT_EQ(args[4], "/d/serverA.txt");
}

TEST_F(CrashReportingTest, AnnotationsInKeyOrderAttachmentAndCheckpoint)
{
    crashreport::install(env.path("dumps"), "", 1);
    // The third argument adds both "-m 10" and the "-c" checkpoint file in the dump directory; the
    // test above leaves it out and gets neither.
    crashreport::setUploader("https://crash.example/submit", "/opt/qv/uploader", 10);
    crashreport::setAnnotation("StartupTime", "");  // removed
    crashreport::setAnnotation("Program", "private-server");
    crashreport::setAnnotation("BuildID", "b1");
    // Setting a key again replaces its value, so Program appears once below, after BuildID.
    crashreport::setAnnotation("Program", "official-server");
    crashreport::setAttachedFile("/logs/server.txt");
    std::vector<std::string> want = {
        "/opt/qv/uploader", "-m", "10", "-p", "BuildID=b1", "-p", "Program=official-server",
        "-f", "/logs/server.txt", "https://crash.example/submit",
        "-c", env.path("dumps") + "/checkpoint.cpk", "/d/x.txt",
    };
    EXPECT_EQ(crashreport::uploaderArguments("/d/x.txt"), want);
    // A lone 0xC3 starts a two-byte UTF-8 sequence that never ends, so the value is not valid text
    // and is refused.
    EXPECT_THROW(crashreport::setAnnotation("Bad", "\xC3"), std::range_error);
}

TEST_F(CrashReportingTest, DumpNamesKeepOnlySafeCharacters)
{
    const std::pair<const char*, const char*> cases[] = {
        {"serverA", "serverA"},         {"lobby-42_x.y", "lobby-42_x.y"}, {"../../etc/passwd", "_._.._etc_passwd"},
        {"a b/c\\d", "a_b_c_d"},        {".hidden", "_hidden"},          {"", ""},
    };
    // A dot is replaced only as the first character; later ones stay. That is why "../" becomes
    // "_._", while the second ".." survives.
    for (auto [in, want] : cases)
        EXPECT_EQ(crashreport::safeDumpName(in), want) << in;
}

TEST_F(CrashReportingTest, TheNextStartRenamesAnEarlierRunsDumpAndUploadsIt)
{
    fs::path dumps = env.path("dumps");
    fs::create_directories(dumps);
    // A fake uploader that records its arguments and talks on both streams.
    fs::path uploader = env.path("bin/uploader");
    fs::path argsOut = env.path("uploader-args.txt");
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it is run. The script exits with 3 to show that a failing uploader is reported in the
    // log.
    std::ofstream(uploader) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" << argsOut.string()
                            << "'; done\necho 'uploading\r'\necho 'to stderr' >&2\nprintf 'no newline'\nexit 3\n";
    fs::permissions(uploader, fs::perms::owner_all);

    // What a run that died left behind (a process id no process has).
    const std::string deadPid = "4194302";
    ky::Json record = ky::Json::makeObject();
    record.set("dumpName", "lobby/7");
    ky::Json args = ky::Json::makeArray();
    // The empty last entry holds the place of the dump's path, which is known only after the
    // rename.
    for (const char* a : {uploader.c_str(), "-p", "StartupTime=1", "https://crash.example/submit", ""})
        args.push_back(a);
    record.set("uploader", args);
    // The record and the dump belong together through the process id in their names.
    std::ofstream(dumps / ("crash-" + deadPid + ".upload")) << record << "\n";
    std::ofstream(dumps / ("crash-" + deadPid + ".txt")) << "stack\n";
    // A record of a run that ended without a dump is just removed.
    std::ofstream(dumps / "crash-4194301.upload") << "{}\n";

    LogCapture log;
    // The uploader runs inside this call: the checks below read its output at once, without
    // waiting.
    crashreport::install(dumps.string(), "thisRun", 1);

    EXPECT_FALSE(fs::exists(dumps / ("crash-" + deadPid + ".txt")));
    EXPECT_TRUE(fs::exists(dumps / "lobby_7.txt"));
    EXPECT_FALSE(fs::exists(dumps / ("crash-" + deadPid + ".upload")));
    EXPECT_FALSE(fs::exists(dumps / "crash-4194301.upload"));
    // "$@" leaves out the program's own path, so the list starts at "-p". The last line is the
    // renamed dump, where "lobby/7" has become "lobby_7".
    EXPECT_EQ(readAll(argsOut), "-p\nStartupTime=1\nhttps://crash.example/submit\n" + (dumps / "lobby_7.txt").string() +
                                    "\n");
    EXPECT_TRUE(log.contains("and then renamed to " + (dumps / "lobby_7.txt").string()));
    // The script ends this line with a carriage return before the newline; the log must hold it
    // without the return.
    EXPECT_TRUE(log.contains("uploading\n"));
    EXPECT_TRUE(log.contains("to stderr"));
    // Output that ends without a newline must still be logged when the stream closes.
    EXPECT_TRUE(log.contains("no newline"));
    EXPECT_TRUE(log.contains("Uploader exited with exit code 3"));
    // This run's own record waits beside its future dump.
    bool own = false;
    // Both older records were shown to be gone above, so a remaining .upload file can only be this
    // run's.
    for (auto& e : fs::directory_iterator(dumps))
        own = own || e.path().extension() == ".upload";
    EXPECT_TRUE(own);
}

}  // namespace
}  // namespace vorl
