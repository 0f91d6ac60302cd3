// The timescope evaluator's view culling and critical-change tests, and the
// per-spec values (influence radius, notification flag) they read.
#include <algorithm>
#include <cmath>

#include "history/AudioVisualEffectHistory.h"
#include "history/BeamHistory.h"
#include "history/DynamicDecalHistory.h"
#include "history/EntityType.h"
#include "history/FeatureHistory.h"
#include "history/HistoryWorld.h"
#include "history/PingHistory.h"
#include "history/PlanetHistory.h"
#include "history/ProjectileHistory.h"
#include "history/UnitHistory.h"
#include "ky/AABB.h"
#include "ky/Fatal.h"
#include "server/history/ObservabilityCodes.h"
#include "server/history/QVEvaluator.h"
#include "specs/AmmoSpec.h"
#include "specs/FeatureSpec.h"
#include "specs/SpecCallbacks.h"
#include "specs/UnitSpec.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/geometry/ManifoldGeometry.h"
#include "vorl/resources/SpecLib.h"

namespace {

// The id that parent and planet curves carry for "none"; it is tested before any lookup in the
// history world.
constexpr uint32_t kNoEntity = 0xFFFFFFFF;
// These radii stand in when a spec cannot be loaded or an entity has no cached spec values, so the
// culling test still has a size to work with.
constexpr float kFeatureDefaultRadius = 10;
constexpr float kUnitDefaultRadius = 50;
constexpr float kProjectileDefaultRadius = 20;

// Field bits looked up in the client mirror's mask set. 0x140000 is 0x100000 plus 0x40000, and
// 0x40400 shares that 0x40000 bit; the unit case of isCritical relies on this overlap.
constexpr uint64_t kUnitHealthEvents = 0x40400;
constexpr uint64_t kUnitEventsObservability = 0x140000;
constexpr uint64_t kUnitObservability = 0x100000;
constexpr uint64_t kProjectileObservability = 0x200;

// Index of the key in force at t: the last key at or before t, or the first
// when every key is later. The curve is not empty.
template <class Keys> size_t keyInForce(const Keys& keys, int32_t t)
{
    // With keys at 10 and 20, t = 15 gives index 0, t = 20 gives 1, and t = 5, before every key,
    // gives 0.
    auto next = std::upper_bound(keys.begin(), keys.end(), t, [](int32_t x, const auto& k) { return x < k.time; });
    return next == keys.begin() ? 0 : size_t(next - keys.begin()) - 1;
}

// includes() over [from, to + 1); an empty window holds everything.
bool maskSetIncludes(const EntityHistory& h, int32_t from, int32_t to, uint64_t mask)
{
    // A negative start also counts as held, so callers see nothing missing there. The library call
    // takes an exclusive end, hence to + 1 for the inclusive `to`.
    if (from > to || from < 0)
        return true;
    return h.mutations().includes(from, to + 1, mask);
}

}  // namespace

// The pointer refers into `h` and lives no longer than it. The type code alone decides the cast,
// and null means that the kind has no such curve.
const StepCurve<ky::BitVec>* observabilityCurve(const EntityHistory& h)
{
    switch (EntityType(h.type())) {
    case EntityType::Feature: return &static_cast<const FeatureHistory&>(h).observabilityFlags;
    case EntityType::Unit: return &static_cast<const UnitHistory&>(h).observabilityFlags;
    case EntityType::Projectile: return &static_cast<const ProjectileHistory&>(h).observabilityFlags;
    case EntityType::Beam: return &static_cast<const BeamHistory&>(h).observabilityFlags;
    case EntityType::DynamicDecal: return &static_cast<const DynamicDecalHistory&>(h).observabilityFlags;
    case EntityType::AudioVisualEffect: return &static_cast<const AudioVisualEffectHistory&>(h).observabilityFlags;
    default: return nullptr;
    }
}

// ---- Cached spec values ----

CachedSpecInfo::CachedSpecInfo(RadiusFn radiusFn, FlagFn flagFn, ky::TaskQueue& queue)
    : radiusFn(std::move(radiusFn)), flagFn(std::move(flagFn)), queue(queue)
{
}

// The watcher's callback captures `this`, so it has to be cancelled before the object goes.
CachedSpecInfo::~CachedSpecInfo()
{
    if (watcher)
        watcher->cancel();
}

// Cancelling the previous watcher also ends the watch on the files it was given. Both functions of
// one entry should therefore read the same files, as a projectile's radius and flag do by loading
// the same spec.
ky::Ref<vorl::ChangeWatcher> CachedSpecInfo::watch(float*, int32_t*)
{
    if (watcher)
        watcher->cancel();
    // A change resets both values, not only the one computed last: the one
    // watcher held stands for every file either value was read from.
    watcher = new vorl::ChangeWatcher(
        [this] {
            radius_ = -1;
            flag_ = -1;
        },
        queue);
    return watcher;
}

