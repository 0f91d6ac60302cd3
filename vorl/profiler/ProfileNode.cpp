/*
 * Adds up, clears and prints trees of timed scopes. Both reports walk the tree recursively: the
 * parent starts a line and writes the child's name, then the call for that child continues on the
 * same line, so a node's own first line is never indented by its own call. What a node's children
 * leave unaccounted is worked out while printing and is not stored.
 */
#include "vorl/profiler/ProfileNode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <utility>
#include <vector>

#include "ky/Ticks.h"

namespace vorl {

namespace {

// The newline comes before the text, so a line is ended only by the next one and a report has no
// newline at its end. Indent 0 gives 4 spaces, and the nested call with indent 4 gives 8.
void indentLine(std::ostream& out, int indent)
{
    out << '\n';
    for (int i = 0; i < indent + 4; ++i)
        out << ' ';
}

// The maps are ordered by the address of the name, which says nothing about its text, so the
// entries are sorted by text here. The result points into the map instead of copying whole
// subtrees, and holds only while the map keeps its entries.
template <class Value>
std::vector<std::pair<const char*, const Value*>> byName(const std::map<const char*, Value>& map)
{
    std::vector<std::pair<const char*, const Value*>> sorted;
    sorted.reserve(map.size());
    for (const auto& [name, value] : map)
        sorted.emplace_back(name, &value);
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return std::strcmp(a.first, b.first) < 0; });
    return sorted;
}

// Returns what the children leave of the node's time, not their sum. The subtraction wraps in
// unsigned arithmetic and the cast turns it back into a signed value: 100 with children of 130
// gives -30.
int64_t childTime(const ProfileNode& node)
{
    uint64_t sum = 0;
    for (const auto& entry : node.children)
        sum += entry.second.time;
    return int64_t(node.time - sum);
}

// Three significant digits, "1.50 K" and "2.00 M" past a thousand and a
// million. The thresholds sit at the rounding edge so that 999.7 prints as
// 1.00 K, not 1e+03.
void writeAmount(std::ostream& out, double v)
{
    std::ios::fmtflags flags = out.flags();
    std::streamsize precision = out.precision();
    out.precision(3);
    double magnitude = std::fabs(v);
    if (magnitude < 999.5) {
        // Without fixed or scientific notation, precision counts significant digits, not decimals.
        // Dropping showpoint prints 12 as "12", while the larger ranges set it to keep the zeros
        // of "1.50 K".
        out.unsetf(std::ios::floatfield | std::ios::showpoint);
        out << v;
    } else if (magnitude < 999500.0) {
        out.unsetf(std::ios::floatfield);
        out.setf(std::ios::showpoint);
        out << v / 1000.0 << " K";
    } else {
        out.unsetf(std::ios::floatfield);
        out.setf(std::ios::showpoint);
        out << v / 1000000.0 << " M";
    }
    out.flags(flags);
    out.precision(precision);
}

float megabytes(int64_t bytes)
{
    return float(double(bytes) * (1.0 / 1048576.0));
}

}  // namespace

void ProfileNode::merge(const ProfileNode& other)
{
    time += other.time;
    peak = std::max(peak, other.peak);
    for (const auto& [name, amount] : other.counters)
        counters[name] += amount;
    for (const auto& [name, child] : other.children) {
        // An unknown child is copied with its whole subtree; a known one is merged level by level.
        auto found = children.find(name);
        if (found == children.end())
            children.emplace(name, child);
        else
            found->second.merge(child);
    }
}

void ProfileNode::clear()
{
    time = 0;
    peak = 0;
    counters.clear();
    children.clear();
}

void writeProfileNode(std::ostream& out, const ProfileNode& node, int indent, float scale)
{
    ky::writeDuration(out, int64_t(node.time), scale);
    out << " (";
    // The peak is printed unscaled, unlike the time before it.
    ky::writeDuration(out, int64_t(node.peak), 1);
    out << ")";
    if (!node.children.empty()) {
        for (const auto& [name, child] : byName(node.children)) {
            indentLine(out, indent);
            out << name << ": ";
            writeProfileNode(out, *child, indent + 4, scale);
        }
        indentLine(out, indent);
        out << "other: ";
        ky::writeDuration(out, childTime(node), scale);
    }
    for (const auto& [name, amount] : byName(node.counters)) {
        indentLine(out, indent);
        out << name << ": ";
        writeAmount(out, double(*amount) * scale);
    }
}

void writeMemoryReport(std::ostream& out, const ProfileNode& node, int indent)
{
    if (!node.children.empty()) {
        for (const auto& [name, child] : node.children) {
            indentLine(out, indent);
            out << name << ": ";
            writeMemoryReport(out, child, indent + 4);
        }
        indentLine(out, indent);
        out << "other: " << childTime(node);
    }
    std::vector<std::pair<const char*, int64_t>> counters(node.counters.begin(), node.counters.end());
    // Equal amounts keep the map's address order.
    std::stable_sort(counters.begin(), counters.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    int64_t total = 0;
    for (const auto& [name, amount] : counters) {
        indentLine(out, indent);
        out << name << ": " << megabytes(amount) << "MB";
        total += amount;
    }
    // Written at every level without indentation, even with no counters, and leaves out the
    // children's counters.
    out << "\nTotal memory: " << megabytes(total) << "MB";
}

}  // namespace vorl
