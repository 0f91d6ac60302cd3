// The field tables of the history kinds and the operations written once over
// them (the definitions of KindHistory<H>, history/KindHistory.h).
//
// A kind lists its fields once, in field order, in H::fieldTable(): a tuple of
// Fixed entries (a value given at spawn that never changes: header, dump,
// snapshot) and Curve entries (one timed curve each; the n-th Curve owns mask
// bit n). Each entry names the history member and the snapshot record members
// it maps to, so the header, the delta, the snapshot, the dump and the memory
// figures all walk the same list and cannot drift apart.
//
// Heavy: include only from a kind's .cpp (and tests), never from a header.
#pragma once

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "history/BitVecCompact.h"
#include "history/CurveDump.h"
#include "history/EventCurve.h"
#include "history/HistoryWorld.h"
#include "history/KindHistory.h"
#include "history/LinearCurve.h"
#include "history/MemoryStatsNode.h"
#include "history/StepCurve.h"
#include "ky/BitVec.h"
#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "ky/StringRange.h"
#include "ky/Vec.h"
#include "trelproto/codec/MessageError.h"
#include "trelproto/codec/Reader.h"
#include "trelproto/codec/Writer.h"
#include "trelproto/records/HistorySnapshot.h"

namespace historyfields {

// How a uint32 fixed field travels in the spawn header: a varuint32, or (a
// packed colour, red in the low byte) its four bytes, red first.
enum class Enc : uint8_t { Plain, Color };

template <class H, class S, class T, class ST> struct Fixed {
    const char* name;
    T H::*member;
    ST S::*stored;
    Enc enc;
    // Dumps the value (after "name: ") when the default form does not fit.
    void (*show)(std::ostream&, const T&);
};

template <class H, class S, class C, class SV> struct Curve {
    using Value = typename C::value_type;
    const char* name;
    C& (*get)(H&);
    std::vector<int32_t> S::*times;
    std::vector<SV> S::*values;
    // The key an empty step or linear curve gets at the spawn time after a
    // snapshot load (event curves are never filled).
    Value fallback;
    // Dumps one key's value (after "    name: ") instead of the curve's own dump.
    void (*show)(std::ostream&, const Value&);
};

// A curve entry as the table holds it: the member it names (a member array's
// element by its index) is part of its type, so that a kind can find a
// curve's mask bit at compile time (curveBit). The operations see only the
// entry itself, so curves of one type still share their code.
template <auto Member, int Index> struct CurveId {};
template <class E, class Id> struct Named : E {
    using Entry = E;
    using IdType = Id;
};

template <class D> struct IsCurve : std::false_type {};
template <class H, class S, class C, class SV> struct IsCurve<Curve<H, S, C, SV>> : std::true_type {};
template <class E, class Id> struct IsCurve<Named<E, Id>> : IsCurve<E> {};

template <class D> const auto& entryOf(const D& d)
{
    if constexpr (requires { typename D::Entry; })
        return static_cast<const typename D::Entry&>(d);
    else
        return d;
}

template <class C> struct CurveKind;
template <class T> struct CurveKind<StepCurve<T>> { static constexpr int kind = 0; };
template <class T> struct CurveKind<LinearCurve<T>> { static constexpr int kind = 1; };
template <class T> struct CurveKind<EventCurve<T>> { static constexpr int kind = 2; };

template <auto M, class H> auto& memberOf(H& h) { return h.*M; }
template <auto A, int I, class H> auto& elementOf(H& h) { return (h.*A)[I]; }

// The entry builders of one kind's table.
template <class H, class S> struct Table {
    template <auto M> using CurveOf = std::remove_reference_t<decltype(std::declval<H&>().*M)>;
    template <auto A> using ElementOf = std::remove_extent_t<std::remove_reference_t<decltype(std::declval<H&>().*A)>>;

    template <class T, class ST>
    static Fixed<H, S, T, ST> fixed(const char* name, T H::*member, ST S::*stored, Enc enc = Enc::Plain,
                                    void (*show)(std::ostream&, const T&) = nullptr)
    {
        return {name, member, stored, enc, show};
    }

    template <auto M, class SV>
    static Named<Curve<H, S, CurveOf<M>, SV>, CurveId<M, -1>>
    curve(const char* name, std::vector<int32_t> S::*times, std::vector<SV> S::*values,
          const typename CurveOf<M>::value_type& fallback = {},
          void (*show)(std::ostream&, const typename CurveOf<M>::value_type&) = nullptr)
    {
        return {{name, &memberOf<M, H>, times, values, fallback, show}};
    }

    // One curve of a member array (the unit's weapon slots).
    template <auto A, int I, class SV>
    static Named<Curve<H, S, ElementOf<A>, SV>, CurveId<A, I>>
    curveAt(const char* name, std::vector<int32_t> S::*times, std::vector<SV> S::*values,
            const typename ElementOf<A>::value_type& fallback = {})
    {
        return {{name, &elementOf<A, I, H>, times, values, fallback, nullptr}};
    }
};

template <class D, class F> bool visitOne(const D& d, uint64_t& bit, F& f)
{
    if constexpr (IsCurve<D>::value)
        bit <<= 1;
    if constexpr (std::is_void_v<decltype(f(d, bit))>) {
        f(d, bit);
        return true;
    } else {
        return f(d, bit);
    }
}

// f(entry, bit) for every entry in field order, bit being the curve's mask
// bit (for a fixed field, the bit of the curve before it, or 1). f may return
// false to stop; forEachField then returns false.
template <class Tup, class F> bool forEachField(const Tup& table, F&& f)
{
    return std::apply(
        [&](const auto&... d) {
            uint64_t bit = 1;
            return (visitOne(entryOf(d), bit, f) && ...);
        },
        table);
}

// As forEachField, but each curve entry reaches f as the table names it (its
// member in its type), so that curveIn finds the curve without a call: for
// the few operations that visit every field of every record they send.
template <class Tup, class F> bool forEachNamedField(const Tup& table, F&& f)
{
    return std::apply(
        [&](const auto&... d) {
            uint64_t bit = 1;
            return (visitOne(d, bit, f) && ...);
        },
        table);
}

template <class Tup> constexpr int curveCount()
{
    return []<class... D>(std::tuple<D...>*) { return (0 + ... + (IsCurve<D>::value ? 1 : 0)); }(
        static_cast<std::remove_cvref_t<Tup>*>(nullptr));
}

template <class D, class Id> constexpr bool names()
{
    if constexpr (requires { typename D::IdType; })
        return std::is_same_v<typename D::IdType, Id>;
    else
        return false;
}

// The mask bit of the one curve entry of the table (type Tup) that names
// Member, or element Index of the member array Member; 0 when no entry or
// more than one does.
template <class Tup, auto Member, int Index = -1> constexpr uint64_t curveBit()
{
    return []<class... D>(std::tuple<D...>*) {
        uint64_t bit = 1, found = 0;
        int matches = 0;
        auto step = [&](bool isCurve, bool named) {
            if (!isCurve)
                return;
            bit <<= 1;
            if (named) {
                found = bit;
                ++matches;
            }
        };
        (step(IsCurve<D>::value, names<D, CurveId<Member, Index>>()), ...);
        return matches == 1 ? found : uint64_t(0);
    }(static_cast<std::remove_cvref_t<Tup>*>(nullptr));
}

// The curve an entry names, in a history one changes / one only reads.
template <class D, class H> auto& curveMut(const D& d, H& h) { return d.get(h); }
template <class D, class H> const auto& curveIn(const D& d, const H& h) { return d.get(const_cast<H&>(h)); }
template <class E, auto M, int I, class H> const auto& curveIn(const Named<E, CurveId<M, I>>&, const H& h)
{
    if constexpr (I < 0)
        return h.*M;
    else
        return (h.*M)[I];
}

// ------------------------------------------------------------------ values

// Header text: varuint32 byte count, then the bytes. A count beyond the bytes
// left throws net::MessageShort before anything is copied.
inline void readStringInto(trelproto::Reader& r, std::string& s)
{
    uint32_t n = trelproto::readVarUInt32(r);
    if (n == 0) {
        s.clear();
        return;
    }
    if (r.remaining() < n)
        throw net::MessageShort();
    s.assign(reinterpret_cast<const char*>(r.bytes + r.pos), n);
    r.pos += n;
}

template <class T> void writeFixedValue(trelproto::ByteArray& out, const T& v, Enc enc)
{
    if constexpr (std::is_same_v<T, std::string>) {
        trelproto::writeVarUInt32(out, uint32_t(v.size()));
        trelproto::writeBytes(out, v.data(), v.size());
    } else if constexpr (std::is_same_v<T, uint8_t>) {
        trelproto::writeUInt8(out, v);
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        if (enc == Enc::Color)
            trelproto::writeUInt32(out, v);
        else
            trelproto::writeVarUInt32(out, v);
    } else if constexpr (std::is_enum_v<T>) {
        trelproto::writeVarUInt32(out, uint32_t(v));
    } else if constexpr (std::is_same_v<T, float>) {
        trelproto::writeFloat32(out, v);
    } else if constexpr (std::is_same_v<T, ky::Vec3<float>>) {
        trelproto::writeFloat32(out, v.x);
        trelproto::writeFloat32(out, v.y);
        trelproto::writeFloat32(out, v.z);
    } else if constexpr (std::is_same_v<T, ky::Quat<float>>) {
        trelproto::writeFloat32(out, v.x);
        trelproto::writeFloat32(out, v.y);
        trelproto::writeFloat32(out, v.z);
        trelproto::writeFloat32(out, v.w);
    } else if constexpr (std::is_same_v<T, ky::BitVec>) {
        writeCompact(v, out);
    } else {
        static_assert(std::is_same_v<T, ky::Mat4>, "no header form for this fixed field type");
        for (float f : v.m)
            trelproto::writeFloat32(out, f);
    }
}

template <class T> void readFixedValue(trelproto::Reader& r, T& v, Enc enc)
{
    if constexpr (std::is_same_v<T, std::string>) {
        readStringInto(r, v);
    } else if constexpr (std::is_same_v<T, uint8_t>) {
        v = trelproto::readUInt8(r);
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        v = enc == Enc::Color ? trelproto::readUInt32(r) : trelproto::readVarUInt32(r);
    } else if constexpr (std::is_enum_v<T>) {
        v = T(int32_t(trelproto::readVarUInt32(r)));
    } else if constexpr (std::is_same_v<T, float>) {
        v = trelproto::readFloat32(r);
    } else if constexpr (std::is_same_v<T, ky::Vec3<float>>) {
        v.x = trelproto::readFloat32(r);
        v.y = trelproto::readFloat32(r);
        v.z = trelproto::readFloat32(r);
    } else if constexpr (std::is_same_v<T, ky::Quat<float>>) {
        v.x = trelproto::readFloat32(r);
        v.y = trelproto::readFloat32(r);
        v.z = trelproto::readFloat32(r);
        v.w = trelproto::readFloat32(r);
    } else if constexpr (std::is_same_v<T, ky::BitVec>) {
        readCompact(v, r);
    } else {
        static_assert(std::is_same_v<T, ky::Mat4>, "no header form for this fixed field type");
        for (float& f : v.m)
            f = trelproto::readFloat32(r);
    }
}

template <class T> void dumpFixedValue(std::ostream& os, const char* name, const T& v, Enc enc)
{
    if constexpr (std::is_same_v<T, uint32_t>) {
        if (enc == Enc::Color) {
            dumpColor4b(v, 6, name, os);
            return;
        }
    }
    if constexpr (std::is_same_v<T, ky::Quat<float>>) {
        dumpQuat(v, 6, name, os);
    } else {
        dumpLine(os, 6, name);
        if constexpr (std::is_same_v<T, uint8_t>)
            os << unsigned(v);
        else if constexpr (std::is_enum_v<T>)
            os << int32_t(v);
        else if constexpr (std::is_same_v<T, ky::Vec3<float>>)
            os << v.x << "," << v.y << "," << v.z;
        else if constexpr (std::is_same_v<T, ky::Mat4>)
            // A line end, then "[(a)(b)(c)(d)]" per row of four stored values;
            // the line end below leaves an empty line after them.
            for (int row = 0; row < 4; ++row)
                os << (row == 0 ? "\n[" : "[") << "(" << v.m[row * 4] << ")(" << v.m[row * 4 + 1] << ")("
                   << v.m[row * 4 + 2] << ")(" << v.m[row * 4 + 3] << ")]\n";
        else
            os << v;
        os << "\n";
    }
}

// What a value owns outside its key, as the memory figures count it.
template <class T> int64_t ownedBytes(const T& v)
{
    if constexpr (std::is_same_v<T, std::string>)
        return int64_t(v.capacity());
    else if constexpr (std::is_same_v<T, ky::BitVec>)
        return 8 * int64_t(v.wordCount());
    else if constexpr (std::is_same_v<T, std::set<uint32_t>>)
        return 4 * int64_t(v.size());
    else if constexpr (requires { v.capacity(); typename T::value_type; })
        return int64_t(v.capacity() * sizeof(typename T::value_type));
    else
        return 0;
}

template <class C> int64_t curveBytes(const C& c)
{
    int64_t bytes = int64_t(c.capacity() * sizeof(typename C::Key));
    for (const auto& k : c)
        bytes += ownedBytes(k.value);
    return bytes;
}

// Storage values whose type is not the curve's own: numbers of another width
// or signedness, enumerations as numbers, and sets as ascending lists.
template <class SV, class T> SV toStored(const T& v)
{
    if constexpr (std::is_same_v<SV, T>)
        return v;
    else if constexpr (std::is_same_v<T, std::set<uint32_t>>)
        return SV(v.begin(), v.end());
    else
        return static_cast<SV>(v);
}

template <class T, class SV> T fromStored(const SV& v)
{
    if constexpr (std::is_same_v<SV, T>)
        return v;
    else if constexpr (std::is_same_v<T, std::set<uint32_t>>)
        return T(v.begin(), v.end());  // duplicates collapse
    else
        return static_cast<T>(v);
}

template <class C> bool keysLoadable(const C& c)
{
    if (!c.isValid())
        return false;
    for (const auto& k : c)
        if (k.time < 0 || k.time >= kHistoryEndOfTime)
            return false;
    return true;
}

} // namespace historyfields

