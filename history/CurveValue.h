// CurveValue<T>: what the curve algorithms need of a value type: equality
// (floats as IEEE values, so a NaN never matches), the compact encoding used
// inside edit scripts, and the dump of one key (dumpKey: indent spaces, the
// name, ": ", the value). Linear value types add NaN checks, interpolation
// and the redundant-key test of segment folding.
//
// Only the curve implementation files, tests and benchmarks include this;
// curve headers stay free of the value types.
#pragma once

#include <cmath>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "history/BitVecCompact.h"
#include "history/CurveDump.h"
#include "history/StepCurve.h"
#include "ky/BitVec.h"
#include "ky/Quat.h"
#include "ky/StringRange.h"
#include "ky/Vec.h"
#include "trelproto/codec/MessageError.h"
#include "trelproto/records/BuildOrderMessage.h"
#include "trelproto/records/OrbitalParameters.h"
#include "trelproto/records/PlanetWeaponInfo.h"
#include "trelproto/codec/Reader.h"
#include "trelproto/records/ResourcesMessage.h"
#include "trelproto/records/SnapshotEnums.h"
#include "trelproto/records/Stances.h"
#include "trelproto/records/TargetMessage.h"
#include "trelproto/records/TeleportableParameters.h"
#include "trelproto/records/UnitEvents.h"
#include "trelproto/codec/Writer.h"

namespace curvevalue {


// A declared count of elements that each take at least `minBytes` cannot be
// larger than what is left of the message: refuse it before reserving memory.
inline uint32_t readElementCount(trelproto::Reader& in, uint64_t minBytes)
{
    // The product is taken in 64 bits, so a huge count cannot wrap round and pass. With 10 bytes
    // left and minBytes 4, a count of 3 needs 12 and throws, while 2 is accepted. The check is
    // only a lower bound: elements may take more, and their own reads must still notice the end of
    // the message.
    uint32_t n = trelproto::readVarUInt32(in);
    if (uint64_t(n) * minBytes > in.remaining())
        throw net::MessageMalformed();
    return n;
}

// The length counts bytes and no terminator is written, so text with embedded nulls survives the
// round trip.
inline void writeText(trelproto::ByteArray& out, const std::string& s)
{
    trelproto::writeVarUInt32(out, uint32_t(s.size()));
    trelproto::writeBytes(out, s.data(), s.size());
}

inline void readTextInto(trelproto::Reader& in, std::string& s)
{
    // One byte per character makes this check exact: once it passes, n bytes are present, and the
    // direct copy from the buffer below relies on that.
    uint32_t n = curvevalue::readElementCount(in, 1);
    s.assign(reinterpret_cast<const char*>(in.bytes + in.pos), n);
    // assign took the bytes past the Reader's own functions, so the position must be moved by hand
    // or the next field would be read from inside the text.
    in.pos += n;
}

// Puts the sign in the lowest bit so that small negative numbers stay small: 0, -1, 1, -2 become
// 0, 1, 2, 3. For -1 the shift gives 0xFFFFFFFE, and the xor with 0xFFFFFFFF leaves 1. The left
// shift is done unsigned, so large values do not overflow a signed int.
inline uint32_t zigzag(int32_t n) { return (uint32_t(n) << 1) ^ uint32_t(n >> 31); }
// Inverse of zigzag: for 3 the shift gives 1, the odd low bit gives a mask of all ones, and the
// xor yields 0xFFFFFFFE, which is -2.
inline int32_t unzigzag(uint32_t z) { return int32_t((z >> 1) ^ (0u - (z & 1u))); }

} // namespace curvevalue

// Declared but never defined, so using a curve algorithm with a value type that has no
// specialisation fails to compile. The second parameter exists only for the enable_if conditions
// of the integer and enumeration forms.
template <class T, class = void> struct CurveValue;

