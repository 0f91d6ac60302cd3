/*
 * Drives the ky option registry, its parser and its typed readers. A CommandLineOption joins a
 * process-wide list when constructed and leaves it when destroyed, so the tests keep their records
 * as locals or fixture members and the names are free again afterwards. parseCommandLine() matches
 * arguments against that list and fills in the records; find(), readInt() and readReal() then look
 * records up by name and kind. Each parse first forgets the values of the one before, which
 * several tests rely on when they parse repeatedly with the same records.
 */
#include "ky/CommandLineOption.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ky::CommandLineOption;
using ky::OptionKind;

// Has to equal the help text of the --crash option that ky registers, since both the missing-value
// message and the usage listing are compared with it.
const char* const kCrashHelp =
    "Crash test: [abort|assert|break|null_ptr_read|null_ptr_write|terminate|throw_char*|throw_runtime_error]";

struct Parsed {
    bool ok = false;
    std::string err;
};

// Keeps the argument strings alive for as long as the records point into them.
class Args {
public:
    Args(std::initializer_list<const char*> args) : strings(args.begin(), args.end()) {}
    // Rebuilds the pointer list on each call. "prog" takes the place of argv[0], so the first real
    // argument is at index 1, and the c_str() pointers stay valid because strings is not changed
    // after construction.
    Parsed parse() {
        pointers.clear();
        pointers.push_back("prog");
        for (const std::string& s : strings)
            pointers.push_back(s.c_str());
        std::ostringstream err;
        Parsed p;
        p.ok = ky::parseCommandLine(int(pointers.size()), pointers.data(), err);
        p.err = err.str();
        return p;
    }

private:
    std::vector<std::string> strings;
    std::vector<const char*> pointers;
};

// Keeps "not given" apart from "given without text": an unset record yields nullopt, while a bare
// --headless yields an empty string.
std::optional<std::string> valueOf(const CommandLineOption& o) {
    if (!o.isSet)
        return std::nullopt;
    return o.valueString();
}

// A small program's worth of options beside the two that ky itself registers.
class ParseTest : public ::testing::Test {
protected:
    // The validator refuses only an empty value and "bad". It does not look at digits, which is
    // why the table can expect "=1" to be accepted as the text of an Integer option.
    CommandLineOption port{"-p", "--port", OptionKind::Integer, "Listen on port [1-65535]",
                           [](ky::StringRange v) { return !v.empty() && v != ky::StringRange("bad"); }};
    CommandLineOption headless{"", "--headless", OptionKind::Flag, "Server will not create a window"};
    CommandLineOption name{"", "--name", OptionKind::Text, "name for server"};
};

TEST_F(ParseTest, ArgumentTable) {
    using V = std::optional<std::string>;
    // The last three members are the expected state after the parse, failed parses included. A
    // refused value stays in its record, as "bad" does for --port, and options before the error
    // keep theirs, but nothing after the error is read.
    struct Case {
        std::initializer_list<const char*> args;
        bool ok;
        const char* err;
        V port, headless, name;
    };
    const V unset;
    // The arrays behind the args lists are temporaries whose life is extended to that of kCases by
    // this brace initialisation. Giving Case a constructor that takes the list would end that, and
    // the loop would read dead arrays.
    const Case kCases[] = {
        {{"--port=8080"}, true, "", "8080", unset, unset},
        {{"--port", "8080"}, true, "", "8080", unset, unset},
        {{"-p", "8080"}, true, "", "8080", unset, unset},
        {{"-p8080"}, true, "", "8080", unset, unset},
        {{"-p=1"}, true, "", "=1", unset, unset},  // nothing is stripped after a short name
        {{"--headless"}, true, "", unset, "", unset},
        {{"--headless=1"}, true, "", unset, "1", unset},
        {{"--name", "-x"}, true, "", unset, unset, "-x"},  // a value may look like an option
        {{"--name=a", "--name", "b"}, true, "", unset, unset, "b"},
        {{"--name="}, true, "", unset, unset, ""},
        {{"--port="}, false, "Invalid flag set: --port=\nListen on port [1-65535]\n", "", unset, unset},
        {{"--port", "bad", "--headless"}, false,
         "bad is not valid for option --port\nListen on port [1-65535]\n", "bad", unset, unset},
        {{"--headless", "-"}, false, "Unknown command line option -\n", unset, "", unset},
        {{"--"}, false, "Unknown command line option --\n", unset, unset, unset},
        {{"--headlessly"}, false, "Unknown command line option --headlessly\n", unset, unset, unset},
        {{"--frobnicate", "--headless"}, false, "Unknown command line option --frobnicate\n", unset, unset, unset},
        {{"--headless", "--port"}, false, "Missing value for --port option\nListen on port [1-65535]\n", unset, "",
         unset},
    };
    // All rows share the fixture's three records, so an unset expectation also proves that the
    // previous row's value was dropped.
    for (const Case& c : kCases) {
        // args must stay in scope until the valueOf() calls are done, because the records point
        // into its strings.
        Args args(c.args);
        const Parsed p = args.parse();
        const std::string label = "case starting " + std::string(*c.args.begin());
        EXPECT_EQ(p.ok, c.ok) << label;
        EXPECT_EQ(p.err, c.err) << label;
        EXPECT_EQ(valueOf(port), c.port) << label;
        EXPECT_EQ(valueOf(headless), c.headless) << label;
        EXPECT_EQ(valueOf(name), c.name) << label;
    }
}