float CachedSpecInfo::radius()
{
    if (radius_ >= 0)
        return radius_;
    ky::Ref<vorl::ChangeWatcher> w = watch(&radius_, nullptr);
    // The clamp keeps a negative result from looking like "not computed", which would reload the
    // spec on every call: -5 is stored as 0 and passes the test above next time.
    radius_ = std::max(0.0f, radiusFn(w.get()));
    return radius_;
}

int32_t CachedSpecInfo::flag()
{
    if (flag_ >= 0)
        return flag_;
    ky::Ref<vorl::ChangeWatcher> w = watch(nullptr, &flag_);
    // Any non-zero result is stored as 1, so a negative one cannot be mistaken for the "not
    // computed" mark.
    flag_ = flagFn(w.get()) != 0 ? 1 : 0;
    return flag_;
}

// Finds or creates the entry without loading the spec; that waits for the first radius() or flag()
// call. The map owns the entry through a unique_ptr, so the returned pointer stays good when the
// map grows.
CachedSpecInfo* QVEvaluator::getSpecInfo(const EntityHistory& h)
{
    const auto kind = EntityType(h.type());
    const std::string* specid = nullptr;
    switch (kind) {
    case EntityType::Feature: specid = &static_cast<const FeatureHistory&>(h).specid; break;
    case EntityType::Unit: specid = &static_cast<const UnitHistory&>(h).specid; break;
    case EntityType::Projectile: specid = &static_cast<const ProjectileHistory&>(h).specid; break;
    default: return nullptr;
    }
    // Keyed by kind as well: the radius is read from a different spec type
    // per kind, and nothing stops two kinds' histories naming one path.
    auto& slot = specInfos[std::to_string(h.type()) + ':' + *specid];
    if (slot)
        return slot.get();
    vorl::SpecLib* lib = specLib;
    // The loaders below run later, perhaps after this history is gone, so they capture their own
    // copy of the path and not a reference into `h`.
    const std::string path = *specid;
    CachedSpecInfo::RadiusFn radius;
    // Features and units keep this constant flag; only projectiles replace it with one read from
    // their spec.
    CachedSpecInfo::FlagFn flag = [](vorl::ChangeWatcher*) { return 0; };
    switch (kind) {
    case EntityType::Feature:
        radius = [lib, path](vorl::ChangeWatcher* w) {
            const FeatureSpec* spec = lib && !path.empty() ? loadSpec<FeatureSpec>(*lib, path, w) : nullptr;
            if (!spec || !spec->geometry || spec->geometry->bounds.isEmpty())
                return kFeatureDefaultRadius;
            // The farthest corner of the model's box from the feature's origin.
            const ky::AABB& b = spec->geometry->bounds;
            float best = 0;
            // The three bits of i pick min or max per axis: i = 5 is (max.x, min.y, max.z). For a
            // box from (-1, -1, 0) to (3, 1, 4) the largest squared length is 9 + 1 + 16 = 26, so
            // the radius is about 5.1.
            for (int i = 0; i < 8; ++i) {
                const float x = i & 1 ? b.max.x : b.min.x;
                const float y = i & 2 ? b.max.y : b.min.y;
                const float z = i & 4 ? b.max.z : b.min.z;
                best = std::max(best, x * x + y * y + z * z);
            }
            return std::sqrt(best);
        };
        break;
    case EntityType::Unit:
        radius = [lib, path](vorl::ChangeWatcher* w) {
            const UnitSpec* spec = lib && !path.empty() ? loadSpec<UnitSpec>(*lib, path, w) : nullptr;
            return spec ? spec->influence_radius : kUnitDefaultRadius;
        };
        break;
    default:
        radius = [lib, path](vorl::ChangeWatcher* w) {
            const AmmoSpec* spec = lib && !path.empty() ? loadSpec<AmmoSpec>(*lib, path, w) : nullptr;
            return spec ? spec->influence_radius : kProjectileDefaultRadius;
        };
        flag = [lib, path](vorl::ChangeWatcher* w) {
            const AmmoSpec* spec = lib && !path.empty() ? loadSpec<AmmoSpec>(*lib, path, w) : nullptr;
            return spec && spec->has_notifications ? 1 : 0;
        };
        break;
    }
    slot = std::make_unique<CachedSpecInfo>(std::move(radius), std::move(flag), taskQueue);
    return slot.get();
}

