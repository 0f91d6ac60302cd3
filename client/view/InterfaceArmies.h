// The armies the player's interface sees and controls: the server's vision
// and control bits by army index, the UI's vision mask, and the player army
// the control bits make (the highest controlled index; none: spectating),
// taken at the next update once the army list covers the bits.
//
// The bit vectors come from the server and the UI: each is cut to
// kMaxArmies bits (logged) before it sizes anything.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

namespace client {

class ClientInterface;

class InterfaceArmies {
public:
    static constexpr size_t kMaxArmies = 256;

    // Each logs its name and then one line per bit (" <index> <0 or 1>").
    void setVisionFlags(std::vector<bool> bits);
    void setVisionFlagsMask(std::vector<bool> bits);
    void setControlFlags(std::vector<bool> bits);

    // The frame's step: with a world to play in and an army list at least as
    // long as the control bits, the player army follows the control bits.
    void update(ClientInterface& interface, bool hasWorld);

    // Army indexes whose vision bit and mask bit are both set.
    std::set<int32_t> visionArmies() const;
    const std::set<int32_t>& controlledArmies() const { return controlled; }
    const std::vector<bool>& visionFlags() const { return vision; }
    const std::vector<bool>& visionMask() const { return mask; }
    const std::vector<bool>& controlFlags() const { return control; }
    bool controlDirty() const { return dirtyControl; }

private:
    std::vector<bool> vision;
    std::vector<bool> mask;
    std::vector<bool> control;
    std::set<int32_t> controlled;
    bool dirtyControl = true;
};

}  // namespace client
