// The paths of this build that tests and benchmarks read: the tree's root,
// the test program's data folder and the programs a test runs.
//
// Only cmake/TestPaths.cpp, compiled once for the build, sees the paths as
// defines (cmake/Folders.cmake). A define holding a clone's path would key
// every file that expands it to that clone in the compiler cache; behind
// these calls the files that read the tree compile the same in every clone
// and come from the cache in a new one. testData() is each test program's
// own (cmake/TestData.cpp); a benchmark calling it fails at the link.
#pragma once

#include <string>

namespace qvtest {

// The source tree's root, without a trailing slash.
std::string sourceDir();
// The test program's own data folder: <folder>/tests/data below the tree.
std::string testData();
// The server program of this build.
std::string serverProgram();
// The client program QV of this build.
std::string clientProgram();

}  // namespace qvtest
