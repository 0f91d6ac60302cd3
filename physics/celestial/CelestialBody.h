// CelestialBody: one body of the solar system's orbital layer (the sun, a
// planet, or a unit or projectile handed over to space), on a two-body orbit
// about its gravity well, and CelestialBodyEvent, what a body is told when it
// touches or reaches another.
//
// Units and frame: world units, celestial seconds (0.8 of sim time). Every
// orbit lies in the x-y plane; mu = 5000 * weight. A body of weight >= 50 is
// heavy: only heavy bodies are wells, are validated, touch and restore in
// well order. Owned by the entity that added it (the system owns the sun);
// the system frees it in CelestialSystem::removeBody. Sim thread only.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

#include "ky/DListItem.h"
#include "ky/Quat.h"
#include "ky/Vec.h"
#include "trelproto/records/OrbitalParameters.h"
#include "trelproto/records/TargetMessage.h"

class CelestialSystem;
class EntityHistory;
template <class T> class LinearCurve;
template <class T> class StepCurve;

// Kind 0: reached (a self-guided body came within contact range of its
// target); kind 1: touching (the spheres of two heavy bodies overlap). The
// point is the contact direction in the receiver's own frame, times its radius.
struct CelestialBodyEvent {
    int kind = 0;
    class CelestialBody* other = nullptr;
    ky::Vec3<float> point{};
    float value = 0;  // always 0 today
};

// Where a body records into: a curve of the owning entity's history and the
// field bit mutations of it are noted under. Any binding may be absent.
template <class Curve> struct CelestialCurveBinding {
    Curve* curve = nullptr;
    EntityHistory* history = nullptr;
    uint64_t bit = 0;
};

// The orbital parameters in force at a time: the last key at or before it,
// the first key before all keys. Throws std::runtime_error on an empty curve.
OrbitalParameters sampleOrbitalParameters(const StepCurve<OrbitalParameters>& curve, int32_t time);

class CelestialBody : public ky::DListItem<CelestialBody> {
public:
    enum ArrivalBehavior : uint8_t { ArriveNone = 0, ArriveImpact = 1, ArriveOrbit = 2, ArriveLocation = 3 };

    // Defaults, then the spin draw from `seed` (the owner's, so runs repeat).
    // Not linked into the system's list: CelestialSystem::addBody does that,
    // or an owner restoring from a history appends it itself.
    // systemTime: celestial seconds now (the spin angles are those of this time).
    CelestialBody(int32_t id, CelestialSystem* system, const ky::Vec3<float>& position, float weight, float radius,
                  double systemTime, uint32_t seed);
    ~CelestialBody();
    CelestialBody(const CelestialBody&) = delete;
    CelestialBody& operator=(const CelestialBody&) = delete;

    // Wells and orbits.
    void linkToGravWell(CelestialBody* well);
    // A circular orbit about the well at the current distance.
    void setGravWell(CelestialBody* well);
    void computeOrbitFromState();
    void stateFromOrbit();
    // Kepler's equation at this celestial time, then stateFromOrbit.
    void followOrbit(double seconds);
    // True when valid; with fix, an invalid orbit is repaired (the body moves).
    bool validateOrbit(bool fix);
    // Fatal when position, orientation, velocity or true anomaly is not finite.
    void verifyFinite() const;
    bool sharesGravWell(const CelestialBody& other) const;
    // The semi-major axis and eccentricity from the apsides, the one way
    // every orbit gets them: a body restored from its recorded apsides then
    // flies the very ellipse the saved one flew.
    void shapeFromApsides();
    // The spin and precession angles at this celestial time: angle = time /
    // period, wrapped, so a body turns alike whatever the tick length and
    // after a restore.
    void turnSpin(double seconds);
    bool isHeavy() const { return mWeight >= 50; }
    bool isSun() const;
    // X's radius * 1.5 for the sun, else X's radius + 500.
    float parkingRadius() const;
    static float splitDistance(const CelestialBody& a, const CelestialBody& b);

    // Movement between wells.
    void clearMovement();
    void beginTransfer(CelestialBody* destination, const ky::Vec3<float>& location);
    void transferToOrbit(CelestialBody* destination, float radius);
    void transferToImpact(CelestialBody* destination);
    void buildRoute(CelestialBody* destination);
    void update(float dt);
    void startTransfer(float radius, int direction);  // 1 retrograde, 2 prograde, 0 as now
    void checkApsisReached();
    void advanceTransfer();
    void steerSelfGuided();
    std::vector<int32_t> routeIds() const;
    void onBodyRemoved(CelestialBody* removed);
    void buildItinerary();

    // Orientation, recording and restore.
    void updateOrientation(float dt);
    ky::Quat<float> naturalOrientation() const;
    // The side of the line from the well toward mTarget the body is on, as
    // advanceTransfer keeps it from one tick to the next (not recorded).
    float lineSide() const;
    void bindCurves(const CelestialCurveBinding<LinearCurve<ky::Vec3<float>>>& position,
                    const CelestialCurveBinding<LinearCurve<ky::Vec3<float>>>& velocity,
                    const CelestialCurveBinding<LinearCurve<ky::Quat<float>>>& orientation,
                    const CelestialCurveBinding<StepCurve<OrbitalParameters>>& orbitalParameters,
                    const CelestialCurveBinding<StepCurve<std::vector<OrbitalParameters>>>& itinerary);
    void recordSegment(int32_t t0, int32_t t1);
    void recordImpulse(int32_t time);
    void recordRemoval(int32_t time);
    // Throw std::runtime_error when the saved curves cannot give an orbit (an
    // empty curve, a fixed body, a well or target that names no body): a
    // damaged save fails its load instead of ending the server.
    void restoreOrbitState(int32_t time, int32_t targetBodyId, const ky::Vec3<float>& targetLocation);
    void restoreFromHistory(int32_t time, int32_t targetBodyId, const ky::Vec3<float>& targetLocation);
    // A light body's orbit and movement as a save kept them beside its
    // history, which records no celestial state: the state and the line
    // side, with the orbital parameters, position and orientation its curves
    // hold at `time`, taken as restoreFromHistory takes a heavy body's
    // records. False when they are not finite, name a body the system does
    // not hold, or do not put the body where its position curve has it; the
    // caller then plans the orbit again (the elements may have changed).
    // A state names the sun as it names no body: `targetIsSun` says which
    // a target of 0xFFFFFFFF is. `trueAnomaly`, the body's after the saved
    // tick (NaN when not kept), checks a leg started on that tick.
    bool restoreMovement(int32_t time, const CelestialState& state, float lineSide, bool targetIsSun = false,
                         float trueAnomaly = NAN);
    OrbitalParameters orbitalParameters() const;
    CelestialState celestialState() const;

