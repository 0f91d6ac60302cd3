// The timescope evaluator's encode masks: which fields of an entity the
// client may have at a moment, by the entity's kind, by what the client's
// vision armies observe of it then, and by whether the client holds it.
#include <algorithm>

#include "history/AudioVisualEffectHistory.h"
#include "history/BeamHistory.h"
#include "history/BlipHistory.h"
#include "history/DynamicDecalHistory.h"
#include "history/EntityType.h"
#include "history/FeatureHistory.h"
#include "history/PingHistory.h"
#include "history/ProjectileHistory.h"
#include "history/UnitHistory.h"
#include "ky/Fatal.h"
#include "server/history/ObservabilityCodes.h"
#include "server/history/QVEvaluator.h"

namespace {

constexpr uint64_t kArmyMask = 0x7FFFFFF;
constexpr uint64_t kPlayerMask = 0x3;
constexpr uint64_t kOrderMask = 0x1F;
constexpr uint64_t kRetireOnly = 0x1;
constexpr uint64_t kBlipMask = 0x7;

// What one vision army's observability code lets the client have of an
// entity of a kind masked by observability. `code` is -1 for an army beyond
// the key's stored codes.
uint64_t armyContribution(EntityType kind, int code, bool held)
{
    const bool beyond = code < 0;
    const int level = beyond ? 0 : code & 7;
    const bool flag = !beyond && (code & 8) != 0;
    switch (kind) {
    case EntityType::Unit:
        if (beyond)
            return held ? 0x100001 : 0;
        if (level == 4)
            return 0xFFFFFFFFFF;
        if (flag)
            return 0;
        if (level >= 1 && level <= 3)
            return 0x100000;  // observability_flags
        if (level == 0)
            return held ? 0x100001 : 0;
        if (level == 5)
            return held ? 0x1400F7 : 0;  // placement, motion, events and observability
        return 0;
    case EntityType::Projectile:
        if (!beyond && level == 4)
            return 0x3FFF;
        if (flag)
            return 0;
        if (beyond || level == 0 || level == 5)
            return held ? 0x201 : 0;
        return 0;
    case EntityType::Beam:
        if (!beyond && (level == 4 || flag))
            return 0x1F;
        if (beyond || level == 0 || level == 5)
            return held ? 0x11 : 0;
        return 0;
    case EntityType::Feature:
        // The flag does not matter to features: their level decides.
        if (beyond)
            return held ? 0x21 : 0;
        if (level == 4)
            return 0x7F;
        if (level >= 1 && level <= 3)
            return 0x21;
        if (level == 0)
            return held ? 0x21 : 0;
        if (level == 5)
            return 0x61;
        return 0;
    case EntityType::DynamicDecal:
        if (!beyond && level == 4)
            return 0x3;
        if (beyond || level == 0 || level == 5)
            return held ? 0x3 : 0;
        return 0;
    case EntityType::AudioVisualEffect:
        if (!beyond && level == 4)
            return 0x1F;
        if (beyond || level == 0 || level == 5)
            return held ? 0x11 : 0;
        return 0;
    default:
        return 0;
    }
}

uint64_t fullMask(EntityType kind)
{
    switch (kind) {
    case EntityType::Unit: return 0xFFFFFFFFFF;
    case EntityType::Projectile: return 0x3FFF;
    case EntityType::Beam: return 0x1F;
    case EntityType::Feature: return 0x7F;
    case EntityType::DynamicDecal: return 0x3;
    case EntityType::AudioVisualEffect: return 0x1F;
    default: return 0;
    }
}

}  // namespace

EncodeMaskInfo QVEvaluator::calculateEncodeMaskInfo(const EntityHistory& h, int32_t t) const
{
    return calculateEncodeMaskInfo(h, t, viewpoint.isSpawned(h.id()));
}

EncodeMaskInfo QVEvaluator::calculateEncodeMaskInfo(const EntityHistory& h, int32_t t, bool held) const
{
    const auto kind = EntityType(h.type());
    const EncodeMaskInfo always{0, kHistoryEndOfTime, 0};
    auto fixed = [&](uint64_t mask) {
        EncodeMaskInfo info = always;
        info.start = std::min(t, 0);
        info.mask = mask;
        return info;
    };
    switch (kind) {
    case EntityType::Army: return fixed(kArmyMask);
    case EntityType::Player: return fixed(kPlayerMask);
    case EntityType::Order: return fixed(kOrderMask);
    case EntityType::Planet: return fixed(QVEvaluator::kPlanetFields);
    case EntityType::DynamicBrush: return fixed(kRetireOnly);
    case EntityType::FactoryObjectBinding: return fixed(0);
    case EntityType::Ping: {
        const auto& ping = static_cast<const PingHistory&>(h);
        if (ping.army == 0xFFFFFFFF)
            return fixed(kRetireOnly);
        for (int32_t a = visionBits.nextSetBit(-1); a >= 0; a = visionBits.nextSetBit(a)) {
            const int code = observabilityCode(ping.observabilityFlags, uint32_t(a));
            if (code >= 0 && (code & 7) == 4)
                return fixed(kRetireOnly);
        }
        return fixed(0);
    }
    case EntityType::Blip: {
        const auto& blip = static_cast<const BlipHistory&>(h);
        const int64_t index = armyIndexOf(blip.observerArmyId);
        return fixed(isVisionArmy(index < 0 ? 0 : uint32_t(index)) ? kBlipMask : 0);
    }
    case EntityType::Feature:
    case EntityType::Unit:
    case EntityType::Projectile:
    case EntityType::Beam:
    case EntityType::DynamicDecal:
    case EntityType::AudioVisualEffect:
        break;
    default:
        ky::fatalf("QVEvaluator::calculateEncodeMaskInfo encountered unknown entity type [%d]", int(h.type()));
    }

    const StepCurve<ky::BitVec>& curve = *observabilityCurve(h);
    static const ky::BitVec kNoCodes;
    const ky::BitVec* codes = &kNoCodes;
    EncodeMaskInfo info;
    const auto& keys = curve.keys();
    if (keys.empty()) {
        // The simulation gives these kinds a key from their spawn on; a
        // history without one (a damaged replay) reads as code 0 throughout.
        info.start = std::min(t, 0);
        info.end = kHistoryEndOfTime;
    } else {
        auto next = std::upper_bound(keys.begin(), keys.end(), t, [](int32_t x, const auto& k) { return x < k.time; });
        if (next == keys.begin()) {
            // Before every key: the first key's codes, up to that key.
            info.start = t;
            info.end = keys.front().time - 1;
            codes = &keys.front().value;
        } else {
            const auto& key = *(next - 1);
            info.start = std::min(t, key.time);
            info.end = next == keys.end() ? kHistoryEndOfTime : next->time - 1;
            codes = &key.value;
        }
    }

    info.mask = observedEncodeMask(h.type(), *codes, visionBits, held);
    return info;
}

uint64_t QVEvaluator::observedEncodeMask(uint32_t type, const ky::BitVec& codes, const ky::BitVec& vision, bool held)
{
    const auto kind = EntityType(type);
    const uint64_t full = fullMask(kind);
    uint64_t mask = 0;
    for (int32_t a = vision.nextSetBit(-1); a >= 0 && mask != full; a = vision.nextSetBit(a))
        mask |= armyContribution(kind, observabilityCode(codes, uint32_t(a)), held);
    // Every feature reaches every client: one it does not hold always has
    // the retire time.
    if (kind == EntityType::Feature && !held)
        mask |= kRetireOnly;
    return mask;
}
