/*
 * Crashes child processes on purpose, then checks what they print to stderr and the dump they
 * leave on disk. The fixture picks a folder and publishes it in MINIDUMP_DIRECTORY; the child
 * inherits that, crashes through crashWithWorker, and the parent reads the crash-*.txt file back
 * with readDump. Checks on a dump therefore come after the EXPECT_DEATH that produced it. The
 * remaining tests need no dump: they cover failed checks, exception text, driver module names,
 * thread names and a log sink that itself fails.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "ky/CrashHandler.h"
#include "ky/Fatal.h"
#include "ky/LogSink.h"
#include "ky/ThreadName.h"

namespace fs = std::filesystem;

namespace {

// A folder of this test's own. A death test re-runs the test body in a child
// process, which must use the parent's folder: it finds it in the environment.
fs::path dumpDir()
{
    fs::path dir;
    if (const char* inherited = getenv("MINIDUMP_DIRECTORY")) {
        dir = inherited;
    } else {
        // Two random numbers keep test processes running at the same time out of each other's
        // folders.
        std::random_device random;
        dir = fs::path(::testing::TempDir()) /
              ("ky_crash_" + std::to_string(random()) + "_" + std::to_string(random()));
        setenv("MINIDUMP_DIRECTORY", dir.c_str(), 1);
    }
    // The child empties the folder too, since its own SetUp comes through here, so a dump found
    // afterwards is from that child and not from an earlier crash.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string readDump(const fs::path& dir)
{
    // Directory order is unspecified, so with two dumps present either could be returned; callers
    // empty the folder between crashes. With no dump the result is empty and the callers' searches
    // fail.
    for (auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        // Searching backwards from position 0 can only match at the start, which makes this a
        // prefix test: crash-1.txt passes, crash_reason does not.
        if (name.rfind("crash-", 0) == 0 && entry.path().extension() == ".txt") {
            std::ifstream in(entry.path());
            std::stringstream s;
            s << in.rdbuf();
            return s.str();
        }
    }
    return std::string();
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Through a volatile, so the compiler cannot see the bad address.
uintptr_t badAddress(uintptr_t a)
{
    volatile uintptr_t v = a;
    return v;
}

struct CrashTest : ::testing::Test {
    void SetUp() override
    {
        // This style runs the test binary afresh for each death test instead of carrying on in a
        // bare fork, which matters because these bodies start threads.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        dir = dumpDir();
    }
    void TearDown() override
    {
        fs::remove_all(dir);
        // Without this the next test would take the old folder for an inherited one.
        unsetenv("MINIDUMP_DIRECTORY");
    }
    fs::path dir;
};

// Crashes with a second named, registered thread parked.
[[noreturn]] void crashWithWorker(void (*crash)())
{
    ky::installCrashHandlers();
    ky::setThreadName("CrashMainThread");
    std::atomic<bool> ready{false};
    std::thread worker([&ready] {
        ky::setThreadName("ParkedWorkerWithALongName");
        ky::registerThreadForCrashDump();
        ky::registerThreadForCrashDump();  // twice: still one entry
        // Parked the way an idle worker is: blocked on a condition variable.
        static std::mutex mutex;
        static std::condition_variable never;
        std::unique_lock<std::mutex> lock(mutex);
        // Set only after registration, so once the main thread sees it the worker is already known
        // to the dump code.
        ready = true;
        // The predicate never holds, so a spurious wakeup goes straight back to waiting.
        never.wait(lock, [] { return false; });
    });
    worker.detach();
    while (!ready)
        std::this_thread::yield();
    crash();
    // Reached only if the crash function returns. It keeps the noreturn promise, and the expected
    // message is then absent from stderr.
    std::abort();
}

TEST_F(CrashTest, WriteFaultDumpsEveryRegisteredThread)
{
    fs::path reason = dir / "crash_reason";
    // The statement runs in the child only. The reason path set there does not reach the parent,
    // which just reads the file afterwards.
    EXPECT_DEATH(
        {
            ky::setCrashReasonPath(reason.string());
            crashWithWorker([] { *reinterpret_cast<volatile char*>(badAddress(0x10)) = 1; });
        },
        "while writing address 0x10");
    std::string dump = readDump(dir);
    EXPECT_NE(dump.find("[SIGSEGV]"), std::string::npos) << dump;
    // The newline pins the whole number: 0x100 would not pass.
    EXPECT_NE(dump.find("while writing address 0x10\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"CrashMainThread\" (crashed):"), std::string::npos) << dump;
    size_t worker = dump.find("\"ParkedWorkerWithALongName\":");
    EXPECT_NE(worker, std::string::npos) << dump;
    // Searching on from one past the first hit shows that the second registration added no second
    // entry.
    EXPECT_EQ(dump.find("\"ParkedWorkerWithALongName\":", worker + 1), std::string::npos) << dump;
    EXPECT_EQ(readFile(reason), "unknown");
}

TEST_F(CrashTest, ReadFaultAndFatalAndUncaughtException)
{
    EXPECT_DEATH(crashWithWorker([] {
                     // The volatile access forces the load to happen although its result is
                     // unused.
                     volatile char c = *reinterpret_cast<volatile char*>(badAddress(0x20));
                     (void)c;
                 }),
                 "while reading address 0x20");
    std::string readFaultDump = readDump(dir);
    EXPECT_NE(readFaultDump.find("\"ParkedWorkerWithALongName\":"), std::string::npos) << readFaultDump;

    // Removes the read-fault dump, so the checks below cannot be satisfied by its text.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The group in the pattern also crosses line breaks, so a stack trace may stand between the
    // message and the closing Aborting.
    EXPECT_DEATH(crashWithWorker([] { ky::fatalf("No game factory %d", 7); }), "No game factory 7\n(.|\n)*Aborting");
    std::string dump = readDump(dir);
    EXPECT_NE(dump.find("Aborting..."), std::string::npos) << dump;
    EXPECT_NE(dump.find("fatalf"), std::string::npos) << dump;  // the stack is symbolised

    fs::remove_all(dir);
    fs::create_directories(dir);
    // Thrown on a thread of its own: nothing there catches it.
    EXPECT_DEATH(crashWithWorker([] { std::thread([] { throw std::runtime_error("bad \"thing\"\n"); }).join(); }),
                 "uncaught C\\+\\+ exception of type \"std::runtime_error\"\nwhat\\(\\): \"bad \\\\\"thing\\\\\"\\\\n\"");
    EXPECT_NE(readDump(dir).find("std::runtime_error"), std::string::npos);
}

TEST_F(CrashTest, CheckMacroNamesTheExpression)
{
    int armies = 2;
    // With armies at 2 the condition is false. The pattern accepts any line number, so edits
    // higher up do not break it.
    EXPECT_DEATH(
        {
            ky::installCrashHandlers();
            KY_CHECK(armies > 3);
        },
        "Check failed: armies > 3 \\(.*CrashHandlerTest.cpp:[0-9]+\\)");
    KY_CHECK(armies == 2);  // a holding check does nothing
}

TEST(CrashHandler, DescribeException)
{
    auto describe = [](std::exception_ptr e) {
        std::ostringstream out;
        ky::describeException(out, e);
        return out.str();
    };
    EXPECT_EQ(describe(std::make_exception_ptr(std::logic_error("tab\there"))),
              "uncaught C++ exception of type \"std::logic_error\"\nwhat(): \"tab\\there\"\n");
    // A character pointer is not a std::exception, so there is a type but no what() line.
    EXPECT_EQ(describe(std::make_exception_ptr("message")), "uncaught C++ exception of type \"char const*\"\n");
    EXPECT_EQ(describe(nullptr), "uncaught C++ exception of unrecognized type\n");
}

TEST(CrashHandler, GraphicsDriverModules)
{
    // The first row shows that case is ignored, and the version suffix after .so shows that the
    // extension need not come last. Several misses are near ones: nvog.dll and atio stop short of
    // a driver name, and .dll is a bare extension.
    struct Case {
        const char* name;
        bool driver;
    } const cases[] = {
        {"NVOGLV64.DLL", true}, {"nvoglv32.dll", true},  {"ig4icd64.dll", true}, {"atioglxx.dll", true},
        {"nvog.dll", false},    {"atio", false},         {"kernel32.dll", false}, {".dll", false},
        {"iris_dri.so", true},  {"libnvidia-glcore.so.535.104", true},          {"libgallium-24.2.so", true},
        {"libc.so.6", false},   {"", false},             {"ky_tests", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(ky::isGraphicsDriverModule(c.name), c.driver) << c.name;
}

TEST(ThreadName, FullNameIsKeptBeyondTheSystemLimit)
{
    std::string seen;
    // A thread of its own leaves the test runner's name alone, and join makes seen readable
    // afterwards.
    std::thread([&seen] {
        ky::setThreadName("a thread name longer than fifteen bytes");
        seen = ky::currentThreadName();
    }).join();
    EXPECT_EQ(seen, "a thread name longer than fifteen bytes");
}

}  // namespace

namespace {

// A sink that fails fatally on every line: the fatal message must still end
// the program once instead of recursing through the sink.
struct FatalSink : ky::LogSink {
    // Detaching here happens while write is still this class's override; in the base destructor it
    // no longer would be.
    ~FatalSink() override { detach(); }
    void write(const std::string&) override { ky::fatal("sink failed"); }
};

TEST(Fatal, SinkThatFailsFatallyDoesNotRecurse)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern fixes the order: the outer message comes out before the one raised inside write,
    // and the abort follows both.
    EXPECT_DEATH(
        {
            ky::installCrashHandlers();
            FatalSink sink;
            ky::fatal("first failure");
        },
        "first failure\nsink failed\n(.|\n)*Aborting");
}

}  // namespace
