// Support of the sim tests: the content library tests' capture of the lines
// logged.
#pragma once

#include "specs/tests/LogCapture.h"

namespace simtest {

using spectest::LogCapture;

}  // namespace simtest
