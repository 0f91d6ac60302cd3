// The host's own parts: the switches it adds, the view description, the
// scheme table and the shared memory segments.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "cmake/TestPaths.h"
#include "UIBrowserFixture.h"
#include "client/ui/CoherentUI.h"
#include "ky/Utf.h"

namespace {

struct Response : Coherent::UI::SurfaceResponse {
    void signal(int32_t h) override
    {
        handle = h;
        ++signals;
    }
    int32_t handle = -1;
    int signals = 0;
};

TEST(UIHost, SwitchesViewsAndSchemes)
{
    client::CoherentUIOptions options;
    EXPECT_EQ(client::CoherentUI::additionalCommandLine(options),
              "--resource-buffer-max-allocation-size=134217728 --resource-buffer-size=2097152");
    options.extraSwitchesGiven = true;
    options.extraSwitches = "--lang=fr --no-pings";
    EXPECT_EQ(client::CoherentUI::additionalCommandLine(options),
              "--resource-buffer-max-allocation-size=134217728 --resource-buffer-size=2097152 --lang=fr --no-pings");
    options.extraSwitches = "";
    EXPECT_EQ(client::CoherentUI::additionalCommandLine(options).back(), ' ');

    // --software-ui wins over the view's own flag.
    EXPECT_TRUE(client::CoherentUI::viewInfo(8, 8, true, false).usesSoftwareRendering);
    EXPECT_FALSE(client::CoherentUI::viewInfo(8, 8, false, false).usesSoftwareRendering);
    EXPECT_EQ(client::CoherentUI::viewInfo(8, 8, false, false).targetFrameRate, 60);

    // The shared browser's host: its handlers in the order given, the log
    // severity 3 by default, the content root.
    client::test::UIBrowser& browser = client::test::UIBrowser::shared(qvtest::sourceDir());
    ASSERT_TRUE(browser.ready);
    const Coherent::UI::ContextSettings& s = browser.ui->getContextSettings();
    ASSERT_EQ(s.schemeCount, 2);
    EXPECT_EQ(ky::utf16ToUtf8(s.schemeNames[0]), "atlas");
    EXPECT_EQ(ky::utf16ToUtf8(s.schemeNames[1]), "uncached");
    EXPECT_EQ(s.schemeHandlers[0], browser.atlas.get());
    EXPECT_EQ(s.debuggerPort, 9999);
    EXPECT_EQ(browser.ui->getLogSeverity(), Coherent::Logging::Warning);
    EXPECT_EQ(browser.ui->getContentRoot(), "coui://ui/");
}

TEST(UIHost, SegmentsAreSealedAndAFailedOneStillAnswers)
{
    vorl::test::LogCapture log;
    Response response;
    client::SharedMemorySegment segment = client::createSharedMemorySegment("main-16-16", 16 * 16 * 4, response);
    EXPECT_EQ(response.signals, 1);
    EXPECT_EQ(response.handle, segment.handle);
    ASSERT_GT(segment.handle, 0);
    EXPECT_NE(segment.view, nullptr);
    const void* first = segment.view;
    EXPECT_TRUE(segment.map());
    EXPECT_EQ(segment.view, first);  // mapped once
    // Sealed: its size cannot change.
    EXPECT_NE(ftruncate(segment.handle, 1), 0);
    segment.release();
    EXPECT_EQ(segment.handle, 0);
    EXPECT_FALSE(segment.map());

    // A name too long for the system: both lines, and the response still
    // hears, with 0.
    Response failed;
    const std::string name = "huge" + std::string(300, 'x');
    client::SharedMemorySegment none = client::createSharedMemorySegment(name, 64, failed);
    EXPECT_EQ(failed.signals, 1);
    EXPECT_EQ(failed.handle, 0);
    EXPECT_EQ(none.handle, 0);
    EXPECT_EQ(none.view, nullptr);
    EXPECT_TRUE(log.contains("Could not create file mapping qv-hugexxx"));
    EXPECT_TRUE(log.contains("Could not create shared memory segment qv-hugexxx"));
    EXPECT_FALSE(none.map());
}

}  // namespace
