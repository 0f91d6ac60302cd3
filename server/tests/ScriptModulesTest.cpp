// The base modules (console, env, v8) and the file module, on real V8 with
// the test host's loader pool and memory filesystem.
#include <cstdlib>

#include "ScriptTestSupport.h"
#include "ky/Log.h"

namespace {

using ScriptModulesTest = ScriptFixture;

// Each eval puts its text inside JSON.stringify in a new module, so the console call happens while
// that module runs, and the undefined it returns is ignored here.
TEST_F(ScriptModulesTest, ConsoleWritesOneLinePerCallAtItsLevel)
{
    eval("console.log('a', 1, true)");
    eval("console.info('info line')");
    eval("console.warn('warn', 'line')");
    // The object's toString throws, so it adds empty text between the two joining spaces; that is
    // the double space expected below. The symbol is written by its description.
    eval("console.error('error line', {toString: function () { throw new Error('no text'); }}, Symbol('s'))");
    eval("console.debug('never written')");
    EXPECT_TRUE(log.contains(" INFO a 1 true\n"));
    EXPECT_TRUE(log.contains(" INFO info line\n"));
    EXPECT_TRUE(log.contains(" WARN warn line\n"));
    EXPECT_TRUE(log.contains(" ERROR error line  Symbol(s)\n"));  // a value without text gives nothing
    EXPECT_FALSE(log.contains("never written"));
    EXPECT_FALSE(log.contains("Script error"));  // nothing was thrown at the script
}

// The split is at the first equals sign of an argument that begins with two dashes: --x=a=b
// becomes --x and a=b, --name= keeps an empty entry for its value, and -p=8080 with its single
// dash stays whole.
TEST(EnvArguments, LongOptionsWithAValueSplitInTwo)
{
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> entries;
    } cases[] = {
        {{"/qv/server", "--port=20545", "--headless"}, {"/qv/server", "--port", "20545", "--headless"}},
        {{"/qv/server", "--name=", "-p=8080", "--x=a=b"}, {"/qv/server", "--name", "", "-p=8080", "--x", "a=b"}},
        {{"/qv/server", "--load-replay", "/tmp/r.qvr.gz"}, {"/qv/server", "--load-replay", "/tmp/r.qvr.gz"}},
        // The online service's key never reaches the scripts; the custom
        // server's password does, since the scripts check it.
        {{"/qv/server", "--trelnet-secret=KEY", "--trelnet-secret", "KEY2", "--server-password=pw"},
         {"/qv/server", "--trelnet-secret", "", "--trelnet-secret", "", "--server-password", "pw"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EnvModule::splitArguments(c.arguments), c.entries);
}

TEST_F(ScriptModulesTest, EnvShowsArgumentsAndTheProcessEnvironment)
{
    // SetUp has already started an environment. start() builds the new one before its assignment
    // would destroy the old one, so without this reset two would live on one host for a moment.
    env.reset();
    start({"/qv/server", "--port=20545", "--headless", "--trelnet-secret", "KEY"});
    // Set after the environment was built, so the lookup below can only succeed if it asks the
    // process at the time of the read.
    setenv("QV_SCRIPT_TEST_VAR", "value of the variable", 1);
    unsetenv("QV_SCRIPT_TEST_UNSET");
    // Five arguments give six entries, because --port=20545 counts as two; the sixth is the
    // blanked value after --trelnet-secret.
    EXPECT_EQ(eval("[env.length, env[0], env[1], env[2], env[3]]"), R"([6,"/qv/server","--port","20545","--headless"])");
    // The idiom needs the option to be present: for an absent one indexOf gives -1, and the index
    // 0 would yield the program path.
    EXPECT_EQ(eval("env[env.indexOf('--port') + 1]"), R"("20545")");
    EXPECT_EQ(eval("[env.indexOf('--absent'), env.indexOf()]"), "[-1,-1]");
    EXPECT_EQ(eval("env[env.indexOf('--trelnet-secret') + 1]"), R"("")");
    EXPECT_EQ(eval("env[env.length]"), "undefined");
    EXPECT_EQ(eval("env.QV_SCRIPT_TEST_VAR"), R"("value of the variable")");
    EXPECT_EQ(eval("[env.QV_SCRIPT_TEST_UNSET === undefined, 'QV_SCRIPT_TEST_UNSET' in env]"), "[true,true]");
    // Stored names are never read back: the environment answers every name.
    EXPECT_EQ(eval("(function () { env.QV_SCRIPT_TEST_UNSET = 'x'; return env.QV_SCRIPT_TEST_UNSET; })()"),
              "undefined");
    EXPECT_EQ(eval("require('env') === env"), "true");
}

// Only the return value is checked; whether a collection took place is not observed.
TEST_F(ScriptModulesTest, V8CollectAsksTheEngineAndReturnsNothing)
{
    EXPECT_EQ(eval("[typeof v8.collect, v8.collect() === undefined, require('v8') === v8]"), R"(["function",true,true])");
}

TEST_F(ScriptModulesTest, LoadGivesTextListingsAndEmptyStringsLater)
{
    host.writeFile("data/dir/a.txt", "A");
    host.writeFile("data/dir/b.txt", "B");
    // The length is passed because a string built from the bare literal would end at the NUL;
    // nulLength below shows that all three characters arrive.
    host.writeFile(
        "data/nul.bin", std::string("x\0y", 3));
    // keep binds a key to each callback, so every result lands under its own name in got. The
    // count in immediately is taken as the module's last statement, after all the loads were
    // requested.
    ASSERT_TRUE(run("loads", R"(
        exports.got = {};
        function keep(key) { return function (text) { exports.got[key] = text; }; }
        file.load('/data/dir', keep('dir'));
        file.load('/data/dir/a.txt', keep('a'));
        file.load('/data/missing.txt', keep('missing'));
        file.load('/data/nul.bin', function (text) { exports.got.nulLength = text.length; });
        file.load('no leading slash', keep('malformed'));
        file.load('/data/dir/b.txt', function () { throw new Error('callback threw'); });
        file.load('/data/dir/b.txt');
        file.load('/data/dir/b.txt', 'not a function');
        exports.immediately = Object.keys(exports.got).length;
    )"));
    EXPECT_EQ(eval("require('loads').immediately"), "0");  // callbacks come later, on the main thread
    host.finishLoads();  // the loader logs too: the lines are read once it is done
    EXPECT_EQ(errorLines("FileModule::js_load error: Not enough parameters"), 1);
    EXPECT_EQ(errorLines("FileModule::js_load error: Second parameter must be a callback"), 1);
    // The pieces are searched for one at a time because the keys stand in the order the callbacks
    // ran, which the test does not fix.
    const std::string got = eval("require('loads').got");
    // A listing reaches the callback as JSON text in one string, hence the escaped quotes;
    // loadBlocking returns a real array instead.
    EXPECT_NE(got.find(R"("dir":"[\"a.txt\",\"b.txt\"]")"), std::string::npos) << got;
    EXPECT_NE(got.find(R"("a":"A")"), std::string::npos) << got;
    // A failed load still runs its callback, with an empty string, so a script cannot tell a
    // missing file from an empty one this way.
    EXPECT_NE(got.find(R"("missing":"")"), std::string::npos) << got;
    EXPECT_NE(got.find(R"("malformed":"")"), std::string::npos) << got;
    EXPECT_NE(got.find(R"("nulLength":3)"), std::string::npos) << got;
    EXPECT_EQ(errorLines("Error: callback threw"), 1);
}

TEST_F(ScriptModulesTest, LoadBlockingGivesTextArraysOrUndefined)
{
    host.writeFile("data/dir/a.txt", "A");
    host.writeFile("data/dir/b.txt", "B");
    host.writeFile("data/empty.txt", "");
    EXPECT_EQ(eval("file.loadBlocking('/data/dir')"), R"(["a.txt","b.txt"])");
    EXPECT_EQ(eval("file.loadBlocking('/data/dir/a.txt')"), R"("A")");
    EXPECT_EQ(eval("file.loadBlocking('/data/empty.txt')"), R"("")");
    // JSON.stringify(undefined) is itself undefined, so eval returns that word; inside an array
    // the same value would show as null. The empty file above gives "" and so stays distinct from
    // a missing one.
    EXPECT_EQ(eval("file.loadBlocking('/data/none.txt')"), "undefined");
    EXPECT_EQ(eval("file.loadBlocking()"), "undefined");
    EXPECT_EQ(errorLines("FileModule::js_loadBlocking error: Not enough parameters"), 1);
}

TEST_F(ScriptModulesTest, MemoryFilesOverlayHideAndGo)
{
    host.writeFile("data/under.txt", "from disk");
    // Bad items cost one error line each and do not stop the others: 5 is no object and true is
    // neither text nor false, yet the other two entries take effect.
    eval(R"(file.mountMemoryFiles([{'/data/mem.txt': 'from memory'}, 5, {'/data/under.txt': false, '/data/t': true}]))");
    EXPECT_EQ(errorLines("FileModule::js_mountMemoryFiles: Array item must be an object"), 1);
    EXPECT_EQ(errorLines("FileModule::js_mountMemoryFiles: File item value must be a string (for file contents) or "
                         "false (to suppress the file)"),
              1);
    EXPECT_EQ(eval("[file.loadBlocking('/data/mem.txt'), file.loadBlocking('/data/under.txt')]"),
              R"(["from memory",null])");
    // This removes the false entry along with the text entries, so the file on disk, never
    // changed, shows again.
    eval("file.unmountAllMemoryFiles()");
    EXPECT_EQ(eval("[file.loadBlocking('/data/mem.txt'), file.loadBlocking('/data/under.txt')]"),
              R"([null,"from disk"])");

    eval("file.mountMemoryFiles('not an object')");
    eval("file.mountMemoryFiles()");
    EXPECT_EQ(errorLines("FileModule::js_mountMemoryFiles: Argument must be an object or array of objects"), 1);
    EXPECT_EQ(errorLines("FileModule::js_mountMemoryFiles error: Not enough parameters"), 1);
}

TEST_F(ScriptModulesTest, MemoryFilesMayNotOverlayTheServersCodeOrItsCertificates)
{
    host.writeFile("server-script/rules.js", "exports.real = true;");
    eval(R"(file.mountMemoryFiles({'/server-script/rules.js': 'exports.real = false;',
                                   '/Server-Script/other.js': 'x', '\\nomod\\cacert.pem': 'x',
                                   '/nomod/cacert.pem': false, '/data/fine.txt': 'fine'}))");
    // Four of the five entries are refused, whatever their letter case or slash direction, and
    // hiding a file with false counts as overlaying it. The entry under /data/ is still mounted.
    EXPECT_EQ(errorLines("memory files may not lie under /server-script/ or /nomod/"), 4);
    EXPECT_EQ(eval("[file.loadBlocking('/server-script/rules.js'), file.loadBlocking('/data/fine.txt')]"),
              R"(["exports.real = true;","fine"])");
}

TEST_F(ScriptModulesTest, DeletingTheEnvironmentDropsQueuedLoadsUnrun)
{
    host.writeFile("data/a.txt", "A");
    ASSERT_TRUE(run("late", "file.load('/data/a.txt', function () { console.log('late callback'); });"));
    env.reset();          // the load may be queued, reading, or done and posted
    // Draining the loader after the environment is gone gives a leftover callback its chance to
    // run; TearDown's second reset then finds an empty pointer and does nothing.
    host.finishLoads();   // whatever it posted finds no owner
    EXPECT_FALSE(log.contains("late callback"));
}

}  // namespace
