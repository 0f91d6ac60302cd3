#include "client/view/InterfaceArmies.h"

#include <algorithm>

#include "client/camera/MainThread.h"
#include "client/game/ClientInterface.h"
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
    // Missing caller: the vision sets, their allies and the world's
    // observability follow here with the client armies' diplomacy.
}

void InterfaceArmies::setControlFlags(std::vector<bool> bits)
{
    checkCameraThread();
    logArmyBits("client::ClientInterface::setControlFlags", bits);
    layArmyBits(control, bits);
    dirtyControl = true;
}

void InterfaceArmies::update(ClientInterface& interface, bool hasWorld)
{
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
