/*
 * Rejects anything but an object, then hands "cost_stamp" to the spec library's loader, which also
 * receives the watcher; path is not read here.
 */
#include "nav/StructureSpec.h"

#include <stdexcept>

#include "ky/Json.h"
#include "nav/CostStampSpec.h"

namespace nav {

void StructureSpec::parse(StructureSpec& spec, ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
                          ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    if (json.type() != ky::Json::TYPE_Object)
        throw std::runtime_error("StructureSpec::parse received non-object Json");
    spec.cost_stamp = costStampSpecFromJson(lib, {}, json.get("cost_stamp"), watcher);
}

}  // namespace nav
