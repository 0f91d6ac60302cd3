// Hashing of composite keys for the engine's hash maps.
//
// Each field is hashed with 64-bit FNV-1a over its bytes, and the field hashes
// are folded left to right with x ^= h + 0x9E3779B97F4A7C15 + (x << 12) +
// (x >> 4), starting from x = 0. The result is stable across runs and
// compilers, so it may decide iteration order only where that order is never
// observed by the sim.
//
// Fields are hashed as raw bytes: pass integers, enums and structs without
// padding. Floats are accepted, but 0.0 and -0.0 (equal keys) hash apart, so
// normalise signed zeros before using float keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace ky {

constexpr uint64_t kFnv1aOffsetBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnv1aPrime = 0x100000001b3ull;

inline uint64_t fnv1a64(const void* data, size_t size, uint64_t h = kFnv1aOffsetBasis) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= kFnv1aPrime;
    }
    return h;
}

// Folds one field hash h into the running key hash x.
constexpr uint64_t hashFold(uint64_t x, uint64_t h) {
    return x ^ (h + 0x9E3779B97F4A7C15ull + (x << 12) + (x >> 4));
}

template <class... Fields> uint64_t hashFields(const Fields&... fields) {
    static_assert(((std::has_unique_object_representations_v<Fields> || std::is_floating_point_v<Fields>) && ...),
                  "hashFields hashes raw bytes: a field type with padding would hash garbage");
    uint64_t x = 0;
    ((x = hashFold(x, fnv1a64(&fields, sizeof(Fields)))), ...);
    return x;
}

}  // namespace ky
