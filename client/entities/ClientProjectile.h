// client::ClientProjectile: the client's mirror of one projectile history
// (type code 4): a shell, missile or other round in flight, or still being
// built inside its launcher. It draws its ammo spec's model with army colours
// (the fabrication shading while "built_frac" is below 1), follows its
// parent's bone while attached, runs its trail and audio loop once launched
// (the first change of position or orientation), plays the spec's responses
// to its events, stages a strategic icon and, before launch, a build bar
// (kept ready for the client's post-update in the world's
// ProjectileRecords, below), offers enemy rounds to the watch list and writes the record the interface
// shows of a unit's ammunition.
//
// Nothing shows or plays before the spec arrives; events that come before it
// wait in time order. The fetch and its watcher are cancelled in the
// destructor, so no completion reaches a dead projectile.
//
// Transforms: column vectors (a child's world matrix is its holder's times
// its local one). A chain of projectiles hanging on each other is walked at
// most kMaxAttachDepth deep, so a cycle the stream makes ends with the local
// matrix, logged once.
//
// Threads: the thread that runs the client views, except postUpdate and
// makeReady (parallel-for workers), which read the projectile's own state;
// postUpdate stages into its owner's groups under the owner's lock.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/effects/ParticleSystemSet.h"
#include "client/effects/RenderWorld.h"
#include "client/entities/ClientEntity.h"
#include "client/entities/DirectIcons.h"
#include "client/entities/ParticleSystemDirect.h"
#include "client/entities/PendingEvents.h"
#include "client/viewpoint/ObjectStates.h"
#include "client/world/RingOverlay.h"
#include "history/CurveKey.h"
#include "ky/Json.h"
#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/resources/Material.h"

namespace vorl {
class ChangeWatcher;
class SpecFetch;
}  // namespace vorl

namespace client {

class ClientAmmoSpec;
class ClientAttachable;
class ClientProjectile;
class ClientWorld;
class WorldAudioHandle;

// The strategic icons and build bars of the projectiles in the frame list,
// kept ready from frame to frame in one packed array, so that the post-
// update (client::Client) stages a round with a copy of each record at the
// round's place in the frame list instead of a virtual postUpdate: rounds
// fly by the thousand, and calling each one cost more than writing its
// records. The records come out the same, in the same order, as the
// round's own postUpdate would stage them there.
//
// A round's records are made again (by the round, on the worker that
// stages them) only when something they are made from changed: the round's
// state (stateChanged), its visibility or spec (markStale), its space
// groups (its frame update), every frame while another entity holds it
// (the holder's bones move it), and all of them when the icon atlas's cells
// or size, the planets, or a planet's groups or size changed (beginFrame
// looks once a frame). The bars' status cell is taken every frame.
//
// Places: `places` runs beside the world's frame list (ClientWorld::
// updateList), the packed slot of the round at each place or kNone; the
// frame list tells it when it moves its last entry (frameListMoved).
//
// Threads: the main thread, except Frame::stage, which the post-update's
// workers call for the places of their batches while nothing else touches
// this.
class ProjectileRecords {
public:
    static constexpr uint32_t kNone = ~0u;
    using IconGroup = vorl::ParticleSystemDirectGroup<vorl::ParticleDirect::ScreenIcon>;
    using BarGroup = vorl::ParticleSystemDirectGroup<vorl::ParticleDirect::StatusIcon>;
    // An army's two colours (linear), shared by its rounds' icons.
    struct Colours {
        float primary[4];
        float secondary[4];
    };
    // What a round's two records are written from, one cache line: the
    // groups (null: no record this frame), their owner's lock, and the
    // values that differ from round to round. The rest of a record is
    // its army's colours, the viewer's status cell and constants.
    struct alignas(64) Ready {
        IconGroup* icons = nullptr;
        BarGroup* bars = nullptr;
        ky::CriticalSection* lock = nullptr;
        float position[3] = {};
        float sizePx = 0;
        float uv[2] = {};     // the icon's cell
        float built = 0;      // the bar's built fraction
        uint32_t epoch = 0;   // made in this epoch; 0: stale
        uint32_t colours = 0;  // in the palette
        bool follows = false;  // held by another entity: made again every frame
    };
    static_assert(sizeof(Ready) == 64);

    // The records themselves: the icon (position, size, cell, 0, 1, the
    // colours) and the 20-float bar (position; 5, the status cell, 0.125,
    // 0, the built fraction, -27, 32, 15, 3, 3, 0, 1.1, 0, 1, 0, 1), each
    // written a row of four floats at a time, one 16-byte store each.
    static void writeIcon(vorl::ParticleDirect::ScreenIcon& out, const Ready& r, const Colours& c)
    {
        putRow(&out, 0, r.position[0], r.position[1], r.position[2], r.sizePx);
        putRow(&out, 1, r.uv[0], r.uv[1], 0, 1.0f);
        putRow(&out, 2, c.primary[0], c.primary[1], c.primary[2], c.primary[3]);
        putRow(&out, 3, c.secondary[0], c.secondary[1], c.secondary[2], c.secondary[3]);
    }
    static void writeBar(vorl::ParticleDirect::StatusIcon& out, const Ready& r, const float cell[2])
    {
        putRow(&out, 0, r.position[0], r.position[1], r.position[2], 5.0f);
        putRow(&out, 1, cell[0], cell[1], 0.125f, 0);
        putRow(&out, 2, r.built, -27.0f, 32.0f, 15.0f);
        putRow(&out, 3, 3.0f, 3.0f, 0, 1.1f);
        putRow(&out, 4, 0, 1.0f, 0, 1.0f);
    }
    // The status bars' cell in the viewer's special atlas ((0, 0) without one).
    static std::pair<float, float> statusCell(const ClientWorld& world);

