// Step curves of bit vectors, sets and lists.
#include "history/StepCurve.h"

#include "history/StepCurveAlgorithms.h"

// Instantiates the step curve algorithms for container values, whose keys each own a whole list,
// so one changed element means a new full value.
QV_CURVE(StepCurve, ky::BitVec)
QV_CURVE(StepCurve, std::set<uint32_t>)
QV_CURVE(StepCurve, std::vector<float>)
QV_CURVE(StepCurve, std::vector<uint32_t>)
QV_CURVE(StepCurve, std::vector<DiplomaticState>)
QV_CURVE(StepCurve, std::vector<BuildOrderMessage>)
QV_CURVE(StepCurve, std::vector<OrbitalParameters>)
QV_CURVE(StepCurve, std::vector<TargetMessage>)
