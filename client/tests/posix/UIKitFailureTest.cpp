// The interface kit when things go wrong, on a browser of this suite's own
// (its answer time-out is 3 s, and the last test kills it): a killed
// renderer, a page that never answers and a browser that dies each give a
// clear ERROR, an abnormal termination and "cilantro", and nothing hangs.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "UIBrowserFixture.h"
#include "client/ui/kit/UIKit.h"

namespace {

using client::test::ProbeView;
using client::test::UIBrowser;

// Every process below this one: its pid and command line.
std::map<int, std::string> descendants()
{
    // The first pass takes a snapshot of parents and command lines, and the second climbs through
    // it, because a process can be listed before its parent.
    std::map<int, int> parent;
    std::map<int, std::string> command;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            // atoi gives 0 for names that are not numbers, such as "self", so those entries are
            // skipped.
            const int pid = atoi(e->d_name);
            if (pid <= 0)
                continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            // The command name stands in brackets and may itself hold spaces or ")", so the fields
            // are read from the last ")" on. A process that ended in the meantime gives an empty
            // text and is skipped.
            const size_t close = text.rfind(')');
            if (close == std::string::npos)
                continue;
            int ppid = 0;
            char state = 0;
            if (sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2)
                continue;
            parent[pid] = ppid;
            std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
            std::string line((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
            for (char& c : line)
                if (c == '\0')
                    c = ' ';
            command[pid] = line;
        }
        closedir(d);
    }
    std::map<int, std::string> out;
    const int self = getpid();
    for (const auto& [pid, ppid] : parent) {
        // Climbs from parent to parent until this process turns up. If this process is 100, the
        // browser 200 and a renderer 300, the climb from 300 goes to 200, then 100, and 300 is
        // kept. It gives up at process 1 or at a parent missing from the snapshot.
        for (int p = ppid; p > 1; p = parent.count(p) ? parent[p] : 0) {
            if (p == self) {
                out[pid] = command[pid];
                break;
            }
        }
    }
    return out;
}

bool contains(const std::vector<int32_t>& list, int32_t value)
{
    for (int32_t v : list)
        if (v == value)
            return true;
    return false;
}

// One browser serves the whole suite and the last test leaves it dead, so a new test has to stand
// before that one.
class UIKitFailure : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        client::CoherentUIOptions options;
        // Keeps the test of the endless page short. The log lines that test expects quote 3000 ms,
        // so the two change together.
        options.answerTimeoutMs = 3000;
        browser = new UIBrowser(qvtest::sourceDir(), options);
    }
    static void TearDownTestSuite()
    {
        delete browser;
        browser = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(browser->ready); }

    static UIBrowser* browser;
    vorl::test::LogCapture log;
};

UIBrowser* UIKitFailure::browser = nullptr;

TEST_F(UIKitFailure, AKilledRendererEndsItsViewWithCilantro)
{
    std::unique_ptr<ProbeView> view = browser->open("coui://ui/test/blank.html", 64, 48, "main");
    ASSERT_TRUE(view);
    int killed = 0;
    // Matches the renderers of the whole browser, not just this view's, and there may be several;
    // hence the check below asks for more than none instead of a fixed number.
    for (const auto& [pid, command] : descendants())
        if (command.find("--type=renderer") != std::string::npos && kill(pid, SIGKILL) == 0)
            ++killed;
    ASSERT_GT(killed, 0);
    ASSERT_TRUE(browser->runUntil([&] { return contains(view->errors, Coherent::UI::AbnormalTermination); }));
    EXPECT_TRUE(log.contains("ERROR [ViewError/main] AbnormalTermination: The view's renderer process ended"));
    // The crash report comes first (crash reporting is not set up here).
    EXPECT_TRUE(log.contains("breakpadutil::uploadCurrentStack"));
    // Comparing the whole list also shows that the fatal error was reported once, not again for
    // later signs of the same end.
    EXPECT_EQ(view->fatal, std::vector<std::string>{"cilantro"});
    // The view is still whole: asked, it answers with null at once.
    bool answered = true;
    browser->evaluate(view->getView(), "1", answered);
    EXPECT_FALSE(answered);
}

TEST_F(UIKitFailure, APageThatNeverAnswersIsAnErrorNotAHang)
{
    std::unique_ptr<ProbeView> view = browser->open("coui://ui/test/blank.html", 64, 48, "main");
    ASSERT_TRUE(view);
    // The loop keeps the page's script thread busy, so the evaluation that follows can't get its
    // answer from the page.
    view->getView()->executeScript("for (;;) {}");
    bool answered = true;
    browser->evaluate(view->getView(), "1 + 1", answered);  // answered with null once the time-out passed
    EXPECT_FALSE(answered);
    ASSERT_TRUE(browser->runUntil([&] { return contains(view->errors, Coherent::UI::AbnormalTermination); }));
    EXPECT_TRUE(log.contains("ERROR The interface view coui://ui/test/blank.html did not answer Runtime.evaluate "
                             "within 3000 ms; it counts as ended"));
    EXPECT_TRUE(log.contains("[ViewError/main] AbnormalTermination: The page did not answer within 3000 ms"));
    EXPECT_EQ(view->fatal, std::vector<std::string>{"cilantro"});
}

TEST_F(UIKitFailure, ABrowserThatDiesEndsEveryViewAndTheContext)
{
    std::unique_ptr<ProbeView> first = browser->open("coui://ui/test/blank.html", 64, 48, "main");
    std::unique_ptr<ProbeView> second = browser->open("coui://ui/test/solid.html", 64, 48, "other");
    ASSERT_TRUE(first && second);
    int killed = 0;
    // Chromium's child processes carry a --type= argument and the browser process does not, so
    // this picks the browser alone, and exactly one kill is expected.
    for (const auto& [pid, command] : descendants())
        if (command.find("chromium-headless-shell") != std::string::npos &&
            command.find("--type=") == std::string::npos && kill(pid, SIGKILL) == 0)
            ++killed;
    ASSERT_EQ(killed, 1);
    // The wait is for the context's error alone. The views are checked below without another wait,
    // so their errors have to be reported by then.
    ASSERT_TRUE(browser->runUntil([&] { return !browser->context.errors.empty(); }));
    EXPECT_EQ(browser->context.errors, std::vector<int32_t>{Coherent::UI::ContextInternalError});
    EXPECT_TRUE(log.contains("ERROR The interface's browser ended (exit code -1); its views end with it"));
    for (ProbeView* view : {first.get(), second.get()}) {
        EXPECT_TRUE(contains(view->errors, Coherent::UI::AbnormalTermination)) << view->getName();
        EXPECT_EQ(view->fatal, std::vector<std::string>{"cilantro"});
    }
    // Later calls are answered at once, with null.
    bool answered = true;
    // answered starts as true, so the false checked below has to come from evaluate.
    browser->evaluate(first->getView(), "1", answered);
    EXPECT_FALSE(answered);
}

}  // namespace
