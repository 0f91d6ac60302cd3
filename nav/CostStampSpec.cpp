/*
 * Turns the JSON of a cost stamp into a CostStampSpec and supplies the callbacks with which the
 * spec library creates, fills and frees one. Other specs come in through costStampSpecFromJson(),
 * which passes those callbacks on together with the type. Parsing is forgiving: a bad shape or
 * cost leaves the spec's value in place, a bad type-data entry is dropped, and no result goes back
 * to the caller.
 */
#include "nav/CostStampSpec.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <typeinfo>

#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/StringUtil.h"
#include "nav/MoveType.h"
#include "nav/path/Voxel.h"
#include "trelproto/codec/EnumText.h"
#include "vorl/resources/SpecLib.h"

namespace nav {

namespace {

// text, message, the text escaped in double quotes
void logInvalid(const std::string& text, const char* message)
{
    ky::LogPrinter line(ky::LOG_Error);
    // The text appears twice: a shape named foo logs as foo: invalid cost stamp shape "foo".
    line.stream() << text << message << '"';
    ky::writeEscaped(line.stream(), text);
    line.stream() << '"';
}

// Empty or "null" keeps `out`; a known name sets it; false for anything else.
bool namedValue(const std::string& text, const trelproto::EnumTextEntry* names, size_t count, uint8_t& out)
{
    if (text.empty() || text == "null")
        return true;
    int32_t v;
    if (!trelproto::enumFromText(text, {}, names, count, v))
        return false;
    // The cast loses nothing while the table's values fit a byte; those in the tables below stop
    // at 2.
    out = uint8_t(v);
    return true;
}

// These numbers go into the spec as raw bytes and are compared with CostStampShape and
// CostStampType, so they must change together with those enums.
constexpr trelproto::EnumTextEntry kShapes[] = {{"sphere", 0}, {"box", 1}};
constexpr trelproto::EnumTextEntry kStampTypes[] = {{"simple", 0}, {"structure", 1}, {"wall", 2}};

}  // namespace

void CostStampSpec::parse(CostStampSpec& spec, ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
                          ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    if (json.type() != ky::Json::TYPE_Object)
        return;
    std::string shape = json.get("shape").toString("null");
    if (!namedValue(shape, kShapes, std::size(kShapes), spec.shape))
        logInvalid(shape, ": invalid cost stamp shape ");

    // Truncated toward zero and held within 0..253 (logged) rather than cut
    // to its low byte, where 300 would read as 44 and 254 as blocked. A
    // value that is not finite keeps the cost.
    double cost = std::trunc(json.get("cost").toNumber(spec.cost));
    // The clamp precedes the cast because converting a double beyond the int64_t range is
    // undefined; 1e18 still fits. A cost of 7.9 arrives here as 7.
    if (std::isfinite(cost))
        spec.cost = clampCost(int64_t(std::clamp(cost, -1.0e18, 1.0e18)), "CostStampSpec::parse \"cost\"");

    ky::Json entries = json.get("type_data");
    for (uint64_t i = 0; i < entries.size(); ++i) {
        ky::Json entry = entries.at(i);
        if (entry.type() != ky::Json::TYPE_Object)
            continue;
        MoveType moveType;
        if (!moveTypeFromString(moveType, entry.get("move_type").toString(), MoveType::LandSmall))
            continue;
        std::string stampText = entry.get("stamp_type").toString();
        uint8_t stampType = 0;
        if (!namedValue(stampText, kStampTypes, std::size(kStampTypes), stampType)) {
            logInvalid(stampText, ": invalid cost stamp type ");
            continue;
        }
        // Entries are appended and nothing clears the list first, so parsing into a spec that
        // already has entries adds to them.
        spec.type_data.push_back({uint8_t(moveType), stampType});
    }
    if (spec.type_data.empty())
        KY_LOG(Error) << "CostStampSpec::parse failed to find any valid type data";
}

void* createCostStampSpec() { return new CostStampSpec(); }

void parseCostStampSpec(void* spec, ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
                        ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    CostStampSpec::parse(*static_cast<CostStampSpec*>(spec), path, json, lib, watcher);
}

void freeCostStampSpec(void* spec) { delete static_cast<CostStampSpec*>(spec); }

// The cast relies on the typeid and the three callbacks all naming the same type.
CostStampSpec* costStampSpecFromJson(vorl::SpecLib& lib, ky::StringRange name, const ky::Json& json,
                                           ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    return static_cast<CostStampSpec*>(lib.getFromJson(name, json, typeid(CostStampSpec), &createCostStampSpec,
                                                              &parseCostStampSpec, &freeCostStampSpec, watcher));
}

}  // namespace nav
