// Support of the AI tests: the unit test world (one small planet) with AI
// data written under "/qv/ai/", option switches that undo themselves, and a
// harness of AI armies on it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ai/testing/AIHarness.h"
#include "ky/CommandLineOption.h"
#include "sim/tests/UnitTestSupport.h"

namespace aitest {

constexpr const char* kAIPath = "/qv/ai";

// Turns a registered flag on for the scope.
class FlagOn {
public:
    explicit FlagOn(const char* name) : option(ky::CommandLineOption::find(name, ky::OptionKind::Flag))
    {
        if (option)
            option->isSet = true;
    }
    ~FlagOn()
    {
        if (option)
            option->isSet = false;
    }
    FlagOn(const FlagOn&) = delete;
    FlagOn& operator=(const FlagOn&) = delete;

private:
    ky::CommandLineOption* option;
};

inline ky::Json personality(const std::string& extra = "")
{
    return ky::Json::parse(std::string(R"({"ai_path": ")") + kAIPath + "\"" + extra + "}");
}

// The unit world with `files` added (paths under /qv/ai/ and unit specs).
inline AIHarnessOptions aiWorld(int aiArmies, int threads = 1,
                                std::vector<std::pair<std::string, std::string>> files = {}, uint32_t seed = 1)
{
    AIHarnessOptions o;
    o.sim = unittest::unitWorld(threads, seed);
    for (auto& f : files)
        o.sim.files.push_back(std::move(f));
    for (int i = 0; i < aiArmies; ++i)
        o.personalities.push_back(personality());
    return o;
}

}  // namespace aitest
