/*
 * Keeps the bookkeeping entities share: registration by id in the world, membership of the
 * per-frame update list, and one leaf in either the world's or a planet's spatial tree.
 * Construction files the entity and destruction undoes all three, since the world and the trees
 * hold plain pointers to it. Free helpers convert colours, decode per-army observability codes and
 * start camera shakes.
 */
#include "client/entities/ClientEntity.h"

#include <algorithm>
#include <cmath>

#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"
#include "client/view/CameraShake.h"
#include "ky/Fatal.h"
#include "specs/EventResponseSpec.h"

namespace client {

LinearColor srgbColorToLinear(uint32_t rgba8)
{
    // Masks to the low byte, so the shifted values passed below need no masking. A channel of 128
    // becomes about 0.216; alpha is only scaled to 0..1, not curved.
    auto curve = [](uint32_t c) {
        const float s = float(c & 0xFF) * 0.003921569f;
        return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
    };
    return {curve(rgba8), curve(rgba8 >> 8), curve(rgba8 >> 16), float(rgba8 >> 24) * 0.003921569f};
}

uint8_t armyObservabilityCode(const uint32_t* words, uint64_t wordCount, int64_t armyIndex)
{
    // Codes are four bits each, eight to a word: army index 10 reads bits 8 to 11 of word 1. An
    // index outside the words reads as 0.
    if (armyIndex < 0 || uint64_t(armyIndex) >= 8 * wordCount)
        return 0;
    return uint8_t((words[armyIndex / 8] >> (4 * (armyIndex % 8))) & 0xF);
}

ky::Ref<CameraShake> fileCameraShake(ClientWorld& world, int32_t planetId, const EventResponseSpec& response,
                                     float elapsed, const ky::Vec3<float>& position)
{
    // The position is planet-local and is converted to world space once, here. The planet and the
    // caller each hold a reference; without a shake spec or a planet the result is null.
    if (!response.camera_shake)
        return {};
    ClientPlanet* planet = world.findPlanet(planetId);
    if (!planet)
        return {};
    // Finished from the start when the elapsed time is past the duration
    // (a negative duration: at once).
    ky::Ref<CameraShake> shake(
        new CameraShake(elapsed, planet->getWorldMatrix().transformPoint(position), response.camera_shake));
    planet->addCameraShake(shake);
    return shake;
}

uint8_t visionObservabilityCode(const ClientWorld& world, const ky::BitVec& codes, uint8_t from)
{
    uint8_t code = from;
    // A negative count cast straight to unsigned would become huge and defeat the bounds check.
    const uint64_t words = uint64_t(std::max(0, codes.wordCount()));
    for (int32_t armyId : world.viewer.visionArmyIds) {
        const ClientArmy* a = world.findArmy(armyId);
        if (!a)
            continue;
        const uint8_t c = armyObservabilityCode(codes.words(), words, a->armyIndex());
        // The low three bits keep the highest level seen, and bit 8 is gathered from the armies
        // unless the level is 4, which drops it. From 0, codes 10 then 1 give 10; a following 4
        // gives 4.
        const uint8_t m = std::max<uint8_t>(code & 7, c & 7);
        code = m == 4 ? m : uint8_t(m | ((code | c) & 8));
    }
    return code;
}

ClientEntity::ClientEntity(ClientWorld& world, const ViewpointObjectState& state, int32_t typeCode)
    : world(world), state(state), entityId(state.id), type(typeCode)
{
    world.entities.try_emplace(entityId, this);  // a filed id keeps its first entity
}

ClientEntity::~ClientEntity()
{
    // The leaf carries a pointer to this entity, so it must leave the tree first. If the planet is
    // already gone there is no tree to remove it from.
    if (leaf) {
        if (EntityTree* tree = currentTree())
            tree->remove(leaf);
        leaf = nullptr;
    }
    // Only our own entry: a second entity of a filed id never was filed.
    auto it = world.entities.find(entityId);
    if (it != world.entities.end() && it->second == this)
        world.entities.erase(it);
    leaveUpdateList = false;
    world.leaveUpdateList(*this);
    world.leaveUnitList(*this);
}

void ClientEntity::frameUpdate(float time, float, bool own, bool isSelected)
{
    lastTime = time;
    ownArmy = own;
    selected = isSelected;
}

void ClientEntity::setInFrameList(bool on)
{
    leaveUpdateList = false;
    // A non-negative updateIndex means the entity is already listed, so repeated calls add no
    // duplicate.
    if (on && updateIndex < 0) {
        updateIndex = int64_t(world.updateList.size());
        world.updateList.push_back(this);
    } else if (!on) {
        world.leaveUpdateList(*this);
    }
}

void ClientEntity::stayForOneFrame()
{
    leaveUpdateList = false;
    if (updateIndex < 0)
        setInFrameList(true);
    // Set last, because setInFrameList clears the flag.
    leaveUpdateList = true;
}

EntityTree* ClientEntity::currentTree() const
{
    if (treePlanet < 0)
        return &world.spatialTree;
    ClientPlanet* planet = world.planetByIndex(treePlanet);
    return planet ? &planet->spatialTree : nullptr;
}

void ClientEntity::moveSpatialLeaf(const ky::AABB& box)
{
    if (!leaf)
        return;
    if (EntityTree* tree = currentTree())
        tree->update(leaf, box);
}

void ClientEntity::updateSpatialLeaf(ClientPlanet* planet, const ky::AABB& box, uint32_t mask)
{
    const int32_t target = planet ? planet->planetIndex() : -1;
    // Removal must precede the change of treePlanet, which currentTree uses to find the tree
    // holding the old leaf.
    if (leaf && (mask == 0 || target != treePlanet)) {
        if (EntityTree* tree = currentTree())
            tree->remove(leaf);  // checks the tree is not being enumerated
        leaf = nullptr;
    }
    if (mask == 0) {
        treePlanet = -1;
        return;
    }
    if (leaf) {
        EntityTree* tree = currentTree();
        // The mask is written straight into the leaf, so the enumeration check has to come before
        // it.
        if (tree && tree->enumerationCount() > 0)
            ky::fatal("Attempted to modify swizzle tree while it is enumerating!");
        leaf->leaf.mask = mask | 0x80000000u;
        if (tree)
            tree->update(leaf, box);
        return;
    }
    treePlanet = target;
    // If no tree is found the leaf stays null, and the next call with a non-zero mask tries the
    // insertion again.
    if (EntityTree* tree = currentTree())
        leaf = tree->insert(box, this, mask);
}

}  // namespace client
