/*
 * Builds the memory report as a tree: child() finds or adds a node by name, and toJson() turns a
 * node and its descendants into nested objects.
 */
#include "history/MemoryStatsNode.h"

#include "ky/Json.h"

MemoryStatsNode& MemoryStatsNode::child(const std::string& childName)
{
    // Reusing a match avoids two siblings under one name, which would share a key in toJson().
    for (auto& c : children)
        if (c->name == childName)
            return *c;
    children.push_back(std::make_unique<MemoryStatsNode>(childName));
    return *children.back();
}

ky::Json MemoryStatsNode::toJson() const
{
    ky::Json out = ky::Json::makeObject();
    out.set("megabytes", ky::Json(static_cast<double>(bytes) / 1048576.0));
    out.set("count", ky::Json(static_cast<double>(count)));
    if (!children.empty()) {
        ky::Json kids = ky::Json::makeObject();
        for (const auto& c : children)
            kids.set(c->name, c->toJson());
        out.set("children", kids);
    }
    return out;
}
