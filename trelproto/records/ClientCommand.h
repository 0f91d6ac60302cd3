// ClientCommand: the one message a client sends on the control channel, a
// union of 31 commands (member index 0 to 30) plus the local member
// "invalid" (31) that stands for any command this build does not know. The
// member's name, never its payload's shape, says which command a value is:
// several members share a body record.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "ky/Vec.h"
#include "trelproto/records/ModFileData.h"
#include "trelproto/records/OrderMessages.h"
#include "trelproto/codec/RecordCodec.h"
#include "trelproto/codec/WireValues.h"

// "issue_ping": a ping at a point, shown to an army and its allies.
struct PingMessage {
    uint32_t index = 0xFFFFFFFFu;  // the sender's army index; 0xFFFFFFFF for a spectator
    uint32_t planet = 0xFFFFFFFFu;
    ky::Vec3<float> location{};
};

// "issue_planet_move". The server takes no action on it.
struct PlanetMoveMessage {
    uint32_t army = 0xFFFFFFFFu;  // as the client knows it; not read by the server
    uint32_t moving_planet = 0xFFFFFFFFu;
    uint32_t target_planet = 0xFFFFFFFFu;
    float radius = 0;  // of the requested orbit around the target planet
};

// "issue_planet_attack": launch moving_planet at target_planet.
struct PlanetAttackMessage {
    uint32_t army = 0xFFFFFFFFu;
    uint32_t moving_planet = 0xFFFFFFFFu;
    uint32_t target_planet = 0xFFFFFFFFu;
};

// "issue_planet_fire_weapon": source_planet's weapon fires at target_planet.
struct PlanetFireWeaponMessage {
    uint32_t army = 0xFFFFFFFFu;
    uint32_t source_planet = 0xFFFFFFFFu;
    uint32_t target_planet = 0xFFFFFFFFu;
};

// "issue_planet_cancel_move" and "issue_planet_cancel_fire_weapon".
struct PlanetCancelMessage {
    uint32_t army = 0xFFFFFFFFu;
    uint32_t planet = 0xFFFFFFFFu;
};

// "console_command".
struct ConsoleCommandMessage {
    std::string name;
    std::vector<std::string> args;
};

// "issue_link_teleporters".
struct LinkTeleportersMessage {
    uint32_t teleporter_a = 0xFFFFFFFFu;
    uint32_t teleporter_b = 0xFFFFFFFFu;
};

// "upload_mod_file_data".
struct ModDataUploadMessage {
    std::string auth_token;
    ModFileData bundle;
};

class ClientCommand {
public:
    enum Member : uint32_t {
        Message = 0,
        IssueMove = 1,
        IssueSpecialMove = 2,
        IssueBuild = 3,
        IssueFactoryBuild = 4,
        IssueAttack = 5,
        IssueAttackGround = 6,
        IssueReclaim = 7,
        IssueRepair = 8,
        IssueAssist = 9,
        IssuePing = 10,
        IssueStop = 11,
        IssuePatrol = 12,
        IssueUse = 13,
        IssueUnload = 14,
        IssueLoad = 15,
        IssuePlanetMove = 16,
        IssuePlanetAttack = 17,
        IssuePlanetFireWeapon = 18,
        IssuePlanetCancelMove = 19,
        IssuePlanetCancelFireWeapon = 20,
        IssueSelfDestruct = 21,
        SetMovementStance = 22,
        SetWeaponStance = 23,
        SetEnergyStance = 24,
        SetBuildStance = 25,
        ConsoleCommand = 26,
        IssueLinkTeleporters = 27,
        IssueFireSecondaryWeapon = 28,
        IssueMassTeleport = 29,
        UploadModFileData = 30,
        Invalid = 31,
    };

    using Value = std::variant<std::string, UnitOrderMessage, UnitOrderMessage, BuildCommandMessage,
                               FactoryBuildMessage, UnitOrderMessage, LocationOrderMessage, UnitOrderMessage,
                               UnitOrderMessage, UnitOrderMessage, PingMessage, EntityListMessage, UnitOrderMessage,
                               UnitOrderMessage, UnitOrderMessage, UnitOrderMessage, PlanetMoveMessage,
                               PlanetAttackMessage, PlanetFireWeaponMessage, PlanetCancelMessage, PlanetCancelMessage,
                               SelfDestructMessage, MovementStanceMessage, WeaponStanceMessage, EnergyStanceMessage,
                               BuildStanceMessage, ConsoleCommandMessage, LinkTeleportersMessage, LocationOrderMessage,
                               LocationOrderMessage, ModDataUploadMessage, trelproto::InvalidMember<Invalid>>;

    static constexpr const char* kMemberNames[] = {
        "message",
        "issue_move",
        "issue_special_move",
        "issue_build",
        "issue_factory_build",
        "issue_attack",
        "issue_attack_ground",
        "issue_reclaim",
        "issue_repair",
        "issue_assist",
        "issue_ping",
        "issue_stop",
        "issue_patrol",
        "issue_use",
        "issue_unload",
        "issue_load",
        "issue_planet_move",
        "issue_planet_attack",
        "issue_planet_fire_weapon",
        "issue_planet_cancel_move",
        "issue_planet_cancel_fire_weapon",
        "issue_self_destruct",
        "set_movement_stance",
        "set_weapon_stance",
        "set_energy_stance",
        "set_build_stance",
        "console_command",
        "issue_link_teleporters",
        "issue_fire_secondary_weapon",
        "issue_mass_teleport",
        "upload_mod_file_data",
        "invalid",
    };

    ClientCommand() = default;

