// Decodes arbitrary bytes as an encoded planet configuration. The input is
// one byte of mode, four bytes of announced size (little-endian), then the
// payload and, after the first NUL, the blueprint text. Mode bit 0 compresses
// the payload first, so JSON texts reach the reader; otherwise the payload is
// the zlib stream itself. A decoded record is validated, its source read
// through every accessor, and encoded and decoded again, which must succeed.
// Refusing with std::runtime_error is fine; crashing, hanging or allocating
// what the announced size asks beyond the cap is not.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "ky/Json.h"
#include "ky/Ref.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetSource.h"
#include "trelproto/records/PlanetConfig.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/resources/SpecLib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    uint8_t mode = data[0];
    uint32_t announced = uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24;
    const char* rest = reinterpret_cast<const char*>(data + 5);
    size_t restSize = size - 5;
    const void* nul = std::memchr(rest, 0, restSize);
    size_t payloadSize = nul ? size_t(static_cast<const char*>(nul) - rest) : restSize;

    PlanetBuilderEncodedConfig encoded;
    std::string payload(rest, payloadSize);
    if (mode & 1) {
        encoded = PlanetBuilderEncodedConfig::encode(payload);
        if (mode & 2)
            encoded.uncompressed_size = announced;
    } else {
        encoded.data.assign(payload.begin(), payload.end());
        encoded.uncompressed_size = announced;
    }
    if (nul)
        encoded.blueprint_json.assign(rest + payloadSize + 1, restSize - payloadSize - 1);

    // Nothing mounted: every spec path the configuration names fails to load.
    ky::Ref<vorl::Filesystem> disk = vorl::createNativeFilesystem(false);
    ky::ThreadSafeTaskQueue pool;
    auto lib = std::make_unique<vorl::SpecLib>(disk, nullptr, nullptr, nullptr, nullptr, pool, nullptr);

    std::shared_ptr<PlanetBP> bp;
    try {
        bp = PlanetBP::decode(encoded, *lib);
    } catch (const std::runtime_error&) {
        pool.run();
        return 0;
    }
    bp->validate();
    planetSourceHasBrushes(*bp);
    planetSourceHasMetalSpots(*bp);
    planetSourceHasFeatures(*bp);
    planetSourceHasSurfels(*bp);
    planetSourceHasDecals(*bp);
    planetSourceHasFeatureDecals(*bp);
    if (planetSourceHasLandingZones(*bp) && planetSourceHasLandingZoneRules(*bp)) {
        ky::Json rules = planetSourceLandingZoneRules(*bp);
        uint64_t zones = planetSourceLandingZoneList(*bp).size();
        for (uint64_t i = 0; i < rules.size() && i < 64; ++i)
            landingZoneRuleAccepts(zones, rules.at(i));
    }
    // Our own encoding of a decoded record always decodes.
    PlanetBP::decode(bp->encode(), *lib);
    pool.run();
    return 0;
}
