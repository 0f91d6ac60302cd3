// Applies random bytes as a curve edit script. The first byte picks the curve
// kind and value type; the script goes to a small curve of that kind. A script
// that throws must leave the curve exactly as it was; one that applies must
// leave key times in order and inside [0, end of time).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "history/CurveValue.h"
#include "history/EntityHistory.h"
#include "history/EventCurve.h"
#include "history/LinearCurve.h"
#include "history/StepCurve.h"
#include "trelproto/codec/MessageError.h"
#include "trelproto/codec/Reader.h"

namespace {

template <class C> C base(const typename C::value_type& a, const typename C::value_type& b)
{
    return C::loadKeys({0, 10, 10, 30}, {a, b, a, b});
}

template <class C> void run(C curve, const uint8_t* data, size_t size)
{
    const C before = curve;
    trelproto::Reader r(data, size);
    try {
        curve.readDelta(r);
    } catch (const net::MessageError&) {
        if (!(curve == before))
            abort();
        return;
    }
    int32_t last = 0;
    for (const auto& k : curve) {
        if (k.time < last || k.time == kHistoryEndOfTime)
            abort();
        last = k.time;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    uint8_t kind = data[0];
    ++data;
    --size;
    switch (kind % 14) {
    case 0: run(base<StepCurve<int32_t>>(1, 2), data, size); break;
    case 1: run(base<StepCurve<ProjectileStage>>(ProjectileStage(-1), ProjectileStage(3)), data, size); break;
    case 2: run(base<StepCurve<std::string>>("a", "bc"), data, size); break;
    case 3: run(base<StepCurve<ky::BitVec>>(ky::BitVec(), ky::BitVec()), data, size); break;
    case 4: run(base<StepCurve<std::set<uint32_t>>>({1}, {2, 3}), data, size); break;
    case 5: run(base<StepCurve<std::vector<BuildOrderMessage>>>({}, {{"x", 1}}), data, size); break;
    case 6: run(base<StepCurve<std::vector<float>>>({1.f}, {}), data, size); break;
    case 7: run(base<StepCurve<TargetMessage>>(TargetMessage(), TargetMessage()), data, size); break;
    case 8: run(base<StepCurve<OrbitalParameters>>(OrbitalParameters(), OrbitalParameters()), data, size); break;
    case 9: run(base<LinearCurve<float>>(1.f, 2.f), data, size); break;
    case 10: run(base<LinearCurve<ky::Vec3<float>>>({0, 0, 0}, {1, 2, 3}), data, size); break;
    case 11: run(base<LinearCurve<ky::Quat<float>>>({0, 0, 0, 1}, {1, 0, 0, 0}), data, size); break;
    case 12: run(base<EventCurve<UnitEvent>>(UnitEvent::Fired, UnitEvent::Died), data, size); break;
    default: run(base<EventCurve<std::string>>("hi", ""), data, size); break;
    }
    return 0;
}
