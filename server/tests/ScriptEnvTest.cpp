// The script host: engine start, modules and their contexts, error reports,
// require and the timers, on real V8 with a fake clock.
#include <filesystem>
#include <random>

#include "ScriptTestSupport.h"
#include "ky/LogSink.h"
#include "ky/SpecialDir.h"
#include "vorl/tests/ProgramRun.h"

namespace {

TEST(ScriptIcuPath, TheDataFileLiesBesideTheProgram)
{
    // The path is treated as text, so Windows forms are expected to give the same results
    // everywhere. A "/" is added only after a folder that lacks a separator: "C:server" must not
    // become "C:/icudtl.dat", which would name the root of the drive.
    const struct {
        const char* program;
        const char* expected;
    } cases[] = {
        {"/usr/lib/qv/server", "/usr/lib/qv/icudtl.dat"},
        {"/server", "/icudtl.dat"},            // a root separator stays
        {"server", "icudtl.dat"},              // no directory at all
        {"C:server", "C:icudtl.dat"},          // a drive stays
        {"C:\\qv\\server.exe", "C:\\qv/icudtl.dat"},
        {"C:\\server.exe", "C:\\icudtl.dat"},  // a separator after the drive stays
    };
    for (const auto& c : cases)
        EXPECT_EQ(icuDataPathFor(c.program), c.expected) << c.program;
}

// Run twice: in place, where the build put icudtl.dat beside the program, and
// by ICUDataFile.WithoutItConstructionFails as a child from a folder without it.
TEST(ICUDataFile, ConstructionFollowsTheFileBesideTheProgram)
{
    const std::string icu = icuDataPathFor(ky::executablePath());
    ScriptTestHost host;
    // The capture has to exist before the environment, since the lines checked below are logged
    // during its construction.
    vorl::test::LogCapture log;
    ky::LogSinkStream shown(std::cout);  // for the parent, when run as a child
    if (std::filesystem::exists(icu)) {
        ServerScriptEnv env(host);
        EXPECT_TRUE(log.contains("Initializing V8 with " + icu));
        EXPECT_FALSE(log.contains("Failed to find icudtl.dat"));
    } else {
        EXPECT_THROW(ServerScriptEnv env(host), std::runtime_error);
        // The path is logged before the failure, so the log still tells where the file was looked
        // for when the constructor throws.
        EXPECT_TRUE(log.contains("Initializing V8 with " + icu));
        EXPECT_TRUE(log.contains("Failed to find icudtl.dat. Chaos will ensue."));
    }
}

TEST(ICUDataFile, WithoutItConstructionFails)
{
    namespace fs = std::filesystem;
    const fs::path self = ky::executablePath();
    // Beside the program, so that a hard link works; a copy otherwise.
    const fs::path dir = self.parent_path() / ("icu-less-" + std::to_string(std::random_device()()));
    fs::create_directories(dir);
    const fs::path copy = dir / self.filename();
    std::error_code ec;
    // The error code overload lets a failed link, for instance on a file system without hard
    // links, fall through to a copy. A successful copy clears ec, so the assertion below judges
    // whichever attempt came last.
    fs::create_hard_link(self, copy, ec);
    if (ec)
        fs::copy_file(self, copy, ec);
    ASSERT_FALSE(ec) << ec.message();
    // The filter names the other test alone. Without it the child would run this test too and
    // start children of its own.
    vorl::programtest::ProgramRun run =
        vorl::programtest::runProgram(copy.string(), {"--gtest_filter=ICUDataFile.ConstructionFollowsTheFileBesideTheProgram"});
    // The folder is removed before the first check on the run, because a failed ASSERT returns at
    // once and would leave it behind. The result of the removal is not checked.
    fs::remove_all(dir, ec);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The child also exits with 0 when it finds the data file, so its output has to prove that it
    // took the failing branch.
    EXPECT_NE(run.output.find("Failed to find icudtl.dat. Chaos will ensue."), std::string::npos) << run.output;
    // A filter that matches no test can end with exit code 0 as well; this line shows that exactly
    // one test ran and passed.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

TEST(ScriptDebugPort, OnlyAPositivePortIsLogged)
{
    const struct {
        int32_t port;
        bool logged;
    } cases[] = {{-1, false}, {0, false}, {9229, true}};
    for (const auto& c : cases) {
        ScriptTestHost host;
        // The port is set before the environment is built, as the constructor is what logs it.
        host.port = c.port;
        vorl::test::LogCapture log;
        ServerScriptEnv env(host);
        EXPECT_EQ(log.contains("Enabling v8 debugger on port "), c.logged) << c.port;
        if (c.logged) {
            EXPECT_TRUE(log.contains("Enabling v8 debugger on port 9229"));
        }
    }
}

using ScriptEnvTest = ScriptFixture;

TEST_F(ScriptEnvTest, ExportsAreWhatTheScriptLeavesInModuleExportsOrAddsToExports)
{
    host.writeScript("fn", "module.exports = function () { return 42; };");
    host.writeScript("obj", "exports.answer = 42; exports.name = 'obj';");
    EXPECT_EQ(eval("require('fn')()"), "42");
    EXPECT_EQ(eval("require('obj')"), R"({"answer":42,"name":"obj"})");
    // The module table is the cache: the same object comes back.
    EXPECT_EQ(eval("require('obj') === require('obj')"), "true");
    // In a source module, module, global and the global object are one.
    EXPECT_EQ(eval("module === global && global === this"), "true");
    // The native modules are found the same way, and are globals too.
    EXPECT_EQ(eval("require('console') === console && typeof console.log"), R"("function")");
    // An unknown name gives undefined rather than an exception, so a script has to test the result
    // itself.
    EXPECT_EQ(eval("require('nothing-of-that-name')"), "undefined");
}

TEST_F(ScriptEnvTest, AThrowingScriptIsReportedOnceAndLeavesNoModule)
{
    // The place in front of the message counts columns from 0 and the stack counts them from 1.
    // After two spaces, throw is at column 2, and the Error made seven characters further on is at
    // 2:9.
    EXPECT_FALSE(run("bad", "var a = 1;\n  throw new Error('boom');"));
    ASSERT_EQ(errorLines("Script error: "), 1);
    // The stack's frames stay on the one line, its breaks escaped: a thrown
    // text cannot write lines of its own.
    EXPECT_TRUE(log.contains("Script error: bad:2:2: Error: boom\\n    at bad:2:9\n"));
    // A failed module must not stay in the table, or the next require would return its unfinished
    // exports instead of running the corrected script.
    EXPECT_EQ(env->findModule("bad"), nullptr);

    // A later require tries again.
    host.writeScript("bad", "exports.fixed = true;");
    EXPECT_EQ(eval("require('bad').fixed"), "true");

    // A thrown primitive has no stack: its string form is reported.
    EXPECT_FALSE(run("prim", "throw 7;"));
    EXPECT_TRUE(log.contains("Script error: prim:1:0: 7"));
    // A syntax error is reported the same way, and the environment goes on.
    EXPECT_FALSE(run("syntax", "var = ;"));
    EXPECT_TRUE(log.contains("Script error: syntax:1:"));
    EXPECT_EQ(eval("1 + 1"), "2");
}

TEST_F(ScriptEnvTest, CyclicRequireSeesThePartlyFilledExports)
{
    host.writeScript("a", "exports.early = 1; exports.b = require('b'); exports.late = 2;");
    host.writeScript("b", "var a = require('a'); exports.sawEarly = a.early; exports.sawLate = a.late;");
    // While a runs, b requires it and gets the exports filled so far: early is 1 and late is not
    // yet set, which JSON shows as null in an array. By the time the outer require returns, late
    // is 2. This works only if a is in the table before its script runs; otherwise the two would
    // load each other without end.
    EXPECT_EQ(eval("[require('a').b.sawEarly, require('a').b.sawLate, require('a').late]"), "[1,null,2]");
}

TEST_F(ScriptEnvTest, RequireRefusesNamesThatLeaveTheScriptFolder)
{
    // The file really exists, so "inner/../inner/x" would lead to it. It is the name that is
    // refused, not a missing file.
    host.writeFile("inner/x.js", "exports.x = 1;");
    for (const char* name : {"../etc/passwd", "inner/../inner/x", "/abs", "inner\\\\x"}) {
        // Clearing the log makes the count below belong to this name alone.
        log.lines.clear();
        EXPECT_EQ(eval(std::string("require('") + name + "')"), "undefined") << name;
        EXPECT_EQ(errorLines("require: refused module name"), 1) << name;
    }
    EXPECT_EQ(eval("require('inner/x').x"), "1");  // a plain sub-folder name is fine
    // A symbol cannot be converted to a string implicitly. It yields undefined, as a missing
    // argument does, and does not throw into the script.
    EXPECT_EQ(eval("require(Symbol('s'))"), "undefined");
    EXPECT_EQ(eval("require()"), "undefined");
}

struct Tracked : ServerScriptEnv::Module {
    explicit Tracked(bool* gone) : Module(true), gone(gone) {}
    // The flag belongs to the test and is written through a pointer, so it has to outlive the
    // module.
    ~Tracked() override { *gone = true; }
    void init(ServerScriptEnv&, v8::Isolate* isolate, v8::Local<v8::Object> fresh) override
    {
        object.Reset(isolate, fresh);
    }
    void load(const ServerScriptEnv::ErrorHandler&) override {}
    v8::Local<v8::Value> exports(v8::Isolate* isolate) override { return object.Get(isolate); }
    bool* gone;
    v8::Global<v8::Object> object;
};

TEST_F(ScriptEnvTest, ANameUsedAgainDeletesTheOlderModuleAndGlobalsFollowTheTable)
{
    bool firstGone = false, secondGone = false;
    ASSERT_TRUE(env->installModule("tracked", std::make_unique<Tracked>(&firstGone)));
    EXPECT_EQ(eval("typeof tracked"), R"("object")");
    ASSERT_TRUE(env->installModule("tracked", std::make_unique<Tracked>(&secondGone)));
    EXPECT_TRUE(firstGone);
    EXPECT_FALSE(secondGone);
    // Besides testing that the table deletes what it holds, this has to happen before the test
    // returns. The environment belongs to the fixture and lives longer than the two flags, so a
    // later deletion would write to variables that are gone.
    env.reset();
    EXPECT_TRUE(secondGone);
}

TEST_F(ScriptEnvTest, TimerIdsRunAcrossBothKindsAndEitherClearStopsEither)
{
    ASSERT_TRUE(run("timers", R"(
        var fired = [];
        exports.ids = [setTimeout(function () { fired.push('t1'); }, 100),
                       setInterval(function () { fired.push('i2'); }, 100),
                       setTimeout(function () { fired.push('t3'); }, 250)];
        exports.fired = fired;
        exports.clearTheInterval = function () { clearTimeout(exports.ids[1]); };
        exports.notFunctions = [setTimeout('code', 1), setInterval(), clearTimeout(), clearInterval('x')];
    )"));
    EXPECT_EQ(eval("require('timers').ids"), "[1,2,3]");
    EXPECT_EQ(eval("require('timers').notFunctions"), "[null,null,null,null]");
    // At 100 ms the first timeout and the interval fire, at 200 ms only the interval. The third
    // timer is due at 250 ms and so waits for the step to 300 ms, by which time the interval has
    // been cleared.
    host.advance(0.1);
    host.advance(0.1);
    EXPECT_EQ(eval("require('timers').fired"), R"(["t1","i2","i2"])");
    eval("require('timers').clearTheInterval()");
    host.advance(0.1);
    host.advance(0.1);
    EXPECT_EQ(eval("require('timers').fired"), R"(["t1","i2","i2","t3"])");
    // Ids are never reused.
    EXPECT_EQ(eval("setTimeout(function () {})"), "4");
}

TEST_F(ScriptEnvTest, TimerDelaysArgumentsAndReceiver)
{
    // The second timer passes an extra argument to show that it does not reach the callback, where
    // x stays undefined.
    ASSERT_TRUE(run("delays", R"(
        var seen = [];
        setTimeout(function () { seen.push(['alone', arguments.length, this === global]); });
        setTimeout(function (x) { seen.push(['string delay', x === undefined]); }, '100', 'extra');
        setTimeout(function () { seen.push(['late']); }, 100);
        exports.seen = seen;
    )"));
    host.advance(0.001);  // a delay of 0 is due at once; the string counts as 0
    // The receiver is the main context's global object, not this module's.
    EXPECT_EQ(eval("require('delays').seen"), R"([["alone",0,false],["string delay",true]])");
    // The clock now stands at 101 ms, just past the delay of the third timer.
    host.advance(0.1);
    EXPECT_EQ(eval("require('delays').seen.length"), "3");
}

TEST_F(ScriptEnvTest, ATimerThatThrowsIsReportedAndIntervalsGoOn)
{
    // The third interval call clears its own timer and then throws, so that error is still
    // reported. The result is three calls and three reports in six rounds of 10 ms, while the
    // timeout throws once and is not repeated.
    ASSERT_TRUE(run("throwing", R"(
        exports.t = 0; exports.i = 0;
        setTimeout(function () { exports.t++; throw new Error('timeout'); }, 10);
        var id = setInterval(function () {
            exports.i++;
            if (exports.i == 3) clearInterval(id);  // from inside its own callback
            throw new Error('interval');
        }, 10);
    )"));
    for (int i = 0; i < 6; ++i)
        host.advance(0.01);
    EXPECT_EQ(eval("[require('throwing').t, require('throwing').i]"), "[1,3]");
    EXPECT_EQ(errorLines("Error: timeout"), 1);
    EXPECT_EQ(errorLines("Error: interval"), 3);
}

TEST_F(ScriptEnvTest, DeletingTheEnvironmentCancelsArmedTimers)
{
    ASSERT_TRUE(run("armed", "setTimeout(function () { console.log('late timeout'); }, 10);"
                             "setInterval(function () { console.log('late interval'); }, 10);"));
    env.reset();
    // One second is far beyond both delays, so a timer left in the host would fire here and call
    // into an environment that no longer exists.
    host.advance(1.0);
    EXPECT_FALSE(log.contains("late"));
}

TEST_F(ScriptEnvTest, CallFunctionUsesTheMainGlobalAndReportsThroughItsHandler)
{
    v8::Global<v8::Value> fn;
    {
        // The counter lives on the module's global object and therefore survives between calls:
        // the first call brings it to 1 and returns, the second brings it to 2 and throws.
        ASSERT_TRUE(run("cb", "exports.f = function () { global.called = (global.called || 0) + 1;"
                              " if (global.called > 1) throw new Error('second'); };"));
        ServerScriptEnv::Scope scope(*env);
        v8::Local<v8::Object> exports = env->findModule("cb")->exports(scope.isolate()).As<v8::Object>();
        // A local handle ends with the scope around it, so the function is kept in a global handle
        // for the calls made after this block.
        fn.Reset(scope.isolate(), exports->Get(scope.context(), v8::String::NewFromUtf8Literal(scope.isolate(), "f"))
                                      .ToLocalChecked());
    }
    int errors = 0;
    // Reporting is left to the handler, which passes the exception on itself. The single logged
    // line below shows that callFunction does not report it a second time.
    auto onError = [&](v8::TryCatch& tc) {
        ++errors;
        env->reportError(tc);
    };
    env->callFunction(fn, onError);
    env->callFunction(fn, onError);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(errorLines("Error: second"), 1);
    env->callFunction(v8::Global<v8::Value>(), onError);  // an empty handle does nothing
    // Releasing a handle touches the isolate, and the Scope that held it ended long before. The
    // lock is therefore taken again, while the environment still exists.
    v8::Locker locker(env->getIsolate());
    fn.Reset();
}

TEST_F(ScriptEnvTest, StackTracesNameFunctionsScriptsAndPlaces)
{
    // The call to captureTrace starts after 26 characters of the first line, which gives the
    // column 27 expected at the end.
    ASSERT_TRUE(run("trace", "function inner() { return captureTrace(); }\nexports.t = inner;"));
    ServerScriptEnv::Scope scope(*env);
    v8::Isolate* isolate = scope.isolate();
    // A module has a context of its own, so both the lookup of inner and the added function have
    // to use its global object, not the main one.
    v8::Local<v8::Context> moduleContext = env->findModule("trace")->context.Get(isolate);
    v8::Context::Scope inModule(moduleContext);
    std::string text;
    v8::Local<v8::Function> capture =
        v8::Function::New(moduleContext,
                          [](const v8::FunctionCallbackInfo<v8::Value>& info) {
                              // V8 takes a plain function pointer here, so the lambda cannot
                              // capture anything. The address of text travels in the function's
                              // data instead.
                              std::ostringstream out;
                              ServerScriptEnv::writeStackTrace(
                                  v8::StackTrace::CurrentStackTrace(info.GetIsolate(), 8), out);
                              *static_cast<std::string*>(info.Data().As<v8::External>()->Value()) = out.str();
                          },
                          v8::External::New(isolate, &text))
            .ToLocalChecked();
    // It is enough to add the function now, after the script has run, because inner looks the name
    // up only when it is called.
    moduleContext->Global()->Set(moduleContext, v8::String::NewFromUtf8Literal(isolate, "captureTrace"), capture).Check();
    v8::Local<v8::Value> inner =
        moduleContext->Global()->Get(moduleContext, v8::String::NewFromUtf8Literal(isolate, "inner")).ToLocalChecked();
    ASSERT_FALSE(inner.As<v8::Function>()->Call(moduleContext, moduleContext->Global(), 0, nullptr).IsEmpty());
    // The whole text is compared, so the trace holds a single frame: neither the native function
    // nor the call from C++ adds a line.
    EXPECT_EQ(text, "inner in trace line 1:27\n");
}

}  // namespace
