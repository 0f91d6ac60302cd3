// specs: the read-only records that the sim, the AI, the server and the client take from unit, weapon, ammunition, effect and feature JSON.
// One line per header this library offers; include only what you use.
#pragma once

#include "specs/AmmoSpec.h"                    // what a weapon sends out (projectile, beam or area blast), its readers and its completeness check
#include "specs/ArmorType.h"                   // the armour class of a unit that weapons match their damage against, and its reader
#include "specs/AttachableSpec.h"              // where a unit is held when another unit carries it on a bone
#include "specs/AudioVisualEffectSpec.h"       // a short-lived effect that is only seen and heard, and the event responses it triggers
#include "specs/BurnableSpec.h"                // how a feature burns and spreads fire
#include "specs/DamageVolumeSpec.h"            // the expanding area of damage an ammunition leaves where it strikes
#include "specs/DeathWeaponSpec.h"             // the ammunition set off where a unit dies, for ground and for air deaths
#include "specs/EventResponseSpec.h"           // what a unit shows and plays when one of its events happens, with the camera shake it may start
#include "specs/FactorySpec.h"                 // how a factory keeps, sends out and arms what it builds
#include "specs/FeatureSpec.h"                 // a planet's surface feature with its merged model geometry, and the feature-type bits
#include "specs/NavCollisionMesh.h"            // the triangles of a unit's navigation model, checked against its buffers
#include "specs/OrbitalThrusterSpec.h"         // the thrust of a unit that moves planets
#include "specs/OrdersSpec.h"                  // which order handler a unit gets, and the reader of a unit's order capabilities
#include "specs/PlanetPropertyRestrictions.h"  // the planet properties that restrict where a unit is built, and their reader
#include "specs/PlanetWeaponSpec.h"            // the delay of an impact on a planet, and a planet's own planet-scale weapon
#include "specs/ReconSpec.h"                   // how a unit, ammunition or effect is seen and how it observes, with the recon enumerations
#include "specs/ScrollingUVSpec.h"             // the scrolling texture coordinates of a unit's model
#include "specs/ShieldSpec.h"                  // the dome a unit raises, its radius capped
#include "specs/SpecCallbacks.h"               // how each spec type is handed to the spec library, and the readers of references between specs
#include "specs/StageSpec.h"                   // one flight stage of a staged projectile
#include "specs/TeleportableSpec.h"            // the mark of a unit that teleporters may carry
#include "specs/TeleporterSpec.h"              // the gate that sends one unit at a time, and the one that sends every unit in a radius
#include "specs/ToolSpec.h"                    // a unit's weapon or build arm, its ammunition choices, layer lists and completeness check
#include "specs/TransporterSpec.h"             // the units a unit can carry, and the room a carried unit takes up
#include "specs/UnitSpec.h"                    // the read-only description of one kind of unit, its tools, its completeness check and the loader that hands out only complete ones
#include "specs/UnitSpecSet.h"                 // the numbering of the unit specs of one unit-type database, and the bit sets over it
#include "specs/UnitType.h"                    // the 68 unit types and the 128-bit set of them that unit specs carry
#include "specs/UnitTypeDB.h"                  // the unit specs of a unit list sorted by unit type, and the cached unit-type expressions over them
#include "specs/UseableSpec.h"                 // a unit that others use from within its range: a teleporter or a transport
#include "specs/WreckageSpec.h"                // what a unit's wreck collides with