// Integers and 32-bit enumerations: varint of the 32-bit pattern; dumped as unsigned.
template <class T> struct CurveValue<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static bool equal(T a, T b) { return a == b; }
    // A negative value goes out as its 32-bit pattern, so -1 becomes 0xFFFFFFFF and takes the
    // longest varint; the conversion back to T in read restores it.
    static void write(trelproto::ByteArray& out, T v) { trelproto::writeVarUInt32(out, uint32_t(v)); }
    static void read(trelproto::Reader& in, T& v) { v = T(trelproto::readVarUInt32(in)); }
    static void dumpKey(std::ostream& out, int indent, const ky::StringRange& name, T v)
    {
        // Because of the cast, a signed -1 appears in the dump as 4294967295.
        dumpLine(out, indent, name) << uint32_t(v) << "\n";
    }
};

template <class T> struct CurveValue<T, std::enable_if_t<std::is_enum_v<T>>> {
    static bool equal(T a, T b) { return a == b; }
    static void write(trelproto::ByteArray& out, T v) { trelproto::writeVarUInt32(out, uint32_t(v)); }
    // Going through int32_t turns the pattern 0xFFFFFFFF back into -1. The number is not compared
    // with the enumerators, so an unknown value is kept and can be written out again unchanged.
    static void read(trelproto::Reader& in, T& v) { v = T(int32_t(trelproto::readVarUInt32(in))); }
    // Stances print as numbers; the event kinds by name (unknown values as numbers).
    static void dumpKey(std::ostream& out, int indent, const ky::StringRange& name, T v)
    {
        // The branches must be if constexpr: the named printers take one exact enum class, and a
        // call with another enumeration would not compile if it were instantiated.
        // AudioVisualEffectEvent prints signed, so -1 stays -1, where the last branch would print
        // 4294967295.
        if constexpr (std::is_same_v<T, UnitEvent>)
            dumpUnitEvent(v, indent, name, out);
        else if constexpr (std::is_same_v<T, AmmoEvent>)
            dumpAmmoEvent(v, indent, name, out);
        else if constexpr (std::is_same_v<T, AudioVisualEffectEvent>)
            dumpLine(out, indent, name) << int32_t(v) << "\n";
        else
            dumpLine(out, indent, name) << uint32_t(v) << "\n";
    }
};

// The projectile flight stage: usually small, may be negative, so a zigzag varint.
template <> struct CurveValue<ProjectileStage> {
    using V = ProjectileStage;
    static bool equal(V a, V b) { return a == b; }
    // This full specialisation is chosen ahead of the general forms above. A stage of -1 is
    // written as 1 instead of 0xFFFFFFFF; writer and reader must both use zigzag, since a plain
    // varint of the same number means another stage.
    static void write(trelproto::ByteArray& out, V v) { trelproto::writeVarUInt32(out, curvevalue::zigzag(int32_t(v))); }
    static void read(trelproto::Reader& in, V& v) { v = V(curvevalue::unzigzag(trelproto::readVarUInt32(in))); }
    static void dumpKey(std::ostream& out, int indent, const ky::StringRange& name, V v)
    {
        // Only the wire form is zigzag; the text shows the plain 32-bit pattern, so -1 prints as
        // 4294967295.
        dumpLine(out, indent, name) << uint32_t(v) << "\n";
    }
};

template <> struct CurveValue<bool> {
    static bool equal(bool a, bool b) { return a == b; }
    static void write(trelproto::ByteArray& out, bool v) { trelproto::writeUInt8(out, v ? 1 : 0); }
    // Any non-zero byte reads as true, though write produces only 0 and 1.
    static void read(trelproto::Reader& in, bool& v) { v = trelproto::readUInt8(in) != 0; }
    static void dumpKey(std::ostream& out, int indent, const ky::StringRange& name, bool v)
    {
        dumpLine(out, indent, name) << (v ? 1 : 0) << "\n";
    }
};

