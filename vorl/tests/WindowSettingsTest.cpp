// window_settings.json: round trip and lenient reading.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "vorl/platform/WindowSettings.h"
#include "EngineTestUtil.h"

namespace vorl {
namespace {

using enginetest::UserEnvironment;

// A file that can't be opened gives an empty string: inserting a stream buffer that yields no
// characters only sets the fail bit on s.
std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(WindowSettingsTest, RoundTripsThroughTheFile)
{
    UserEnvironment env;
    std::string path = env.path("window_settings.json");
    WindowSettings saved;
    saved.maximized = true;
    saved.display = 1;
    saved.width = 1600;
    saved.height = 900;
    saved.write(path);
    std::string text = readAll(path);
    // The first newline found has to be the last character, so a line break inside the JSON fails
    // here.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;

    // A fresh object, so the values below can only come from the file or from the defaults.
    WindowSettings read;
    ASSERT_TRUE(read.read(path));
    EXPECT_FALSE(read.fullscreen);
    EXPECT_TRUE(read.maximized);
    EXPECT_EQ(read.display, 1);
    EXPECT_EQ(read.width, 1600);
    EXPECT_EQ(read.height, 900);
}

TEST(WindowSettingsTest, MembersReadLenientlyWithDefaults)
{
    struct Case {
        const char* text;
        bool ok;
        WindowSettings want;
    };
    // Differs from the defaults in display, size and fullscreen, so a successful read has to reset
    // what the text leaves out: "{}" turns display 3 into 0 and width 640 into -1.
    WindowSettings earlier;
    earlier.fullscreen = true;
    earlier.display = 3;
    earlier.width = 640;
    earlier.height = 480;
    // Numbers round (1.6 gives 2) and numeric strings convert ("2" gives 2), while 1e300, too
    // large for an int, falls back to 0. A width of 0 is kept; only a missing or unusable size
    // gives -1.
    const Case cases[] = {
        {R"({"fullscreen":true,"maximized":false,"display":0,"size":{"width":1600,"height":900}})", true,
         {true, false, 0, 1600, 900}},
        {R"({"display":1.6,"size":{"width":0,"height":500}})", true, {false, false, 2, 0, 500}},
        {R"({"size":{"width":800}})", true, {false, false, 0, 800, -1}},
        {R"({"size":7,"maximized":1})", true, {false, true, 0, -1, -1}},
        {R"({"display":"2","fullscreen":"yes"})", true, {true, false, 2, -1, -1}},
        {R"({"display":1e300})", true, {false, false, 0, -1, -1}},
        {"{}", true, {false, false, 0, -1, -1}},
        // Unreadable files change nothing.
        {R"({"fullscreen":false,)", false, earlier},
        {"", false, earlier},
        {"[1,2]", false, earlier},
    };
    UserEnvironment env;
    std::string path = env.path("window_settings.json");
    for (const Case& c : cases) {
        // The temporary stream truncates the previous case's text and closes at the end of this
        // statement, so the read below sees the complete file.
        std::ofstream(path) << c.text;
        WindowSettings s = earlier;
        EXPECT_EQ(s.read(path), c.ok) << c.text;
        EXPECT_EQ(s.fullscreen, c.want.fullscreen) << c.text;
        EXPECT_EQ(s.maximized, c.want.maximized) << c.text;
        EXPECT_EQ(s.display, c.want.display) << c.text;
        EXPECT_EQ(s.width, c.want.width) << c.text;
        EXPECT_EQ(s.height, c.want.height) << c.text;
    }
    WindowSettings s = earlier;
    EXPECT_FALSE(s.read(env.path("missing.json")));
    EXPECT_EQ(s.width, 640);
}

}  // namespace
}  // namespace vorl
