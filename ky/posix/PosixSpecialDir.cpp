/*
 * Finds the per-user directories and the running program's path from the environment and /proc.
 * Functions that find no usable location return an empty string, which callers must check.
 */
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ky/Path.h"
#include "ky/SpecialDir.h"

namespace ky {

namespace {

std::string envDirectory(const char* name)
{
    const char* value = std::getenv(name);
    // XDG says relative values are invalid and must be ignored.
    if (!value || value[0] != '/')
        return {};
    return value;
}

// The variable wins if it is absolute; otherwise `homeFallback` is joined to HOME. With
// XDG_CONFIG_HOME=conf and HOME=/home/me, the relative value is dropped and the base comes from
// /home/me and .config.
std::string xdgDirectory(const char* variable, const char* homeFallback, StringRange application)
{
    std::string base = envDirectory(variable);
    if (base.empty()) {
        std::string home = envDirectory("HOME");
        if (home.empty())
            return {};
        base = joinNativePath(home, homeFallback);
    }
    return joinNativePath(base, application);
}

}  // namespace

std::string executablePath()
{
    std::vector<char> buffer(256);
    for (;;) {
        // readlink() adds no terminator, so the string is built from the returned length.
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        // A full buffer may have cut the path: ask again with a bigger one.
        if (size_t(n) < buffer.size())
            return std::string(buffer.data(), size_t(n));
        buffer.resize(buffer.size() * 2);
    }
}

std::string userDataDirectory(StringRange, StringRange application)
{
    return xdgDirectory("XDG_DATA_HOME", ".local/share", application);
}

std::string userConfigDirectory(StringRange application)
{
    return xdgDirectory("XDG_CONFIG_HOME", ".config", application);
}

// The override is taken as it stands, even if relative, unlike the XDG variables.
std::string crashDumpDirectory(StringRange userDataDir)
{
    const char* value = std::getenv("MINIDUMP_DIRECTORY");
    if (value && value[0])
        return value;
    return userDataDir.toString();
}

}  // namespace ky
