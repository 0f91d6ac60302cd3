// The navigation spec tests share the spec tests' fixture: real JSON files in
// a fresh temp directory through a real spec library, every log line captured.
#pragma once

#include "vorl/tests/SpecTestUtil.h"

namespace nav_test = spec_test;
