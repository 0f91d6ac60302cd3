// Where the program and its per-user files live.
#pragma once

#include <string>

#include "ky/StringRange.h"

namespace ky {

// The full path of the running program, or empty when it cannot be read.
std::string executablePath();

// The per-user data directory of `application`: $XDG_DATA_HOME/<application>,
// else ~/.local/share/<application>; empty when neither is known. The
// organisation is kept for the caller's sake and not part of the path, as is
// usual on Linux. The directory is not created here.
std::string userDataDirectory(StringRange organisation, StringRange application);

// $XDG_CONFIG_HOME/<application>, else ~/.config/<application>; empty when
// neither is known.
std::string userConfigDirectory(StringRange application);

// Where crash dumps go: $MINIDUMP_DIRECTORY when set and not empty, else the
// user data directory given.
std::string crashDumpDirectory(StringRange userDataDir);

// The directory above the one holding the program.
std::string executableParentDirectory();
// Four levels above the directory holding the program; empty when the path
// runs out of components.
std::string devTreeRootDirectory();
// The program runs inside a source tree: the root above holds both the
// top-level build script and this helper's own source file.
bool isDevTree();

}  // namespace ky