// Sends one kind's record as the snapshot member of its kind. Defined and
// instantiated for every kind beside the union of all fourteen records
// (EntityHistoryFactory.cpp), so that a kind's file sees only its own records.
template <class S> bool sendHistoryStorage(netutil::TrelProtoPipe& pipe, S&& record);

// ------------------------------------------------------------------ KindHistory

template <class H>
KindHistory<H>::KindHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime)
    : EntityHistory(world, H::kType, id, spawnTime)
{
}

template <class H>
KindHistory<H>::KindHistory(HistoryWorld* world, trelproto::Reader& r) : EntityHistory(world, H::kType, r)
{
}

template <class H>
KindHistory<H>::KindHistory(HistoryWorld* world, const EntityHistoryStorage& base)
    : EntityHistory(world, H::kType, base.id, base.spawn_time, base.retire_time)
{
}

template <class H> EntityHistory* KindHistory<H>::clone(HistoryWorld* world) const
{
    using namespace historyfields;
    const H& self = static_cast<const H&>(*this);
    // The spawn constructor takes the fixed fields in field order.
    auto fixedValues = std::apply(
        [&](const auto&... d) {
            return std::tuple_cat([&](const auto& e) {
                if constexpr (IsCurve<std::remove_cvref_t<decltype(e)>>::value)
                    return std::tuple<>();
                else
                    return std::tuple<decltype(self.*(e.member))>(self.*(e.member));
            }(d)...);
        },
        H::fieldTable());
    H* copy = std::apply([&](const auto&... v) { return new H(world, id(), spawnTime(), v...); }, fixedValues);
    copy->setRetireTime(retireTime());
    forEachField(H::fieldTable(), [&](const auto& d, uint64_t) {
        if constexpr (IsCurve<std::remove_cvref_t<decltype(d)>>::value)
            curveMut(d, *copy) = curveIn(d, self);
    });
    return copy;
}

