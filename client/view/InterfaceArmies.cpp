#include "client/view/InterfaceArmies.h"

#include <algorithm>

#include "client/camera/MainThread.h"
#include "client/entities/ClientArmy.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientWorld.h"
#include "ky/Log.h"

namespace client {
namespace {

void logArmyBits(const char* name, std::vector<bool>& bits)
{
    KY_LOG(Info) << name;
    if (bits.size() > InterfaceArmies::kMaxArmies) {
        KY_LOG(Error) << name << ": " << bits.size() << " bits, only the first " << InterfaceArmies::kMaxArmies
                      << " kept";
        bits.resize(InterfaceArmies::kMaxArmies);
    }
    for (size_t i = 0; i < bits.size(); ++i)
        KY_LOG(Info) << " " << i << " " << (bits[i] ? 1 : 0);
}

// Grows `into` to the larger length, bit i from `bits` below its length and
// clear above.
void layArmyBits(std::vector<bool>& into, const std::vector<bool>& bits)
{
    into.resize(std::max(into.size(), bits.size()));
    for (size_t i = 0; i < into.size(); ++i)
        into[i] = i < bits.size() && bits[i];
}

}  // namespace

void InterfaceArmies::setVisionFlags(std::vector<bool> bits)
{
    checkCameraThread();
    logArmyBits("client::ClientInterface::setVisionFlags", bits);
    vision = bits;
    setVisionFlagsMask(std::move(bits));
}

void InterfaceArmies::setVisionFlagsMask(std::vector<bool> bits)
{
    checkCameraThread();
    logArmyBits("client::ClientInterface::setVisionFlagsMask", bits);
    layArmyBits(mask, bits);
    dirtyVision = true;
    awaitingArmies = false;
}

void InterfaceArmies::setControlFlags(std::vector<bool> bits)
{
    checkCameraThread();
    logArmyBits("client::ClientInterface::setControlFlags", bits);
    layArmyBits(control, bits);
    dirtyControl = true;
}

void InterfaceArmies::noticeArmyList(const ClientInterface& interface)
{
    if (interface.getArmyIdList() == seenArmyList)
        return;
    seenArmyList = interface.getArmyIdList();
    // Only the vision sets: the game state's "army_id" comes with its army
    // list and names the player army itself, which control bits received
    // before it must not overrule.
    dirtyVision = true;
    awaitingArmies = false;
}

void InterfaceArmies::update(ClientInterface& interface, bool hasWorld)
{
    noticeArmyList(interface);
    if (!dirtyControl || !hasWorld || interface.getArmyIdList().size() < control.size())
        return;
    controlled.clear();
    int32_t last = -1;
    const size_t n = std::min(control.size(), interface.getArmyIdList().size());
    for (size_t i = 0; i < n; ++i)
        if (control[i]) {
            controlled.insert(int32_t(i));
            last = int32_t(i);
        }
    interface.setPlayerArmy(last);
    dirtyControl = false;
}

void InterfaceArmies::updateVision(ClientInterface& interface, const ClientWorld& world)
{
    checkCameraThread();
    noticeArmyList(interface);
    if (!dirtyVision)
        return;
    if (interface.getArmyIdList().empty() && !vision.empty()) {
        // No list from the game state yet: the world's armies by index.
        std::vector<int32_t> list;
        for (const auto& [index, id] : world.armyMap)
            if (index >= 0 && size_t(index) < kMaxArmies) {
                if (size_t(index) >= list.size())
                    list.resize(size_t(index) + 1, -1);
                list[size_t(index)] = id;
            }
        if (!list.empty() && list.size() != vision.size()) {
            vision.resize(list.size(), false);
            mask.resize(list.size(), false);
        }
        interface.setArmyIdList(list);
        seenArmyList = std::move(list);
    }
    const std::vector<int32_t>& list = interface.getArmyIdList();
    if (list.size() < vision.size())
        return;  // stays dirty until the armies are known
    // The list's id at an index, or the world's army of the index.
    auto armyAt = [&](size_t i) { return world.listedArmyId(list, int32_t(i)); };
    const std::set<int32_t> oldVision = std::move(visionIds), oldAllies = std::move(allies);
    const bool oldFull = fullVision;
    visionIds.clear();
    allies.clear();
    // An army of the vision set that the world does not hold yet (its
    // armies come with the stream, often after the page's list) keeps the
    // sets dirty: they are worked out again once it arrives, or the units
    // of that army would never be seen.
    bool unknownArmy = false;
    const size_t n = std::min({vision.size(), mask.size(), list.size()});
    for (size_t i = 0; i < n; ++i)
        if (vision[i] && mask[i]) {
            const int32_t id = armyAt(i);
            visionIds.insert(id);
            unknownArmy = unknownArmy || !world.findArmy(id);
        }
    for (int32_t id : visionIds)
        if (const ClientArmy* army = world.findArmy(id)) {
            const std::vector<DiplomaticState>& states = army->armyState().allies;
            const size_t m = std::min(states.size(), list.size());
            for (size_t j = 0; j < m; ++j)
                if (states[j] == DiplomaticState::Allied || states[j] == DiplomaticState::AlliedEco)
                    allies.insert(armyAt(j));
        }
    fullVision = !list.empty();
    for (size_t i = 0; i < list.size(); ++i)
        fullVision = fullVision && isArmyInVision(armyAt(i));
    const bool retry = awaitingArmies;
    dirtyVision = awaitingArmies = unknownArmy;
    if (!retry || visionIds != oldVision || allies != oldAllies || fullVision != oldFull)
        ++generation;
}

bool InterfaceArmies::isArmyInVision(int32_t armyId) const
{
    return visionIds.contains(armyId) || allies.contains(armyId);
}

std::set<int32_t> InterfaceArmies::visionArmies() const
{
    std::set<int32_t> out;
    const size_t n = std::min(vision.size(), mask.size());
    for (size_t i = 0; i < n; ++i)
        if (vision[i] && mask[i])
            out.insert(int32_t(i));
    return out;
}

}  // namespace client
