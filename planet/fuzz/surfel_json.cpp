// Reads arbitrary bytes as the "surfels" object of a planet source into the
// smallest surface (radius 2, plate size 2: 24 surfels), then writes it back.
// The spec library has nothing mounted, so every biome and feature path fails
// to load and only the index handling is exercised. Malformed JSON may be
// refused with std::runtime_error; reading and writing must never crash.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "ky/Json.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetSurface.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/resources/SpecLib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ky::Json stored;
    try {
        stored = ky::Json::parse(ky::StringRange(reinterpret_cast<const char*>(data), size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    ky::Ref<vorl::Filesystem> disk = vorl::createNativeFilesystem(false);
    ky::ThreadSafeTaskQueue pool;
    vorl::SpecLib lib(disk, nullptr, nullptr, nullptr, nullptr, pool, nullptr);

    auto bp = std::make_shared<PlanetBP>();
    bp->radius = 2;
    bp->plate_size = 2;
    bp->height_range = 1;
    PlanetSurface surface(bp);
    surface.genSurface(2);
    surface.readSurfelJson(stored, lib);
    ky::Json written;
    surface.writeSurfelJson(written, true);
    pool.run();
    return 0;
}