template <class H> void KindHistory<H>::writeHeader(ByteArray& out) const
{
    using namespace historyfields;
    EntityHistory::writeHeader(out);
    const H& self = static_cast<const H&>(*this);
    forEachField(H::fieldTable(), [&](const auto& d, uint64_t) {
        if constexpr (!IsCurve<std::remove_cvref_t<decltype(d)>>::value)
            writeFixedValue(out, self.*(d.member), d.enc);
    });
}

template <class H> void KindHistory<H>::readHeaderFields(trelproto::Reader& r)
{
    using namespace historyfields;
    H& self = static_cast<H&>(*this);
    forEachField(H::fieldTable(), [&](const auto& d, uint64_t) {
        if constexpr (!IsCurve<std::remove_cvref_t<decltype(d)>>::value)
            readFixedValue(r, self.*(d.member), d.enc);
    });
    registerInWorld();
}

template <class H>
uint64_t KindHistory<H>::writeDelta(const EntityHistory& mirror, uint64_t mask, int32_t from, int32_t to,
                                    ByteArray& out, HistoryMaskSet* changes) const
{
    using namespace historyfields;
    const H& self = static_cast<const H&>(*this);
    const H& other = static_cast<const H&>(mirror);
    uint64_t written = EntityHistory::writeDelta(mirror, mask, from, to, out, changes);
    forEachNamedField(H::fieldTable(), [&](const auto& d, uint64_t bit) {
        if constexpr (IsCurve<std::remove_cvref_t<decltype(d)>>::value) {
            if (!(mask & bit))
                return;
            const auto& mine = curveIn(d, self);
            const auto& theirs = curveIn(d, other);
            // Most fields of a kind are empty on both sides: a step or linear
            // curve's writer then returns at once, and an event curve's notes
            // that the receiver holds it over all time, as it would.
            if (mine.empty() && theirs.empty()) {
                if constexpr (CurveKind<std::remove_cvref_t<decltype(mine)>>::kind == 2)
                    if (changes)
                        changes->merge(0, kHistoryEndOfTime, bit);
                return;
            }
            if (mine.writeDelta(theirs, from, to, out, changes, bit))
                written |= bit;
        }
    });
    return written;
}

