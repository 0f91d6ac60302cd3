// MemoryStatsNode: one node of the history memory report (estimated bytes and
// a count of things, with named children in order of first use).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ky { class Json; }

class MemoryStatsNode {
public:
    MemoryStatsNode() = default;
    explicit MemoryStatsNode(std::string name) : name(std::move(name)) {}

    std::string name;
    int64_t bytes = 0;
    int64_t count = 0;

    // The first child of that name; a new zeroed one is appended when there is none.
    // References stay valid as further children are added.
    MemoryStatsNode& child(const std::string& childName);
    int64_t childCount() const { return static_cast<int64_t>(children.size()); }
    const MemoryStatsNode& childAt(int64_t i) const { return *children[static_cast<size_t>(i)]; }

    // {"megabytes": bytes / 2^20, "count": count, "children": {name: ...}},
    // "children" only when there are children.
    ky::Json toJson() const;

private:
    std::vector<std::unique_ptr<MemoryStatsNode>> children;
};
