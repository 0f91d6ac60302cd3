// client::ClientView's timed puppet moves: a move started with a duration
// blends the puppet's "location" from where it stood to where it was sent,
// over displayed time, switching planets half-way. Runs in the view's
// update, on the frame's worker while the main thread presents; it writes
// only the view's descriptions, which the puppets' models then follow
// (client/entities/ClientPuppet.h says what those make there).
#include <algorithm>
#include <cmath>

#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/effects/JsonConversions.h"
#include "ky/JsonMath.h"
#include "ky/Mat3.h"

namespace client {

namespace {

using DMat = std::array<double, 16>;

// a · b: b applies first (column-major, column vectors).
DMat multiply(const DMat& a, const DMat& b)
{
    DMat r{};
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a[size_t(4 * k + row)] * b[size_t(4 * c + k)];
            r[size_t(4 * c + row)] = sum;
        }
    return r;
}

ky::Vec3<float> transformPoint(const DMat& m, const ky::Vec3<float>& p)
{
    ky::Vec3<float> r;
    r.x = float(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12]);
    r.y = float(m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13]);
    r.z = float(m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]);
    return r;
}

ky::Quat<float> rotationOf(const DMat& m)
{
    ky::Mat3T<float> r;
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row)
            r(row, c) = float(m[size_t(4 * c + row)]);
    return ky::Quat<float>::fromMatrix(r);
}

// Along the shorter arc; nearly equal quaternions blend linearly.
ky::Quat<float> slerp(const ky::Quat<float>& a, ky::Quat<float> b, float f)
{
    float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    if (d < 0) {
        b = {-b.x, -b.y, -b.z, -b.w};
        d = -d;
    }
    float wa, wb;
    if (1 - d < 1e-5f) {
        wa = 1 - f;
        wb = f;
    } else {
        const float angle = std::acos(std::min(d, 1.0f));
        const float s = std::sin(angle);
        wa = std::sin((1 - f) * angle) / s;
        wb = std::sin(f * angle) / s;
    }
    return ky::Quat<float>{a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb}
        .normalized();
}

ky::Vec3<float> lerp(const ky::Vec3<float>& a, const ky::Vec3<float>& b, float f) { return a + (b - a) * f; }

// "orient": four numbers or an object with "w" as a quaternion, anything
// else as yaw, pitch and roll (which turn the other way).
ky::Quat<float> readOrientation(const ky::Json& value)
{
    if ((value.type() == ky::Json::TYPE_Array && value.size() == 4) ||
        (value.type() == ky::Json::TYPE_Object && value.has("w")))
        return ky::jsonToQuat(value, ky::Quat<float>()).normalized();
    return readJsonRotation(value, ky::Quat<float>()).conjugate();
}

// The location's members over `pose`; a missing member keeps its value.
ClientView::PuppetPose applyLocation(ClientView::PuppetPose pose, const ky::Json& location, size_t planets)
{
    if (location.has("planet")) {
        const double n = location.get("planet").toNumber(-1);
        pose.planet = n >= 0 && n < double(planets) && n == std::floor(n) ? int32_t(n) : -1;
    }
    if (location.has("pos"))
        pose.position = ky::jsonToVec3(location.get("pos"), ky::Vec3<float>{0, 0, 0});
    if (location.has("orient"))
        pose.orientation = readOrientation(location.get("orient"));
    if (location.has("scale")) {
        const ky::Json scale = location.get("scale");
        if (scale.type() == ky::Json::TYPE_Number) {
            const float s = float(scale.toNumber(1));
            pose.scale = ky::Vec3<float>{s, s, s};
        } else {
            pose.scale = ky::jsonToVec3(scale, ky::Vec3<float>{0, 0, 0});
        }
    }
    return pose;
}

// A new object with the members of `value` (none unless it is an object):
// copies of ky::Json share their members, and a move's location must not
// change what the page or the puppet holds.
ky::Json copyObject(const ky::Json& value)
{
    ky::Json copy = ky::Json::makeObject();
    if (value.type() == ky::Json::TYPE_Object)
        for (auto it = value.object_begin(); it != value.object_end(); ++it)
            copy.set(it->first, it->second);
    return copy;
}