template <> struct CurveValue<float> {
    // Two consequences for edit scripts: 0.0 and -0.0 match, so a change of only the zero's sign
    // is not sent, while a NaN key differs even from its own copy and is inserted and deleted
    // again whenever its window is written.
    static bool equal(float a, float b) { return a == b; }
    static void write(trelproto::ByteArray& out, float v) { trelproto::writeFloat32(out, v); }
    static void read(trelproto::Reader& in, float& v) { v = trelproto::readFloat32(in); }
    static void dumpKey(std::ostream& out, int indent, const ky::StringRange& name, float v)
    {
        dumpFloat(v, indent, name, out);
    }
    static bool hasNaN(float v) { return std::isnan(v); }
    // p is the earlier value, n the later one and f the fraction of the way between them: p = 10,
    // n = 20, f = 0.25 gives 5 + 7.5 = 12.5. With finite values, f = 0 gives exactly p and f = 1
    // exactly n, which the form p + f * (n - p) would not guarantee after rounding.
    static float lerp(float p, float n, float f) { return f * n + (1 - f) * p; }
    // Asks whether a middle key y0, lying at fraction f between p and y1, is already given by the
    // straight line. From 0 to 10 at f = 0.5 the line passes 5, so 5.0005 counts as on it and
    // 5.002 does not. A NaN anywhere makes the comparison false, so such a key is never found
    // redundant.
    static bool onLine(float p, float y1, float f, float y0) { return std::fabs(lerp(p, y1, f) - y0) < 0.001f; }
};

template <> struct CurveValue<ResourcesMessage> {
    using V = ResourcesMessage;
    static bool equal(const V& a, const V& b) { return a.energy == b.energy && a.metal == b.metal; }
    static void write(trelproto::ByteArray& out, const V& v)
    {
        // The two floats carry no tags, so read must take them in this same order, energy first.
        trelproto::writeFloat32(out, v.energy);
        trelproto::writeFloat32(out, v.metal);
    }
    static void read(trelproto::Reader& in, V& v)
    {
        v.energy = trelproto::readFloat32(in);
        v.metal = trelproto::readFloat32(in);
    }
    static void dumpKey(std::ostream& out, int indent, const ky::StringRange& name, const V& v)
    {
        dumpLine(out, indent, name) << "e=" << v.energy << ",m=" << v.metal << "\n";
    }
    // One NaN component is enough to mark the whole value.
    static bool hasNaN(const V& v) { return std::isnan(v.energy) || std::isnan(v.metal); }
    static V lerp(const V& p, const V& n, float f)
    {
        return {CurveValue<float>::lerp(p.energy, n.energy, f), CurveValue<float>::lerp(p.metal, n.metal, f)};
    }
    static bool onLine(const V& p, const V& y1, float f, const V& y0)
    {
        V m = lerp(p, y1, f);
        // Both amounts must fit, each with its own tolerance; if metal bends while energy runs
        // straight, the key is still needed.
        return std::fabs(m.energy - y0.energy) < 0.001f && std::fabs(m.metal - y0.metal) < 0.001f;
    }
};

template <> struct CurveValue<ky::Vec3<float>> {
    using V = ky::Vec3<float>;
    static bool equal(const V& a, const V& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
    static void write(trelproto::ByteArray& out, const V& v)
    {
        trelproto::writeFloat32(out, v.x);
        trelproto::writeFloat32(out, v.y);
        trelproto::writeFloat32(out, v.z);
    }
    static void read(trelproto::Reader& in, V& v)
    {
        v.x = trelproto::readFloat32(in);
        v.y = trelproto::readFloat32(in);
        v.z = trelproto::readFloat32(in);
    }
    static void dumpKey(std::ostream& out, int indent, const ky::StringRange& name, const V& v)
    {
        dumpLine(out, indent, name) << v.x << "," << v.y << "," << v.z << "\n";
    }
    static bool hasNaN(const V& v) { return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z); }
    // Blends each axis by the same fraction, so the point moves along the straight segment between
    // the two positions.
    static V lerp(const V& p, const V& n, float f)
    {
        using F = CurveValue<float>;
        return {F::lerp(p.x, n.x, f), F::lerp(p.y, n.y, f), F::lerp(p.z, n.z, f)};
    }
    static bool onLine(const V& p, const V& y1, float f, const V& y0)
    {
        V d = lerp(p, y1, f) - y0;
        float tol = 0.001f * 0.001f;
        // Compares squared lengths, which saves the square root and limits the true distance
        // instead of each axis. An offset of 0.0008 on both x and y passes axis by axis, but its
        // square sum of 0.00000128 exceeds 0.000001, so the key is not on the line.
        return d.x * d.x + d.y * d.y + d.z * d.z < tol;
    }
};

