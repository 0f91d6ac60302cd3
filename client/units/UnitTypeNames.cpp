/*
 * Turns unit type values into prefixed names through the protocol's enum table, and a set into a
 * JSON list by testing each value in ascending order.
 */
#include "client/units/UnitTypeNames.h"

#include "ky/Json.h"
#include "ky/Log.h"

namespace client {

std::string unitTypeToString(uint8_t type)
{
    using Names = trelproto::EnumTable<UnitType>;
    // The names table is indexed below without another bound.
    if (type >= kUnitTypeCount) {
        KY_LOG(Error) << "unitTypeToString" << " : unhandled case";
        return "Invalid";
    }
    std::string name(Names::textPrefix);
    name += Names::names[type];
    return name;
}

ky::Json unitTypeSetToJson(const UnitTypeSet& types)
{
    ky::Json list = ky::Json::makeArray();
    for (int i = 0; i < kUnitTypeCount; ++i)
        if (types.contains(uint8_t(i)))
            list.push_back(unitTypeToString(uint8_t(i)));
    return list;
}

}  // namespace client
