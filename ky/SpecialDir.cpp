#include "ky/SpecialDir.h"

#include "ky/NativeFile.h"
#include "ky/Path.h"

namespace ky {

std::string executableParentDirectory()
{
    std::string exe = executablePath();
    std::string dir = parentPath(exe, 1).toString();
    return parentPath(dir, 1).toString();
}

std::string devTreeRootDirectory()
{
    std::string dir = executableParentDirectory();
    for (int i = 0; i < 3; ++i) {
        if (dir.empty())
            return {};
        StringRange up = parentPath(dir, 1);
        // The root "/" is its own parent: running out of components there.
        if (up.size() == dir.size())
            return {};
        dir = up.toString();
    }
    return dir;
}

bool isDevTree()
{
    std::string root = devTreeRootDirectory();
    if (root.empty())
        return false;
    return fileExists(joinNativePath(root, "CMakeLists.txt")) &&
           fileExists(joinNativePath(joinNativePath(root, "ky"), "SpecialDir.cpp"));
}

}  // namespace ky
