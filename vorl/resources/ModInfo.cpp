/*
 * Turns a mod's JSON description into a ModInfo, using one text helper for required and optional
 * members alike. The helper throws on an absent or empty member, and parseModInfo decides what
 * that means: failure for a required one, a warning for "signature" and "description".
 */
#include "vorl/resources/ModInfo.h"

#include <stdexcept>

#include "ky/Log.h"
#include "ky/StringUtil.h"

namespace modutil {

void requireString(const ky::Json& object, ky::StringRange key, std::string& out)
{
    // An absent member leaves this empty and so fails the same test as "". A null member becomes
    // the text "null" and passes.
    std::string text;
    if (object.has(key))
        text = object.get(key).toString("null");
    if (text.empty())
        throw std::runtime_error(ky::format("missing '%.*s'", int(key.size()), key.data()));
    // Assigned last, so out keeps its old value when the member is missing.
    out = std::move(text);
}

bool parseModInfo(const ky::Json& object, ModInfo& info)
{
    info.json = object;
    try {
        requireString(object, "identifier", info.identifier);
        requireString(object, "context", info.context);
        requireString(object, "display_name", info.display_name);
        requireString(object, "author", info.author);
        requireString(object, "version", info.version);
    } catch (const std::runtime_error& e) {
        KY_LOG(Error) << "    : error parsing mod config";
        KY_LOG(Error) << "    : " << e.what();
        return false;
    }

    info.dependencies.clear();
    ky::Json dependencies = object.get("dependencies");
    if (dependencies.type() == ky::Json::TYPE_Array) {
        for (uint64_t i = 0; i < dependencies.size(); ++i)
            info.dependencies.push_back(dependencies.at(i).toString("null"));
    }

    try {
        requireString(object, "signature", info.signature);
    } catch (const std::runtime_error&) {
        KY_LOG(Warn) << "    : mod is unsigned";
    }
    try {
        requireString(object, "description", info.description);
    } catch (const std::runtime_error&) {
        KY_LOG(Warn) << "    : mod has no description";
    }
    return true;
}

}  // namespace modutil