// The record may be null, as for an attach parent the evaluator does not track; the default of the
// kind then applies. A cached radius may load the spec on this call.
float QVEvaluator::radiusOf(const TrackedEntity* record, const EntityHistory& h) const
{
    if (record && record->specInfo)
        return record->specInfo->radius();
    switch (EntityType(h.type())) {
    case EntityType::Feature: return kFeatureDefaultRadius;
    case EntityType::Unit: return kUnitDefaultRadius;
    default: return kProjectileDefaultRadius;
    }
}

// ---- View culling ----

bool QVEvaluator::isCulled(const TrackedEntity& record, const EntityHistory& h, int32_t from, int32_t to) const
{
    return isCulledAt(&record, h, from, to, 0);
}

bool QVEvaluator::isCulledAt(const TrackedEntity* record, const EntityHistory& h, int32_t from, int32_t to,
                             int depth) const
{
    // With culling off every entity counts as visible, so no change can wait on account of the
    // cameras.
    if (!viewCulling)
        return false;
    switch (EntityType(h.type())) {
    case EntityType::Feature: {
        const auto& f = static_cast<const FeatureHistory&>(h);
        const float c = radiusOf(record, h);
        // A feature has one fixed position and planet, so the time window plays no part. One
        // active camera on its planet that may see it settles the answer; with no such camera it
        // is culled.
        for (const TimescopeCamera& cam : cameras) {
            if (!cam.active || uint32_t(cam.planetId) != f.planet)
                continue;
            bool outside = false;
            // The feature is a sphere of radius c, outside once its centre lies more than c behind
            // one plane. With c = 10, a signed distance of -12 rules it out, while at -8 the
            // sphere still reaches in.
            for (const auto& pl : cam.frustum.planes)
                if (pl.normal.x * f.pos.x + pl.normal.y * f.pos.y + pl.normal.z * f.pos.z + pl.d < -c) {
                    outside = true;
                    break;
                }
            if (!outside)
                return false;
        }
        return true;
    }
    case EntityType::Unit:
    case EntityType::Projectile:
        return isMovingEntityCulled(h, radiusOf(record, h), from, to, depth);
    // Other kinds are never culled, which also makes anything attached to such a parent visible.
    default:
        return false;
    }
}

namespace {

// The curves the moving-entity test reads, of a unit or a projectile.
struct MovingCurves {
    const StepCurve<uint32_t>* attachParent;
    const StepCurve<uint32_t>* planet;
    const LinearCurve<ky::Vec3<float>>* pos;
};

// Only for units and projectiles: whatever is not a unit is cast to a projectile. The pointers
// borrow from `h`.
MovingCurves movingCurves(const EntityHistory& h)
{
    if (h.type() == UnitHistory::kType) {
        const auto& u = static_cast<const UnitHistory&>(h);
        return {&u.attachParent, &u.planet, &u.pos};
    }
    const auto& p = static_cast<const ProjectileHistory&>(h);
    return {&p.attachParent, &p.planet, &p.pos};
}

// The cube of half-width x around p encloses the sphere of that radius, so the box can only be too
// large, which errs towards visible.
void extendCube(ky::AABB& box, const ky::Vec3<float>& p, float x)
{
    box.extend({p.x - x, p.y - x, p.z - x});
    box.extend({p.x + x, p.y + x, p.z + x});
}

}  // namespace

