#include "ky/Hash.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Hash, Fnv1aKnownVectors) {
    EXPECT_EQ(ky::fnv1a64("", 0), 0xcbf29ce484222325ull);
    EXPECT_EQ(ky::fnv1a64("a", 1), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(ky::fnv1a64("foobar", 6), 0x85944171f73967e8ull);
}

TEST(Hash, FieldsFoldInOrder) {
    // Golden values: each field's FNV-1a folded into a running hash from 0.
    EXPECT_EQ(ky::hashFields(uint32_t(1), uint32_t(2)), 0x1f293ccbc5cb151aull);
    EXPECT_EQ(ky::hashFields(uint32_t(2), uint32_t(1)), 0x59ce4d046d89dd27ull);
    EXPECT_EQ(ky::hashFields(int32_t(-7), uint64_t(1) << 40), 0x6418ae3076773177ull);
    // A single field still goes through the fold, so it is not the bare FNV.
    uint32_t one = 1;
    EXPECT_NE(ky::hashFields(one), ky::fnv1a64(&one, sizeof one));
}

}  // namespace
