// Orbital mechanics values kept in entity histories: OrbitalParameters, the
// orbit of a body, unit or projectile about its gravity well, and
// CelestialState, a planet body's orbit and transfer state. Besides their
// schema-bound codecs both have a compact form for curve deltas (varints for
// ids, raw little-endian floats, one byte for bytes and bools) and a text dump.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "ky/Vec.h"
#include "trelproto/codec/RecordCodec.h"
#include "trelproto/codec/WireValues.h"
#include "trelproto/codec/Writer.h"

namespace trelproto {
struct Reader;
}

struct OrbitalParameters {
    uint32_t gravWell = 0xFFFFFFFFu;    // body whose well the orbit is about; none
    uint32_t targetBody = 0xFFFFFFFFu;  // body a transfer heads for; none
    float initialDistance = 0;
    float targetParkingRadius = 0;
    float radiusApoapsis = 0;
    float radiusPeriapsis = 0;
    float argPeriapsis = 0;
    float orbitalPeriod = 0;
    uint8_t pathDisplayDescriptor = 0;

    // Field by field; floats by IEEE comparison (a NaN is unequal to itself).
    friend bool operator==(const OrbitalParameters& a, const OrbitalParameters& b)
    {
        return trelproto::recordEquals(a, b);
    }

    void writeCompact(trelproto::ByteArray& out) const;
    // Throws net::MessageShort / MessageMalformed; the value may be partly filled.
    void readCompact(trelproto::Reader& in);
    void dump(int indent, const char* name, std::ostream& out) const;
};

struct CelestialState {
    bool selfGuided = false;
    float meanMotion = 0;
    float t0Offset = 0;
    float orbitalSpeedMult = 0;
    uint32_t targetBody = 0xFFFFFFFFu;
    std::vector<uint32_t> targetStack;  // body ids
    ky::Vec3<float> targetLocation{};
    float targetRadius = 0;
    uint8_t arrivalBehavior = 0;
    float transitBegin = 0;
    float transferTargetRadius = 0;
    float transferDepartureRadius = 0;
    float transitAlignment = 0;
    bool lockApsis = false;
    bool notifyCollisionImminent = false;
    bool notifyCollided = false;
    float timeToCollision = 0;

    friend bool operator==(const CelestialState& a, const CelestialState& b) { return trelproto::recordEquals(a, b); }

    void writeCompact(trelproto::ByteArray& out) const;
    // The stack's count is checked against the bytes left before it is sized.
    void readCompact(trelproto::Reader& in);
    // Every field but timeToCollision.
    void dump(int indent, const char* name, std::ostream& out) const;
};

template <class V> void visitFields(OrbitalParameters& m, V&& v)
{
    v("gravWell", m.gravWell, trelproto::ScalarKind::VarUInt);
    v("targetBody", m.targetBody, trelproto::ScalarKind::VarUInt);
    v("initialDistance", m.initialDistance);
    v("targetParkingRadius", m.targetParkingRadius);
    v("radiusApoapsis", m.radiusApoapsis);
    v("radiusPeriapsis", m.radiusPeriapsis);
    v("argPeriapsis", m.argPeriapsis);
    v("orbitalPeriod", m.orbitalPeriod);
    v("pathDisplayDescriptor", m.pathDisplayDescriptor);
}

template <class V> void visitFields(CelestialState& m, V&& v)
{
    v("selfGuided", m.selfGuided);
    v("meanMotion", m.meanMotion);
    v("t0Offset", m.t0Offset);
    v("orbitalSpeedMult", m.orbitalSpeedMult);
    v("targetBody", m.targetBody, trelproto::ScalarKind::VarUInt);
    trelproto::varUIntList(v, "targetStack", m.targetStack);
    v("targetLocation", m.targetLocation);
    v("targetRadius", m.targetRadius);
    v("arrivalBehavior", m.arrivalBehavior);
    v("transitBegin", m.transitBegin);
    v("transferTargetRadius", m.transferTargetRadius);
    v("transferDepartureRadius", m.transferDepartureRadius);
    v("transitAlignment", m.transitAlignment);
    v("lockApsis", m.lockApsis);
    v("notifyCollisionImminent", m.notifyCollisionImminent);
    v("notifyCollided", m.notifyCollided);
    v("timeToCollision", m.timeToCollision);
}

template <> struct trelproto::CodecTraits<OrbitalParameters> : trelproto::RecordCodec<OrbitalParameters> {};
extern template struct trelproto::RecordCodec<OrbitalParameters>;
template <> struct trelproto::CodecTraits<CelestialState> : trelproto::RecordCodec<CelestialState> {};
extern template struct trelproto::RecordCodec<CelestialState>;

namespace trelproto {
inline const WireType* orbitalParametersWireType() { return wireTypeOf<OrbitalParameters>(); }
inline const WireType* celestialStateWireType() { return wireTypeOf<CelestialState>(); }
} // namespace trelproto
