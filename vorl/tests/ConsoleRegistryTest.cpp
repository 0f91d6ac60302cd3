/*
 * Exercises the console registry through its one shared instance: variables changed by the set
 * command, and commands registered, replaced and removed. A console variable is a name tied to a
 * local value, so a test registers it, sends text and looks at that value. Misuse shows in the
 * log, which a LogCapture collects. Because the instance outlives each test, tests take out the
 * variables and commands they put in; a leftover would refer to locals that are gone.
 */
#include "vorl/console/ConsoleRegistry.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "ky/LogSink.h"
#include "vorl/console/ConsoleVar.h"

namespace {

using vorl::ConsoleRegistry;
using vorl::ConsoleVar;
using Args = std::vector<std::string>;

// The lines logged while it lives, without their stamp and label.
class LogCapture {
public:
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const std::string& line : sink.copyLines()) {
            // Cuts after the first label, whose " ERROR " is 7 characters with its spaces; a line
            // without it is kept whole. The newline at the end stays, so the expected texts carry
            // one too.
            const size_t label = line.find(" ERROR ");
            out.push_back(line.substr(label == std::string::npos ? 0 : label + 7));
        }
        return out;
    }

private:
    ky::LogSinkMemory sink{0};
};

ConsoleRegistry& registry() { return ConsoleRegistry::instance(); }

TEST(ConsoleRegistry, SetReportsMisuseAndNeverFails) {
    LogCapture log;
    // True means that the command was dealt with, not that a value was set: misuse of set is told
    // only by the log.
    EXPECT_TRUE(registry().runCommand("set", {}));
    EXPECT_TRUE(registry().runCommand("set", {"game.SimSpeed"}));
    EXPECT_TRUE(ConsoleRegistry::setCommand({"no.such.var", "1"}));
    const std::vector<std::string> expected = {
        "insufficient arguments to set. syntax: set <varname> <value>\n",
        "insufficient arguments to set. syntax: set <varname> <value>\n",
        "console variable no.such.var not found\n",
    };
    EXPECT_EQ(log.texts(), expected);
}

TEST(ConsoleRegistry, BoolVariable) {
    bool value = true;
    ConsoleVar<bool> var("world.EnableWeaponDamageLogging", &value);
    registry().addVariable(&var);
    struct Case {
        const char* text;
        bool stored;
    };
    // Only "0" and "false", in any letter case, store false. The whole text must match, so "00",
    // "false " with its space and the empty text all store true.
    const Case kCases[] = {
        {"false", false}, {"FALSE", false}, {"FaLsE", false}, {"0", false},
        {"true", true},   {"no", true},     {"off", true},    {"", true},
        {"00", true},     {"false ", true}, {"1", true},
    };
    for (const Case& c : kCases) {
        // Starts from the opposite value, so a set that wrote nothing would fail.
        value = !c.stored;
        EXPECT_TRUE(registry().runCommand("set", {var.name(), c.text, "ignored"}));
        EXPECT_EQ(value, c.stored) << '"' << c.text << '"';
    }
    registry().removeVariable(&var);
    EXPECT_EQ(registry().findVariable(var.name()), nullptr);
}

TEST(ConsoleRegistry, FloatVariable) {
    float value = 1.0f;
    ConsoleVar<float> var("game.SimSpeed", &value);
    registry().addVariable(&var);
    struct Case {
        const char* text;
        float stored;
    };
    // The longest number at the start counts: "4x" gives 4, leading space is skipped, and text
    // without a number gives 0.
    const Case kCases[] = {
        {"2.5", 2.5f}, {"4x", 4.0f}, {"-3", -3.0f}, {"abc", 0.0f}, {"", 0.0f}, {" 0.5", 0.5f},
    };
    for (const Case& c : kCases) {
        value = 99.0f;
        ConsoleRegistry::setCommand({"game.SimSpeed", c.text});
        EXPECT_EQ(value, c.stored) << '"' << c.text << '"';
    }

    LogCapture log;
    // 1e39 is beyond the largest float, about 3.4e38, but fits a double; 1e999 fits neither. Both
    // kinds must leave the old value alone and log one line.
    for (const char* huge : {"1e39", "-1e39", "1e999"}) {
        value = 7.0f;
        ConsoleRegistry::setCommand({"game.SimSpeed", huge});
        EXPECT_EQ(value, 7.0f) << huge << " must be refused, not stored";
    }
    EXPECT_EQ(log.texts().size(), 3u);
    EXPECT_EQ(log.texts()[0], "console variable game.SimSpeed: 1e39 is out of range\n");
    registry().removeVariable(&var);
}

TEST(ConsoleRegistry, ReplacedVariableSurvivesItsPredecessorsRemoval) {
    float first = 0, second = 0;
    ConsoleVar<float> a("shared.name", &first);
    ConsoleVar<float> b("shared.name", &second);
    registry().addVariable(&a);
    registry().addVariable(&b);
    // Removal goes by the variable and not by its name alone, otherwise this would take out b,
    // which has replaced a.
    registry().removeVariable(&a);
    ASSERT_EQ(registry().findVariable("shared.name"), &b);
    ConsoleRegistry::setCommand({"shared.name", "3"});
    EXPECT_EQ(first, 0.0f);
    EXPECT_EQ(second, 3.0f);
    registry().removeVariable(&b);
    EXPECT_EQ(registry().findVariable("shared.name"), nullptr);
}

TEST(ConsoleRegistry, CommandsRegisterReplaceAndDispatch) {
    std::vector<std::string> calls;
    registry().registerCommand("sim", [&](const Args& a) {
        calls.push_back("first:" + (a.empty() ? std::string() : a[0]));
        return true;
    });
    registry().registerCommand("sim", [&](const Args& a) {
        calls.push_back("second:" + (a.empty() ? std::string() : a[0]));
        // A handler's false makes runCommand log the first argument, not the command's name, as
        // unhandled: "bogus" here, and "<null>" when there are no arguments.
        return !a.empty() && a[0] != "bogus";
    });

    LogCapture log;
    EXPECT_TRUE(registry().runCommand("sim", {"pause"}));
    EXPECT_FALSE(registry().runCommand("sim", {"bogus", "x"}));
    EXPECT_FALSE(registry().runCommand("sim", {}));
    EXPECT_FALSE(registry().runCommand("nosuch", {"a"}));
    EXPECT_EQ(calls, (std::vector<std::string>{"second:pause", "second:bogus", "second:"}));
    const std::vector<std::string> expected = {
        "unhandled command bogus\n",
        "unhandled command <null>\n",
        "console handler nosuch not found\n",
    };
    EXPECT_EQ(log.texts(), expected);

    // The result is the number of handlers removed. It is 1 although two were registered, as the
    // second took the place of the first.
    EXPECT_EQ(registry().unregisterCommand("sim"), 1u);
    EXPECT_EQ(registry().unregisterCommand("sim"), 0u);
    EXPECT_FALSE(registry().runCommand("sim", {"pause"}));
}

TEST(ConsoleRegistry, CommandMayUnregisterItselfWhileRunning) {
    int runs = 0;
    registry().registerCommand("once", [&runs](const Args&) {
        ++runs;
        // This erases the registry's entry during the call, so runCommand must keep the callable
        // alive until it returns.
        ConsoleRegistry::instance().unregisterCommand("once");
        return runs == 1;  // reads its capture after its map entry is gone
    });
    EXPECT_TRUE(registry().runCommand("once", {}));
    EXPECT_FALSE(registry().runCommand("once", {}));
    // A second run of the handler would also have returned false, so only this count proves that
    // it was gone.
    EXPECT_EQ(runs, 1);
}

}  // namespace
