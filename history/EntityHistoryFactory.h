// EntityHistoryFactory: creates histories by entity type code and names the types.
#pragma once

#include <cstdint>
#include <string>

class EntityHistoryFactory {
public:
    virtual ~EntityHistoryFactory() = default;
    // "Army", "Planet", ... or "EntityType(<n>)" for a code the factory does not know.
    virtual std::string typeName(uint32_t type) const = 0;
};