    CelestialSystem* mSystem;
    int32_t mId;  // the entity id; -1 for the sun

    CelestialCurveBinding<LinearCurve<ky::Vec3<float>>> mPositionCurve;
    CelestialCurveBinding<LinearCurve<ky::Vec3<float>>> mVelocityCurve;
    CelestialCurveBinding<LinearCurve<ky::Quat<float>>> mOrientationCurve;
    CelestialCurveBinding<StepCurve<OrbitalParameters>> mOrbitalParametersCurve;
    CelestialCurveBinding<StepCurve<std::vector<OrbitalParameters>>> mItineraryCurve;  // "celestial_itinerary"
    CelestialCurveBinding<StepCurve<CelestialState>> mCelestialStateCurve;            // "celestial_state"

    CelestialBody* mGravWell = nullptr;
    std::unordered_set<CelestialBody*> mSatellites;  // membership only; never iterated for results

    uint8_t mArrived = 0;

    float mSpinPeriod = 0;        // seconds per radian, signed; 0 = no turning
    float mPrecessionPeriod = 0;  // the same
    float mSpinAngle = 0;         // radians in [0, 2*pi)
    float mPrecessionAngle = 0;
    ky::Vec3<float> mSpinAxis{0, 0, 1};

    float mWeight;
    float mRadius;
    uint8_t mCollisionChecks = 1;

    ky::Vec3<float> mPosition, mPrevPosition;
    ky::Vec3<float> mVelocity{}, mPrevVelocity{};  // world units per celestial second
    ky::Quat<float> mOrientation{};

    // Orbital elements about mGravWell.
    float mSemiMajorAxis = 0, mSemiMinorAxis = 0;
    ky::Vec3<float> mAngularMomentum{}, mEccentricityVector{};
    float mEccentricity = 0, mOrbitalPeriod = 0;
    float mMeanMotion = 0;  // radians per second with the speed multiplier; negative when retrograde
    float mTrueAnomaly = 0, mMeanAnomaly = 0;
    float mT0Offset;  // mean anomaly at time t is (t + mT0Offset) * mMeanMotion, modulo 2*pi
    float mSemiLatusRectum = 0, mFocalDistance = 0, mArgPeriapsis = 0;
    float mRadiusPeriapsis = 0, mRadiusApoapsis = 0;
    float mOrbitalSpeedMult = 1;

    // Movement between wells.
    float mTransitBegin = 0;
    float mTransferTargetRadius = 0;  // non-zero while a half ellipse is flown
    float mTransferDepartureRadius = 0;
    float mLineSide = 0;
    uint8_t mAscending = 0;
    CelestialBody* mTarget = nullptr;
    CelestialBody* mTransferPartner = nullptr;
    std::vector<CelestialBody*> mRoute;  // a stack: back() is the next hop after mTarget, front() the destination
    ky::Vec3<float> mTargetLocation{};
    float mTargetRadius = 0;
    uint8_t mArrivalBehavior = ArriveNone;
    uint8_t mRetargetOnLoss = 0;

    CelestialBody* mFaceTarget = nullptr;
    ky::Vec3<float> mFaceDirection{};  // body frame
    float mTurnRate = 0;               // radians per second

    uint8_t mFixed = 0;
    uint8_t mSelfGuided = 0, mRetrograde = 0, mLockApsis = 0;
    float mTimeToCollision = 0;

    std::vector<OrbitalParameters> mItinerary;  // back() is the leg being flown, front() the final orbit
    TargetMessage mPendingTarget;               // planet 0xFFFFFFFF and a Spot ("Empty") payload when none
    std::function<void(const CelestialBodyEvent&)> mNotify;
    uint8_t mStayAroundSun = 0;

    // Whether restoreFromHistory took the orbit from the recorded orbital
    // parameters and celestial state (else from the sampled position and
    // velocity).
    bool mRestoredFromRecords = false;

private:
    bool restoreFromRecords(int32_t time, const OrbitalParameters& p, const CelestialState& cs, CelestialBody* well,
                            bool targetIsSun = false, float trueAnomaly = NAN);
    float offFromRecords(int32_t time, const OrbitalParameters& p, const CelestialState& cs, const CelestialBody& well,
                         const ky::Vec3<float>& saved, float anomaly);
    bool lockedLegStartsAt(const ky::Vec3<float>& saved, const OrbitalParameters& p, const CelestialState& cs,
                           float nu);
    // The leg being flown (the itinerary's last entry) from the orbit flown.
    void refreshLeg();
    void setUpDestination(CelestialBody* destination);
    void turnToward(const ky::Quat<float>& goal, float factor);
    CelestialBody* findInSystem(int32_t id) const;
};
