// modutil::ModInfo: one mod's description, read from the "/modinfo.json" at
// the root of its files, and the reader of that description.
//
// The description is a JSON object. "identifier", "context", "display_name",
// "author" and "version" are required; "signature", "description" and
// "dependencies" (an array of identifiers) are optional. Every member is
// taken as text (a null member as "null", other non-strings as compact JSON).
#pragma once

#include <string>
#include <vector>

#include "ky/Json.h"
#include "ky/StringRange.h"

namespace modutil {

struct ModInfo {
    std::string identifier;  // unique name of the mod
    std::string context;     // where it runs: "server" or "client"
    std::vector<std::string> dependencies;  // identifiers of other mods
    std::string display_name;
    std::string author;
    std::string description;
    std::string version;
    std::string signature;
    std::string systemPath;  // the mod's folder on disk; empty for mods from a bundle
    ky::Json json;           // the whole description object as read
};

// Reads the description object into `info`. False when a required member is
// missing or empty; the reason is logged at ERROR. Missing optional members
// log a WARN line each.
bool parseModInfo(const ky::Json& object, ModInfo& info);

// The member's text. Throws std::runtime_error "missing '<key>'" when the
// member is absent or its text is empty.
void requireString(const ky::Json& object, ky::StringRange key, std::string& out);

}  // namespace modutil
