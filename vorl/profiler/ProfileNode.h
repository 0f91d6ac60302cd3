// vorl::ProfileNode: one scope of a frame profile tree, and its two text
// renderings.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>

namespace vorl {

// Names are static zero-terminated texts keyed by address: the same text at
// two addresses is two scopes or counters.
struct ProfileNode {
    uint64_t time = 0;  // high-resolution counter ticks spent in the scope
    // Accumulates like `time` within a frame; merge keeps the larger value.
    uint64_t peak = 0;
    std::map<const char*, int64_t> counters;
    std::map<const char*, ProfileNode> children;
    // 0 in every tree a profiler builds; a reader that finds it set renders
    // the tree as a memory report instead.
    uint64_t memoryView = 0;

    // Adds `other` into this tree: times add, peaks take the larger, counters
    // and children add up by name.
    void merge(const ProfileNode& other);
    // Times 0, no counters, no children.
    void clear();
};

// The timing report: this node's time (times `scale`) and peak, then its
// children by name, "other: " for the time they leave unaccounted, then its
// counters by name. Nested lines start with a newline and indent + 4 spaces.
void writeProfileNode(std::ostream& out, const ProfileNode& node, int indent, float scale);

// The memory report, reading `time` and counter amounts as byte counts:
// children with "other: " bytes, counters in MB from smallest to largest, and
// each level's "Total memory: " of its counters.
void writeMemoryReport(std::ostream& out, const ProfileNode& node, int indent);

}  // namespace vorl