// Splits [a, b] into stretches of constant parent, and those without a parent into stretches of
// constant planet, then tests each against the cameras. The first stretch that may be seen returns
// false. An entity with an empty parent, planet or position curve is culled.
bool QVEvaluator::isMovingEntityCulled(const EntityHistory& h, float radius, int32_t a, int32_t b, int depth) const
{
    const MovingCurves curves = movingCurves(h);
    if (curves.attachParent->empty() || curves.planet->empty() || curves.pos->empty())
        return true;
    const HistoryWorld& world = *viewpoint.world();
    const auto& parents = curves.attachParent->keys();
    const auto& planets = curves.planet->keys();
    const auto& positions = curves.pos->keys();
    // 64-bit stretch ends: b + 1 may pass the 32-bit range.
    const int64_t windowEnd = int64_t(b) + 1;
    int64_t at = a;
    // `at` is the first time not yet tested. For a = 5, b = 20 and parent keys at 0 and 10, the
    // stretches are [5, 10) and [10, 21). The last key's stretch runs to windowEnd, so the loop
    // ends before i passes the keys.
    for (size_t i = keyInForce(parents, a); at < windowEnd; ++i) {
        const int64_t c = i + 1 < parents.size() ? std::min<int64_t>(parents[i + 1].time, windowEnd) : windowEnd;
        if (c <= at)
            continue;
        const uint32_t parentId = parents[i].value;
        // A parent id the world has no history for is treated like no parent: the entity's own
        // planet and position decide.
        const EntityHistory* parent = parentId != kNoEntity ? world.history(parentId) : nullptr;
        if (parent) {
            // The entity rides its parent. A chain this deep is a cycle from
            // a damaged history: count it as visible rather than recurse.
            if (depth >= kMaxAttachDepth)
                return false;
            const TrackedEntity* parentRecord = parentId < records.size() ? records[parentId].get() : nullptr;
            // The parent is tested only over the time the entity rides it; c - 1 turns the
            // exclusive end into the inclusive one the call expects.
            if (!isCulledAt(parentRecord, *parent, int32_t(at), int32_t(c - 1), depth + 1))
                return false;
            at = c;
            continue;
        }
        // By planet over [at, c).
        for (size_t j = keyInForce(planets, int32_t(at)); at < c; ++j) {
            const int64_t e = j + 1 < planets.size() ? std::min<int64_t>(planets[j + 1].time, c) : c;
            if (e <= at)
                continue;
            const uint32_t planet = planets[j].value;
            if (planet == kNoEntity)
                return false;  // in space: always counts as visible
            // The box depends on the stretch and not on the camera, so it is built once, and only
            // if some active camera is on this planet.
            bool haveBox = false;
            ky::AABB box = ky::AABB::empty();
            for (const TimescopeCamera& cam : cameras) {
                if (!cam.active || uint32_t(cam.planetId) != planet)
                    continue;
                if (!haveBox) {
                    haveBox = true;
                    // Positions run straight between keys, so both ends of the stretch and the
                    // keys inside it bound the whole path. Moving from x = 0 at time 0 to x = 100
                    // at time 10, stretch [2, 8) with radius 5 samples 20 and 70 and spans x from
                    // 15 to 75.
                    extendCube(box, curves.pos->sample(int32_t(at)), radius);
                    for (const auto& k : positions)
                        if (k.time > at && k.time < e)
                            extendCube(box, k.value, radius);
                    extendCube(box, curves.pos->sample(int32_t(e - 1)), radius);
                }
                if (cam.horizonValid) {
                    // The planet hides the box from this camera only if all eight corners are
                    // hidden. With horizonCos 0.8 and a corner 100 away, a projection of 90 on
                    // toCentre is at least 80 and stays hidden, while 70 is outside the cone.
                    bool allHidden = true;
                    for (int k = 0; k < 8 && allHidden; ++k) {
                        const ky::Vec3<float> corner{k & 1 ? box.max.x : box.min.x, k & 2 ? box.max.y : box.min.y,
                                                     k & 4 ? box.max.z : box.min.z};
                        const ky::Vec3<float> v{corner.x - cam.eye.x, corner.y - cam.eye.y, corner.z - cam.eye.z};
                        const float lenSq = v.x * v.x + v.y * v.y + v.z * v.z;
                        if (lenSq < cam.eyeDistanceSq)
                            allHidden = false;  // nearer than the centre: in front of the horizon
                        else if (v.x * cam.toCentre.x + v.y * cam.toCentre.y + v.z * cam.toCentre.z <
                                 std::sqrt(lenSq) * cam.horizonCos)
                            allHidden = false;  // outside the planet's shadow cone
                    }
                    // Hidden from this camera only; the others on the planet still have to be
                    // tried.
                    if (allHidden)
                        continue;
                }
                if (cam.frustum.intersectsAabb(box))
                    return false;
            }
            at = e;
        }
    }
    return true;
}

// ---- Critical changes ----

namespace {

// A missing planet, an id of another kind or an empty curve counts as not dead.
bool planetDeadAt(const HistoryWorld& world, uint32_t planetId, int32_t t)
{
    const EntityHistory* h = planetId != kNoEntity ? world.history(planetId) : nullptr;
    if (!h || h->type() != PlanetHistory::kType)
        return false;
    const auto& dead = static_cast<const PlanetHistory*>(h)->dead;
    return !dead.empty() && dead.sample(t);
}

// The planet a unit's or projectile's planet curve names at t, or none.
uint32_t planetAt(const StepCurve<uint32_t>& planet, int32_t t)
{
    return planet.empty() ? kNoEntity : planet.sample(t);
}

}  // namespace

