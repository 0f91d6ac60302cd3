// Step curves of numbers, enumerations and texts.
#include "history/StepCurve.h"

#include "history/StepCurveAlgorithms.h"

// Instantiates the step curve algorithms for scalars, enumerations and strings; a value type
// without such a line has no compiled code to link.
QV_CURVE(StepCurve, int32_t)
QV_CURVE(StepCurve, uint32_t)
QV_CURVE(StepCurve, ProjectileStage)
QV_CURVE(StepCurve, bool)
QV_CURVE(StepCurve, float)
QV_CURVE(StepCurve, MovementStance)
QV_CURVE(StepCurve, BuildStance)
QV_CURVE(StepCurve, WeaponStance)
QV_CURVE(StepCurve, EnergyStance)
QV_CURVE(StepCurve, std::string)