    // The packed slot staged at the frame list's place, or kNone.
    uint32_t slotAt(uint64_t place) const { return place < places.size() ? places[place] : kNone; }

    // One post-update's look at the records, which each worker copies: the
    // walk keeps it in registers, where the records' stores (which may
    // alias anything) would make it load the arrays again at each round.
    class Frame {
    public:
        // A place of the frame list beginFrame saw (it covers all of them).
        uint32_t slotAt(uint64_t place) const { return places[place]; }
        void prefetch(uint32_t slot) const { __builtin_prefetch(slots + slot); }
        // A worker's cursors on its icon and bar lanes: released before
        // anything else stages on the worker.
        struct Cursors {
            IconGroup::Cursor icons;
            BarGroup::Cursor bars;
            void release()
            {
                icons.release();
                bars.release();
            }
        };
        // On a post-update worker in its staging lane, at the slot's
        // place: the records made again if stale, then staged.
        [[gnu::always_inline]] void stage(uint32_t slot, Cursors& to) const
        {
            Ready& r = slots[slot];
            if (r.epoch != epoch) [[unlikely]]
                records->make(slot);
            if (r.icons) {
                const Colours& c = palette[r.colours];
                to.icons.stage(*r.icons, *r.lock, [&](vorl::ParticleDirect::ScreenIcon& out) { writeIcon(out, r, c); });
            }
            if (r.bars) {
                const float cell[2] = {barCell[0], barCell[1]};
                to.bars.stage(*r.bars, *r.lock, [&](vorl::ParticleDirect::StatusIcon& out) { writeBar(out, r, cell); });
            }
        }

    private:
        friend class ProjectileRecords;
        ProjectileRecords* records = nullptr;
        const uint32_t* places = nullptr;
        Ready* slots = nullptr;
        const Colours* palette = nullptr;
        float barCell[2] = {0, 0};
        uint32_t epoch = 0;
    };
    // Main thread, before the post-update's workers start: every record is
    // made again when what all of them are made from changed. The frame is
    // good until the next change on the main thread.
    Frame beginFrame(const ClientWorld& world);

    // Main thread. A round joins at its place in the frame list (nothing
    // while it has none) and leaves before it leaves the list.
    void join(ClientProjectile& round, const Colours& colours);
    void leave(ClientProjectile& round);
    void markStale(uint32_t slot)
    {
        if (slot < slots.size())
            slots[slot].epoch = 0;
    }
    // The frame list moved its entry at `from` (its last) into `to` and
    // dropped `from`.
    void frameListMoved(uint64_t from, uint64_t to);
    size_t size() const { return slots.size(); }

private:
    using Row4 = float __attribute__((vector_size(16)));
    template <class Record> static void putRow(Record* record, size_t row, float a, float b, float c, float d)
    {
        static_assert(sizeof(Record) % sizeof(Row4) == 0);
        const Row4 values = {a, b, c, d};
        std::memcpy(reinterpret_cast<char*>(record) + row * sizeof(Row4), &values, sizeof values);
    }
    void make(uint32_t slot);

    std::vector<Ready> slots;
    std::vector<ClientProjectile*> owners;  // each slot's round
    std::vector<uint32_t> places;
    std::vector<Colours> palette;  // one entry per colour pair seen
    uint64_t inputs = 0;  // what beginFrame saw last
    uint32_t epoch = 1;
};

class ClientProjectile final : public ClientEntity {
    // What postUpdate reads of the projectile every frame, first: the
    // workers walk thousands of rounds, and these share the cache lines
    // after the entity's own fields instead of one line each.
    const ClientAmmoSpec* spec = nullptr;
    int32_t iconIndex = 0;
    uint8_t visibilityCode = 0;
    bool launched = false;
    // The state's fields postUpdate reads, copied as the stream changes
    // them (stateChanged): the state is an object of its own, and reading
    // it costs each round a few more cache misses.
    struct Placement {
        ky::Vec3<float> pos{};
        int32_t planet = -1;
        int32_t attachParent = -1;
        float builtFrac = 0;
    } placed;
    LinearColor primary{0, 0, 0, 1}, secondary{0, 0, 0, 1};
    // In space the icon and the bar go to the world's groups (taken by the
    // frame step), on a planet to the planet's.
    SpaceDirectGroups spaceGroups;
    uint32_t readySlot = ProjectileRecords::kNone;  // in the world's ProjectileRecords

public:
    // Change-mask bits of the projectile state.
    static constexpr uint64_t kPlanetBit = 1u << 0;
    static constexpr uint64_t kItineraryBit = 1u << 2;
    static constexpr uint64_t kParentBit = 1u << 3;
    static constexpr uint64_t kPositionBit = 1u << 5;
    static constexpr uint64_t kOrientationBit = 1u << 6;
    static constexpr uint64_t kEventsBit = 1u << 7;
    static constexpr uint64_t kObservabilityBit = 1u << 8;
    static constexpr uint64_t kBuiltFractionBit = 1u << 9;
    static constexpr uint64_t kMeshHiddenBit = 1u << 10;
    static constexpr int kMaxAttachDepth = 16;
    // Below this a round still inside its launcher shows a build bar.
    static constexpr float kBarBelow = 0.99f;
    static constexpr const char* kNoiseTexture = "/qv/effects/textures/ThreeOctaveCloudNoise.vexa";

