// The one file of a build that holds its paths (TestPaths.h); the build
// defines the programs only where it makes them. A test program's data
// folder is TestData.cpp's.
#include "cmake/TestPaths.h"

namespace qvtest {

std::string sourceDir() { return QV_SOURCE_DIR; }
#ifdef QV_SERVER_PROGRAM
std::string serverProgram() { return QV_SERVER_PROGRAM; }
#endif
#ifdef QV_CLIENT_PROGRAM
std::string clientProgram() { return QV_CLIENT_PROGRAM; }
#endif

}  // namespace qvtest
