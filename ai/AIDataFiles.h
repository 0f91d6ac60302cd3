// The AI's data files, as the spec library reads them: unit maps (named
// sets of unit specs), build lists (the items fabbers, factories and platoon
// formers work through) and platoon templates. Each record's parse is the
// library's callback for its type; the brain turns the records into its own
// unit-map sets, build items and templates and keeps no pointer into them,
// so a reload that frees a record leaves nothing dangling.
//
// Readers never fail: a bad value keeps its default, a bad item is skipped
// with an ERROR line that starts with the record's name and a colon, and
// enumeration texts match whole names without regard to case.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ai/InfluenceType.h"
#include "ky/Json.h"
#include "ky/StringRange.h"
#include "trelproto/records/SnapshotEnums.h"

// One entry of a unit map: a unit-type expression and/or one spec's path.
struct UnitMapEntry {
    std::string unit_types;
    std::string spec_id;
};

// A unit-map file: root key "unit_map", an object of name -> entry.
struct UnitMapSpec {
    // Sorted by name, so listings never depend on hash order.
    std::map<std::string, UnitMapEntry> entries;
    static void parse(UnitMapSpec& spec, const ky::Json& root);
};

enum class AIBaseSort : int32_t { FromBuilder = 0, FromMainBase = 1, FromPerimeter = 2 };
enum class AIPlacementType : int32_t {
    FromBaseCenter = 0,
    FromBasePerimeter = 1,
    FromMainBaseCenter = 2,
    FromMainBasePerimeter = 3,
};

// The comparison kinds of ky::parseComparison, plus None for "no test".
inline constexpr int32_t kCompareNone = 6;

struct AIUnitCountRule {
    static constexpr float kMaxRange = 200;  // world units; larger ranges are clamped, logged
    std::string unit_type_string;
    DiplomaticState alliance = DiplomaticState::Allied;  // A whole-number field: the number (or text that is a number, or boolean)
// truncated toward zero and saturated to 32 bits, since a huge value's plain
// conversion is undefined; absent, null or unreadable keeps `current`.
int32_t aiWholeNumber32(const ky::Json& value, int32_t current);
// The same into 64 bits, for the fields that keep the low 32 bits of it.
int64_t aiWholeNumber64(const ky::Json& value, int64_t current);

// A boolean field: any non-empty text is true, so a text that denies
// ("false", "no", "0") still reads true, as files written that way have
// always played; the first such text of each key is logged (once per key and
// process) so the author can see it.
bool aiBoolean(const ky::Json& object, const char* key, bool current);

// "Ally" Allied, "Enemy" Hostile
    int32_t compare_type = kCompareNone;
    float range = 0;  // 0 to kMaxRange
    float count = 0;
};

struct AIPlacementSpec {
    float buffer = 0;
    AIPlacementType placement_type = AIPlacementType::FromBaseCenter;
    InfluenceType threatInfluenceType = InfluenceType::All;  // "threat"."influence_type"
    int32_t threatCompareType = kCompareNone;                // "threat"."compare_type"
    float threatRadius = 0;
    float threatValue = 0;
    std::vector<AIUnitCountRule> unit_count_rules;  // ascending range

    // Overwrites what `rules` gives; fields it lacks keep their value.
    static void parse(AIPlacementSpec& spec, const ky::Json& rules);
};

// One condition entry; what it tests is the build conditions' business.
struct BuildConditionSpec {
    std::string test_type;
    std::string string0, string1, string2;
    std::string unit_type_string0, unit_type_string1;
    std::string compare0;
    float value0 = 0;
    std::string compare1;
    float value1 = 0;
    bool boolean = false;
    bool debug = false;

    static void parse(BuildConditionSpec& spec, const ky::Json& condition);
};

struct AIBuildSpec {
    std::string name;
    std::string to_build;  // a unit-map name for fabber and factory lists
    std::string task_type;  // a platoon task type name
    std::string shared_instance_count;
    std::vector<std::string> builders;  // unit-map names
    int32_t instance_count = 0;  // active instances allowed; < 0 no limit, 0 never passes
    int32_t min_num_assisters = 0;
    int32_t max_num_assisters = 0;  // never below min_num_assisters
    uint32_t priority = 0;  // higher first; -1 in a file reads as 4294967295
    AIBaseSort base_sort = AIBaseSort::FromMainBase;
    bool cross_planet_shared_count = false;
    bool debug = false;
    bool enabled = true;
    AIPlacementSpec placement_rules;
    std::vector<std::vector<BuildConditionSpec>> build_conditions;  // groups of conditions

    static void parse(AIBuildSpec& spec, const ky::Json& entry);
};

// A build-list file: root key "build_list", an array of entries in file order.
struct AIBuildSpecList {
    std::vector<AIBuildSpec> specs;
    static void parse(AIBuildSpecList& list, ky::StringRange path, const ky::Json& root);
};

struct PlatoonTemplateUnit {
    std::string unit_types;  // a unit-type expression
    std::string squad;       // a squad type name, read by the platoon manager
    int32_t min_count = 0;   // >= 0, and never above a positive max_count
    int32_t max_count = 0;
    float percent = 0;
};

struct PlatoonTemplate {
    std::string name;
    std::vector<PlatoonTemplateUnit> units;  // file order
};

// A platoon-template file: root key "platoon_templates", name -> {"units": [...]}.
struct PlatoonTemplateSpecList {
    std::map<std::string, PlatoonTemplate> templates;
    static void parse(PlatoonTemplateSpecList& list, const ky::Json& root);
};

// A whole-number field: the number (or text that is a number, or boolean)
// truncated toward zero and saturated to 32 bits, since a huge value's plain
// conversion is undefined; absent, null or unreadable keeps `current`.
int32_t aiWholeNumber32(const ky::Json& value, int32_t current);
// The same into 64 bits, for the fields that keep the low 32 bits of it.
int64_t aiWholeNumber64(const ky::Json& value, int64_t current);

// A boolean field: any non-empty text is true, so a text that denies
// ("false", "no", "0") still reads true, as files written that way have
// always played; the first such text of each key is logged (once per key and
// process) so the author can see it.
bool aiBoolean(const ky::Json& object, const char* key, bool current);

// "Ally" Allied, "Enemy" Hostile, any case; false and `out` untouched otherwise.
bool allianceTypeFromString(ky::StringRange text, DiplomaticState& out);
// A comparison name through ky::parseComparison; false and `out` untouched otherwise.
bool compareTypeFromString(ky::StringRange text, int32_t& out);
