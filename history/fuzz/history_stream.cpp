// Fuzz entry point: one spawn record of the history stream as a client reads
// it: a type code byte, the kind's spawn header, a varuint64 field mask and
// the delta. Malformed bytes must throw the message errors, never crash, and
// whatever was read must write a header that reads back to itself.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "history/ArmyHistory.h"
#include "history/AudioVisualEffectHistory.h"
#include "history/BeamHistory.h"
#include "history/BlipHistory.h"
#include "history/DynamicBrushHistory.h"
#include "history/DynamicDecalHistory.h"
#include "history/FactoryObjectBindingHistory.h"
#include "history/FeatureHistory.h"
#include "history/OrderHistory.h"
#include "history/PingHistory.h"
#include "history/PlanetHistory.h"
#include "history/PlayerHistory.h"
#include "history/ProjectileHistory.h"
#include "history/UnitHistory.h"
#include "trelproto/codec/MessageError.h"
#include "trelproto/codec/ProtocolError.h"
#include "trelproto/codec/Reader.h"

namespace {

std::unique_ptr<EntityHistory> spawn(uint8_t type, trelproto::Reader& r)
{
    switch (type % 14) {
    case 0: return std::make_unique<ArmyHistory>(nullptr, r);
    case 1: return std::make_unique<PlayerHistory>(nullptr, r);
    case 2: return std::make_unique<FeatureHistory>(nullptr, r);
    case 3: return std::make_unique<UnitHistory>(nullptr, r);
    case 4: return std::make_unique<ProjectileHistory>(nullptr, r);
    case 5: return std::make_unique<OrderHistory>(nullptr, r);
    case 6: return std::make_unique<BeamHistory>(nullptr, r);
    case 7: return std::make_unique<DynamicDecalHistory>(nullptr, r);
    case 8: return std::make_unique<PlanetHistory>(nullptr, r);
    case 9: return std::make_unique<DynamicBrushHistory>(nullptr, r);
    case 10: return std::make_unique<AudioVisualEffectHistory>(nullptr, r);
    case 11: return std::make_unique<PingHistory>(nullptr, r);
    case 12: return std::make_unique<FactoryObjectBindingHistory>(nullptr, r);
    default: return std::make_unique<BlipHistory>(nullptr, r);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    trelproto::Reader r(data + 1, size - 1);
    std::unique_ptr<EntityHistory> h;
    try {
        h = spawn(data[0], r);
    } catch (const net::MessageError&) {
        return 0;
    }
    // What was read writes a header that reads back to the same header (the
    // input's own bytes may hold longer varints than needed).
    EntityHistory::ByteArray header;
    h->writeHeader(header);
    trelproto::Reader again(header.data(), header.size());
    EntityHistory::ByteArray second;
    spawn(data[0], again)->writeHeader(second);
    if (second != header || again.remaining() != 0)
        __builtin_trap();
    try {
        uint64_t mask = trelproto::readVarUInt64(r);
        h->readDelta(r, mask);
    } catch (const net::MessageError&) {
    } catch (const trelproto::ProtocolError&) {
    }
    (void)h->isValid();
    (void)h->memoryUsage();
    return 0;
}
