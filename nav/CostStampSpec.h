// nav::CostStampSpec: what a cost stamp does to the voxels it covers: its
// shape, the cost it adds and, per movement type, whether it adds cost,
// marks a structure's edge or walls the voxels off. Features ("cost_stamp"),
// structures ("structure" / "cost_stamp"), units under construction
// ("build_stamp") and parked agents ("park_stamp") name one by path or
// inline. Shared through the spec library; read-only once parsed.
#pragma once

#include <cstdint>
#include <vector>

#include "ky/Ref.h"
#include "ky/StringRange.h"

namespace ky {
class Json;
}

namespace vorl {
class ChangeWatcher;
class SpecLib;
}  // namespace vorl

namespace nav {

enum class CostStampShape : uint8_t { Sphere = 0, Box = 1 };

// Simple adds cost; Structure blocks what it covers fully, marks the edge
// and adds cost around it; Wall blocks everything it touches.
enum class CostStampType : uint8_t { Simple = 0, Structure = 1, Wall = 2 };

struct CostStampTypeData {
    uint8_t moveType = 0;  // a MoveType
    uint8_t stampType = 0;  // a CostStampType
};

struct CostStampSpec {
    uint8_t shape = 0;  // a CostStampShape
    uint8_t cost = 1;   // added per covered voxel; 0 to 253 (a file value outside is held there and logged)
    std::vector<CostStampTypeData> type_data;  // in file order; a movement type may repeat

    // Reads "shape", "cost" and "type_data" of an object (anything else reads
    // nothing). Bad names are logged and skipped; never throws.
    static void parse(CostStampSpec& spec, ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
                      ky::RefNoCount<vorl::ChangeWatcher> watcher);
};

// The spec-library callbacks of the type.
void* createCostStampSpec();
void parseCostStampSpec(void* spec, ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
                        ky::RefNoCount<vorl::ChangeWatcher> watcher);
void freeCostStampSpec(void* spec);

// A reference to a stamp inside another spec: a path (shared), an object
// (anonymous, kept by the library) or null (none). A stamp that fails to
// load gives null. `name` is handed to the parse.
CostStampSpec* costStampSpecFromJson(vorl::SpecLib& lib, ky::StringRange name, const ky::Json& json,
                                     ky::RefNoCount<vorl::ChangeWatcher> watcher);

}  // namespace nav
