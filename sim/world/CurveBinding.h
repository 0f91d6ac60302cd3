// CurveBinding: one curve of an entity's history with the history that owns
// it and the curve's field mask: what a component needs to append to that
// curve and have the change recorded.
#pragma once

#include <cstdint>

class EntityHistory;

template <class Curve>
struct CurveBinding {
    Curve* curve = nullptr;
    EntityHistory* history = nullptr;
    uint64_t mask = 0;  // the curve's field-mask bit in its history

    bool bound() const { return curve != nullptr; }
};