// Looks for a change from unobservable to observable within the window. With code 0 at time 0, 4
// at 10 and 0 at 20, [5, 15] returns true, but [10, 15] returns false because the entity was
// already observable at its start.
bool QVEvaluator::becomesObservable(const StepCurve<ky::BitVec>& flags, int32_t from, int32_t to) const
{
    const auto& keys = flags.keys();
    if (keys.empty())
        return false;
    bool previous = false;
    // The key in force at `from` is the starting state. It is evaluated even if its time is later
    // than `to`, and never counts as a change itself.
    const size_t first = keyInForce(keys, from);
    for (size_t i = first; i < keys.size() && (i == first || keys[i].time <= to); ++i) {
        int level = 0;
        bool flag = false;
        for (int32_t a = visionBits.nextSetBit(-1); a >= 0; a = visionBits.nextSetBit(a)) {
            // A negative code counts as 0. The low three bits are a level and bit 8 a separate
            // flag, so 12 is level 4 with the flag set. The highest level and any set flag among
            // the vision armies are kept.
            const int code = std::max(0, observabilityCode(keys[i].value, uint32_t(a)));
            level = std::max(level, code & 7);
            flag = flag || (code & 8) != 0;
        }
        const bool observable = level == 4 || flag;
        if (observable && i != first && !previous)
            return true;
        previous = observable;
    }
    return false;
}

bool QVEvaluator::isCritical(const TrackedEntity& record, const EntityHistory& w, const EntityHistory& v,
                             int32_t from, int32_t to) const
{
    // `w` is the world's history and `v` the client's mirror. A differing retire time is critical
    // for every kind, before the kind is looked at.
    if (w.retireTime() != v.retireTime())
        return true;
    const HistoryWorld& world = *viewpoint.world();
    switch (EntityType(w.type())) {
    case EntityType::Army:
    case EntityType::Player:
    case EntityType::Order:
    case EntityType::Beam:
    case EntityType::DynamicDecal:
    case EntityType::AudioVisualEffect:
    case EntityType::FactoryObjectBinding:
    case EntityType::Blip:
        return false;
    case EntityType::Planet:
    case EntityType::DynamicBrush:
        return true;
    case EntityType::Feature: {
        const auto& f = static_cast<const FeatureHistory&>(w);
        // The removal of a feature is critical when its planet is dead at the end of the window.
        return w.retireTime() != -1 && planetDeadAt(world, f.planet, to);
    }
    case EntityType::Ping: {
        const int64_t index = armyIndexOf(static_cast<const PingHistory&>(w).army);
        // A ping can wait only if its army is known and is not a vision army; an unknown army
        // makes it critical, unlike for units and projectiles below.
        return !(index >= 0 && !isVisionArmy(uint32_t(index)));
    }
    case EntityType::Unit: {
        const auto& u = static_cast<const UnitHistory&>(w);
        if (w.retireTime() != -1 && planetDeadAt(world, planetAt(u.planet, to), to))
            return true;
        const int64_t index = armyIndexOf(u.army);
        if (index < 0)
            return false;
        const bool seen = isVisionArmy(uint32_t(index));
        // Nothing is critical if the mirror already holds the fields that matter: 0x40400 for a
        // vision army's unit, 0x140000 for another's.
        if (maskSetIncludes(v, from, to, seen ? kUnitHealthEvents : kUnitEventsObservability))
            return false;
        // A vision army's unit lacks some of those fields, so it must go. For another army's unit,
        // holding 0x100000 here means that 0x40000 is what is missing, which is critical too.
        if (seen || maskSetIncludes(v, from, to, kUnitObservability))
            return true;
        // The observability field itself is missing, so the change matters only if the unit comes
        // into view during the window.
        return becomesObservable(u.observabilityFlags, from, to);
    }
    case EntityType::Projectile: {
        const auto& p = static_cast<const ProjectileHistory&>(w);
        if (w.retireTime() != -1 && planetDeadAt(world, planetAt(p.planet, to), to))
            return true;
        // Without cached spec values, or with the flag at 0, a projectile can wait. This follows
        // the dead-planet test, so that one applies to every projectile.
        if (record.specInfo ? record.specInfo->flag() == 0 : true)
            return false;
        const int64_t index = armyIndexOf(p.army);
        if (index < 0)
            return false;
        // Only another army's projectile can be critical from here on, when the mirror lacks its
        // observability over the window and it comes into view then.
        if (!isVisionArmy(uint32_t(index)) && !maskSetIncludes(v, from, to, kProjectileObservability))
            return becomesObservable(p.observabilityFlags, from, to);
        return false;
    }
    // A new entity kind needs a case above, or the first one tested here ends in the fatal error;
    // the culling test, by contrast, treats unknown kinds as visible.
    default:
        ky::fatalf("QVEvaluator::isCritical encountered unknown entity type [%d]", int(w.type()));
    }
}