TEST_F(ParseTest, CrashOptions) {
    Args both{"--crash-delay", "2", "--crash", "abort"};
    ASSERT_TRUE(both.parse().ok);
    const CommandLineOption* crash = CommandLineOption::find("--crash", OptionKind::Text);
    ASSERT_NE(crash, nullptr);
    EXPECT_EQ(valueOf(*crash), "abort");
    float delay = 0;
    EXPECT_TRUE(CommandLineOption::readReal("--crash-delay", delay));
    EXPECT_EQ(delay, 2.0f);

    // Here --crash is the final argument, so no value follows it. The delay of 2 from the first
    // parse must be gone too, although this parse fails.
    Args last{"--crash"};
    const Parsed p = last.parse();
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.err, "Missing value for --crash option\n" + std::string(kCrashHelp) + "\n");
    EXPECT_FALSE(CommandLineOption::readReal("--crash-delay", delay)) << "a new parse starts from nothing";
}

TEST_F(ParseTest, ArgumentAndPositionalLists) {
    // A flag: the replay path that follows it stays positional.
    CommandLineOption loadReplay{"", "--load-replay", OptionKind::Flag, "Replay file to load at startup."};
    // The count of 8 bounds the list, not the null at index 6, which reads as an empty argument.
    // In the positional list "20545" is absent because --port consumed it, argv[0] is left out,
    // and the empty string and the null both show up as "".
    const char* argv[] = {"/bin/server", "replay.qvr", "", "--load-replay", "--port", "20545", nullptr, "tail"};
    std::ostringstream err;
    ASSERT_TRUE(ky::parseCommandLine(8, argv, err)) << err.str();
    const auto& all = ky::commandLineArguments();
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all[0], ky::StringRange("/bin/server"));
    EXPECT_TRUE(all[6].empty());
    std::vector<std::string> positional;
    for (ky::StringRange r : ky::positionalArguments())
        positional.push_back(r.toString());
    EXPECT_EQ(positional, (std::vector<std::string>{"replay.qvr", "", "", "tail"}));
}

TEST(PassThrough, NamelessRecordSkipsUnknownOptions) {
    CommandLineOption flag{"", "--headless", OptionKind::Flag, "Server will not create a window"};
    {
        // The inner block limits the life of this record. Once it is destroyed, the parse further
        // down has nothing to absorb --frobnicate.
        CommandLineOption catchAll{"", "", OptionKind::PassThrough, ""};
        Args args{"--frobnicate", "-x=3", "--headless"};
        const Parsed p = args.parse();
        EXPECT_TRUE(p.ok) << p.err;
        EXPECT_TRUE(flag.isSet);
    }
    Args args{"--frobnicate", "--headless"};
    EXPECT_FALSE(args.parse().ok) << "without a pass-through record unknown options fail";
    // The flag was true after the first parse. The second one resets it and stops at --frobnicate
    // before reaching --headless.
    EXPECT_FALSE(flag.isSet);
}

