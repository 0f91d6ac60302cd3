// Splitting and joining paths. Style 0 is virtual (only "/" separates
// components); style 1 is native ("/" and backslash separate, and a drive
// prefix ends with ":"; Linux paths simply never hold the last two). Any
// other style is fatal. Helpers that return part of their input return a range
// into it.
#pragma once

#include <string>

#include "ky/StringRange.h"

namespace ky {

// /a/b -> /a, /qv/ -> /qv, /a and / -> /, a -> empty.
StringRange parentPath(StringRange path, int style);

// Drops the last extension of the last component; a name's leading dots do
// not start one (.profile has none). dir/a.tar.gz -> dir/a.tar.
StringRange stripExtension(StringRange path);

// Joins with one separator between the parts; an empty part gives the other.
std::string joinNativePath(StringRange first, StringRange second);
std::string joinPath(StringRange first, StringRange second, int style);

// A copy with every backslash turned into "/".
std::string toForwardSlashes(StringRange path);

}  // namespace ky
