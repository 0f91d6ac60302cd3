/*
 * Turns parsed JSON into the AI's records for unit maps, build lists and platoon templates. Each
 * top-level parse checks the shape of its root and then fills records through small readers that
 * take the field's present value as the fallback, so defaults set in the record survive absent
 * keys. A build list hands each array element to the build item parser, which passes nested
 * objects on to the placement and condition parsers. Arrays are appended to what a record already
 * holds, so parsing twice into one record accumulates elements. The set of boolean keys already
 * logged is the one piece of state kept between calls.
 */
#include "ai/AIDataFiles.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>

#include "ky/Comparison.h"
#include "ky/Log.h"

namespace {

// The size test turns a prefix match into whole-name equality. Without it "FromMainBasePerimeter"
// would match the shorter name "FromMainBase".
bool equalsNoCase(ky::StringRange text, ky::StringRange name)
{
    return text.size() == name.size() && text.startsWithNoCase(name);
}

void readText(const ky::Json& object, const char* key, std::string& field)
{
    // Null is tested before the conversion so that a missing key leaves the default text in place
    // instead of overwriting it with whatever a null converts to.
    const ky::Json v = object.get(key);
    if (!v.isNull())
        field = v.toString();
}

void readFloat(const ky::Json& object, const char* key, float& field)
{
    // The present value goes in as the fallback and comes back unchanged when there is no usable
    // number, so no separate null test is needed.
    field = static_cast<float>(object.get(key).toNumber(field));
}

void readBool(const ky::Json& object, const char* key, bool& field)
{
    field = aiBoolean(object, key, field);
}

void readInt(const ky::Json& object, const char* key, int32_t& field)
{
    field = aiWholeNumber32(object.get(key), field);
}

// The position of the matching name becomes the enumerator's value, so a table must list its names
// in the order of the enumerators, starting at 0 without gaps. Text that matches no name leaves
// the field as it was, without a log line.
template <class E, size_t N>
void readEnum(const ky::Json& object, const char* key, const char* const (&names)[N], E& field)
{
    const ky::Json v = object.get(key);
    if (v.isNull())
        return;
    const std::string text = v.toString();
    for (size_t i = 0; i < N; ++i) {
        if (equalsNoCase(text, names[i])) {
            field = static_cast<E>(i);
            return;
        }
    }
}

// Indexed by AIBaseSort: "FromPerimeter" at index 2 is read as the enumerator with value 2. Adding
// or moving a name here needs the same change in the enumeration.
constexpr const char* kBaseSortNames[] = {"FromBuilder", "FromMainBase", "FromPerimeter"};
// Indexed by AIPlacementType under the same rule.
constexpr const char* kPlacementTypeNames[] = {"FromBaseCenter", "FromBasePerimeter", "FromMainBaseCenter",
                                               "FromMainBasePerimeter"};

}  // namespace

bool aiBoolean(const ky::Json& object, const char* key, bool current)
{
    const ky::Json v = object.get(key);
    if (v.type() == ky::Json::TYPE_String) {
        const std::string text = v.toString();
        const ky::StringRange t(text);
        // Only the warning depends on this test. The result comes from toBool below, so adding a
        // word here changes what is logged and not what is read.
        if (equalsNoCase(t, "false") || equalsNoCase(t, "no") || equalsNoCase(t, "off") || text == "0") {
            static std::mutex mutex;
            static std::set<std::string> logged;
            // The set is shared by all callers in the process, so the lock covers both the lookup
            // and the log line. The insert reports whether the key is new, which makes test and
            // registration one step.
            std::lock_guard<std::mutex> lock(mutex);
            if (logged.insert(key).second)
                KY_LOG(Warn) << "AI data: the text \"" << text << "\" of the boolean \"" << key
                             << "\" reads as true (any text that is not empty does)";
        }
    }
    return v.toBool(current);
}

