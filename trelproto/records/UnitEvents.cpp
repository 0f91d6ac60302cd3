#include "trelproto/records/UnitEvents.h"

#include <iterator>

#include "ky/Json.h"
#include "ky/Log.h"
#include "trelproto/codec/EnumText.h"

namespace {

constexpr trelproto::EnumTextEntry kUnitEventText[] = {
    {"fired", 0},          {"fired0", 1},        {"fired1", 2},         {"fired2", 3}, {"fired3", 4},
    {"build_complete", 5}, {"died", 6},          {"destroyed", 7},      {"spawned", 8}, {"enabled", 9},
    {"disabled", 10},      {"child_attached", 11}, {"child_detached", 12},
};

constexpr trelproto::EnumTextEntry kAmmoEventText[] = {
    {"spawned", 0}, {"fired", 1}, {"collided", 2}, {"died", 4}, {"child_attached", 5}, {"child_detached", 6},
};

} // namespace

bool unitEventFromString(std::string_view text, UnitEvent& out)
{
    int32_t v;
    if (!trelproto::enumFromText(text, "unitevent_", kUnitEventText, std::size(kUnitEventText), v))
        return false;
    out = UnitEvent(v);
    return true;
}

bool ammoEventFromString(std::string_view text, AmmoEvent& out)
{
    int32_t v;
    if (!trelproto::enumFromText(text, "ammoevent_", kAmmoEventText, std::size(kAmmoEventText), v))
        return false;
    out = AmmoEvent(v);
    return true;
}

namespace trelproto {

const WireType* unitEventWireType()
{
    static const EnumEntry entries[] = {
        {"Fired", 0},    {"Fired0", 1},   {"Fired1", 2},         {"Fired2", 3},         {"Fired3", 4},
        {"BuildComplete", 5}, {"Died", 6}, {"Destroyed", 7},     {"Spawned", 8},        {"Enabled", 9},
        {"Disabled", 10}, {"ChildAttached", 11}, {"ChildDetached", 12}, {"Teleported", 13}, {"Linked", 14},
    };
    static const WireType* type = buildEnumWireType(ScalarKind::VarInt, entries, std::size(entries));
    return type;
}

const WireType* ammoEventWireType()
{
    static const EnumEntry entries[] = {
        {"Spawned", 0}, {"Fired", 1}, {"Collided", 2}, {"Splashed", 3},
        {"Died", 4},    {"ChildAttached", 5}, {"ChildDetached", 6},
    };
    static const WireType* type = buildEnumWireType(ScalarKind::VarInt, entries, std::size(entries));
    return type;
}

} // namespace trelproto

void UnitListSpec::parse(UnitListSpec& spec, std::string_view path, const ky::Json& json)
{
    ky::Json units = json.get("units");
    if (units.type() != ky::Json::TYPE_Array)
        return;
    spec.units.reserve(spec.units.size() + units.size());
    for (uint64_t i = 0; i < units.size(); ++i) {
        ky::Json element = units.at(i);
        if (element.type() == ky::Json::TYPE_String)
            spec.units.push_back(element.toString());
        else
            KY_LOG(Error) << path << ": ignoring specid " << i << ", not a string";
    }
}
