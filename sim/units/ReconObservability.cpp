/*
 * Packs and unpacks the 4-bit codes, keeping first_ equal to word 0 so that reads for armies 0 to
 * 7 skip bits_.
 */
#include "sim/units/ReconObservability.h"

uint32_t ObservabilityFlags::get(int32_t armyIndex) const
{
    if (armyIndex < 0)
        return 0;
    if (armyIndex < 8)
        return (first_ >> (4 * armyIndex)) & 0xFu;
    int32_t word = armyIndex / 8;
    if (word >= bits_.wordCount())
        return 0;
    return (bits_.words()[word] >> (4 * (armyIndex % 8))) & 0xFu;
}

void ObservabilityFlags::set(int32_t armyIndex, uint32_t code)
{
    if (armyIndex < 0)
        return;
    int32_t word = armyIndex / 8;
    bits_.reserveWords(word + 1);
    int shift = 4 * (armyIndex % 8);
    uint32_t& w = bits_.words()[word];
    // Army 10 gives word 1, shift 8: bits 8 to 11 are replaced, the neighbours kept.
    w = (w & ~(0xFu << shift)) | ((code & 0xFu) << shift);
    if (word == 0)
        first_ = w;
}

ObservabilityFlags ObservabilityFlags::withoutRadar() const
{
    ObservabilityFlags out(bits_);
    uint32_t* w = out.bits_.words();
    for (int32_t i = 0; i < out.bits_.wordCount(); ++i)
        w[i] &= ~0x88888888u;
    // The loop changed only bits_, so the copy needs the same mask.
    out.first_ = first_ & ~0x88888888u;
    return out;
}
