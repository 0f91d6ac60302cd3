// For the history kinds' tests: sample values of every field type, a snapshot
// record of any kind with every field filled, worlds that detach what they
// hold, and byte helpers.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "history/ArmyHistory.h"
#include "history/AudioVisualEffectHistory.h"
#include "history/BeamHistory.h"
#include "history/BlipHistory.h"
#include "history/DynamicBrushHistory.h"
#include "history/DynamicDecalHistory.h"
#include "history/EntityHistoryFactory.h"
#include "history/FactoryObjectBindingHistory.h"
#include "history/FeatureHistory.h"
#include "history/HistoryWorld.h"
#include "history/MemoryStatsNode.h"
#include "history/OrderHistory.h"
#include "history/PingHistory.h"
#include "history/PlanetHistory.h"
#include "history/PlayerHistory.h"
#include "history/ProjectileHistory.h"
#include "history/UnitHistory.h"
#include "ky/BitVec.h"
#include "ky/Mat4.h"
#include "trelproto/records/HistoryStorage.h"
#include "trelproto/codec/Reader.h"

namespace kindtest {

// A distinct value of each field type for each i; values for one i differ
// from those for i + 1.
template <class T> T sample(int i)
{
    // Alternates with parity, so neighbouring keys of a bool curve differ, though i and i + 2 give
    // the same value.
    if constexpr (std::is_same_v<T, bool>) {
        return i % 2 == 1;
    } else if constexpr (std::is_enum_v<T>) {
        return T(i % 3);
    } else if constexpr (std::is_integral_v<T>) {
        // Gives 8, 15 and 22 for i = 1, 2 and 3. These small values stay in ascending order, which
        // the list branch below relies on.
        return T(i * 7 + 1);
    } else if constexpr (std::is_same_v<T, float>) {
        // Steps of 1.25 from 0.5 are exact in binary (1.75, 3.0, 4.25), so tests can compare them
        // for equality without a tolerance.
        return 0.5f + float(i) * 1.25f;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return "text_" + std::to_string(i);
    } else if constexpr (std::is_same_v<T, ResourcesMessage>) {
        return ResourcesMessage{float(i) + 0.5f, float(i) * 2};
    } else if constexpr (std::is_same_v<T, ky::Vec3<float>>) {
        return {float(i), float(i) + 0.25f, -float(i)};
    } else if constexpr (std::is_same_v<T, ky::Quat<float>>) {
        // Just the third component changes, between 0 and 0.5 with the parity of i, which is
        // enough to tell neighbours apart.
        return {0.5f, -0.5f, 0.5f * float(i % 2), 0.5f};
    } else if constexpr (std::is_same_v<T, ky::BitVec>) {
        ky::BitVec b;
        // Moves the pattern to another word as i changes, so the vectors differ in length too: i =
        // 1 fills word 1 with 0x80000002, i = 2 fills word 2 with 0x80000003, and i = 3 is back at
        // word 0.
        b.setWord(32 * (i % 3), 0x80000001u + uint32_t(i));
        return b;
    } else if constexpr (std::is_same_v<T, ky::Mat4>) {
        ky::Mat4 m;
        // The sixteen elements of one matrix all differ, so a swapped or transposed element shows
        // up in a comparison.
        for (int k = 0; k < 16; ++k)
            m.m[k] = float(k) + float(i) * 0.5f;
        return m;
    } else if constexpr (std::is_same_v<T, OrbitalParameters>) {
        OrbitalParameters o;
        o.gravWell = uint32_t(i);
        o.targetBody = uint32_t(i + 1);
        o.radiusApoapsis = float(i) * 3;
        o.orbitalPeriod = 60;
        o.pathDisplayDescriptor = uint8_t(i);
        return o;
    } else if constexpr (std::is_same_v<T, CelestialState>) {
        CelestialState c;
        c.selfGuided = i % 2 == 0;
        c.meanMotion = float(i);
        c.targetBody = uint32_t(i);
        c.timeToCollision = 2.5f;
        return c;
    } else if constexpr (std::is_same_v<T, TargetMessage>) {
        TargetMessage t;
        t.planetId = uint32_t(i);
        t.position = {1, float(i), 3};
        return t;
    } else if constexpr (std::is_same_v<T, TeleportableParameters>) {
        return TeleportableParameters{uint32_t(i), TeleportableState(i % 5)};
    } else if constexpr (std::is_same_v<T, PlanetWeaponInfo>) {
        return PlanetWeaponInfo{uint32_t(i), uint32_t(i + 2), PlanetWeaponState(i % 3)};
    } else if constexpr (std::is_same_v<T, BuildOrderMessage>) {
        BuildOrderMessage b;
        b.mSpecId = "/units/s" + std::to_string(i) + ".json";
        // Starts at 0 for i = 1, so a three-entry list covers zero as well as positive counts.
        b.mNum = i - 1;
        return b;
    } else {
        // A list: two entries, ascending for integers (an order's unit set is
        // stored as an ascending list).
        return T{sample<typename T::value_type>(i), sample<typename T::value_type>(i + 1)};
    }
}

// Fills a storage record through its field list: three keys per curve at
// 10, 20 and 30 with distinct neighbouring values, every fixed value a sample.
struct RecordFiller {
    uint32_t type;
    std::vector<int32_t> times = {10, 20, 30};

