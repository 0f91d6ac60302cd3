// The effect spec's readers, apart from the effect's history: the spec and
// the history each declare the effect's event enumeration.
#include "sim/entities/EffectSpecs.h"

#include "specs/AudioVisualEffectSpec.h"
#include "specs/SpecCallbacks.h"
#include "vorl/resources/SpecLib.h"

const AudioVisualEffectSpec* loadEffectSpec(vorl::SpecLib& lib, const std::string& path)
{
    return loadSpec<AudioVisualEffectSpec>(lib, path, nullptr);
}

const ReconObservableSpec& effectObservable(const AudioVisualEffectSpec& spec) { return spec.recon.observable; }

const std::string& effectName(const AudioVisualEffectSpec& spec) { return spec.name; }
