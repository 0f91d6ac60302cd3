// nav: movement on planet surfaces, in the air and in orbit.
// One line per header this library offers; include only what you use.
#pragma once

#include "nav/AgentSpec.h"      // the mover spec of a unit (its "navigation" block): movement type, speeds, turn rates, air behaviour, park stamp
#include "nav/CostStampSpec.h"  // the spec of a cost stamp: its shape, its cost and the movement types it affects, with the spec library callbacks
#include "nav/MoveType.h"       // movement types with their layer, collision-layer and push-rank tables, and the small enumerations of movement data with their text readers
#include "nav/StructureSpec.h"  // the navigation side of a structure unit (its "structure" block): the cost stamp it lays down
