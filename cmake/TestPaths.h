// The paths of this build that tests and benchmarks read: the tree's root,
// the test program's data folder and the programs a test runs.
//
// Each test program, and the benchmarks, compile cmake/TestPaths.cpp alone
// with these paths as defines (cmake/Folders.cmake). A define holding a
// clone's path would key every file that expands it to that clone in the
// compiler cache; behind these calls the files that read the tree compile
// the same in every clone and come from the cache in a new one.
//
// A program is given only the paths it has: calling one it lacks (the
// client's program from the server's tests) fails at the link.
#pragma once

#include <string>

namespace qvtest {

// The source tree's root, without a trailing slash.
std::string sourceDir();
// The test program's own data folder: <folder>/tests/data below the tree.
std::string testData();
// The server program of this build (the server's tests).
std::string serverProgram();
// The client program QV of this build (the client's tests).
std::string clientProgram();

}  // namespace qvtest