int64_t aiWholeNumber64(const ky::Json& value, int64_t current)
{
    // NaN marks "no usable number". Passing `current` as the fallback instead would send it
    // through a double, which is exact for whole numbers only up to 2^53.
    double d = value.toNumber(std::numeric_limits<double>::quiet_NaN());
    if (std::isnan(d))
        return current;
    // As a double this literal rounds to 2^63, one more than the largest int64_t, so >= stops
    // every value too large for the cast below.
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

int32_t aiWholeNumber32(const ky::Json& value, int32_t current)
{
    // Saturates in two steps: 1e30 first becomes the 64-bit maximum and then 2147483647. The
    // fallback already fits 32 bits, so the clamp returns it unchanged.
    int64_t whole = aiWholeNumber64(value, current);
    return static_cast<int32_t>(std::clamp<int64_t>(whole, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

bool allianceTypeFromString(ky::StringRange text, DiplomaticState& out)
{
    if (equalsNoCase(text, "Ally")) {
        out = DiplomaticState::Allied;
        return true;
    }
    if (equalsNoCase(text, "Enemy")) {
        out = DiplomaticState::Hostile;
        return true;
    }
    return false;
}

bool compareTypeFromString(ky::StringRange text, int32_t& out)
{
    // Parsed into a local first, so `out` keeps its value on failure whatever the parser wrote
    // before giving up.
    int kind = 0;
    if (!ky::parseComparison(text, kind))
        return false;
    out = kind;
    return true;
}

void UnitMapSpec::parse(UnitMapSpec& spec, const ky::Json& root)
{
    const ky::Json map = root.get("unit_map");
    // A file without the key is accepted silently; only a value of the wrong type is logged.
    if (map.isNull())
        return;
    if (map.type() != ky::Json::TYPE_Object) {
        KY_LOG(Error) << "UnitMapSpec: invalid format!";
        return;
    }
    for (auto it = map.object_begin(); it != map.object_end(); ++it) {
        if (it->second.type() != ky::Json::TYPE_Object) {
            KY_LOG(Error) << "UnitMapSpec: invalid item found for " << it->first << ", skipping.";
            continue;
        }
        // Looked up after the type check, so a skipped item leaves no empty entry behind. Both
        // texts are assigned without a null test, so an entry already present under this name is
        // replaced, not merged.
        UnitMapEntry& entry = spec.entries[it->first];
        entry.unit_types = it->second.get("unit_types").toString();
        entry.spec_id = it->second.get("spec_id").toString();
    }
}

void AIPlacementSpec::parse(AIPlacementSpec& spec, const ky::Json& rules)
{
    readFloat(rules, "buffer", spec.buffer);
    readEnum(rules, "placement_type", kPlacementTypeNames, spec.placement_type);

    const ky::Json threat = rules.get("threat");
    // Without a "threat" object the compare type stays as it was, which for a fresh record is
    // kCompareNone, meaning no test.
    if (!threat.isNull()) {
        const ky::Json type = threat.get("influence_type");
        if (!type.isNull())
            influenceTypeFromString(type.toString(), spec.threatInfluenceType);
        const ky::Json compare = threat.get("compare_type");
        if (!compare.isNull())
            compareTypeFromString(compare.toString(), spec.threatCompareType);
        readFloat(threat, "radius", spec.threatRadius);
        readFloat(threat, "value", spec.threatValue);
    }

    const ky::Json list = rules.get("unit_count_rules");
    if (list.type() == ky::Json::TYPE_Array) {
        for (uint64_t i = 0; i < list.size(); ++i) {
            const ky::Json element = list.at(i);
            if (element.isNull())
                continue;
            // The new rule starts from its defaults. An alliance text that is neither "Ally" nor
            // "Enemy" therefore leaves Allied, and an unknown comparison leaves kCompareNone.
            AIUnitCountRule& rule = spec.unit_count_rules.emplace_back();
            readText(element, "unit_type_string", rule.unit_type_string);
            const ky::Json alliance = element.get("alliance");
            if (!alliance.isNull())
                allianceTypeFromString(alliance.toString(), rule.alliance);
            const ky::Json compare = element.get("compare_type");
            if (!compare.isNull())
                compareTypeFromString(compare.toString(), rule.compare_type);
            readFloat(element, "range", rule.range);
            readFloat(element, "count", rule.count);
            // Clamped before the sort below, so the order follows the stored ranges. File ranges
            // 300, 50, 200 become 200, 50, 200 and end as 50, 200, 200, with the rule that said
            // 300 ahead of the one that said 200.
            if (rule.range > AIUnitCountRule::kMaxRange) {
                rule.range = AIUnitCountRule::kMaxRange;
                KY_LOG(Error) << "AIPlacementSpec: Unit count rule range above max of: " << AIUnitCountRule::kMaxRange;
            }
        }
    }
    // Stable, so equal ranges keep their file order on every platform.
    std::stable_sort(spec.unit_count_rules.begin(), spec.unit_count_rules.end(),
                     [](const AIUnitCountRule& a, const AIUnitCountRule& b) { return a.range < b.range; });
}

// Copies the fields without interpreting them. The comparisons stay as text here, unlike those of
// the placement rules, which are converted while parsing.
void BuildConditionSpec::parse(BuildConditionSpec& spec, const ky::Json& condition)
{
    readText(condition, "test_type", spec.test_type);
    readText(condition, "string0", spec.string0);
    readText(condition, "string1", spec.string1);
    readText(condition, "string2", spec.string2);
    readText(condition, "unit_type_string0", spec.unit_type_string0);
    readText(condition, "unit_type_string1", spec.unit_type_string1);
    readText(condition, "compare0", spec.compare0);
    readFloat(condition, "value0", spec.value0);
    readText(condition, "compare1", spec.compare1);
    readFloat(condition, "value1", spec.value1);
    readBool(condition, "boolean", spec.boolean);
    readBool(condition, "debug", spec.debug);
}

void AIBuildSpec::parse(AIBuildSpec& spec, const ky::Json& entry)
{
    readText(entry, "name", spec.name);
    readText(entry, "to_build", spec.to_build);
    readText(entry, "shared_instance_count", spec.shared_instance_count);
    readInt(entry, "instance_count", spec.instance_count);
    readInt(entry, "min_num_assisters", spec.min_num_assisters);
    readInt(entry, "max_num_assisters", spec.max_num_assisters);
    // Has to follow both reads. With a minimum of 3 and no maximum in the file, the default 0 is
    // raised to 3.
    spec.max_num_assisters = std::max(spec.max_num_assisters, spec.min_num_assisters);

    // The low 32 bits of the 64-bit whole number: -1 is the highest priority.
    spec.priority = static_cast<uint32_t>(
        static_cast<uint64_t>(aiWholeNumber64(entry.get("priority"), static_cast<int64_t>(spec.priority))));
    readEnum(entry, "base_sort", kBaseSortNames, spec.base_sort);
    readText(entry, "task_type", spec.task_type);
    readBool(entry, "cross_planet_shared_count", spec.cross_planet_shared_count);
    readBool(entry, "debug", spec.debug);
    readBool(entry, "enabled", spec.enabled);

    const ky::Json builders = entry.get("builders");
    if (builders.type() == ky::Json::TYPE_Array) {
        for (uint64_t i = 0; i < builders.size(); ++i) {
            const ky::Json b = builders.at(i);
            // A null element is stored as the text "null" instead of being dropped, so the list
            // keeps one name for each array element.
            spec.builders.push_back(b.isNull() ? std::string("null") : b.toString());
        }
    }

    const ky::Json placement = entry.get("placement_rules");
    if (!placement.isNull())
        AIPlacementSpec::parse(spec.placement_rules, placement);

    const ky::Json groups = entry.get("build_conditions");
    if (groups.type() == ky::Json::TYPE_Array) {
        for (uint64_t g = 0; g < groups.size(); ++g) {
            const ky::Json group = groups.at(g);
            // A group that is not an array is skipped without a log line, while an empty array
            // still adds an empty group.
            if (group.type() != ky::Json::TYPE_Array)
                continue;
            // The reference stays valid through the inner loop because that loop grows only this
            // group, not the outer vector.
            std::vector<BuildConditionSpec>& conditions = spec.build_conditions.emplace_back();
            for (uint64_t c = 0; c < group.size(); ++c)
                BuildConditionSpec::parse(conditions.emplace_back(), group.at(c));
        }
    }
}

void AIBuildSpecList::parse(AIBuildSpecList& list, ky::StringRange path, const ky::Json& root)
{
    if (root.type() != ky::Json::TYPE_Object) {
        KY_LOG(Error) << "AIBuildSpecList: Invalid format in " << path;
        return;
    }
    const ky::Json items = root.get("build_list");
    // A missing or mistyped "build_list" adds no specs and logs nothing; only a root that is not
    // an object is reported, with its path.
    if (items.type() != ky::Json::TYPE_Array)
        return;
    for (uint64_t i = 0; i < items.size(); ++i)
        AIBuildSpec::parse(list.specs.emplace_back(), items.at(i));
}

void PlatoonTemplateSpecList::parse(PlatoonTemplateSpecList& list, const ky::Json& root)
{
    const ky::Json templates = root.get("platoon_templates");
    if (templates.isNull())
        return;
    if (templates.type() != ky::Json::TYPE_Object) {
        KY_LOG(Error) << "PlatoonTemplateSpecList: invalid format!";
        return;
    }
    for (auto it = templates.object_begin(); it != templates.object_end(); ++it) {
        if (it->second.type() != ky::Json::TYPE_Object) {
            KY_LOG(Error) << "PlatoonTemplateSpecList: invalid item found for " << it->first << ", skipping.";
            continue;
        }
        const ky::Json units = it->second.get("units");
        // Checked before the map is touched, so a template without a units array is never created.
        if (units.type() != ky::Json::TYPE_Array) {
            KY_LOG(Error) << "PlatoonTemplateSpecList: No units specified for " << it->first << ", skipping.";
            continue;
        }
        // Creates the template or finds the one already stored under this name; in the second case
        // the units below are added after its existing ones.
        PlatoonTemplate& t = list.templates[it->first];
        t.name = it->first;
        for (uint64_t i = 0; i < units.size(); ++i) {
            const ky::Json element = units.at(i);
            PlatoonTemplateUnit& unit = t.units.emplace_back();
            readText(element, "unit_types", unit.unit_types);
            readText(element, "squad", unit.squad);
            readInt(element, "max_count", unit.max_count);
            // Reads the minimum with the maximum as its fallback, so "max_count" must be read
            // first. A unit that gives only a maximum of 5 gets a minimum of 5 too.
            unit.min_count = aiWholeNumber32(element.get("min_count"), unit.max_count);
            readFloat(element, "percent", unit.percent);
            // Also covers a negative maximum taken over as the fallback: a maximum of -1 with no
            // minimum gives a minimum of 0.
            if (unit.min_count < 0)
                unit.min_count = 0;
            // Only a positive maximum limits the minimum: 8 with a maximum of 5 becomes 5, but 3
            // with a maximum of 0 stays 3.
            if (unit.max_count > 0 && unit.max_count < unit.min_count)
                unit.min_count = unit.max_count;
        }
    }
}
