// What the effect entity reads of its spec, behind functions: the spec's
// header and the effect history's header may not meet in one file.
#pragma once

#include <string>

#include "specs/ReconSpec.h"

struct AudioVisualEffectSpec;
namespace vorl { class SpecLib; }

// Null when it does not load (logged by the library).
const AudioVisualEffectSpec* loadEffectSpec(vorl::SpecLib& lib, const std::string& path);
const ReconObservableSpec& effectObservable(const AudioVisualEffectSpec& spec);
const std::string& effectName(const AudioVisualEffectSpec& spec);