ky::Json vec(const ky::Vec3<float>& v)
{
    ky::Json a = ky::Json::makeArray();
    a.push_back(ky::Json(double(v.x)));
    a.push_back(ky::Json(double(v.y)));
    a.push_back(ky::Json(double(v.z)));
    return a;
}

ky::Json quat(const ky::Quat<float>& q)
{
    ky::Json a = ky::Json::makeArray();
    for (float c : {q.x, q.y, q.z, q.w})
        a.push_back(ky::Json(double(c)));
    return a;
}

}  // namespace

DMat ClientView::planetToPlanetTransform(const ClientPlanet& from, const ClientPlanet& to)
{
    return multiply(to.getInverseWorldTransform(), from.getWorldTransform());
}

ClientView::PuppetPose ClientView::puppetPose(const ky::Json& description, double time) const
{
    PuppetPose pose;
    pose.time = time;
    const size_t planets = client ? client->getWorld().planets.size() : 0;
    return applyLocation(pose, description.get("location"), planets);
}

void ClientView::startPuppetMove(uint64_t puppet, const ky::Json& description, const ky::Json& location,
                                 float duration)
{
    const double now = client->timescope().getTimescope().time;
    PuppetMove move;
    move.puppet = puppet;
    move.from = puppetPose(description, now);
    move.to = applyLocation(move.from, location, client->getWorld().planets.size());
    move.to.time = now + double(duration);
    // What the puppet holds once there: the given object over the one it had.
    move.location = copyObject(description.get("location"));
    if (location.type() == ky::Json::TYPE_Object)
        for (auto it = location.object_begin(); it != location.object_end(); ++it)
            move.location.set(it->first, it->second);
    puppetMoves.push_back(std::move(move));
}

void ClientView::cancelPuppetMoves(uint64_t puppet)
{
    puppetMoves.erase(std::remove_if(puppetMoves.begin(), puppetMoves.end(),
                                     [&](const PuppetMove& m) { return m.puppet == puppet; }),
                      puppetMoves.end());
}

void ClientView::updatePuppets(double time)
{
    if (!client || puppetMoves.empty())
        return;
    const std::vector<ClientPlanet*>& planets = client->getWorld().planets;
    auto planetAt = [&](int32_t index) -> ClientPlanet* {
        return index >= 0 && size_t(index) < planets.size() ? planets[size_t(index)] : nullptr;
    };
    bool finished = false;
    for (const PuppetMove& move : puppetMoves) {
        const double span = move.to.time - move.from.time;
        // A span that rounded away (a short move late in a game) is done.
        double f = span > 0 ? (time - move.from.time) / span : 1.0;
        if (f < 0)
            f = 0;
        if (f >= 1) {
            f = 1;
            finished = true;
        }
        const bool second = f >= 0.5;
        PuppetPose a = move.from, b = move.to;
        ClientPlanet* fromPlanet = planetAt(a.planet);
        ClientPlanet* toPlanet = planetAt(b.planet);
        if (a.planet != b.planet && fromPlanet && toPlanet) {
            // The other end carried into the frame of the planet shown.
            PuppetPose& other = second ? a : b;
            const DMat m = second ? planetToPlanetTransform(*fromPlanet, *toPlanet)
                                  : planetToPlanetTransform(*toPlanet, *fromPlanet);
            other.position = transformPoint(m, other.position);
            other.orientation = (rotationOf(m) * other.orientation).normalized();
        }
        PuppetPose shown;
        shown.planet = second ? b.planet : a.planet;
        shown.position = lerp(a.position, b.position, float(f));
        shown.orientation = slerp(a.orientation, b.orientation, float(f));
        shown.scale = lerp(a.scale, b.scale, float(f));
        for (auto& [id, description] : puppets)
            if (id == move.puppet) {
                ky::Json location = copyObject(move.location);
                if (f < 1) {  // at the end exactly what was sent
                    location.set("planet", ky::Json(double(shown.planet)));
                    location.set("pos", vec(shown.position));
                    location.set("orient", quat(shown.orientation));
                    location.set("scale", vec(shown.scale));
                }
                description.set("location", location);
                break;
            }
    }
    if (finished)
        puppetMoves.erase(std::remove_if(puppetMoves.begin(), puppetMoves.end(),
                                         [&](const PuppetMove& m) { return m.to.time <= time; }),
                          puppetMoves.end());
}

}  // namespace client
