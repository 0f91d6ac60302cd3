/*
 * Instantiates the codecs of the command payload records and implements the command union on top
 * of its variant. Encoding and decoding go through UnionCodec, while code that fills a command by
 * hand calls set, whose overloads pass the body to assignMember to turn a run-time member number
 * into a compile-time variant index. Several members share a payload type, so the variant is
 * addressed by index and not by type. Its order must therefore stay in step with the Member values
 * and kMemberNames.
 */
#include "trelproto/records/ClientCommand.h"

#include <type_traits>
#include <utility>

#include "trelproto/codec/MathCodecs.h"
#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/codec/UnionCodec.h"
#include "trelproto/codec/VectorCodec.h"

// The header declares these specializations extern, so their definitions have to be emitted here,
// where RecordCodecImpl.h and the field codecs are included.
template struct trelproto::RecordCodec<PingMessage>;
template struct trelproto::RecordCodec<PlanetMoveMessage>;
template struct trelproto::RecordCodec<PlanetAttackMessage>;
template struct trelproto::RecordCodec<PlanetFireWeaponMessage>;
template struct trelproto::RecordCodec<PlanetCancelMessage>;
template struct trelproto::RecordCodec<ConsoleCommandMessage>;
template struct trelproto::RecordCodec<LinkTeleportersMessage>;
template struct trelproto::RecordCodec<ModDataUploadMessage>;

namespace trelproto {

const WireType* CodecTraits<ClientCommand>::schema() { return UnionCodec<ClientCommand>::schema(); }
const EncoderImpl* CodecTraits<ClientCommand>::encoder(const WireType* type)
{
    return UnionCodec<ClientCommand>::encoder(type);
}
const DecoderImpl* CodecTraits<ClientCommand>::decoder(const WireType* type)
{
    return UnionCodec<ClientCommand>::decoder(type);
}

} // namespace trelproto

namespace {

using Value = ClientCommand::Value;
constexpr size_t kAlternatives = std::variant_size_v<Value>;

// The type test is done at compile time because the assignment and emplace need not compile for an
// alternative of another type. A false result leaves v untouched.
template <size_t I, class Body> bool assignAt(Value& v, const Body& body)
{
    if constexpr (std::is_same_v<std::variant_alternative_t<I, Value>, Body>) {
        // Assigning in place lets strings and vectors inside the payload reuse their storage. The
        // emplace branch destroys the old payload before it copies, so body must not refer into
        // that payload.
        if (v.index() == I)
            std::get<I>(v) = body;
        else
            v.template emplace<I>(body);
        return true;
    } else {
        return false;
    }
}

template <class Body, size_t... I>
bool assignMember(Value& v, uint32_t member, const Body& body, std::index_sequence<I...>)
{
    // The comma expression yields true whatever assignAt returns, so the fold stops at the
    // matching index and done alone tells whether the body type fitted. For member 5 and a
    // UnitOrderMessage, indexes 0 to 4 give false and 5 assigns; a PingMessage stops at 5 too, but
    // done stays false. A member of 32 or more matches nothing.
    bool done = false;
    (void)((member == I ? (done = assignAt<I>(v, body), true) : false) || ...);
    return done;
}

template <class Body> bool assignMember(Value& v, uint32_t member, const Body& body)
{
    return assignMember(v, member, body, std::make_index_sequence<kAlternatives>());
}

} // namespace

ClientCommand ClientCommand::constructDefault(uint32_t member)
{
    ClientCommand c;
    selectMember(c, member);
    return c;
}

void* ClientCommand::selectMember(ClientCommand& command, uint32_t member)
{
    // Only 0 to 30 have a payload to select. Everything else shares alternative 31, which keeps
    // the number it was given: member 40 leaves value.index() at 31 while index() returns 40.
    if (member < Invalid)
        return trelproto::UnionCodec<ClientCommand>::Impl::select(&command, member);
    command.value.emplace<Invalid>(trelproto::InvalidMember<Invalid>{member});
    return nullptr;
}

// Variants compare their index first, so issue_move and issue_attack with equal bodies are still
// different commands.
bool operator==(const ClientCommand& a, const ClientCommand& b) { return a.value == b.value; }

bool ClientCommand::set(uint32_t m, const std::string& b) { return assignMember(value, m, b); }
bool ClientCommand::set(uint32_t m, const UnitOrderMessage& b) { return assignMember(value, m, b); }
bool ClientCommand::set(uint32_t m, const BuildCommandMessage& b) { return assignMember(value, m, b); }
bool ClientCommand::set(uint32_t m, const FactoryBuildMessage& b) { return assignMember(value, m, b); }
bool ClientCommand::set(uint32_t m, const LocationOrderMessage& b) { return assignMember(value, m, b); }
bool ClientCommand::set(uint32_t m, const PingMessage& b) { return assignMember(value, m, b); }
bool ClientCommand::set(uint32_t m, const EntityListMessage& b) { return assignMember(value, m, b); }
bool ClientCommand::set(uint32_t m, const PlanetMoveMessage& b) { return assignMember(value, m, b); }
bool ClientCommand::set(uint32_t m, const PlanetAttackMessage& b) { return assignMember(value, m, b); }
bool ClientCommand::set(uint32_t m, const PlanetFireWeaponMessage& b) { return assignMember(value, m, b); }
bool ClientCommand::set(uint32_t m, const PlanetCancelMessage& b) { return assignMember(value, m, b); }
bool ClientCommand::set(uint32_t m, const SelfDestructMessage& b) { return assignMember(value, m, b); }
bool ClientCommand::set(uint32_t m, const MovementStanceMessage& b) { return assignMember(value, m, b); }
bool ClientCommand::set(uint32_t m, const WeaponStanceMessage& b) { return assignMember(value, m, b); }
bool ClientCommand::set(uint32_t m, const EnergyStanceMessage& b) { return assignMember(value, m, b); }
bool ClientCommand::set(uint32_t m, const BuildStanceMessage& b) { return assignMember(value, m, b); }
bool ClientCommand::set(uint32_t m, const ConsoleCommandMessage& b) { return assignMember(value, m, b); }
bool ClientCommand::set(uint32_t m, const LinkTeleportersMessage& b) { return assignMember(value, m, b); }
bool ClientCommand::set(uint32_t m, const ModDataUploadMessage& b) { return assignMember(value, m, b); }
