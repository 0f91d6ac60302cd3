// What the game server does with one decoded client command on "SimThread":
// the sender's armies filter the units it names, and the rest become orders
// and unit settings through the sim's order interface.
//
// Bad input is refused here, logged after the sender's address name, before
// anything reaches the sim: a stance outside its enumeration, a factory
// build count of 0 or of a magnitude beyond kMaxFactoryBuildCount, a ping for
// an army index that does not fit a signed index, and a float that is not
// finite (self-destruct delays, positions, targets).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ky/BitVec.h"

class ClientCommand;
class Sim;
struct UnitOrderMessage;
struct SelfDestructMessage;

// The sender as it was when its command was read: copied under serverMutex
// on "NetworkThread", so that "SimThread" never reads the live connection,
// which logins and scripts change.
struct CommandSender {
    ky::BitVec controlBits;
    bool consoleAllowed = false;
    std::string loginName;
    std::string addressName;
    // The scripts: every live unit is theirs, nothing is logged as filtered.
    bool unfiltered = false;
};

namespace clientcommands {

// A factory build of more than this many at once (either way) is refused:
// the queue adds counts up in 32 bits.
constexpr int32_t kMaxFactoryBuildCount = 10000;

// Logs the command's line, runs its handler, then adds one to the command
// count of the lowest army the sender controls (also for commands that did
// nothing).
void dispatch(Sim& sim, const CommandSender& sender, const ClientCommand& command);

// The live units among `ids` whose army the sender controls, ascending, each
// once; one "Filtering unit id" line per live unit of another army.
std::set<uint32_t> filterControlledUnits(Sim& sim, const CommandSender& sender, const std::vector<uint32_t>& ids,
                                         const char* commandName);

// The handlers the scripts share (sender.unfiltered).
void issueMove(Sim& sim, const CommandSender& sender, const UnitOrderMessage& move);
void issuePatrol(Sim& sim, const CommandSender& sender, const UnitOrderMessage& patrol);
void issueSelfDestruct(Sim& sim, const CommandSender& sender, const SelfDestructMessage& selfDestruct);

}  // namespace clientcommands
