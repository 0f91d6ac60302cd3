// nav::StructureSpec: the navigation side of a structure unit, its unit
// spec's "structure" object: the cost stamp the structure lays down while it
// stands. Shared through the spec library; read-only once parsed.
#pragma once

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

struct CostStampSpec;

struct StructureSpec {
    const CostStampSpec* cost_stamp = nullptr;  // owned by the spec library; null for none

    // Throws std::runtime_error "StructureSpec::parse received non-object
    // Json" for anything but an object. "cost_stamp" is a path or an inline
    // object; one that fails to load stays null.
    static void parse(StructureSpec& spec, ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
                      ky::RefNoCount<vorl::ChangeWatcher> watcher);
};

}  // namespace nav
