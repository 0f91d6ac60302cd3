// Support of the sim tests: a capture of the lines logged (the spec tests').
#pragma once

#include "specs/tests/LogCapture.h"

namespace simtest {

using spectest::LogCapture;

}  // namespace simtest
