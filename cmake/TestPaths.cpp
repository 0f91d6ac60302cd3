// The one file of a test program that holds this build's paths: see
// TestPaths.h. Only the paths the build defines for the program exist.
#include "cmake/TestPaths.h"

namespace qvtest {

#ifdef QV_SOURCE_DIR
std::string sourceDir() { return QV_SOURCE_DIR; }
#endif
#ifdef QV_TEST_DATA
std::string testData() { return QV_TEST_DATA; }
#endif
#ifdef QV_SERVER_PROGRAM
std::string serverProgram() { return QV_SERVER_PROGRAM; }
#endif
#ifdef QV_CLIENT_PROGRAM
std::string clientProgram() { return QV_CLIENT_PROGRAM; }
#endif

}  // namespace qvtest
