/*
 * Runs SpecLib over a temporary directory mounted through PosixFilesystem: a test writes JSON
 * files, asks for specs by path and type, and compares the merged JSON, the log or the object
 * addresses it gets back. The library builds the spec objects itself, so UnitSpec reports to the
 * running test through one global pointer, which has to be set for as long as a UnitSpec can be
 * parsed or destroyed. File changes travel from the disk to the filesystem, then to change
 * callbacks queued on a task pool that the test thread drains by hand. Several tests load from
 * many threads at once, hence the atomic counters and the gates that force a particular
 * interleaving.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FsTestUtil.h"
#include "ThreadTestUtil.h"
#include "ky/Json.h"
#include "ky/Ref.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/fs/posix/PosixFilesystem.h"

namespace {

using vorl::ChangeWatcher;
using vorl::SpecLib;
using vorl::test::LogCapture;
using vorl::test::TempDir;

// Puts the captured log into a failure message, one entry per line.
std::string joined(const LogCapture& log)
{
    std::string all;
    for (const std::string& line : log.lines)
        all += line + "\n";
    return all;
}

// Gives the one-line form that tests compare as text, so the order of members counts: a merge
// keeps the child's members first, in their own order, and appends what the parent adds.
std::string compact(const ky::Json& j)
{
    std::ostringstream out;
    j.write(out, -1, 0);
    return out.str();
}

// What each test's parse hook may do; set per test, read by every spec type.
struct Hooks {
    // Left empty, it does nothing. It runs inside the parse, on whichever thread is loading, so a
    // hook may ask the library for further specs or change files while its own spec is still
    // unfinished.
    std::function<void(const std::string& path, const ky::Json&, SpecLib&, ky::RefNoCount<ChangeWatcher>)> parse;
    // Counts UnitSpec parses that were started, including those that throw; ToolSpec leaves it
    // alone. Atomic because parses run on several threads.
    std::atomic<int> parses{0};
    std::atomic<int> frees{0};
};
// Dereferenced without a null check by UnitSpec's parse and destructor, so it must outlive the
// last UnitSpec.
Hooks* hooks = nullptr;

// The merged JSON, kept as text; "fail" in it makes the parse throw.
struct UnitSpec {
    ~UnitSpec() { ++hooks->frees; }
    void parse(ky::StringRange path, const ky::Json& json, SpecLib& lib, ky::RefNoCount<ChangeWatcher> watcher)
    {
        // Counted before the throw below, so a failing parse still shows up in the total.
        ++hooks->parses;
        text = compact(json);
        // A file without "fail" passes, while one with {"fail":"x"} throws "bad unit: x", the text
        // the log checks look for.
        if (json.get("fail").toBool())
            throw std::runtime_error("bad unit: " + json.get("fail").toString());
        // Called last, when the text is already stored; a nested request that gives null does not
        // fail this parse unless the hook throws.
        if (hooks->parse)
            hooks->parse(path.toString(), json, lib, watcher);
    }
    std::string text;
};

// A second type for the same paths, showing that the type is part of the cache key. It takes its
// name even from JSON that is no object, such as 7, without throwing.
struct ToolSpec {
    void parse(ky::StringRange, const ky::Json& json, SpecLib&, ky::RefNoCount<ChangeWatcher>)
    {
        name = json.get("name").toString();
    }
    std::string name;
};

struct SpecFixture : ::testing::Test {
    SpecFixture()
    {
        // Set before the library exists, so no parse can find the pointer null.
        hooks = &h;
        disk = new vorl::PosixFilesystem();
        // The last argument makes the mount monitored, which the filesystem needs before it will
        // report changes.
        disk->mount(root.path(), "/", true);
        lib = std::make_unique<SpecLib>(disk, nullptr, nullptr, nullptr, nullptr, pool, nullptr);
    }
    ~SpecFixture() override
    {
        // The order matters: queued callbacks run while the library is still there, then the
        // library goes and frees its specs, which count themselves through hooks, then whatever
        // the teardown queued runs. The pointer is cleared after all of that.
        pool.run();
        lib.reset();
        pool.run();
        hooks = nullptr;
    }
    // Rewrites a file and lets the filesystem report it; change callbacks
    // and what they post run on the pool, here on the test thread.
    void change(const std::string& path, const std::string& text)
    {
        // Drops the leading slash, since the directory takes relative names: "/b.json" is written
        // as "b.json".
        root.write(path.substr(1), text);
        disk->notifyChanged(path);
        // A change has to settle before it is reported; three frames of 4 ms are enough for that.
        for (int i = 0; i < 3; ++i)
            disk->update(0.004f);
        pool.run();
    }
    // The callback keeps a reference to the counter and runs when the pool is drained, so the
    // counter has to be alive at that moment.
    ky::Ref<ChangeWatcher> counter(std::atomic<int>& calls)
    {
        return new ChangeWatcher([&calls] { ++calls; }, pool);
    }
    UnitSpec* unit(const std::string& path, ky::RefNoCount<ChangeWatcher> w = nullptr)
    {
        return lib->get<UnitSpec>(path, w);
    }

    Hooks h;
    TempDir root;
    ky::ThreadSafeTaskQueue pool;
    ky::Ref<vorl::PosixFilesystem> disk;
    std::unique_ptr<SpecLib> lib;
};

// The merge writes into the child, and the parent only fills gaps. In the first case "a" stays 1,
// "o" gains "y" from the parent, "arr" stays [5,6] as a whole and "b" is appended at the end.
TEST(InterleaveJson, ObjectsMergeMemberByMemberEverythingElseReplaces)
{
    struct Case {
        const char* parent;
        const char* child;
        const char* merged;  // or the error text
    };
    // The failures with a non-object child come from two places: a top-level value that is no
    // object, and a member that is an object in the parent but an array or number in the child.
    const Case cases[] = {
        {R"({"a":2,"b":3,"o":{"x":2,"y":2},"arr":[1]})", R"({"a":1,"o":{"x":1},"arr":[5,6]})",
         R"({"a":1,"o":{"x":1,"y":2},"arr":[5,6],"b":3})"},
        {R"({"n":null,"s":"p"})", R"({"s":"c"})", R"({"s":"c"})"},
        {R"({"o":{"deep":{"k":1,"j":2}}})", R"({"o":{"deep":{"k":9}}})", R"({"o":{"deep":{"k":9,"j":2}}})"},
        {R"({"arr":{"x":1}})", R"({"arr":[1]})", "interleaveJsonObjects called with non-object child data"},
        // The JSON reader keeps no null members, so a child's null is absence:
        // it cannot erase what the parent gives.
        {R"({"o":{"x":1}})", R"({"o":null})", R"({"o":{"x":1}})"},
        {R"({"o":{"x":1}})", R"({"o":3})", "interleaveJsonObjects called with non-object child data"},
        {R"([1])", R"({})", "interleaveJsonObjects called with non-object parent data"},
        {R"({})", R"("text")", "interleaveJsonObjects called with non-object child data"},
    };
    for (const Case& c : cases) {
        ky::Json parent = ky::Json::parse(c.parent);
        ky::Json child = ky::Json::parse(c.child);
        std::string got;
        try {
            vorl::interleaveJsonObjects(parent, child);
            got = compact(child);
        } catch (const std::runtime_error& e) {
            // The error text lands in the same string as a result would, so one comparison covers
            // both outcomes.
            got = e.what();
        }
        EXPECT_EQ(got, c.merged) << c.parent << " under " << c.child;
    }
}

TEST_F(SpecFixture, OneObjectPerPathAndTypeParsedOnce)
{
    root.write("u.json", R"({"name":"tank"})");
    UnitSpec* a = unit("/u.json");
    ASSERT_NE(a, nullptr);
    // The same address, not merely equal content: the second request is answered from the cache,
    // and the count of 1 below confirms that nothing was parsed again.
    EXPECT_EQ(unit("/u.json"), a);
    EXPECT_EQ(h.parses, 1);
    ToolSpec* t = lib->get<ToolSpec>("/u.json");
    ASSERT_NE(t, nullptr);
    // The two pointers have unrelated types, so they are compared as plain addresses.
    EXPECT_NE(static_cast<void*>(t), static_cast<void*>(a));
    EXPECT_EQ(t->name, "tank");
    EXPECT_EQ(h.parses, 1);
}

TEST_F(SpecFixture, BaseChainResolvesFromTheTopAndTheMostDerivedFileWins)
{
    root.write("g.json", R"({"level":"g","g":1,"o":{"g":1,"shared":"g"},"arr":[1,2,3]})");
    root.write("p.json", R"({"base_spec":"/g.json","level":"p","p":1,"o":{"p":1,"shared":"p"}})");
    root.write("c.json", R"({"base_spec":"/p.json","level":"c","o":{"shared":"c"},"arr":[9]})");
    UnitSpec* c = unit("/c.json");
    ASSERT_NE(c, nullptr);
    ky::Json j = ky::Json::parse(c->text);
    EXPECT_EQ(j.get("level").toString(), "c");
    EXPECT_EQ(j.get("base_spec").toString(), "/p.json");  // stays in the merged value
    EXPECT_EQ(j.get("p").toNumber(), 1);
    EXPECT_EQ(j.get("g").toNumber(), 1);
    // The order shows the direction of the merge. The middle file over the top one gives p,
    // shared, g; the leaf's own "shared" then comes first and p and g follow it.
    EXPECT_EQ(compact(j.get("o")), R"({"shared":"c","p":1,"g":1})");
    // Arrays are replaced, not merged by index, which would have given [9,2,3].
    EXPECT_EQ(compact(j.get("arr")), "[9]");
}

TEST_F(SpecFixture, SharedBasesGiveEachSpecItsOwnMergeAndFollowTheDiskUntold)
{
    // Bases shared by many specs: whatever one spec's merge adds must not
    // reach the others, and a base rewritten on disk, with nobody told,
    // reaches every spec loaded after it.
    root.write("r.json", R"({"hp":1,"o":{"a":1},"arr":[1]})");
    root.write("g.json", R"({"base_spec":"/r.json","g":1})");
    // Numbers the leaf files, so that each call asks for a path the library has not seen.
    int next = 0;
    // A new spec over g.json (so nothing comes from the library's cache of
    // specs); its merged value, or null.
    auto fresh = [&](const std::string& own) -> std::string {
        const std::string path = "/leaf" + std::to_string(next++) + ".json";
        // The extra members must be empty or start with a comma: ,"o":{"b":1} gives
        // {"base_spec":"/g.json","o":{"b":1}}.
        root.write(path.substr(1), R"({"base_spec":"/g.json")" + own + "}");
        UnitSpec* u = unit(path);
        return u ? u->text : "null";
    };
    EXPECT_EQ(fresh(R"(,"o":{"b":1})"), R"({"base_spec":"/g.json","o":{"b":1,"a":1},"g":1,"hp":1,"arr":[1]})");
    // No "b" inside "o": the first leaf's member did not leak into the base that both share.
    EXPECT_EQ(fresh(R"(,"o":{"c":1})"), R"({"base_spec":"/g.json","o":{"c":1,"a":1},"g":1,"hp":1,"arr":[1]})");
    EXPECT_EQ(fresh(""), R"({"base_spec":"/g.json","g":1,"hp":1,"o":{"a":1},"arr":[1]})");

    struct Step {
        const char* file;
        const char* text;  // null: removed
        const char* merged;
        const char* logged;  // for a failure
    };
    // The steps build on each other, each starting from the files the previous one left. Writing
    // r2.json changes nothing until g.json names it as its base; from then on "o" and "arr" are
    // gone, because r.json has left the chain. The cycle is found from a leaf that is not part of
    // it, and the last step ends it by dropping the base from g.json.
    const Step steps[] = {
        // The same size as before: a check of sizes alone would miss it.
        {"r.json", R"({"hp":2,"o":{"a":1},"arr":[1]})", R"({"base_spec":"/g.json","g":1,"hp":2,"o":{"a":1},"arr":[1]})",
         nullptr},
        {"r2.json", R"({"hp":3})", R"({"base_spec":"/g.json","g":1,"hp":2,"o":{"a":1},"arr":[1]})", nullptr},
        {"g.json", R"({"base_spec":"/r2.json","g":2})", R"({"base_spec":"/g.json","g":2,"hp":3})", nullptr},
        {"r2.json", nullptr, "null", "base spec failed to load: \"/r2.json\""},
        {"r2.json", R"({"hp":4})", R"({"base_spec":"/g.json","g":2,"hp":4})", nullptr},
        {"r2.json", R"({"hp": )", "null", "base spec failed to parse: \"/r2.json\""},
        {"r2.json", R"({"base_spec":"/g.json"})", "null", "base spec chain returns to \"/g.json\""},
        {"g.json", R"({"g":5})", R"({"base_spec":"/g.json","g":5})", nullptr},
    };
    for (const Step& step : steps) {
        if (step.text)
            root.write(step.file, step.text);
        else
            std::filesystem::remove(root.path(step.file));
        LogCapture log;
        // The files were written without a notification or a frame, so the new contents can only
        // come from looking at the disk during this load.
        EXPECT_EQ(fresh(""), step.merged) << step.file << " " << (step.text ? step.text : "removed");
        if (step.logged)
            EXPECT_TRUE(log.contains(step.logged)) << step.logged;
        else
            EXPECT_FALSE(log.contains("ERROR")) << joined(log);
    }
}

TEST_F(SpecFixture, EightThreadsMergingOverSharedBasesEachGetTheirOwn)
{
    // Leaves on eight threads over four shared bases (two levels), each leaf
    // adding its own member to the nested objects the bases give: every
    // merged value must hold its leaf's members and the bases' alone.
    constexpr int kLeaves = 800;
    constexpr int kThreads = 8;
    root.write("top.json", R"({"o":{"top":1,"deep":{"t":1}},"arr":[1,2]})");
    for (int b = 0; b < 4; ++b)
        root.write("b" + std::to_string(b) + ".json",
                   R"({"base_spec":"/top.json","b":)" + std::to_string(b) + R"(,"o":{"deep":{"b":1}}})");
    // The leaf's number sits two levels down, in "deep", an object that both base levels also
    // extend; a merge that shared nested objects between leaves would show up there.
    auto leafText = [](int i) {
        return R"({"base_spec":"/b)" + std::to_string(i % 4) + R"(.json","o":{"deep":{"l":)" + std::to_string(i) +
               "}}}";
    };
    // The expected text for leaf 5, whose base is b1:
    // {"base_spec":"/b1.json","o":{"deep":{"l":5,"b":1,"t":1},"top":1},"b":1,"arr":[1,2]}. Members
    // appear as leaf, base, top.
    auto merged = [](int i) {
        return R"({"base_spec":"/b)" + std::to_string(i % 4) + R"(.json","o":{"deep":{"l":)" + std::to_string(i) +
               R"(,"b":1,"t":1},"top":1},"b":)" + std::to_string(i % 4) + R"(,"arr":[1,2]})";
    };
    for (int i = 0; i < kLeaves; ++i)
        root.write("l/" + std::to_string(i) + ".json", leafText(i));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Thread t takes leaves t, t+8, t+16 and so on, so no leaf is loaded twice here. As 8
            // is a multiple of 4, each base serves two threads, t and t+4, while top.json serves
            // all eight.
            for (int i = t; i < kLeaves; i += kThreads) {
                UnitSpec* u = unit("/l/" + std::to_string(i) + ".json");
                // Mismatches are only counted here and are asserted on the test thread after the
                // join.
                if (!u || u->text != merged(i))
                    ++wrong;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(unit("/l/5.json")->text, merged(5));
}

TEST_F(SpecFixture, ChainDepthLimitHoldsWhenItsDeepPartWasReadBefore)
{
    // c0 -> c1 -> ... -> c64: 65 files, one more than a chain may hold. Once
    // c1 (64 files) has loaded, its bases are known merged; c0 must still be
    // refused.
    const int files = SpecLib::kMaxBaseDepth + 1;
    auto name = [](int i) { return "/c" + std::to_string(i) + ".json"; };
    for (int i = 0; i < files; ++i) {
        // For example, c0 is {"base_spec":"/c1.json","l0":1}. The last file has no base and
        // carries "deepest", whose presence in a result proves that the whole chain was read.
        std::string text = i + 1 < files ? R"({"base_spec":")" + name(i + 1) + R"(","l)" + std::to_string(i) + R"(":1})"
                                         : R"({"deepest":1})";
        root.write(name(i).substr(1), text);
    }
    // This must come before c0: it makes c1 to c64, exactly as many files as allowed, known to the
    // library, so a limit that counted only newly read files would miss that c0 is one too many.
    UnitSpec* c1 = unit(name(1));
    ASSERT_NE(c1, nullptr);
    EXPECT_TRUE(ky::Json::parse(c1->text).get("deepest").toBool());
    LogCapture log;
    EXPECT_EQ(unit(name(0)), nullptr);
    // The message names the file that goes past the limit, c64, not the spec that was asked for.
    EXPECT_TRUE(log.contains("base spec chain deeper than " + std::to_string(SpecLib::kMaxBaseDepth) + " at \"" +
                             name(files - 1) + "\""))
        << joined(log);
}

TEST_F(SpecFixture, FailuresAreLoggedOnceAndGiveNullUntilAChange)
{
    root.write("loop-a.json", R"({"base_spec":"/loop-b.json"})");
    // The different case is deliberate: a chain check has to treat "/LOOP-A.json" as the file it
    // started from, and the message quotes the spelling used here.
    root.write("loop-b.json", R"({"base_spec":"/LOOP-A.json"})");
    root.write("self.json", R"({"base_spec":"/self.json"})");
    root.write("orphan.json", R"({"base_spec":"/gone.json"})");
    root.write("broken.json", R"({"a": )");
    root.write("base-broken.json", R"({"base_spec":"/broken.json"})");
    root.write("arr-base.json", R"([1,2])");
    root.write("on-arr.json", R"({"base_spec":"/arr-base.json"})");
    root.write("rel.json", R"({"base_spec":"relative.json"})");
    // A number is taken as its text, so this looks for a base called "5" and fails to load it.
    root.write("num.json", R"({"base_spec":5})");
    root.write("throws.json", R"({"fail":"no wheels","x":1})");
    struct Case {
        const char* path;
        const char* logged;
    };
    const std::string type = SpecLib::typeName(typeid(UnitSpec));
    const Case cases[] = {
        {"/missing.json", "spec \"/missing.json\", file failed to load"},
        {"/orphan.json", "spec \"/orphan.json\", base spec failed to load: \"/gone.json\""},
        {"/loop-a.json", "spec \"/loop-a.json\", base spec chain returns to \"/LOOP-A.json\""},
        {"/self.json", "spec \"/self.json\", base spec chain returns to \"/self.json\""},
        {"/broken.json", "Error parsing "},
        {"/base-broken.json", "spec \"/base-broken.json\", base spec failed to parse: \"/broken.json\": "},
        {"/on-arr.json", "interleaveJsonObjects called with non-object parent data"},
        {"/rel.json", "base spec failed to load: \"relative.json\": "},
        {"/num.json", "base spec failed to load: \"5\""},
        {"/throws.json", "spec \"/throws.json\": bad unit: no wheels"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(unit(c.path), nullptr) << c.path;
        EXPECT_TRUE(log.contains(c.logged)) << c.path;
        ASSERT_FALSE(log.lines.empty()) << c.path;
        size_t lines = log.lines.size();
        // A failure is remembered like a result. The unchanged line count shows that the second
        // request neither read the file again nor logged anything.
        EXPECT_EQ(unit(c.path), nullptr) << c.path;  // no retry, no new lines
        EXPECT_EQ(log.lines.size(), lines) << c.path;
    }
    // Ten paths failed but one UnitSpec was destroyed: the other failures happened while reading
    // or merging, before there was an object to parse into.
    EXPECT_EQ(h.frees, 1);  // the object of the throwing parse

    LogCapture log;
    unit("/orphan.json");
    // The failure is still remembered here, so the success further down is due to the change
    // alone.
    EXPECT_TRUE(log.lines.empty());
    change("/gone.json", R"({"base":true})");  // the missing base was watched too
    UnitSpec* fixed = unit("/orphan.json");
    ASSERT_NE(fixed, nullptr);
    EXPECT_TRUE(ky::Json::parse(fixed->text).get("base").toBool());
}

TEST_F(SpecFixture, DecodeErrorsCarryTypeNameAndOffendingJson)
{
    root.write("t.json", R"({"fail":"x"})");
    LogCapture log;
    EXPECT_EQ(unit("/t.json"), nullptr);
    const std::string type = SpecLib::typeName(typeid(UnitSpec));
    // The exact spelling of the type name is left to the library; it only has to contain this
    // word.
    EXPECT_EQ(type.find("UnitSpec") != std::string::npos, true) << type;
    EXPECT_TRUE(log.contains("Error decoding " + type + " spec \"/t.json\": bad unit: x"));
    std::ostringstream pretty;
    // The log shows the JSON with an indent of 4, so the expected text is produced by the same
    // writer with the same settings.
    ky::Json::parse(R"({"fail":"x"})").write(pretty, 4, 0);
    EXPECT_TRUE(log.contains("Offending json: " + pretty.str()));
}

TEST_F(SpecFixture, AnonymousSpecsAreNewEachCallStringsArePathsNullIsNull)
{
    root.write("sub.json", R"({"name":"by-path"})");
    struct Case {
        const char* json;
        bool shared;
        bool null;
    };
    const Case cases[] = {
        {R"({"name":"inline"})", false, false}, {"[1,2]", false, false}, {"7", false, false},
        {R"("/sub.json")", true, false},         {"null", false, true},
    };
    for (const Case& c : cases) {
        ky::Json v = ky::Json::parse(c.json);
        ToolSpec* a = lib->getFromJson<ToolSpec>("/ctx.json", v);
        // The same value is passed twice. Inline JSON has no path to be cached under and gives two
        // objects, whereas a string is looked up as a path and gives the cached one both times.
        ToolSpec* b = lib->getFromJson<ToolSpec>("/ctx.json", v);
        if (c.null) {
            EXPECT_EQ(a, nullptr) << c.json;
            EXPECT_EQ(b, nullptr) << c.json;
            continue;
        }
        ASSERT_NE(a, nullptr) << c.json;
        EXPECT_EQ(a == b, c.shared) << c.json;
    }
    EXPECT_EQ(lib->get<ToolSpec>("/sub.json")->name, "by-path");

    LogCapture log;
    // Without a path to name, the error calls the spec anonymous and relies on the logged JSON to
    // identify it.
    EXPECT_EQ(lib->getFromJson<UnitSpec>("", ky::Json::parse(R"({"fail":"inline"})")), nullptr);
    EXPECT_TRUE(log.contains("Error parsing anonymous " + SpecLib::typeName(typeid(UnitSpec)) +
                             " spec: bad unit: inline"));
    EXPECT_TRUE(log.contains("Offending json: "));
}

TEST_F(SpecFixture, ChangeSetsTheSpecAsideAndTellsEachWatcherOnce)
{
    root.write("b.json", R"({"hp":1})");
    root.write("d.json", R"({"base_spec":"/b.json","name":"d"})");
    std::atomic<int> calls{0};
    auto w = counter(calls);
    UnitSpec* old = unit("/d.json", w);
    ASSERT_NE(old, nullptr);
    std::string oldText = old->text;

    change("/b.json", R"({"hp":2})");  // a base file: reaches the entry through the filesystem
    EXPECT_EQ(calls, 1);
    // The replaced object is set aside, not deleted, so callers may go on using an old pointer; it
    // keeps the old contents.
    EXPECT_EQ(old->text, oldText);  // still valid
    UnitSpec* fresh = unit("/d.json");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(ky::Json::parse(fresh->text).get("hp").toNumber(), 2);

    change("/d.json", R"({"base_spec":"/b.json","name":"e"})");
    // The reload above passed no watcher, and the first one was used up by the change to the base,
    // so the count stays at 1.
    EXPECT_EQ(calls, 1);  // spent

    // A mod mount names the top-level file, in any case.
    UnitSpec* third = unit("/d.json");
    auto w2 = counter(calls);
    // The spec is already cached, so this checks that a cache hit registers the watcher as well.
    unit("/d.json", w2);
    root.write("d.json", R"({"name":"f"})");
    // The file was written without a notification or frames, so this call is what delivers the
    // change. It matches regardless of case, although requests in different case are separate
    // cache entries.
    lib->notifyPathChanged("/D.JSON");
    pool.run();
    EXPECT_EQ(calls, 2);
    UnitSpec* fourth = unit("/d.json");
    ASSERT_NE(fourth, nullptr);
    // The addresses can be compared because the set-aside object still occupies its own.
    EXPECT_NE(fourth, third);
    EXPECT_EQ(ky::Json::parse(fourth->text).get("name").toString(), "f");
}

TEST_F(SpecFixture, SubSpecsRequestedDuringParseCarryTheParentsWatcher)
{
    root.write("parent.json", R"({"child":"/child.json"})");
    root.write("child.json", R"({"name":"wheel"})");
    std::string childName;
    // Passing on the watcher received by the parse is what ties the child to the parent. Without
    // it, a change to the child would leave the parent cached with the old child's name.
    h.parse = [&](const std::string& path, const ky::Json& json, SpecLib& l, ky::RefNoCount<ChangeWatcher> w) {
        if (path == "/parent.json")
            childName = l.getFromJson<ToolSpec>(path, json.get("child"), w)->name;
    };
    std::atomic<int> calls{0};
    auto w = counter(calls);
    UnitSpec* p = unit("/parent.json", w);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(childName, "wheel");
    change("/child.json", R"({"name":"track"})");
    EXPECT_EQ(calls, 1);  // the child's change set the parent aside
    EXPECT_NE(unit("/parent.json"), nullptr);
    EXPECT_EQ(childName, "track");
    // The parent was parsed twice; the child is a ToolSpec and does not count.
    EXPECT_EQ(h.parses, 2);
}

TEST_F(SpecFixture, ChangeDuringParseParsesAgainBeforeReturning)
{
    root.write("r.json", R"({"v":1})");
    h.parse = [&](const std::string&, const ky::Json& json, SpecLib&, ky::RefNoCount<ChangeWatcher>) {
        // The condition ends the cycle: the first parse reads 1 and rewrites the file, the second
        // reads 2 and leaves it alone. An unconditional change would make every parse outdated
        // again.
        if (json.get("v").toNumber() == 1)
            change("/r.json", R"({"v":2})");
    };
    UnitSpec* r = unit("/r.json");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(ky::Json::parse(r->text).get("v").toNumber(), 2);
    EXPECT_EQ(h.parses, 2);
    // The repeated parse is the one that was cached, so this request adds no third.
    EXPECT_EQ(unit("/r.json"), r);
}

TEST_F(SpecFixture, ASpecAskingForItselfFailsInsteadOfWaiting)
{
    root.write("x.json", R"({"next":"/y.json"})");
    root.write("y.json", R"({"next":"/x.json"})");
    root.write("z.json", R"({"next":"/z.json"})");
    std::vector<std::string> inner;
    h.parse = [&](const std::string& path, const ky::Json& json, SpecLib& l, ky::RefNoCount<ChangeWatcher> w) {
        UnitSpec* next = l.getFromJson<UnitSpec>(path, json.get("next"), w);
        inner.push_back(path + (next ? "->ok" : "->null"));
    };
    LogCapture log;
    EXPECT_NE(unit("/x.json"), nullptr);
    EXPECT_NE(unit("/z.json"), nullptr);
    // Inner parses finish first. x asks for y, y asks for x and gets null, y still completes, and
    // then x receives it; z meets itself directly.
    EXPECT_EQ(inner, (std::vector<std::string>{"/y.json->null", "/x.json->ok", "/z.json->null"}));
    EXPECT_TRUE(log.contains("spec \"/x.json\": requested again while it is being parsed"));
    EXPECT_TRUE(log.contains("spec \"/z.json\": requested again while it is being parsed"));
}

TEST_F(SpecFixture, ThreadsAskingForEachOthersSpecsNeverDeadlock)
{
    root.write("a.json", R"({"next":"/b.json"})");
    root.write("b.json", R"({"next":"/a.json"})");
    // Each hook opens its own gate and waits for the other's, so neither thread asks for the next
    // spec until both are in the middle of a parse.
    vorl::test::Gate aParsing, bParsing;
    std::atomic<int> nullInner{0};
    h.parse = [&](const std::string& path, const ky::Json& json, SpecLib& l, ky::RefNoCount<ChangeWatcher> w) {
        if (path == "/a.json") {
            aParsing.open();
            bParsing.wait();
        } else {
            bParsing.open();
            aParsing.wait();
        }
        // Both are loading now: whichever asks second would close the cycle.
        if (!l.getFromJson<UnitSpec>(path, json.get("next"), w))
            ++nullInner;
    };
    UnitSpec* a = nullptr;
    UnitSpec* b = nullptr;
    std::thread ta([&] { a = unit("/a.json"); });
    std::thread tb([&] { b = unit("/b.json"); });
    ta.join();
    tb.join();
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    // One thread waits for the other's spec and gets it; the one whose request would complete the
    // circle gets null instead of waiting. Which of them it is depends on timing, so the test
    // counts and does not name it.
    EXPECT_EQ(nullInner, 1);
    EXPECT_EQ(h.parses, 2);
}

TEST_F(SpecFixture, ConcurrentRequestsShareOneLoad)
{
    root.write("s.json", R"({"n":1})");
    vorl::test::Gate parsing, release;
    h.parse = [&](const std::string&, const ky::Json&, SpecLib&, ky::RefNoCount<ChangeWatcher>) {
        parsing.open();
        release.wait();
    };
    // Sized before the threads start, so each can write its own element without a lock or a
    // reallocation.
    std::vector<UnitSpec*> got(4, nullptr);
    std::vector<std::thread> threads;
    threads.emplace_back([&] { got[0] = unit("/s.json"); });
    // Holds the other requests back until the first load is inside its parse, so that they cannot
    // start a load of their own first.
    parsing.wait();
    for (size_t i = 1; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = unit("/s.json"); });
    // The later threads may ask before or after this point; they either join the running load or
    // hit the cache, and the checks hold both ways.
    release.open();
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(h.parses, 1);
    ASSERT_NE(got[0], nullptr);
    for (UnitSpec* g : got)
        EXPECT_EQ(g, got[0]);
}

TEST_F(SpecFixture, ReloadsRacingCacheHitsOnEightThreadsLoseNoWatcher)
{
    root.write("r.json", R"({"n":0})");
    ASSERT_NE(unit("/r.json"), nullptr);
    constexpr int kThreads = 8;
    constexpr int kGets = 3000;
    std::atomic<int> started{0}, finished{0}, nulls{0}, made{0}, told{0};
    // Replaced whole, as editors save: a load never sees half a file.
    auto replace = [&](const std::string& text) {
        // Written under another name and renamed over the target, because a plain rewrite could be
        // read half done, fail to parse and give the null that this test counts as an error.
        root.write("r.json.tmp", text);
        std::filesystem::rename(root.path("r.json.tmp"), root.path("r.json"));
        disk->notifyChanged("/r.json");
        for (int i = 0; i < 3; ++i)
            disk->update(0.004f);
        pool.run();
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kGets; ++i) {
                ky::Ref<ChangeWatcher> w;
                // One request in sixteen carries a watcher, shifted by the thread number so that
                // the threads do not all register at the same moment. The others pass null and are
                // plain cache traffic.
                if ((i + t) % 16 == 0) {
                    w = counter(told);
                    ++made;
                }
                if (!unit("/r.json", w))
                    ++nulls;
                // Reported after the first request has returned, so the changes begin once every
                // thread is really using the cache.
                if (i == 0)
                    ++started;
            }
            ++finished;
        });
    }
    while (started.load() < kThreads)
        std::this_thread::yield();
    // Changes and their reloads for as long as the threads hit the cache.
    int n = 0;
    // The second condition guarantees at least three changes even if the threads finish early.
    while (finished.load() < kThreads || n < 3) {
        ++n;
        replace(R"({"n":)" + std::to_string(n) + "}");
    }
    for (std::thread& t : threads)
        t.join();
    // Every watcher handed in is told by the change after it, exactly once.
    replace(R"({"n":"last"})");
    pool.run();
    EXPECT_EQ(nulls.load(), 0);
    // A smaller number would mean a watcher lost between a cache hit and a reload, a larger one a
    // watcher told twice.
    EXPECT_EQ(told.load(), made.load());
    UnitSpec* last = unit("/r.json");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->text, R"({"n":"last"})");
}

TEST_F(SpecFixture, EightThreadsLoadingAndHittingThousandsOfSpecsEachSeeOneObjectPerKey)
{
    // Enough keys that the cache's index grows several times while other
    // threads look specs up in it; two types per path, and paths that differ
    // only in case, are distinct keys.
    constexpr int kPaths = 1500;
    constexpr int kThreads = 8;
    for (int i = 0; i < kPaths; ++i)
        root.write("many/s" + std::to_string(i) + ".json", R"({"name":"s)" + std::to_string(i) + R"("})");
    auto pathOf = [](int i) { return "/many/s" + std::to_string(i) + ".json"; };
    // Every thread fills its own record, so the results need no lock; they are compared after the
    // join.
    struct Seen {
        std::vector<UnitSpec*> units = std::vector<UnitSpec*>(kPaths, nullptr);
        std::vector<ToolSpec*> tools = std::vector<ToolSpec*>(kPaths, nullptr);
        std::vector<UnitSpec*> upper = std::vector<UnitSpec*>(kPaths, nullptr);
    };
    std::vector<Seen> seen(kThreads);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Seen& mine = seen[size_t(t)];
            // Each thread walks the paths from its own start, twice: the
            // second pass must give back what the first got.
            for (int pass = 0; pass < 2; ++pass) {
                for (int k = 0; k < kPaths; ++k) {
                    // Starting points are 1500 / 8 = 187 paths apart, so thread 3 begins at 561
                    // and wraps round at 1500. Some threads load new specs while others look up
                    // ones already loaded.
                    const int i = (k + t * (kPaths / kThreads)) % kPaths;
                    const std::string path = pathOf(i);
                    UnitSpec* u = unit(path);
                    ToolSpec* tool = lib->get<ToolSpec>(path);
                    // The files lie under "many", so this spelling has to be found on disk
                    // regardless of case and yet be cached as a spec of its own.
                    UnitSpec* up = unit("/MANY/s" + std::to_string(i) + ".json");
                    if (pass == 0) {
                        mine.units[size_t(i)] = u;
                        mine.tools[size_t(i)] = tool;
                        mine.upper[size_t(i)] = up;
                    } else if (u != mine.units[size_t(i)] || tool != mine.tools[size_t(i)] ||
                               up != mine.upper[size_t(i)]) {
                        ++wrong;
                    }
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int i = 0; i < kPaths; ++i) {
        // Thread 0 serves as the reference: its pointers must not be null, and the other threads'
        // pointers are compared with them.
        ASSERT_NE(seen[0].units[size_t(i)], nullptr) << i;
        ASSERT_NE(seen[0].tools[size_t(i)], nullptr) << i;
        ASSERT_NE(seen[0].upper[size_t(i)], nullptr) << i;
        EXPECT_NE(seen[0].units[size_t(i)], seen[0].upper[size_t(i)]) << i;
        EXPECT_EQ(seen[0].tools[size_t(i)]->name, "s" + std::to_string(i));
        for (int t = 1; t < kThreads; ++t) {
            EXPECT_EQ(seen[size_t(t)].units[size_t(i)], seen[0].units[size_t(i)]) << i;
            EXPECT_EQ(seen[size_t(t)].tools[size_t(i)], seen[0].tools[size_t(i)]) << i;
            EXPECT_EQ(seen[size_t(t)].upper[size_t(i)], seen[0].upper[size_t(i)]) << i;
        }
    }
    // Each (path, type) was parsed once: UnitSpec under two spellings, and
    // ToolSpec (which does not count).
    EXPECT_EQ(h.parses, 2 * kPaths);
}

TEST_F(SpecFixture, DestructionFreesEverySpecOnce)
{
    root.write("k.json", R"({"n":1})");
    unit("/k.json");
    lib->getFromJson<UnitSpec>("", ky::Json::parse(R"({"n":2})"));
    change("/k.json", R"({"n":3})");
    unit("/k.json");
    // The change did not free the first object; it stays with the library until the library itself
    // is destroyed.
    EXPECT_EQ(h.frees, 0);
    lib.reset();
    EXPECT_EQ(h.frees, 3);  // the set-aside one, the anonymous one, the current one
}

}  // namespace
