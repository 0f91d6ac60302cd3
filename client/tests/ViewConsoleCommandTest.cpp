// The console command "view": its "sundir" cases through the console
// registry, and one registration that outlives any one view.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "client/game/ClientView.h"
#include "client/view/ViewConsoleCommand.h"
#include "vorl/console/ConsoleRegistry.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/tests/LogCapture.h"

namespace {

bool registered()
{
    const auto names = vorl::ConsoleRegistry::instance().commandNames();
    return std::find(names.begin(), names.end(), "view") != names.end();
}

TEST(ViewConsoleCommand, SunDirectionCases)
{
    vorl::test::LogCapture log;
    client::ViewConsoleCommand& command = client::ViewConsoleCommand::instance();
    std::optional<ky::Vec3<float>> sun;
    bool hasPlanet = true;
    int viewTag = 0;
    // The callback is asked for a setter when a command runs, and an empty function means there is
    // no planet. hasPlanet is captured by reference, so flipping it later changes the answer.
    command.attach(&viewTag, [&] {
        return hasPlanet ? std::function<void(const ky::Vec3<float>&)>([&](const ky::Vec3<float>& d) { sun = d; })
                         : std::function<void(const ky::Vec3<float>&)>();
    });
    vorl::ConsoleRegistry& registry = vorl::ConsoleRegistry::instance();

    // The subcommand matches in any letter case, and the vector is normalized: a length of 2
    // becomes 1.
    EXPECT_TRUE(registry.runCommand("view", {"SUNDIR", "[0,0,2]"}));
    ASSERT_TRUE(sun);
    EXPECT_NEAR(sun->z, 1, 1e-6);
    EXPECT_EQ(sun->x, 0);
    // The object form works too: the length of (3, 4, 0) is 5, so x is 3 / 5 = 0.6.
    EXPECT_TRUE(registry.runCommand("view", {"sundir", R"({"x": 3, "y": 4, "z": 0})"}));
    EXPECT_NEAR(sun->x, 0.6f, 1e-6);

    // Cleared so that the check after the four rejected commands shows that none of them reached
    // the setter.
    sun.reset();
    EXPECT_FALSE(registry.runCommand("view", {"sundir"}));
    EXPECT_TRUE(log.contains("expected vector"));
    EXPECT_FALSE(registry.runCommand("view", {"sundir", "[1, 0"}));
    EXPECT_FALSE(registry.runCommand("view", {}));
    EXPECT_FALSE(registry.runCommand("view", {"moon", "[1,0,0]"}));
    EXPECT_FALSE(sun);
    hasPlanet = false;
    EXPECT_TRUE(registry.runCommand("view", {"sundir", "[1,0,0]"})) << "no current planet: nothing to do";
    EXPECT_FALSE(sun);
    // The command is a shared instance, and the callback refers to locals of this test, so it has
    // to be detached before they go. A view left attached would also keep the command registered
    // in the next test.
    command.detach(&viewTag);
}

TEST(ViewConsoleCommand, OneRegistrationForAllViews)
{
    // Declared first so that it outlives both views that take it.
    vorl::Profiler profiler;
    auto first = std::make_unique<client::ClientView>(0, nullptr, nullptr, profiler, nullptr, nullptr);
    auto second = std::make_unique<client::ClientView>(1, nullptr, nullptr, profiler, nullptr, nullptr);
    EXPECT_TRUE(registered());
    first.reset();
    EXPECT_TRUE(registered()) << "the second view still answers it";
    EXPECT_TRUE(vorl::ConsoleRegistry::instance().runCommand("view", {"sundir", "[0,1,0]"}));
    second.reset();
    // The registration ends with the last view, not the first.
    EXPECT_FALSE(registered());
}

}  // namespace