template <class H> void KindHistory<H>::readDelta(trelproto::Reader& r, uint64_t mask)
{
    using namespace historyfields;
    H& self = static_cast<H&>(*this);
    EntityHistory::readDelta(r, mask);
    forEachField(H::fieldTable(), [&](const auto& d, uint64_t bit) {
        if constexpr (IsCurve<std::remove_cvref_t<decltype(d)>>::value) {
            if (mask & bit)
                curveMut(d, self).readDelta(r);
        }
    });
}

template <class H>
int32_t KindHistory<H>::earliestDifference(const EntityHistory& other, uint64_t mask, int32_t from, int32_t to) const
{
    using namespace historyfields;
    const H& self = static_cast<const H&>(*this);
    const H& o = static_cast<const H&>(other);
    int32_t best = -1;
    int32_t hi = to;
    if (mask & kRetireTimeBit) {
        int32_t c = earliestRetireDifference(other, from, hi);
        if (c == from)
            return from;
        if (c != -1)
            best = hi = c;
    }
    bool done = !forEachNamedField(H::fieldTable(), [&](const auto& d, uint64_t bit) {
        if constexpr (IsCurve<std::remove_cvref_t<decltype(d)>>::value) {
            if (mask & bit) {
                const auto& mine = curveIn(d, self);
                const auto& theirs = curveIn(d, o);
                // Two empty curves never differ: every kind's search returns
                // at once for them.
                if (mine.empty() && theirs.empty())
                    return true;
                int32_t c = mine.earliestDifference(theirs, from, hi);
                if (c == from)
                    return false;
                if (c != -1)
                    best = hi = c;
            }
        }
        return true;
    });
    return done ? from : best;
}

