// The native filesystem made through the engine's interface, as code outside
// the platform layer makes it: mounted, opened and listed without its class.

#include <gtest/gtest.h>

#include <vector>

#include "FsTestUtil.h"
#include "vorl/fs/DirEntry.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"

namespace {

TEST(NativeFilesystem, MountsOpensAndListsThroughTheInterface)
{
    vorl::test::TempDir dir;
    dir.write("Units/Tank.json", "{}");
    ky::Ref<vorl::Filesystem> fs = vorl::createNativeFilesystem(false);
    fs->mount(dir.path(), "/qv/", false);
    auto file = fs->open("/qv/units/tank.json", nullptr);
    ASSERT_TRUE(file) << "resolved without regard to case";
    char bytes[2];
    EXPECT_EQ(file->read(bytes, 2), 2);
    std::vector<vorl::DirEntry> entries;
    EXPECT_TRUE(fs->list("/qv/units", entries, 0));
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(fs->asMemoryFilesystem(), nullptr);
}

}  // namespace
