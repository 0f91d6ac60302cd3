/*
 * Numbers unit specs in the order they are first seen and keeps sets of them as bits over those
 * numbers. A membership question turns the spec's pointer into a position through the shared,
 * locked index, then tests one bit in the set's own words, which no lock covers. The set
 * operations combine raw words without looking at the index, so both sets must use the same
 * numbering.
 */
#include "specs/UnitSpecSet.h"

#include <algorithm>

UnitSpecIndex::UnitSpecIndex(const UnitSpecIndex& other)
{
    std::lock_guard<std::mutex> g(other.mutex);
    specs = other.specs;
    positions = other.positions;
}

uint32_t UnitSpecIndex::indexOf(const UnitSpec* spec)
{
    std::lock_guard<std::mutex> g(mutex);
    // Looked up first: an emplace makes (and frees) a node even for a spec it finds.
    if (auto found = positions.find(spec); found != positions.end())
        return found->second;
    // The size is read before push_back, so the stored position matches the slot the pointer
    // takes: with 3 specs known, the next gets 3.
    positions.emplace(spec, uint32_t(specs.size()));
    specs.push_back(spec);
    return uint32_t(specs.size() - 1);
}

const UnitSpec* UnitSpecIndex::specAt(uint32_t position) const
{
    std::lock_guard<std::mutex> g(mutex);
    return position < specs.size() ? specs[position] : nullptr;
}

uint32_t UnitSpecIndex::size() const
{
    std::lock_guard<std::mutex> g(mutex);
    return uint32_t(specs.size());
}

bool UnitSpecSet::containsPosition(uint32_t position) const
{
    // Position 40 is word 1, bit 8.
    uint64_t word = position / 32;
    return word < uint64_t(bits.wordCount()) && (bits.words()[word] >> (position % 32)) & 1;
}

bool UnitSpecSet::contains(const UnitSpec* spec) const
{
    return index && containsPosition(index->indexOf(spec));
}

bool UnitSpecSet::any() const
{
    for (int32_t i = 0; i < bits.wordCount(); ++i)
        if (bits.words()[i])
            return true;
    return false;
}

void UnitSpecSet::insertPosition(uint32_t position)
{
    int32_t word = int32_t(position / 32);
    if (word >= bits.wordCount())
        bits.reserveWords(word + 1);
    bits.words()[word] |= uint32_t(1) << (position % 32);
}

void UnitSpecSet::unite(const UnitSpecSet& other)
{
    int32_t n = other.bits.wordCount();
    if (bits.wordCount() < n)
        bits.reserveWords(n);
    for (int32_t i = 0; i < n; ++i)
        bits.words()[i] |= other.bits.words()[i];
}

void UnitSpecSet::intersect(const UnitSpecSet& other)
{
    bits &= other.bits;
}

void UnitSpecSet::subtract(const UnitSpecSet& other)
{
    // Words only one set has need no work: there is nothing to remove from, or nothing to remove.
    int32_t n = std::min(bits.wordCount(), other.bits.wordCount());
    for (int32_t i = 0; i < n; ++i)
        bits.words()[i] &= ~other.bits.words()[i];
}
