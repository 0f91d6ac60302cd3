// Step curves of records.
#include "history/StepCurve.h"

#include "history/StepCurveAlgorithms.h"

// Instantiates the step curve algorithms for record types, kept apart to spread the build time.
QV_CURVE(StepCurve, ResourcesMessage)
QV_CURVE(StepCurve, TeleportableParameters)
QV_CURVE(StepCurve, PlanetWeaponInfo)
QV_CURVE(StepCurve, OrbitalParameters)
QV_CURVE(StepCurve, CelestialState)
QV_CURVE(StepCurve, TargetMessage)
