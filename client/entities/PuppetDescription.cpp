/*
 * Vets a puppet description before it is stored: refusePuppet has filesOk walk the files it names,
 * and pathOk puts each string to isVirtualContentPath. The first bad path ends the walk and is
 * quoted in the refusal. No state is kept and no file is opened.
 */
#include "client/entities/PuppetDescription.h"

namespace client {

namespace {

// The first named file that is not a virtual content path, into `bad`.
bool pathOk(const ky::Json& value, std::string& bad)
{
    if (value.type() != ky::Json::TYPE_String)
        return true;  // not a path: the puppet's reader ignores it
    const std::string path = value.toString();
    if (path.empty() || isVirtualContentPath(path))
        return true;  // "" clears a decal
    bad = path;
    return false;
}

bool filesOk(const ky::Json& d, std::string& bad)
{
    const ky::Json model = d.get("model");
    if (model.type() == ky::Json::TYPE_Object) {
        if (!pathOk(model.get("filename"), bad) || !pathOk(model.get("animtree"), bad))
            return false;
        const ky::Json animations = model.get("animations");
        if (animations.type() == ky::Json::TYPE_Object)
            for (auto it = animations.object_begin(); it != animations.object_end(); ++it)
                if (!pathOk(it->second, bad))
                    return false;
    }
    if (!pathOk(d.get("decal"), bad))
        return false;
    const ky::Json textures = d.get("material").get("textures");
    if (textures.type() == ky::Json::TYPE_Object)
        for (auto it = textures.object_begin(); it != textures.object_end(); ++it)
            if (!pathOk(it->second, bad))
                return false;
    ky::Json fx = d.get("fx_offsets");
    if (fx.type() == ky::Json::TYPE_Object) {
        // A lone object is wrapped in an array, so the loop below checks both forms.
        ky::Json one = ky::Json::makeArray();
        one.push_back(fx);
        fx = one;
    }
    if (fx.type() == ky::Json::TYPE_Array)
        for (uint64_t i = 0; i < fx.size(); ++i)
            if (!pathOk(fx.at(i).get("filename"), bad))
                return false;
    return true;
}

}  // namespace

bool isVirtualContentPath(std::string_view path)
{
    // "/" alone fails for want of a name, and "//host/x" fails on its second slash.
    if (path.size() < 2 || path.front() != '/' || path[1] == '/')
        return false;
    if (path.find('\\') != std::string_view::npos || path.find(':') != std::string_view::npos ||
        path.find('\0') != std::string_view::npos)
        return false;
    // No ".." segment anywhere.
    size_t start = 1;
    // Whole segments are compared: "/a/../b" gives "a", then ".." and fails, while "/a/..b"
    // passes. After a trailing slash start equals the size, where substr still yields an empty
    // segment.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (path.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

std::string refusePuppet(const ky::Json& description, size_t puppets, bool known)
{
    std::string bad;
    if (description.type() == ky::Json::TYPE_Object && !filesOk(description, bad))
        return "names " + bad + ", which is not a content path";
    // A known puppet adds nothing to the count, so it passes even in a full view; a new one with
    // 256 present is refused as puppet 257.
    if (!known && puppets >= kMaxPuppetsPerView)
        return "would be puppet " + std::to_string(puppets + 1) + " of the view, past its " +
               std::to_string(kMaxPuppetsPerView);
    return "";
}

}  // namespace client
