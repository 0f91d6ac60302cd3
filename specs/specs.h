// specs: the read-only records that the sim, the AI, the server and the client take from unit, weapon, ammunition, effect and feature JSON.
// One line per header this library offers; include only what you use.
#pragma once

#include "specs/AmmoSpec.h"               // what a weapon sends out (projectile, beam or area blast), its readers and its completeness check
#include "specs/AudioVisualEffectSpec.h"  // a short-lived effect that is only seen and heard, and the event responses it triggers
#include "specs/DamageVolumeSpec.h"       // the expanding area of damage an ammunition leaves where it strikes
#include "specs/FeatureSpec.h"            // a planet's surface feature with its merged model geometry, and the feature-type bits
#include "specs/OrbitalThrusterSpec.h"    // the thrust of a unit that moves planets
#include "specs/PlanetWeaponSpec.h"       // the delay of an impact on a planet, and a planet's own planet-scale weapon
#include "specs/ReconSpec.h"              // how a unit, ammunition or effect is seen and how it observes, with the recon enumerations
#include "specs/SpecCallbacks.h"          // how each spec type is handed to the spec library, and the readers of references between specs
#include "specs/StageSpec.h"              // one flight stage of a staged projectile
#include "specs/TeleportableSpec.h"       // the mark of a unit that teleporters may carry
#include "specs/ToolSpec.h"               // a unit's weapon or build arm, its ammunition choices, layer lists and completeness check