TEST(PassThrough, NamedRecordTakesItsOwnNameAndNotLongerSpellings) {
    CommandLineOption extra{"", "--extra", OptionKind::PassThrough, "extra arguments"};
    struct Case {
        std::initializer_list<const char*> args;
        bool ok;
        std::optional<std::string> value;
    };
    // A pass-through record lets an unrelated unknown option by without taking it as its value. A
    // spelling that merely begins with the record's own name, such as --extrafoo, is still an
    // error.
    const Case kCases[] = {
        {{"--frobnicate"}, true, std::nullopt},
        {{"--extra=a b"}, true, "a b"},
        {{"--extra", "v"}, true, "v"},
        {{"--extrafoo"}, false, std::nullopt},
    };
    for (const Case& c : kCases) {
        Args args(c.args);
        EXPECT_EQ(args.parse().ok, c.ok) << *c.args.begin();
        EXPECT_EQ(valueOf(extra), c.value) << *c.args.begin();
    }
}

TEST(Registration, DuplicateNamesAreRefused) {
    CommandLineOption port{"-p", "--port", OptionKind::Integer, "Listen on port [1-65535]"};
    struct Case {
        const char* shortName;
        const char* longName;
        const char* message;
    };
    // One matching name is enough to clash, whether short or long, and the message quotes both
    // names of the newcomer, not those of the record already listed.
    const Case kCases[] = {
        {"", "--crash", "Duplicate command line argument registered. Short=, Long=--crash"},
        {"-p", "--peer", "Duplicate command line argument registered. Short=-p, Long=--peer"},
        {"-x", "--port", "Duplicate command line argument registered. Short=-x, Long=--port"},
    };
    for (const Case& c : kCases) {
        try {
            // The constructor throws, so the destructor of dup never runs. The refused record must
            // not stay listed: the Text lookup of --port below expects crossed, not the rejected
            // "-x" record of the same kind.
            CommandLineOption dup{c.shortName, c.longName, OptionKind::Text, "dup"};
            ADD_FAILURE() << "no error for " << c.longName;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // A short name is never compared with a long one, and empty names never clash.
    CommandLineOption crossed{"--port", "-p", OptionKind::Text, "crossed"};
    CommandLineOption unnamedA{"", "", OptionKind::PassThrough, ""};
    CommandLineOption unnamedB{"", "", OptionKind::PassThrough, ""};
    // Lookup accepts either name but filters by kind. Both port and crossed answer to "--port" and
    // "-p", and the kind decides which one is returned.
    EXPECT_EQ(CommandLineOption::find("--port", OptionKind::Integer), &port);
    EXPECT_EQ(CommandLineOption::find("-p", OptionKind::Integer), &port);
    EXPECT_EQ(CommandLineOption::find("--port", OptionKind::Text), &crossed);
    EXPECT_EQ(CommandLineOption::find("--port", OptionKind::Real), nullptr);
}

TEST(Registration, DestroyedRecordLeavesTheList) {
    {
        CommandLineOption temp{"", "--temp", OptionKind::Flag, "temporary"};
        EXPECT_EQ(CommandLineOption::find("--temp", OptionKind::Flag), &temp);
    }
    EXPECT_EQ(CommandLineOption::find("--temp", OptionKind::Flag), nullptr);
    CommandLineOption again{"", "--temp", OptionKind::Flag, "temporary"};  // no duplicate
    Args args{"--temp"};
    EXPECT_TRUE(args.parse().ok);
    EXPECT_TRUE(again.isSet);
}

TEST(Readers, NumbersFollowTheCLibraryRulesButOverflowIsRefused) {
    CommandLineOption scale{"", "--scale", OptionKind::Real, "scale"};
    CommandLineOption count{"", "--count", OptionKind::Integer, "count"};
    struct IntCase {
        const char* text;
        bool ok;
        int32_t value;
    };
    // Leading blanks, a sign and trailing text are tolerated, and text without digits reads as 0.
    // Both int32_t limits are accepted and one step beyond either is refused, not clamped. Length
    // alone is no overflow: many leading zeros before 12 still give 12.
    const IntCase kInts[] = {
        {"42", true, 42},          {" \t42", true, 42},    {"+7", true, 7},
        {"20545abc", true, 20545}, {"abc", true, 0},       {"", true, 0},
        {"-2147483648", true, INT32_MIN}, {"2147483647", true, INT32_MAX},
        {"2147483648", false, 0},  {"-2147483649", false, 0},
        {"99999999999", false, 0}, {"000000000000000000012", true, 12},
    };
    for (const IntCase& c : kInts) {
        Args args{"--count", c.text};
        ASSERT_TRUE(args.parse().ok) << "the parser never converts: " << c.text;
        // No row expects -99, so a reader that reports success without writing is caught. After a
        // refusal the content of v is left unchecked.
        int32_t v = -99;
        EXPECT_EQ(CommandLineOption::readInt("--count", v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    struct RealCase {
        const char* text;
        bool ok;
        float value;
    };
    // 1e39 fits a double but not a float, whose maximum is about 3.4e38, and 1e999 fits neither;
    // both are refused. Underflow is no error: 1e-999 reads as 0.
    const RealCase kReals[] = {
        {"2.5", true, 2.5f}, {"-0.25x", true, -0.25f}, {"abc", true, 0.0f}, {"", true, 0.0f},
        {"1e-999", true, 0.0f}, {"3e38", true, 3e38f},
        {"1e39", false, 0}, {"-1e39", false, 0}, {"1e999", false, 0},
    };
    for (const RealCase& c : kReals) {
        Args args{"--scale", c.text};
        ASSERT_TRUE(args.parse().ok) << c.text;
        float v = -99;
        EXPECT_EQ(CommandLineOption::readReal("--scale", v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_FLOAT_EQ(v, c.value) << c.text;
        }
    }
    // An empty parse clears the values the loops left behind, so the readers below fail because
    // nothing is set.
    Args none{};
    ASSERT_TRUE(none.parse().ok);
    float f = 0;
    int32_t i = 0;
    EXPECT_FALSE(CommandLineOption::readReal("--scale", f)) << "not set";
    EXPECT_FALSE(CommandLineOption::readInt("--count", i)) << "not set";
    EXPECT_FALSE(CommandLineOption::readReal("--count", f)) << "wrong kind";
    EXPECT_FALSE(CommandLineOption::readReal("--nothing", f)) << "no record";
}

TEST(Readers, SetValueRunsTheValidator) {
    CommandLineOption threads{"", "--max-threads", OptionKind::Integer, "Set the max number of threads to use.",
                              [](ky::StringRange v) { return v != ky::StringRange("0"); }};
    // No parse is involved: setValue() marks the record as set by itself and returns the
    // validator's verdict.
    EXPECT_TRUE(threads.setValue("6"));
    EXPECT_TRUE(threads.isSet);
    EXPECT_EQ(threads.valueString(), "6");
    EXPECT_FALSE(threads.setValue("0"));
}

TEST(Usage, ListsVisibleOptionsInRegistrationOrder) {
    CommandLineOption help{"-h", "--help", OptionKind::Flag, "Prints the list of command line options"};
    // The trailing true hides this record from the listing despite its help text. The next one is
    // left out for the opposite reason: it is not hidden but has no help text.
    CommandLineOption hiddenOpt{"", "--secret", OptionKind::Flag, "not listed", {}, true};
    CommandLineOption silent{"", "--silent", OptionKind::Flag, ""};
    CommandLineOption longOne{"-lng", "--a-very-long-option-name-indeed", OptionKind::Text,
                              CommandLineOption::HelpText([] { return std::string("computed help"); })};
    const char* argv[] = {"bin/QV"};
    std::ostringstream err;
    // The usage line names the program by argv[0] of this parse, so the parse has to come before
    // printUsage().
    ASSERT_TRUE(ky::parseCommandLine(1, argv, err));

    std::ostringstream out;
    ky::printUsage(out);
    const std::string text = out.str();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind("usage: bin/QV [options]\n", 0), 0u) << text;

    // A missing short name leaves its column blank. A long name wider than its column is not cut;
    // it pushes the colon to the right, as longLine shows.
    const std::string crashLine = "    | --crash                  : " + std::string(kCrashHelp) + "\n";
    const std::string helpLine = "-h   | --help                   : Prints the list of command line options\n";
    const std::string longLine = "-lng | --a-very-long-option-name-indeed : computed help\n";
    const size_t crashAt = text.find(crashLine);
    const size_t helpAt = text.find(helpLine);
    const size_t longAt = text.find(longLine);
    EXPECT_NE(crashAt, std::string::npos) << text;
    EXPECT_NE(helpAt, std::string::npos) << text;
    EXPECT_NE(longAt, std::string::npos) << text;
    // The --crash record belongs to ky and was registered before the locals of this test, so it is
    // listed first.
    EXPECT_LT(crashAt, helpAt);
    EXPECT_LT(helpAt, longAt);
    EXPECT_EQ(text.find("--secret"), std::string::npos);
    EXPECT_EQ(text.find("--silent"), std::string::npos);
}

}  // namespace