    ClientProjectile(ClientWorld& world, const ProjectileState& state);
    ~ClientProjectile() override;

    const ProjectileState& projectileState() const { return static_cast<const ProjectileState&>(state); }
    const ProjectileState& kindState() const { return projectileState(); }
    const ClientAmmoSpec* getSpec() const { return spec; }

    // ClientEntity.
    std::string_view name() const override;
    int32_t armyIndex() const override;
    uint32_t ownerArmyId() const override { return uint32_t(projectileState().army); }
    ClientProjectile* asProjectile() override { return this; }
    void stateChanged(uint64_t changeMask, const TimescopeTime& time) override;
    void frameUpdate(float time, float step, bool ownArmy, bool selected) override;
    void postUpdate() override;
    void updateObservability() override;

    // "pos" and "orient", times the holder's bone (or world) matrix while
    // attached.
    ky::Mat4 worldTransform() const;
    // The world transform times the model bone's rest matrix; the world
    // transform itself without a skeleton or such a bone.
    ky::Mat4 boneTransform(const std::string& bone) const { return boneTransformAt(bone, 0); }
    // The same `depth` links down an attachment chain (units and
    // projectiles hold each other): a cycle ends at the depth cap.
    ky::Mat4 worldTransformAt(int depth) const;
    ky::Mat4 boneTransformAt(const std::string& bone, int depth) const;
    // "pos" while not attached, else the world transform's translation.
    ky::Vec3<float> worldPosition() const;
    // The ammunition record of the interface; null before the spec.
    ky::Json toJson() const;

    void applyObservability(uint8_t code);
    uint8_t visibility() const { return visibilityCode; }
    bool isLaunched() const { return launched; }
    bool isAnnounced() const { return announced; }
    bool isInSpace() const { return inSpace; }
    bool isShown() const { return shown; }
    const vorl::Material& currentMaterial() const { return material; }
    size_t pendingEventCount() const { return pendingEvents.size(); }
    size_t playedEventCount() const { return playedEvents; }
    int32_t strategicIcon() const { return iconIndex; }
    const ky::Ref<ClientAttachable>& attachedEffect() const { return attachable; }
    WorldAudioHandle* audioLoop() const { return loop.get(); }
    // One green ring per leg of "celestial_itinerary", shaped each frame
    // between the leg's two planets (null until the world has its scene).
    const std::vector<std::unique_ptr<RingOverlay>>& rings() const { return itineraryRings; }
    static constexpr int32_t kItineraryRingColour = 1;

    // The spec's fetch (again, after the watcher fired).
    void fetchSpec();
    void onSpecLoaded(const ClientAmmoSpec* loaded);

    vorl::RenderComponent render;
    vorl::ParticleSystemSet particles;

private:
    friend class ProjectileRecords;
    // What postUpdate stages, into `r` (its groups null for none).
    void makeReady(ProjectileRecords::Ready& r) const;
    ProjectileRecords::Colours colours() const;
    void markStale();
    void updateMaterial();
    void setShown(bool on);
    void startTrail();
    void stopTrail();
    void startLoop();
    void stopLoop();
    void playEvents(std::span<const CurveKey<AmmoEvent>> events);
    void addPending(std::span<const CurveKey<AmmoEvent>> events);
    void moveToPlanet();

    void updateRings();
    void copyPlacement();

    std::vector<std::unique_ptr<RingOverlay>> itineraryRings;
    ky::Ref<vorl::SpecFetch> fetch;
    ky::Ref<vorl::ChangeWatcher> watcher;
    ky::Ref<ClientAttachable> attachable;
    ky::Ref<WorldAudioHandle> loop;
    vorl::ParticleSystemHandle trail;
    bool trailRunning = false;  // the particle world may have none to give
    vorl::Material material;
    PendingEvents<CurveKey<AmmoEvent>> pendingEvents;
    size_t playedEvents = 0;  // events played since construction
    bool shown = false;
    bool announced = false;
    bool inSpace = false;
    mutable bool unknownParentLogged = false;
    mutable bool cycleLogged = false;
};

}  // namespace client
