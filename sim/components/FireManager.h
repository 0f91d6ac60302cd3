// FireManager: the fires of one planet. Every burnable entity on the planet
// registers a BurningEntity here; damage volumes light them, the planet's
// tick steps the manager once per tick (after its damage volumes), burning
// entities set their neighbours alight by chance and burn out after their
// burn time. Burning entities are grouped into fire clusters, one recon
// record each, so a forest fire shows as a few contacts instead of one per
// tree.
//
// Random draws come from the world's generator in a fixed order (the
// burning list, then the box tree's enumeration order), so fires replay.
//
// Threads: the sim thread.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ky/Ref.h"
#include "sim/components/BurningEntity.h"
#include "vorl/geometry/SwizzleTree.h"

class ReconRecord;
class SimEntity;
class SimWorld;

class FireManager {
public:
    static constexpr float kBoxHalfExtent = 5.0f;         // world units around each entity's position
    static constexpr float kClusterRadiusSquared = 900.0f;  // a fire joins a cluster whose first fire is within 30
    static constexpr float kClusterSphereRadius = 35.0001f;

    explicit FireManager(SimWorld* world);
    // Lets go of the entities still registered; writes no history.
    ~FireManager();
    FireManager(const FireManager&) = delete;
    FireManager& operator=(const FireManager&) = delete;

    // One ignition attempt of `amount`: lowers the resistance and lights the
    // entity when none is left. Burning and burnt entities are left alone.
    void ignite(int32_t time, BurningEntity& entity, float amount);
    // One attempt of `amount` × `factor` on every entity whose box meets the
    // sphere (position, radius), in the tree's order. Nothing when the
    // radius or the amount is 0 or less.
    void ignite(int32_t time, const ky::Vec3<float>& position, float radius, float amount, float factor);
    // Takes the entity out of the manager for good (its destruction); the
    // burning bit is cleared at time when set.
    void remove(int32_t time, BurningEntity& entity);
    // One tick: every entity burning at the start spreads fire around it and
    // burns down; those lit meanwhile start next tick.
    void update(int32_t from, int32_t to);

    SimWorld* world() const { return world_; }
    const std::vector<BurningEntity*>& burning() const { return burning_; }
    bool isUnlit(const BurningEntity& entity) const { return unlit.count(const_cast<BurningEntity*>(&entity)) != 0; }
    size_t unlitCount() const { return unlit.size(); }
    const std::vector<ky::Ref<ReconRecord>>& fireClusters() const { return fireClusters_; }

private:
    friend class BurningEntity;

    void add(BurningEntity& entity, int32_t now);
    void forget(BurningEntity& entity);
    void joinCluster(int32_t time, BurningEntity& entity);
    // An entity without health burns out by leaving the game, after the
    // step when one is running.
    void removeFromGame(int32_t time, BurningEntity& entity);

    SimWorld* world_;
    // Membership only, never walked: its order does not matter.
    std::unordered_set<BurningEntity*> unlit;
    std::vector<BurningEntity*> burning_;  // ignition order; burnt ones until their removal
    ky::SwizzleTree<BurningEntity> tree;
    std::vector<ky::Ref<ReconRecord>> fireClusters_;
    bool updating = false;
    std::vector<std::pair<int32_t, ky::Ref<SimEntity>>> deferredRemovals;
};
