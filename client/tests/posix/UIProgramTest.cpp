// The built client with its interface: the browser starts (as root without
// its sandbox, said once), the main page loads, asks the client for its
// set-up through a binding and shows the version, and "exit" ends it all.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "QvRun.h"

namespace {

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(UIProgram, OfflineTheMainPageLoadsShowsTheVersionAndExitEndsIt)
{
    qvtest::Folder home;
    qvtest::QvRun run(home, {"--offline", "--coherent-log-level", "info"});
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.waitFor("main page shows version ")) << run.output;
    // The page's script may log before its load event arrives; "exit" goes
    // once both are in, so the order checked below is the program's own.
    ASSERT_TRUE(run.waitFor("[COUI] View coui://ui/main/main.html loaded")) << run.output;
    run.send("exit");
    EXPECT_EQ(run.finish(), 0) << run.output;
    size_t at = 0;
    size_t ready = 0, exited = 0;
    for (const char* step : {"Coherent content root: \"coui://ui/\"", "[COUI] Browser HeadlessChrome/",
                             "client::ClientGame::ContextReady", "[JS/main] coui://ui/main/main.js:", "exec: exit",
                             "Shutting down CoherentUI"}) {
        const size_t found = run.output.find(step, at);
        ASSERT_NE(found, std::string::npos) << step << " missing after offset " << at << " in:\n" << run.output;
        at = found;
        if (std::string(step) == "client::ClientGame::ContextReady")
            ready = found;
        if (std::string(step) == "exec: exit")
            exited = found;
    }
    // The page's script may log before or after its load event arrives.
    const size_t loaded = run.output.find("[COUI] View coui://ui/main/main.html loaded", ready);
    EXPECT_LT(loaded, exited) << run.output;
    EXPECT_EQ(count(run.output, "WARN Running as root: the interface's browser starts without its sandbox"),
              geteuid() == 0 ? 1u : 0u)
        << run.output;
    EXPECT_EQ(run.output.find("[ViewError/"), std::string::npos) << run.output;
}

}  // namespace