template <> struct CurveValue<ky::Quat<float>> {
    using V = ky::Quat<float>;
    // Compares components, not rotations: q and -q turn an object the same way but count as
    // different values here, so a change of sign is sent as an edit.
    static bool equal(const V& a, const V& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
    static void write(trelproto::ByteArray& out, const V& v)
    {
        trelproto::writeFloat32(out, v.x);
        trelproto::writeFloat32(out, v.y);
        trelproto::writeFloat32(out, v.z);
        trelproto::writeFloat32(out, v.w);
    }
    static void read(trelproto::Reader& in, V& v)
    {
        v.x = trelproto::readFloat32(in);
        v.y = trelproto::readFloat32(in);
        v.z = trelproto::readFloat32(in);
        v.w = trelproto::readFloat32(in);
    }
    static void dumpKey(std::ostream& out, int indent, const ky::StringRange& name, const V& v)
    {
        dumpQuat(v, indent, name, out);
    }
    static bool hasNaN(const V& v) { return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z) || std::isnan(v.w); }
    // For unit quaternions this is the cosine of half the angle between the two rotations, up to
    // sign; lerp uses the sign and onLine the size.
    static float dot(const V& a, const V& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
    // Normalised blend along the shorter arc.
    static V lerp(const V& p, const V& n, float f)
    {
        float g = 1 - f;
        // A negative dot product means the two ends are more than a quarter turn apart in four
        // dimensions, and blending them directly would go the long way round. Negating n's weight
        // blends towards -n, the same rotation: with f = 0.25 the weights become 0.75 and -0.25.
        // At f = 1 the result is then -n, so callers must not expect n's signs back.
        float s = dot(p, n) < 0 ? -f : f;
        V r{p.x * g + n.x * s, p.y * g + n.y * s, p.z * g + n.z * s, p.w * g + n.w * s};
        // The added term is the smallest normal float. It vanishes in rounding at ordinary
        // lengths, but when the blend is all zeros it keeps the divisor above zero, so the result
        // is zeros instead of NaN.
        float len = std::sqrt(dot(r, r)) + 1.1754944e-38f;
        return {r.x / len, r.y / len, r.z / len, r.w / len};
    }
    // The absolute value makes y0 and -y0 equally good, as lerp may return either sign. For a unit
    // y0 the limit 0.99998 allows a rotation difference of about 0.72 degrees. A NaN fails the
    // test, so the key stays.
    static bool onLine(const V& p, const V& y1, float f, const V& y0) { return std::fabs(dot(lerp(p, y1, f), y0)) > 0.99998f; }
};

template <> struct CurveValue<std::string> {
    static bool equal(const std::string& a, const std::string& b) { return a == b; }
    static void write(trelproto::ByteArray& out, const std::string& v) { curvevalue::writeText(out, v); }
    static void read(trelproto::Reader& in, std::string& v) { curvevalue::readTextInto(in, v); }
    static void dumpKey(std::ostream& out, int indent, const ky::StringRange& name, const std::string& v)
    {
        dumpLine(out, indent, name) << v << "\n";
    }
};

// Bit vectors in their compact form (history/BitVecCompact.h).
template <> struct CurveValue<ky::BitVec> {
    static bool equal(const ky::BitVec& a, const ky::BitVec& b) { return a == b; }
    static void write(trelproto::ByteArray& out, const ky::BitVec& v) { writeCompact(v, out); }
    static void read(trelproto::Reader& in, ky::BitVec& v) { readCompact(v, in); }
    static void dumpKey(std::ostream& out, int indent, const ky::StringRange& name, const ky::BitVec& v)
    {
        dumpLine(out, indent, name) << v << "\n";
    }
};

template <> struct CurveValue<std::set<uint32_t>> {
    using V = std::set<uint32_t>;
    static bool equal(const V& a, const V& b) { return a == b; }
    // std::set iterates in ascending order, so equal sets always produce the same bytes.
    static void write(trelproto::ByteArray& out, const V& v)
    {
        trelproto::writeVarUInt32(out, uint32_t(v.size()));
        for (uint32_t m : v)
            trelproto::writeVarUInt32(out, m);
    }
    static void read(trelproto::Reader& in, V& v)
    {
        // The old members must go first, since the loop only adds. If a later read throws, v is
        // left partly filled; readDeltaInto reads into a separate key, so the curve itself is not
        // affected.
        v.clear();
        uint32_t n = curvevalue::readElementCount(in, 1);
        // The end hint makes each insertion cheap when members arrive in ascending order, as write
        // sends them. Other input is still stored correctly: out-of-order members are sorted in,
        // and repeats are dropped, so the set can end up smaller than n.
        for (uint32_t i = 0; i < n; ++i)
            v.insert(v.end(), trelproto::readVarUInt32(in));
    }
    static void dumpKey(std::ostream& out, int indent, const ky::StringRange& name, const V& v)
    {
        dumpIntSet(v, indent, name, out);
    }
};

// Lists: a varint count, then each element by its own encoding.
template <class E> struct CurveValue<std::vector<E>> {
    using V = std::vector<E>;
    using EV = CurveValue<E>;
    // Order matters as well as content, and a list holding a NaN float is unequal even to its own
    // copy, because the elements decide with their own equal.
    static bool equal(const V& a, const V& b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!EV::equal(a[i], b[i]))
                return false;
        return true;
    }
    static void write(trelproto::ByteArray& out, const V& v)
    {
        trelproto::writeVarUInt32(out, uint32_t(v.size()));
        for (const E& e : v)
            EV::write(out, e);
    }
    static void read(trelproto::Reader& in, V& v)
    {
        // A float takes exactly four bytes, and every other element type at least one. With 8
        // bytes left, the count may thus be at most 2 for floats and 8 for the rest, which ties
        // the resize below to the size of the message.
        uint32_t n = curvevalue::readElementCount(in, std::is_same_v<E, float> ? 4 : 1);
        // Clearing before the resize gives every element a fresh default value, so an element's
        // read never starts from what an earlier list left behind.
        v.clear();
        v.resize(n);
        for (E& e : v)
            EV::read(in, e);
    }
    static void dumpKey(std::ostream& out, int indent, const ky::StringRange& name, const V& v)
    {
        // The last branch takes whatever is not named, but dumpRecordVector is overloaded only for
        // OrbitalParameters and TargetMessage; a list of any new element type needs an overload
        // there or its own branch here.
        if constexpr (std::is_same_v<E, uint32_t>)
            dumpIntVector(v, indent, name, out);
        else if constexpr (std::is_same_v<E, float>)
            dumpFloatVector(v, indent, name, out);
        else if constexpr (std::is_same_v<E, DiplomaticState>)
            dumpDiplomaticStates(v, indent, name, out);
        else if constexpr (std::is_same_v<E, BuildOrderMessage>)
            dumpBuildQueue(v, indent, name, out);
        else
            dumpRecordVector(v, indent, name, out);
    }
};

