/*
 * Wraps POSIX file calls and standard streams so that callers can pass a StringRange, which is
 * first copied into a terminated string. The bool functions report failure without a reason; the
 * open functions leave it in the stream's state.
 */
#include "ky/NativeFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "ky/StringUtil.h"

namespace ky {

bool fileExists(StringRange path)
{
    struct stat st;
    return ::stat(path.toString().c_str(), &st) == 0;
}

bool makeDirectory(StringRange path)
{
    std::string p = path.toString();
    if (::mkdir(p.c_str(), 0777) == 0)
        return true;
    // EEXIST also comes back when a plain file has the name, so stat() decides whether it really
    // is a directory.
    if (errno != EEXIST)
        return false;
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeDirectories(StringRange path)
{
    std::vector<std::string> pieces;
    splitAny(path, "/\\", pieces);
    auto prefix = [&](size_t count) {
        std::string out;
        for (size_t i = 0; i < count; ++i) {
            if (i)
                out += '/';
            out += pieces[i];
        }
        return out;
    };
    // Tries the longest prefix first and shortens it until one exists or can be made. For "a/b/c"
    // with only "a" present, "a/b/c/" and "a/b/" fail, "a/" succeeds, and the loop below creates
    // "a/b" and "a/b/c".
    size_t made = pieces.size();
    for (; made > 0; --made) {
        if (makeDirectory(prefix(made) + "/"))
            break;
    }
    if (made == 0)
        return false;
    std::string current = prefix(made);
    for (size_t i = made; i < pieces.size(); ++i) {
        current += '/';
        current += pieces[i];
        if (!makeDirectory(current))
            return false;
    }
    return true;
}

bool deleteFile(StringRange path)
{
    return ::unlink(path.toString().c_str()) == 0;
}

void openIfstream(std::ifstream& stream, StringRange path)
{
    stream.open(path.toString(), std::ios::in);
}

void openOfstream(std::ofstream& stream, StringRange path, std::ios_base::openmode flags)
{
    stream.open(path.toString(), flags | std::ios::out);
}

void openIfstreamBinaryAtEnd(std::ifstream& stream, StringRange path)
{
    // Opening at the end lets the caller read the size with tellg(); it must seek back before
    // reading.
    stream.open(path.toString(), std::ios::in | std::ios::binary | std::ios::ate);
}

}  // namespace ky
