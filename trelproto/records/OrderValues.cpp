// OrderKind, BuildOrderMessage and TeleportableParameters.
#include <iterator>
#include <ostream>
#include <string>

#include "trelproto/records/BuildOrderMessage.h"
#include "trelproto/codec/EnumText.h"
#include "trelproto/records/OrderKind.h"
#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/records/TeleportableParameters.h"

template struct trelproto::RecordCodec<BuildOrderMessage>;
template struct trelproto::RecordCodec<TeleportableParameters>;

namespace {

constexpr trelproto::EnumEntry kOrderKinds[] = {
    {"Move", 0},    {"SpecialMove", 1}, {"Patrol", 2},  {"Build", 3},   {"FactoryBuild", 4},       {"Attack", 5},
    {"AttackMove", 6}, {"Reclaim", 7},  {"Repair", 8},  {"Assist", 9},  {"Use", 10},               {"Load", 11},
    {"Unload", 12}, {"FireSecondaryWeapon", 13}, {"Ping", 14}, {"MassTeleport", 15}, {"MaxValue", 16},
};

constexpr trelproto::EnumEntry kTeleportableStates[] = {
    {"Idle", 0}, {"EnteringPortal", 1}, {"ExitingPortal", 2}, {"TeleportFailed", 3}, {"Phasing", 4},
};

} // namespace

namespace trelproto {

const WireType* buildOrderKindWireType()
{
    static const WireType* type = buildEnumWireType(ScalarKind::VarInt, kOrderKinds, std::size(kOrderKinds));
    return type;
}

const WireType* buildTeleportableStateWireType()
{
    static const WireType* type =
        buildEnumWireType(ScalarKind::VarInt, kTeleportableStates, std::size(kTeleportableStates));
    return type;
}

} // namespace trelproto

void printOrderKind(std::ostream& out, OrderKind kind)
{
    int32_t v = int32_t(kind);
    if (v >= 0 && size_t(v) < std::size(kOrderKinds))
        out << kOrderKinds[v].name;
    else
        out << v;
}

bool orderKindFromString(std::string_view text, OrderKind& out)
{
    // Unit specs cannot name AttackMove (an order the sim makes itself) or MaxValue.
    static constexpr trelproto::EnumTextEntry names[] = {
        {"Move", 0},      {"SpecialMove", 1}, {"Patrol", 2}, {"Build", 3},  {"FactoryBuild", 4},
        {"Attack", 5},    {"Reclaim", 7},     {"Repair", 8}, {"Assist", 9}, {"Use", 10},
        {"Load", 11},     {"Unload", 12},     {"FireSecondaryWeapon", 13},  {"Ping", 14},
        {"MassTeleport", 15},
    };
    int32_t v;
    if (!trelproto::enumFromText(text, "ORDER_", names, std::size(names), v))
        return false;
    out = OrderKind(v);
    return true;
}

void TeleportableParameters::dump(int indent, const char* name, std::ostream& out) const
{
    std::string pad(size_t(indent < 0 ? 0 : indent), ' ');
    out << pad << name << ":\n";
    out << pad << "  teleporter: " << teleporter << "\n";
    out << pad << "  state: ";
    int32_t v = int32_t(state);
    if (v >= 0 && size_t(v) < std::size(kTeleportableStates))
        out << kTeleportableStates[v].name;
    else
        out << v;
    out << "\n";
}