// Has no dumpKey, because build orders are printed as whole lists by dumpBuildQueue. It therefore
// serves as a list element; a curve holding single build orders would not compile its dump.
template <> struct CurveValue<BuildOrderMessage> {
    using V = BuildOrderMessage;
    static bool equal(const V& a, const V& b)
    {
        return a.mSpecId == b.mSpecId && a.mNum == b.mNum && a.urgent == b.urgent;
    }
    static void write(trelproto::ByteArray& out, const V& v)
    {
        curvevalue::writeText(out, v.mSpecId);
        // The count is signed, hence zigzag: an entry with the one-letter spec id "a", mNum 2 and
        // urgent unset is written as length 1, the letter, 4 and 0.
        trelproto::writeVarUInt32(out, curvevalue::zigzag(v.mNum));
        trelproto::writeVarUInt32(out, v.urgent ? 1u : 0u);
    }
    static void read(trelproto::Reader& in, V& v)
    {
        // Starts from defaults, so a reused object carries nothing over from its previous value.
        v = V{};
        curvevalue::readTextInto(in, v.mSpecId);
        v.mNum = curvevalue::unzigzag(trelproto::readVarUInt32(in));
        v.urgent = trelproto::readVarUInt32(in) != 0;
    }
};

// Records with their own compact codec.
template <class V> struct CompactCurveValue {
    // Relies on the record's own operator==, writeCompact and readCompact, so these must agree: a
    // field that equality ignores would never cause an edit when it alone changes.
    static bool equal(const V& a, const V& b) { return a == b; }
    static void write(trelproto::ByteArray& out, const V& v) { v.writeCompact(out); }
    static void read(trelproto::Reader& in, V& v) { v.readCompact(in); }
    static void dumpKey(std::ostream& out, int indent, const ky::StringRange& name, const V& v)
    {
        dumpRecord(v, indent, name, out);
    }
};
// The primary template is undefined and nothing matches records in general, so each record with
// its own codec must be listed here to inherit the four functions.
template <> struct CurveValue<OrbitalParameters> : CompactCurveValue<OrbitalParameters> {};
template <> struct CurveValue<CelestialState> : CompactCurveValue<CelestialState> {};
template <> struct CurveValue<TargetMessage> : CompactCurveValue<TargetMessage> {};

