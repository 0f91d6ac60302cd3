// What the spec fuzz targets share: the raw bytes read as JSON (bytes that
// are not JSON are refused, which is fine) and parsed as an inline spec at a
// path of our content root, in a spec library of its own per input, so that
// the anonymous sub-specs an input leaves behind die with it. Files the spec
// names do not exist here.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>

#include "ky/Json.h"
#include "ky/Ref.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "specs/SpecCallbacks.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/resources/SpecLib.h"

// Hands the spec parsed from the input to check, when the input is JSON and
// the spec loads. Always 0, as libFuzzer wants; a check traps on a fault.
template <class Spec, class Check> int fuzzSpec(const uint8_t* data, size_t size, const char* path, Check check)
{
    static ky::ThreadSafeTaskQueue pool;
    static ky::Ref<vorl::Filesystem> disk(vorl::createNativeFilesystem(false));
    ky::Json json;
    try {
        json = ky::Json::parse(ky::StringRange(reinterpret_cast<const char*>(data), size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    vorl::SpecLib lib(disk, nullptr, nullptr, nullptr, nullptr, pool, nullptr);
    if (Spec* spec = specFromJson<Spec>(lib, path, json, nullptr))
        check(*spec);
    return 0;
}

// Traps unless every value is a finite number: what the sim reads from a spec
// never is an infinity or a NaN, whatever the file says.
inline void requireFinite(std::initializer_list<float> values)
{
    for (float v : values)
        if (!std::isfinite(v))
            __builtin_trap();
}
