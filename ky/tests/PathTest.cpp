/*
 * Checks path joining and splitting, native file helpers, per-user directories and the cancellable
 * callback against literal expected results. The path tests run tables of cases through one loop,
 * where the style 1 rows add drive letters and backslashes. The file tests work inside a temporary
 * directory made afresh for each test, while the directory test steers the lookups by changing
 * environment variables of the whole process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "ky/NativeFile.h"
#include "ky/Path.h"
#include "ky/ScopedCallback.h"
#include "ky/SpecialDir.h"

namespace {

struct JoinCase {
    const char* first;
    const char* second;
    int style;
    const char* expected;
};

TEST(PathTest, JoinsWithExactlyOneSeparator)
{
    // An empty half adds no separator, so "/qv" with "" stays "/qv". Where both halves bring a
    // separator the first one's is kept: "/srv\" and "/data" give "/srv\data". In style 1 a drive
    // prefix needs none, hence "C:game". A separator that has to be inserted is a forward slash in
    // both styles.
    const JoinCase cases[] = {
        {"/qv/", "/units", 0, "/qv/units"},
        {"/qv", "units", 0, "/qv/units"},
        {"/qv", "/units", 0, "/qv/units"},
        {"", "units", 0, "units"},
        {"/qv", "", 0, "/qv"},
        {"/qv/", "units", 0, "/qv/units"},
        {"C:", "game", 1, "C:game"},
        {"/srv\\", "/data", 1, "/srv\\data"},
        {"/srv/", "\\data", 1, "/srv/data"},
        {"/srv", "data", 1, "/srv/data"},
        {"/srv", "/data", 1, "/srv/data"},
        {"", "data", 1, "data"},
    };
    for (const JoinCase& c : cases)
        EXPECT_EQ(ky::joinPath(c.first, c.second, c.style), c.expected) << c.first << " + " << c.second;
}

// Shared by the parent and extension tables; stripExtension takes no style, so that field goes
// unread there.
struct RangeCase {
    const char* path;
    int style;
    const char* expected;
};

TEST(PathTest, ParentPathInBothStyles)
{
    // A trailing separator is itself what gets cut: "/qv/" gives "/qv", not "/". The root is its
    // own parent, and a bare name gives an empty path. In style 1 the drive prefix and root
    // separator survive, so "C:\a" gives "C:\" but "C:a" gives "C:".
    const RangeCase cases[] = {
        {"/a/b", 0, "/a"},       {"/qv/", 0, "/qv"},    {"/a", 0, "/"},
        {"/", 0, "/"},           {"qv", 0, ""},          {"qv/units/", 0, "qv/units"},
        {"C:\\a\\b", 1, "C:\\a"}, {"C:\\a", 1, "C:\\"},  {"C:a", 1, "C:"},
        {"/usr/lib", 1, "/usr"}, {"/usr", 1, "/"},      {"name", 1, ""},
    };
    for (const RangeCase& c : cases)
        EXPECT_EQ(ky::parentPath(c.path, c.style).toString(), c.expected) << c.path;
}

TEST(PathTest, StripExtensionKeepsLeadingDotsAndDirectories)
{
    // Only a dot in the last component counts, and not one from its leading run of dots: "a.b/c"
    // and "..x" come back unchanged, while "dir/a.tar.gz" loses just ".gz".
    const RangeCase cases[] = {
        {"dir/a.tar.gz", 0, "dir/a.tar"}, {".gitignore", 0, ".gitignore"}, {"a.b/c", 0, "a.b/c"},
        {"x.json", 0, "x"},               {"..x", 0, "..x"},              {"d\\f.txt", 0, "d\\f"},
    };
    for (const RangeCase& c : cases)
        EXPECT_EQ(ky::stripExtension(c.path).toString(), c.expected) << c.path;
    EXPECT_EQ(ky::toForwardSlashes("a\\b\\"), "a/b/");
}

TEST(PathDeathTest, UnknownStyleIsFatal)
{
    // The call dies in a child process and the text is matched against that child's error output.
    // The values 2 and -1 sit just outside the valid styles 0 and 1.
    EXPECT_DEATH(ky::joinPath("a", "b", 2), "strange value for style");
    EXPECT_DEATH(ky::parentPath("a", -1), "strange value for style");
}

class NativeFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device rd;
        // The random suffix keeps simultaneous runs apart, which matters because TearDown removes
        // the whole tree.
        root = std::filesystem::temp_directory_path() / ("qvpath-" + std::to_string(rd()));
        std::filesystem::create_directory(root);
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    std::string at(const std::string& rel) const { return (root / rel).string(); }
    std::filesystem::path root;
};

TEST_F(NativeFileTest, MakeDirectoriesCreatesEveryLevelAndStopsAtAFile)
{
    EXPECT_TRUE(ky::makeDirectories(at("a/b/c")));
    EXPECT_TRUE(std::filesystem::is_directory(at("a/b/c")));
    EXPECT_TRUE(ky::makeDirectories(at("a/b/c")));  // already there
    EXPECT_TRUE(ky::makeDirectory(at("a")));

    // The temporary stream closes at the end of this statement, so the file is complete before the
    // calls below.
    std::ofstream(at("file")) << "x";
    EXPECT_FALSE(ky::makeDirectory(at("file")));
    EXPECT_FALSE(ky::makeDirectories(at("file/x/y")));
    EXPECT_FALSE(std::filesystem::exists(at("file/x")));

    EXPECT_TRUE(ky::fileExists(at("file")));
    // Directories count as existing too, not just plain files.
    EXPECT_TRUE(ky::fileExists(at("a")));
    EXPECT_TRUE(ky::deleteFile(at("file")));
    EXPECT_FALSE(ky::fileExists(at("file")));
    EXPECT_FALSE(ky::deleteFile(at("file")));
}

TEST_F(NativeFileTest, StreamsOpenOnUtf8Paths)
{
    std::string name = at("r\xC3\xA9sum\xC3\xA9.txt");
    std::ofstream out;
    ky::openOfstream(out, name, std::ios::binary);
    out << "hello";
    // Closing flushes the five bytes; the size check below depends on it.
    out.close();
    std::ifstream in;
    ky::openIfstreamBinaryAtEnd(in, name);
    ASSERT_TRUE(in.is_open());
    // The stream was opened at its end, so the position equals the file size.
    EXPECT_EQ(int(in.tellg()), 5);
    std::ifstream text;
    ky::openIfstream(text, name);
    std::string word;
    text >> word;
    EXPECT_EQ(word, "hello");
    std::ifstream missing;
    ky::openIfstream(missing, at("none"));
    EXPECT_FALSE(missing.is_open());
}

TEST(SpecialDirTest, UserDirectoriesFollowXdgAndProgramPathIsKnown)
{
    std::string exe = ky::executablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(ky::fileExists(exe));
    // Two steps up from the program file: "/x/bin/prog" gives "/x", not "/x/bin".
    EXPECT_EQ(ky::executableParentDirectory(),
              ky::parentPath(ky::parentPath(exe, 1), 1).toString());

    const char* oldHome = std::getenv("HOME");
    // A copy is needed because the setenv calls below may invalidate the pointer from getenv;
    // afterwards the pointer only tells whether HOME was set.
    std::string savedHome = oldHome ? oldHome : "";
    setenv("XDG_DATA_HOME", "/xdg/data", 1);
    setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
    EXPECT_EQ(ky::userDataDirectory("Trel Entertainment", "QV"), "/xdg/data/QV");
    EXPECT_EQ(ky::userConfigDirectory("QV"), "/xdg/config/QV");
    // A relative XDG_DATA_HOME is passed over, so the result falls back to .local/share under
    // HOME.
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    setenv("HOME", "/home/player", 1);
    EXPECT_EQ(ky::userDataDirectory("Trel Entertainment", "QV"), "/home/player/.local/share/QV");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(ky::userConfigDirectory("server"), "/home/player/.config/server");

    unsetenv("MINIDUMP_DIRECTORY");
    EXPECT_EQ(ky::crashDumpDirectory("/data/QV"), "/data/QV");
    setenv("MINIDUMP_DIRECTORY", "/dumps", 1);
    EXPECT_EQ(ky::crashDumpDirectory("/data/QV"), "/dumps");
    unsetenv("MINIDUMP_DIRECTORY");
    unsetenv("XDG_DATA_HOME");
    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
}

TEST(ScopedCallbackTest, WrappedCopiesStopWorkingOnceCancelled)
{
    int calls = 0;
    ky::ScopedCallback holder;
    EXPECT_FALSE(holder.wrap());  // nothing held: empty callable
    holder.assign([&] { ++calls; });
    auto first = holder.wrap();
    first();
    EXPECT_EQ(calls, 1);

    holder.assign([&] { calls += 10; });  // the first callable is cancelled
    first();
    EXPECT_EQ(calls, 1);
    auto second = holder.wrap();
    second();
    EXPECT_EQ(calls, 11);

    holder.cancel();
    second();
    EXPECT_EQ(calls, 11);
}

TEST(ScopedCallbackTest, CallableMayCancelItsOwnHolderWhileRunning)
{
    auto holder = std::make_unique<ky::ScopedCallback>();
    std::string seen;
    // The text lives inside the callable itself, so reading it after the reset shows that the
    // callable's storage outlives the holder.
    holder->assign([&, text = std::string("alive")] {
        holder.reset();  // destroys the holder mid-call; the callable must survive
        seen = text;
    });
    auto call = holder->wrap();
    call();
    EXPECT_EQ(seen, "alive");
    call();  // cancelled now: nothing happens
    EXPECT_EQ(seen, "alive");
}

}  // namespace
