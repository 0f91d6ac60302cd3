// A test program's data folder (TestPaths.h), compiled for each test program
// with the folder named from the tree's root, so that this file is the same
// in every clone.
#include "cmake/TestPaths.h"

namespace qvtest {

std::string testData() { return sourceDir() + QV_TEST_DATA; }

}  // namespace qvtest