template <class H>
uint64_t KindHistory<H>::differingFields(const EntityHistory& other, uint64_t mask, int32_t from, int32_t to) const
{
    using namespace historyfields;
    const H& self = static_cast<const H&>(*this);
    const H& o = static_cast<const H&>(other);
    uint64_t differing = EntityHistory::differingFields(other, mask, from, to);
    forEachNamedField(H::fieldTable(), [&](const auto& d, uint64_t bit) {
        if constexpr (IsCurve<std::remove_cvref_t<decltype(d)>>::value) {
            if (mask & bit) {
                const auto& mine = curveIn(d, self);
                const auto& theirs = curveIn(d, o);
                if (!(mine.empty() && theirs.empty()) && mine.earliestDifference(theirs, from, to) != -1)
                    differing |= bit;
            }
        }
        return true;
    });
    return differing;
}

template <class H>
int32_t KindHistory<H>::latestDifference(const EntityHistory& other, uint64_t mask, int32_t from, int32_t to) const
{
    using namespace historyfields;
    const H& self = static_cast<const H&>(*this);
    const H& o = static_cast<const H&>(other);
    int32_t best = -1;
    int32_t lo = from;
    if (mask & kRetireTimeBit) {
        int32_t c = latestRetireDifference(other, lo, to);
        if (c == to)
            return to;
        if (c != -1)
            best = lo = c;
    }
    bool done = !forEachField(H::fieldTable(), [&](const auto& d, uint64_t bit) {
        if constexpr (IsCurve<std::remove_cvref_t<decltype(d)>>::value) {
            if (mask & bit) {
                int32_t c = curveIn(d, self).latestDifference(curveIn(d, o), lo, to);
                if (c == to)
                    return false;
                if (c != -1)
                    best = lo = c;
            }
        }
        return true;
    });
    return done ? to : best;
}

