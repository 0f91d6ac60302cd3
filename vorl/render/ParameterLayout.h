// vorl::ParameterLayout: the renderer's dictionary from shader parameter name
// to slot number. Slots are dense: a name seen for the first time gets the
// number of names already known, and vectors, matrices and textures share one
// numbering. Materials translate their parameters through it once per layout
// (vorl::BoundParameterBlock), so drawing does no string work.
//
// Threads: any; each lookup takes the layout's own mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ky/StringRange.h"

namespace vorl {

class ParameterLayout {
public:
    // The name's slot, adding the name when it is new.
    int32_t getSlot(ky::StringRange name);
    int32_t size() const;

private:
    mutable std::mutex mutex;
    std::unordered_map<std::string, int32_t> slots;
};

}  // namespace vorl
