// vorl::Resource: the base of every object the resource system loads (packed
// assets, textures). Resources are shared: the system's control block holds
// one reference and every caller that fetched it holds its own, so an object
// outlives a file change for as long as anyone still holds it.
#pragma once

#include "ky/Counted.h"

namespace vorl {

class Resource : public ky::Counted {
protected:
    ~Resource() override = default;
};

}  // namespace vorl