    // A command holding `member` default-constructed; an index past the last
    // member gives a command of that index with no payload.
    static ClientCommand constructDefault(uint32_t member);

    // The member index: 0 to 30, Invalid, or an index past Invalid that the
    // command was made with.
    uint32_t index() const
    {
        const auto* invalid = std::get_if<Invalid>(&value);
        return invalid ? invalid->index : uint32_t(value.index());
    }

    // Holds `member` with a copy of `body`: assigned field by field when the
    // command already holds that member, else the old payload is destroyed
    // first. False, and the command unchanged, when `member` does not take
    // that body record.
    bool set(uint32_t member, const std::string& text);
    bool set(uint32_t member, const UnitOrderMessage& body);
    bool set(uint32_t member, const BuildCommandMessage& body);
    bool set(uint32_t member, const FactoryBuildMessage& body);
    bool set(uint32_t member, const LocationOrderMessage& body);
    bool set(uint32_t member, const PingMessage& body);
    bool set(uint32_t member, const EntityListMessage& body);
    bool set(uint32_t member, const PlanetMoveMessage& body);
    bool set(uint32_t member, const PlanetAttackMessage& body);
    bool set(uint32_t member, const PlanetFireWeaponMessage& body);
    bool set(uint32_t member, const PlanetCancelMessage& body);
    bool set(uint32_t member, const SelfDestructMessage& body);
    bool set(uint32_t member, const MovementStanceMessage& body);
    bool set(uint32_t member, const WeaponStanceMessage& body);
    bool set(uint32_t member, const EnergyStanceMessage& body);
    bool set(uint32_t member, const BuildStanceMessage& body);
    bool set(uint32_t member, const ConsoleCommandMessage& body);
    bool set(uint32_t member, const LinkTeleportersMessage& body);
    bool set(uint32_t member, const ModDataUploadMessage& body);

    // The payload of `member`, made active (default-constructed when the
    // command held another member, kept as it is when it held this one). The
    // union decoder calls it before it decodes a payload in place. Null, with
    // the command left holding that index and no payload, for Invalid and any
    // index past it.
    static void* selectMember(ClientCommand& command, uint32_t member);

    friend bool operator==(const ClientCommand& a, const ClientCommand& b);

    Value value;
};

#define QV_COMMAND_RECORD(T)                                                                               \
    template <> struct trelproto::CodecTraits<T> : trelproto::RecordCodec<T> {};                          \
    extern template struct trelproto::RecordCodec<T>;                                                      \
    inline bool operator==(const T& a, const T& b) { return trelproto::recordEquals(a, b); }

QV_COMMAND_RECORD(PingMessage)
QV_COMMAND_RECORD(PlanetMoveMessage)
QV_COMMAND_RECORD(PlanetAttackMessage)
QV_COMMAND_RECORD(PlanetFireWeaponMessage)
QV_COMMAND_RECORD(PlanetCancelMessage)
QV_COMMAND_RECORD(ConsoleCommandMessage)
QV_COMMAND_RECORD(LinkTeleportersMessage)
QV_COMMAND_RECORD(ModDataUploadMessage)

#undef QV_COMMAND_RECORD

template <class V> void visitFields(PingMessage& m, V&& v)
{
    v("index", m.index, trelproto::ScalarKind::VarUInt);
    v("planet", m.planet, trelproto::ScalarKind::VarUInt);
    v("location", m.location);
}

template <class V> void visitFields(PlanetMoveMessage& m, V&& v)
{
    v("army", m.army, trelproto::ScalarKind::VarUInt);
    v("moving_planet", m.moving_planet, trelproto::ScalarKind::VarUInt);
    v("target_planet", m.target_planet, trelproto::ScalarKind::VarUInt);
    v("radius", m.radius);
}

template <class V> void visitFields(PlanetAttackMessage& m, V&& v)
{
    v("army", m.army, trelproto::ScalarKind::VarUInt);
    v("moving_planet", m.moving_planet, trelproto::ScalarKind::VarUInt);
    v("target_planet", m.target_planet, trelproto::ScalarKind::VarUInt);
}

template <class V> void visitFields(PlanetFireWeaponMessage& m, V&& v)
{
    v("army", m.army, trelproto::ScalarKind::VarUInt);
    v("source_planet", m.source_planet, trelproto::ScalarKind::VarUInt);
    v("target_planet", m.target_planet, trelproto::ScalarKind::VarUInt);
}

template <class V> void visitFields(PlanetCancelMessage& m, V&& v)
{
    v("army", m.army, trelproto::ScalarKind::VarUInt);
    v("planet", m.planet, trelproto::ScalarKind::VarUInt);
}

template <class V> void visitFields(ConsoleCommandMessage& m, V&& v)
{
    v("name", m.name);
    v("args", m.args);
}

template <class V> void visitFields(LinkTeleportersMessage& m, V&& v)
{
    v("teleporter_a", m.teleporter_a, trelproto::ScalarKind::VarUInt);
    v("teleporter_b", m.teleporter_b, trelproto::ScalarKind::VarUInt);
}

template <class V> void visitFields(ModDataUploadMessage& m, V&& v)
{
    v("auth_token", m.auth_token);
    v("bundle", m.bundle);
}

template <> struct trelproto::CodecTraits<ClientCommand> {
    static const WireType* schema();
    static const EncoderImpl* encoder(const WireType* type);  // union schemas only
    static const DecoderImpl* decoder(const WireType* type);
};

namespace trelproto {
inline const WireType* clientCommandWireType() { return wireTypeOf<ClientCommand>(); }
} // namespace trelproto