template <class H> uint64_t KindHistory<H>::allFieldsMask() const
{
    constexpr int n = historyfields::curveCount<decltype(H::fieldTable())>();
    static_assert(n <= 62, "a field mask holds at most 63 fields");
    return (uint64_t(1) << (n + 1)) - 1;
}

template <class H> void KindHistory<H>::trimBefore(int32_t time)
{
    using namespace historyfields;
    H& self = static_cast<H&>(*this);
    forEachField(H::fieldTable(), [&](const auto& d, uint64_t) {
        if constexpr (IsCurve<std::remove_cvref_t<decltype(d)>>::value)
            curveMut(d, self).trimBefore(time);
    });
}

template <class H> void KindHistory<H>::snip(int32_t time)
{
    using namespace historyfields;
    H& self = static_cast<H&>(*this);
    EntityHistory::snip(time);
    forEachField(H::fieldTable(), [&](const auto& d, uint64_t bit) {
        if constexpr (IsCurve<std::remove_cvref_t<decltype(d)>>::value) {
            // A curve never written has nothing to cut, and one that starts
            // after the time loses every key: the curves refuse both (their
            // callers are a bug), but a history read from a replay or
            // written by a kind that fills some fields late has them.
            auto& curve = curveMut(d, self);
            if (curve.empty())
                return;
            if (curve.front().time > time) {
                int32_t from = curve.front().time;
                curve.clear();
                markChanged();
                noteMutation(from, kHistoryEndOfTime, bit);
                return;
            }
            curve.snip(this, bit, time);
        }
    });
}

template <class H> void KindHistory<H>::copyFrom(const EntityHistory& other)
{
    using namespace historyfields;
    H& self = static_cast<H&>(*this);
    const H& source = static_cast<const H&>(other);
    EntityHistory::copyFrom(other);
    forEachField(H::fieldTable(), [&](const auto& d, uint64_t bit) {
        // A curve the source never wrote has nothing to copy (every army has
        // such curves); the curves refuse an empty source.
        if constexpr (IsCurve<std::remove_cvref_t<decltype(d)>>::value) {
            if (!curveIn(d, source).empty())
                curveMut(d, self).copyKeys(this, bit, curveIn(d, source));
        }
    });
}

template <class H> void KindHistory<H>::clear()
{
    using namespace historyfields;
    H& self = static_cast<H&>(*this);
    forEachField(H::fieldTable(), [&](const auto& d, uint64_t) {
        if constexpr (IsCurve<std::remove_cvref_t<decltype(d)>>::value)
            curveMut(d, self).clear();
    });
}