    void fill(EntityHistoryStorage& b) const
    {
        // Spawn at 5 and retirement at 500 enclose the default curve keys 10, 20 and 30.
        b.type = type;
        b.id = 9;
        b.spawn_time = 5;
        b.retire_time = 500;
    }
    template <class F> void set(const char* name, F& field)
    {
        // The order of the cases matters: std::vector<int32_t> also has a value_type, so it must
        // be handled before the general list case, and std::string is kept out of that case for
        // the same reason.
        if constexpr (std::is_same_v<F, EntityHistoryStorage>) {
            fill(field);
        } else if constexpr (std::is_same_v<F, std::vector<int32_t>>) {
            // Key times and integer values share one type, so the field name decides. The suffix
            // is 12 characters long; asking for more than 12 also keeps the unsigned n.size() - 12
            // from wrapping on short names.
            std::string n(name);
            if (n.size() > 12 && n.compare(n.size() - 12, 12, "_curve_times") == 0)
                field = times;
            else
                field = {sample<int32_t>(1), sample<int32_t>(2), sample<int32_t>(3)};
        } else if constexpr (requires { typename F::value_type; } && !std::is_same_v<F, std::string>) {
            using E = typename F::value_type;
            // Three values pair up with the three default key times; a bool list becomes true,
            // false, true.
            field = {sample<E>(1), sample<E>(2), sample<E>(3)};
        } else {
            // Index 4 keeps fixed values apart from the list entries for most types: an integer
            // gets 29, a float 5.5 and a string "text_4".
            field = sample<F>(4);
        }
    }
    // The three call shapes end in the same set(); the extra argument of the longer ones is
    // ignored.
    template <class F> void operator()(const char* name, F& field) { set(name, field); }
    template <class F, class K> void operator()(const char* name, F& field, K) { set(name, field); }
    template <class F, class W> void add(const char* name, F& field, W) { set(name, field); }
};

// Passing other times changes the keys but not the number of values, so give three times to keep
// keys and values paired.
template <class S> S filledRecord(uint32_t type, std::vector<int32_t> times = {10, 20, 30})
{
    S s;
    visitFields(s, RecordFiller{type, std::move(times)});
    return s;
}

inline trelproto::Reader readerOf(const std::vector<uint8_t>& bytes)
{
    return trelproto::Reader(bytes.data(), bytes.size());
}

// Writes two lower-case digits per byte with single spaces between: {0x0a, 0xff} becomes "0a ff",
// and no bytes give an empty string.
inline std::string hex(const std::vector<uint8_t>& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        if (!s.empty())
            s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// A world whose histories are detached before it goes.
struct OwningWorld {
    HistoryWorld world;
    // Declared after world, so it is destroyed first and the histories go while the world still
    // exists.
    std::vector<std::unique_ptr<EntityHistory>> held;

    // Takes ownership of h. The reference stays good while this object lives, since growth of the
    // vector moves the pointers and not the histories.
    template <class H> H& hold(H* h)
    {
        held.emplace_back(h);
        return *h;
    }
    // The body runs before the members are destroyed, so each detach happens with the world and
    // every held history still alive.
    ~OwningWorld()
    {
        for (auto& h : held)
            h->detachFromWorld();
    }
};

} // namespace kindtest
