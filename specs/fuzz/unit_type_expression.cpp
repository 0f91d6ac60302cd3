// A unit-type expression from raw bytes, as build lists and AI data in mods
// bring them, evaluated by a database without specs (names resolve, select
// nothing). Any text must give a set, never a crash or a runaway recursion;
// the same text asked again must give the same cached object.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ky/Ref.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "specs/UnitTypeDB.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/resources/SpecLib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ky::ThreadSafeTaskQueue pool;
    static ky::Ref<vorl::Filesystem> disk(vorl::createNativeFilesystem(false));
    static vorl::SpecLib lib(disk, nullptr, nullptr, nullptr, nullptr, pool, nullptr);
    UnitTypeDB db(lib, "", pool);
    ky::StringRange text(reinterpret_cast<const char*>(data), size);
    const UnitSpecSet& first = db.evalExpressionCached(text);
    if (first.count() != 0 || &db.evalExpressionCached(text) != &first)
        __builtin_trap();
    return 0;
}