template <class H> void KindHistory<H>::dump(HistoryTimeline& timeline) const
{
    using namespace historyfields;
    const H& self = static_cast<const H&>(*this);
    std::ostream& spawn = timeline.streamFor(this, spawnTime());
    // Every fixed field first, in field order, then the curves' keys.
    forEachField(H::fieldTable(), [&](const auto& d, uint64_t) {
        if constexpr (!IsCurve<std::remove_cvref_t<decltype(d)>>::value) {
            if (d.show) {
                dumpLine(spawn, 6, d.name);
                d.show(spawn, self.*(d.member));
                spawn << "\n";
            } else {
                dumpFixedValue(spawn, d.name, self.*(d.member), d.enc);
            }
        }
    });
    forEachField(H::fieldTable(), [&](const auto& d, uint64_t) {
        if constexpr (IsCurve<std::remove_cvref_t<decltype(d)>>::value) {
            const auto& c = curveIn(d, self);
            if (d.show) {
                for (const auto& k : c) {
                    std::ostream& os = timeline.streamFor(this, k.time);
                    dumpLine(os, 4, d.name);
                    d.show(os, k.value);
                    os << "\n";
                }
            } else {
                c.dump(this, d.name, timeline);
            }
        }
    });
}

template <class H> template <class S> void KindHistory<H>::fillStorage(S& s) const
{
    using namespace historyfields;
    const H& self = static_cast<const H&>(*this);
    s.base_storage.type = type();
    s.base_storage.id = id();
    s.base_storage.spawn_time = spawnTime();
    s.base_storage.retire_time = retireTime();
    forEachField(H::fieldTable(), [&](const auto& d, uint64_t) {
        using D = std::remove_cvref_t<decltype(d)>;
        if constexpr (IsCurve<D>::value) {
            using Value = typename D::Value;
            using Stored = typename std::remove_reference_t<decltype(s.*(d.values))>::value_type;
            const auto& c = curveIn(d, self);
            // Copies: a save must leave the live history as it was.
            if constexpr (std::is_same_v<Value, Stored>) {
                c.saveKeys(s.*(d.times), s.*(d.values));
            } else {
                std::vector<Value> values;
                c.saveKeys(s.*(d.times), values);
                auto& stored = s.*(d.values);
                stored.clear();
                stored.reserve(values.size());
                for (const Value& v : values)
                    stored.push_back(toStored<Stored>(v));
            }
        } else {
            using Stored = std::remove_reference_t<decltype(s.*(d.stored))>;
            s.*(d.stored) = toStored<Stored>(self.*(d.member));
        }
    });
}

template <class H> template <class S> void KindHistory<H>::loadStorage(const S& s)
{
    using namespace historyfields;
    H& self = static_cast<H&>(*this);
    bool sound = spawnTime() >= 0 && spawnTime() < kHistoryEndOfTime &&
                 (retireTime() == -1 || (retireTime() >= spawnTime() && retireTime() < kHistoryEndOfTime));
    forEachField(H::fieldTable(), [&](const auto& d, uint64_t) {
        using D = std::remove_cvref_t<decltype(d)>;
        if constexpr (IsCurve<D>::value) {
            using C = std::remove_reference_t<decltype(curveMut(d, self))>;
            using Value = typename D::Value;
            using Stored = typename std::remove_reference_t<decltype(s.*(d.values))>::value_type;
            auto& c = curveMut(d, self);
            if constexpr (std::is_same_v<Value, Stored>) {
                c = C::loadKeys(s.*(d.times), s.*(d.values));
            } else {
                const auto& stored = s.*(d.values);
                std::vector<Value> values;
                values.reserve(stored.size());
                for (const auto& v : stored)
                    values.push_back(fromStored<Value>(v));
                c = C::loadKeys(s.*(d.times), values);
            }
            if (sound && !keysLoadable(c))
                sound = false;
        } else {
            using T = std::remove_reference_t<decltype(self.*(d.member))>;
            self.*(d.member) = fromStored<T>(s.*(d.stored));
        }
    });
    // Keys out of order, at negative times or at the end of time would reach
    // the curves' and mask sets' fatal checks at the first snip, copy or delta.
    if (!sound)
        throw net::MessageMalformed();
    registerInWorld();
    forEachField(H::fieldTable(), [&](const auto& d, uint64_t bit) {
        using D = std::remove_cvref_t<decltype(d)>;
        if constexpr (IsCurve<D>::value) {
            auto& c = curveMut(d, self);
            using C = std::remove_reference_t<decltype(c)>;
            if (c.empty()) {
                if constexpr (CurveKind<C>::kind == 0)
                    c.appendStep(this, bit, spawnTime(), d.fallback);
                else if constexpr (CurveKind<C>::kind == 1)
                    c.appendImpulse(this, bit, spawnTime(), d.fallback);
            }
        }
    });
}

