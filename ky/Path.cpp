/*
 * Splits and joins paths by scanning their characters, without consulting the file system.
 * parentPath and joinPath choose virtual or native rules by style, and joinPath hands style 1 to
 * joinNativePath. The splitting functions return ranges into the caller's text, which must outlive
 * them, while the joining and converting functions return new strings.
 */
#include "ky/Path.h"

#include "ky/Fatal.h"

namespace ky {

namespace {

void checkStyle(int style)
{
    if (style != 0 && style != 1)
        fatal("strange value for style");
}

bool isNativeSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

StringRange parentPath(StringRange path, int style)
{
    checkStyle(style);
    const char* b = path.begin();
    size_t n = path.size();
    if (style == 0) {
        for (size_t i = n; i > 0; --i) {
            if (b[i - 1] == '/')
                return StringRange(b, i - 1 == 0 ? 1 : i - 1);
        }
        return StringRange(b, size_t(0));
    }
    for (size_t i = n; i > 0; --i) {
        char c = b[i - 1];
        // A colon ends a drive prefix and stays in the parent: c:x gives c:, and c:/x gives c:/
        // through the separator branch.
        if (c == ':')
            return StringRange(b, i);
        if (isNativeSeparator(c)) {
            // A separator at the start or right after a drive is the root and
            // stays part of the parent.
            if (i - 1 == 0 || b[i - 2] == ':')
                return StringRange(b, i);
            return StringRange(b, i - 1);
        }
    }
    return StringRange(b, size_t(0));
}

StringRange stripExtension(StringRange path)
{
    const char* b = path.begin();
    size_t n = path.size();
    size_t start = 0;
    for (size_t i = n; i > 0; --i) {
        char c = b[i - 1];
        if (c == '/' || c == '\\' || c == ':') {
            start = i;
            break;
        }
    }
    // Passing over leading dots keeps .profile whole, while .a.txt still becomes .a; for a name of
    // dots alone start reaches n and the path comes back unchanged.
    while (start < n && b[start] == '.')
        ++start;
    for (size_t i = n; i > start; --i) {
        if (b[i - 1] == '.')
            return StringRange(b, i - 1);
    }
    return path;
}

std::string joinNativePath(StringRange first, StringRange second)
{
    if (first.empty())
        return second.toString();
    if (second.empty())
        return first.toString();
    std::string out = first.toString();
    char last = out.back();
    // No separator is added after a drive colon, since c:x is relative to the drive's current
    // directory while c:/x starts at its root.
    if (last == ':') {
        out.append(second.begin(), second.end());
    } else if (isNativeSeparator(last)) {
        const char* s = second.begin();
        if (isNativeSeparator(*s))
            ++s;
        out.append(s, second.end());
    } else {
        if (!isNativeSeparator(second[0]))
            out += '/';
        out.append(second.begin(), second.end());
    }
    return out;
}

std::string joinPath(StringRange first, StringRange second, int style)
{
    checkStyle(style);
    if (style == 1)
        return joinNativePath(first, second);
    if (first.empty())
        return second.toString();
    if (second.empty())
        return first.toString();
    std::string out = first.toString();
    const char* s = second.begin();
    // At most one separator is dropped from second: a/ and /b give a/b, but a/ and //b give a//b.
    // Reading *s relies on the check above that second is not empty.
    if (out.back() == '/') {
        if (*s == '/')
            ++s;
    } else if (*s != '/') {
        out += '/';
    }
    out.append(s, second.end());
    return out;
}

std::string toForwardSlashes(StringRange path)
{
    std::string out = path.toString();
    for (char& c : out) {
        if (c == '\\')
            c = '/';
    }
    return out;
}

}  // namespace ky
