// The sim module's tests' fixture: the harness of SimModuleHarness.h, set
// up and torn down around each test, with its waits failing the test.
#pragma once

#include <gtest/gtest.h>

#include "server/tests/SimModuleHarness.h"

namespace simmodule_test {

class SimModuleFixture : public ::testing::Test, public SimModuleHarness {
protected:
    void SetUp() override { ASSERT_TRUE(start()); }
    void TearDown() override { stop(); }

    void pumpUntil(const std::function<bool()>& done)
    {
        if (!SimModuleHarness::pumpUntil(done))
            ADD_FAILURE() << failure;
    }
};

}  // namespace simmodule_test