template <class H> bool KindHistory<H>::saveStorage(netutil::TrelProtoPipe& pipe) const
{
    typename H::Storage s;
    fillStorage(s);
    return sendHistoryStorage(pipe, std::move(s));
}

template <class H> bool KindHistory<H>::isValid() const
{
    using namespace historyfields;
    const H& self = static_cast<const H&>(*this);
    if (!EntityHistory::isValid())
        return false;
    return forEachField(H::fieldTable(), [&](const auto& d, uint64_t) {
        if constexpr (IsCurve<std::remove_cvref_t<decltype(d)>>::value)
            return curveIn(d, self).isValid();
        else
            return true;
    });
}

template <class H> int64_t KindHistory<H>::memoryUsage() const
{
    using namespace historyfields;
    const H& self = static_cast<const H&>(*this);
    int64_t bytes = int64_t(sizeof(H));
    forEachField(H::fieldTable(), [&](const auto& d, uint64_t) {
        if constexpr (IsCurve<std::remove_cvref_t<decltype(d)>>::value)
            bytes += curveBytes(curveIn(d, self));
        else
            bytes += ownedBytes(self.*(d.member));
    });
    return bytes;
}

template <class H> void KindHistory<H>::collectMemoryStats(MemoryStatsNode& kindNode) const
{
    using namespace historyfields;
    const H& self = static_cast<const H&>(*this);
    kindNode.name = H::kTypeName;
    kindNode.count += 1;
    forEachField(H::fieldTable(), [&](const auto& d, uint64_t) {
        using D = std::remove_cvref_t<decltype(d)>;
        if constexpr (IsCurve<D>::value) {
            const auto& c = curveIn(d, self);
            MemoryStatsNode& node = kindNode.child(d.name);
            node.bytes += curveBytes(c) + int64_t(sizeof(std::vector<typename D::Value>));
            node.count += 1;
        } else {
            using T = std::remove_cvref_t<decltype(self.*(d.member))>;
            // Only fields that own storage get a node: texts and bit vectors.
            if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, ky::BitVec>) {
                MemoryStatsNode& node = kindNode.child(d.name);
                node.bytes += ownedBytes(self.*(d.member)) + int64_t(sizeof(T));
                node.count += 1;
            }
        }
    });
}

template <class H> bool KindHistory<H>::sameContent(const H& other) const
{
    using namespace historyfields;
    const H& self = static_cast<const H&>(*this);
    if (type() != other.type() || id() != other.id() || spawnTime() != other.spawnTime() ||
        retireTime() != other.retireTime())
        return false;
    return forEachField(H::fieldTable(), [&](const auto& d, uint64_t) {
        if constexpr (IsCurve<std::remove_cvref_t<decltype(d)>>::value)
            return curveIn(d, self) == curveIn(d, other);
        else
            return self.*(d.member) == other.*(d.member);
    });
}

// The constructors and the record getter every kind spells the same way; the
// kind's .cpp writes its spawn constructor and fieldTable() first, then this.
#define QV_HISTORY_KIND(H)                                                                       \
    H::H(HistoryWorld* world, trelproto::Reader& r) : KindHistory(world, r) { readHeaderFields(r); } \
    H::H(HistoryWorld* world, const H::Storage& s) : KindHistory(world, s.base_storage) { loadStorage(s); } \
    H::Storage H::storage() const                                                                \
    {                                                                                            \
        Storage s;                                                                               \
        fillStorage(s);                                                                          \
        return s;                                                                                \
    }                                                                                            \
    template class KindHistory<H>