template <> struct CurveValue<TeleportableParameters> {
    using V = TeleportableParameters;
    static bool equal(const V& a, const V& b) { return a.teleporter == b.teleporter && a.state == b.state; }
    static void write(trelproto::ByteArray& out, const V& v)
    {
        trelproto::writeVarUInt32(out, v.teleporter);
        // The state travels as its 32-bit pattern, and read passes it through int32_t, so a
        // negative state would come back unchanged.
        trelproto::writeVarUInt32(out, uint32_t(v.state));
    }
    static void read(trelproto::Reader& in, V& v)
    {
        v.teleporter = trelproto::readVarUInt32(in);
        v.state = TeleportableState(int32_t(trelproto::readVarUInt32(in)));
    }
    static void dumpKey(std::ostream& out, int indent, const ky::StringRange& name, const V& v)
    {
        dumpRecord(v, indent, name, out);
    }
};

template <> struct CurveValue<PlanetWeaponInfo> {
    using V = PlanetWeaponInfo;
    static bool equal(const V& a, const V& b)
    {
        // A change in any one of the three fields makes the keys differ, and the script then
        // carries the whole record, not just that field.
        return a.controllingArmy == b.controllingArmy && a.targetPlanet == b.targetPlanet && a.state == b.state;
    }
    static void write(trelproto::ByteArray& out, const V& v)
    {
        // The varints have no tags or count, so their order is the format: read must take army,
        // planet and state in this sequence.
        trelproto::writeVarUInt32(out, v.controllingArmy);
        trelproto::writeVarUInt32(out, v.targetPlanet);
        trelproto::writeVarUInt32(out, uint32_t(v.state));
    }
    static void read(trelproto::Reader& in, V& v)
    {
        v.controllingArmy = trelproto::readVarUInt32(in);
        v.targetPlanet = trelproto::readVarUInt32(in);
        v.state = PlanetWeaponState(int32_t(trelproto::readVarUInt32(in)));
    }
    static void dumpKey(std::ostream& out, int indent, const ky::StringRange& name, const V& v)
    {
        dumpRecord(v, indent, name, out);
    }
};

