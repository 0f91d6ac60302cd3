// client::ClientView's command previews: the disc of a sphere command (and
// the impact markers of an area attack by missile launchers) and the line
// of a path command with its facing arrow, drawn while the player drags
// the command out and dropped with its command mode.
//
// The lights are the world scene's, on the distance field of the order
// kind's layer, where the scene has one; what they show is kept beside
// them. The lines are beam groups of the command planet's own scene (its
// frame, the points' frame), handed to the view's list of lines each time
// they change and drawn by the next post-update (ClientViewLines.cpp).
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/view/CommandPreviewState.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "client/effects/BeamParticleGroup.h"
#include "client/effects/ParticleWorld.h"
#include "client/world/RenderDomain.h"
#include "ky/Log.h"
#include "nav/FormationGrid.h"
#include "nav/NavWorld.h"
#include "physics/collision/CollisionGeometry.h"
#include "planet/AreaTargetPositions.h"
#include "physics/world/PhysicsWorld.h"
#include "specs/UnitType.h"
#include "trelproto/records/OrderKind.h"
#include "vorl/render/LightingEnvironment.h"

namespace client {

namespace {

constexpr float kLift = 5.0f;          // lines float this far off the ground
constexpr float kMinAreaDrag = 25.0f;  // a shorter drag shows no disc
constexpr float kSegment = 5.0f;       // a path point per this much cursor travel
// LandHorizontal, LandVertical, Structure, WaterSurface.
constexpr int32_t kPathLayers = 71;
// LandHorizontal, Structure, Seafloor: the ground a formation stands on.
constexpr int32_t kFormationLayers = 13;
constexpr float kTiny = 1.17549435e-38f;
// The lines' look: 5 units wide, opaque green; one dash per 12 units of the
// path, one arrow head per 5 of the facing line.
constexpr float kLineWidth = 5.0f;
constexpr const char kPathShader[] = "particle_line_transparent_nohdr";
constexpr const char kPathTexture[] = "/qv/effects/textures/particles/uncompressed/dashed_line.vexa";
constexpr float kPathUvLength = 12.0f;
constexpr const char kFacingShader[] = "particle_transparent_nohdr";
constexpr const char kFacingTexture[] = "/qv/effects/textures/particles/path_direction.vexa";
constexpr float kFacingUvLength = 5.0f;

ky::Vec3<float> lifted(const ky::Vec3<float>& p) { return p + p * (kLift / (ky::length(p) + kTiny)); }

// The first hit of the planet's ground on the segment, if any.
bool groundOnSegment(ClientPlanet& planet, const ky::Vec3<float>& from, const ky::Vec3<float>& to,
                     ky::Vec3<float>& hit)
{
    PhysicsWorld* physics = planet.getPhysicsWorld();
    if (!physics || !physics->collisionGeometry)
        return false;
    const RayHitResult r = physics->collisionGeometry->rayHitTest({from, to - from, 0}, kPathLayers, false, false);
    if (!r.mesh || !(r.distance <= 1.0f))
        return false;
    hit = from + (to - from) * r.distance;
    return true;
}

// From `from` toward `to` over the ground: each point where the straight
// segment goes into the ground, lifted, at most kMaxPathWalkSteps of them.
void walkGround(ClientPlanet& planet, const ky::Vec3<float>& from, const ky::Vec3<float>& to,
                std::vector<ky::Vec3<float>>& out)
{
    ky::Vec3<float> x = from;
    for (int32_t step = 0; step < ClientView::kMaxPathWalkSteps; ++step) {
        ky::Vec3<float> hit;
        if (!groundOnSegment(planet, lifted(x), to, hit))
            return;
        const ky::Vec3<float> de = hit - to, dx = hit - x;
        if (ky::dot(de, de) < 1e-8f || ky::dot(dx, dx) < 1e-8f)
            return;
        out.push_back(lifted(hit));
        x = hit;
    }
}

}  // namespace

void ClientView::CommandPreviewStateDelete::operator()(CommandPreviewState* state) const { delete state; }

ClientView::CommandPreviewState& ClientView::commandPreviewState()
{
    if (!commandPreview)
        commandPreview.reset(new CommandPreviewState);
    return *commandPreview;
}

namespace commandpreview {

bool makeLight(ClientWorld& world, int32_t kind, ky::Ref<vorl::ren::LightInstance>& light)
{
    if (light)
        return true;
    RenderDomain* domain = world.getRenderDomain();
    if (!domain || !domain->hasDefaultAspect() || kind < 0 || kind >= ClientView::kNoCommand)
        return false;
    RenderDomain::Aspect& aspect = domain->getAspect();
    vorl::ren::LightDistanceField* field =
        aspect.findDistanceField(world.layerName(ClientWorld::LayerOrderKinds + size_t(kind)).get());
    if (!field)
        return false;
    light = aspect.getLightingEnvironment().createLight();
    if (light)
        light->setLayer(field);
    return light != nullptr;
}

void showLight(ClientPlanet& planet, vorl::ren::LightInstance* light, const ClientView::RangeLight& shown,
               const ky::Vec3<float>& sweep)
{
    if (!light)
        return;
    light->setEnabled(shown.enabled);
    const ky::Mat4 toWorld = planet.getWorldMatrix();
    const ky::Vec3<float> p = toWorld.transformPoint(shown.position);
    light->setPosition(p.x, p.y, p.z);
    light->setRadius(shown.radius);
    if (sweep.x != 0 || sweep.y != 0 || sweep.z != 0) {
        const ky::Vec3<float> axis = toWorld.transformDir(sweep);
        light->setSweep(axis.x, axis.y, axis.z);
    }
}

}  // namespace commandpreview

namespace {

using commandpreview::makeLight;
using commandpreview::showLight;

// A line of the planet's scene, made once; null without a scene.
void makeLine(ClientPlanet& planet, const char* shader, const char* texture, float uvLength,
              ky::Ref<vorl::BeamParticleGroup>& line)
{
    if (line)
        return;
    RenderDomain::Aspect* aspect = planet.getDefaultAspect();
    if (!aspect)
        return;
    vorl::ParticleWorld& particles = aspect->getParticleWorld();
    line = particles.getBeamSystem().createGroup(particles.getTexturePool(), shader, texture, "");
    if (line)
        line->uvLength = uvLength;
}

void setLineNodes(vorl::BeamParticleGroup& line, const std::vector<ky::Vec3<float>>& points)
{
    line.nodes.clear();
    for (const ky::Vec3<float>& p : points)
        line.nodes.push_back({p.x, p.y, p.z, kLineWidth, 0, 1, 0, 1});
}

}  // namespace

ClientView::RangeLight ClientView::getAreaLight() const { return commandPreview ? commandPreview->area.shown : RangeLight(); }
size_t ClientView::getAttackMarkerCount() const { return commandPreview ? commandPreview->attackMarkers.size() : 0; }
float ClientView::getAttackMarkerRadius() const { return commandPreview ? commandPreview->attackRadius : 0; }

const std::vector<ky::Vec3<float>>& ClientView::getPathPoints() const
{
    static const std::vector<ky::Vec3<float>> none;
    return commandPreview ? commandPreview->path : none;
}

const std::vector<ky::Vec3<float>>& ClientView::getFacingPoints() const
{
    static const std::vector<ky::Vec3<float>> none;
    return commandPreview ? commandPreview->facing : none;
}

const TargetMessage& ClientView::getPathTarget() const
{
    static const TargetMessage none;
    return commandPreview ? commandPreview->pathTarget : none;
}

// ---- Command mode ----------------------------------------------------------------

void ClientView::setupAreaCommand(ClientPlanet* planet, const std::string& command, TargetType type)
{
    OrderKind kind;
    if (!orderKindFromString(command, kind)) {
        KY_LOG(Error) << "setting up area command with invalid command string [" << command << "]";
        endCommandMode();
        return;
    }
    setupAreaCommand(planet, int32_t(kind), type);
}

void ClientView::setupAreaCommand(ClientPlanet* planet, int32_t kind, TargetType type)
{
    if (!planet) {
        endCommandMode();
        return;
    }
    if (planet != commandPlanet)
        endCommandMode();
    CommandPreviewState& state = commandPreviewState();
    if (type == TargetType::Sphere) {
        // The same command on the same planet keeps its disc.
        const bool keep = kind == commandOrderKind && state.areaPresent;
        if (!keep) {
            if (client && !makeLight(client->getWorld(), kind, state.area.light) && state.area.light)
                CommandPreviewState::release(state.area);
            if (state.area.light)
                state.area.light->setRadius(0);
            state.area.shown.radius = 0;
        }
        commandPlanet = planet;
        commandOrderKind = kind;
        state.areaPresent = true;
        state.area.shown.enabled = true;
        if (state.area.light)
            state.area.light->setEnabled(true);
    } else if (type == TargetType::MultiPos) {
        state.hasPath = true;
        makeLine(*planet, kPathShader, kPathTexture, kPathUvLength, state.pathLine);
        commandPlanet = planet;
        commandOrderKind = kind;
    }
}

void ClientView::endCommandMode()
{
    if (commandPreview) {
        CommandPreviewState& state = *commandPreview;
        CommandPreviewState::release(state.area);
        state.areaPresent = false;
        for (CommandPreviewState::Light& l : state.attackMarkers)
            CommandPreviewState::release(l);
        state.attackMarkers.clear();
        state.attackRadius = 0;
        state.hasPath = false;
        state.path.clear();
        state.facing.clear();
        state.pathTarget = TargetMessage();
        // Emptied first: this frame's list may still hold them.
        for (ky::Ref<vorl::BeamParticleGroup>* line : {&state.pathLine, &state.facingLine}) {
            if (*line)
                (*line)->nodes.clear();
            *line = nullptr;
        }
    }
    clearAreaPreviews();
    clearFormationMarkers();
    commandOrderKind = kNoCommand;
    commandPlanet = nullptr;
    disablePlacementLights();
}

void ClientView::clearFormationMarkers()
{
    if (!commandPreview)
        return;
    for (CommandPreviewState::Light& l : commandPreview->formationMarkers)
        CommandPreviewState::release(l);
    commandPreview->formationMarkers.clear();
}

size_t ClientView::getFormationMarkerCount() const
{
    return commandPreview ? commandPreview->formationMarkers.size() : 0;
}

ClientView::RangeLight ClientView::getFormationMarker(size_t i) const
{
    return commandPreview && i < commandPreview->formationMarkers.size() ? commandPreview->formationMarkers[i].shown
                                                                          : RangeLight();
}

// ---- The sphere preview --------------------------------------------------------------

void ClientView::updateAreaCommandPreview(ClientPlanet* planet, const ky::Vec3<float>& start,
                                          const ky::Vec3<float>& current, const ky::Quat<float>& orientation,
                                          bool wholePlanet)
{
    if (!commandPreview || !commandPreview->areaPresent || !planet)
        return;
    CommandPreviewState& state = *commandPreview;
    const ky::Vec3<float> d = current - start;
    if (ky::dot(d, d) < kMinAreaDrag * kMinAreaDrag) {
        state.area.shown.enabled = false;
        if (state.area.light)
            state.area.light->setEnabled(false);
        return;
    }
    float r = ky::length(d);
    if (wholePlanet) {
        const PhysicsWorld* physics = planet->getPhysicsWorld();
        const float radius = physics ? physics->planetRadius : 0;
        r = 2 * (ky::length(start) > radius ? planet->getOuterRadius() : radius);
    }
    state.area.shown = {true, r, start};
    showLight(*planet, state.area.light.get(), state.area.shown);
    clearAreaPreviews();
    for (CommandPreviewState::Light& l : state.attackMarkers)
        CommandPreviewState::release(l);
    state.attackMarkers.clear();
    if (commandOrderKind != int32_t(OrderKind::Attack) || !interface || !client)
        return;

    // Missile launchers: one impact marker each, the size of the first
    // launcher's ammunition splash, instead of the disc.
    float splash = 0;
    const int32_t launchers = scanNukeLaunchers(splash);
    if (launchers == 0)
        return;
    state.area.shown.enabled = false;
    if (state.area.light)
        state.area.light->setEnabled(false);
    std::vector<ky::Vec3<float>> points;
    if (wholePlanet)
        planet->sampleSurfaceSphere(points, launchers, start, orientation);
    else
        planet->sampleSurfaceCap(points, launchers, start, r, orientation);
    state.attackRadius = splash;
    for (const ky::Vec3<float>& p : points) {
        CommandPreviewState::Light& marker = state.attackMarkers.emplace_back();
        marker.shown = {true, splash, p};
        if (makeLight(client->getWorld(), int32_t(OrderKind::Attack), marker.light))
            showLight(*planet, marker.light.get(), marker.shown);
    }
}

// ---- The path preview ----------------------------------------------------------------

ky::Vec3<float> ClientView::extendCommandPath(ClientPlanet* planet, const ky::Vec3<float>& anchor,
                                             const ky::Vec3<float>& point)
{
    if (!planet)
        return anchor;
    CommandPreviewState& state = commandPreviewState();
    std::vector<ky::Vec3<float>>& line = state.path;
    // Once the line has begun, its anchors are points this call answered,
    // already lifted: a caller that holds the line's end at the anchor (the
    // cursor off the planet) passes it back as the point, and lifting it
    // again would raise the end 5 more, and add a point, every frame.
    const ky::Vec3<float> end = !line.empty() && point == anchor ? anchor : lifted(point);
    ky::Vec3<float> next = anchor;
    if (line.empty()) {
        line.push_back(lifted(anchor));
        walkGround(*planet, anchor, end, line);
        line.push_back(end);
        next = end;
    } else if (ky::length(end - anchor) > kSegment) {
        // A turn at right angles to the segment before the last moves the
        // last point instead of adding one.
        bool bend = false;
        if (line.size() >= 3) {
            const ky::Vec3<float> before = line[line.size() - 2] - line[line.size() - 3];
            const float length = ky::length(before);
            if (length > kSegment) {
                const ky::Vec3<float> toward = end - anchor;
                const float c = ky::dot(toward, before) / (ky::length(toward) * length + kTiny);
                bend = std::fabs(c) < 0.01f;
            }
        }
        if (bend) {
            line.back() = end;
        } else {
            line.push_back(end);
            next = end;
        }
    } else {
        line.back() = end;
    }
    if (state.pathLine) {
        setLineNodes(*state.pathLine, line);
        drawLineThisFrame(state.pathLine);
    }
    return next;
}

void ClientView::addFacingEndPoints(TargetMessage& target, ClientPlanet& planet)
{
    if (target.data.kind() != TargetType::MultiPos)
        return;
    std::vector<ky::Vec3<float>>& p = target.data.positions();
    if (p.size() < 2)
        return;
    // The facing axis of the target's orientation (its local y).
    const ky::Vec3<float> a = ky::normalize(ky::Quat<float>::rotate(target.orientation, {0, 1, 0}));
    const ky::Vec3<float> run = p.back() - p.front();
    const float c = ky::dot(run, a) / (ky::length(run) + kTiny);
    if (!(std::fabs(c) < 0.4f))
        return;
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    for (const ky::Vec3<float>& q : p) {
        lo = std::min(lo, ky::dot(q, a));
        hi = std::max(hi, ky::dot(q, a));
    }
    float s = hi - lo;
    if (s < 5)
        s *= 10;
    const PhysicsWorld* physics = planet.getPhysicsWorld();
    if (!physics)
        return;
    const float top = physics->maxGroundRadius, bottom = physics->minGroundRadius;
    // From above the highest ground (or the end itself, should the
    // recorded heights fall short of it) down to the lowest.
    auto groundBehind = [&](const ky::Vec3<float>& end, ky::Vec3<float>& hit) {
        const ky::Vec3<float> d = ky::normalize(end - a * (1.5f * s));
        return groundOnSegment(planet, d * (std::max(top, ky::length(end)) + kLift), d * bottom, hit);
    };
    ky::Vec3<float> last, first;
    if (groundBehind(p.back(), last) && groundBehind(p.front(), first)) {
        p.push_back(last);
        p.push_back(first);
    }
}

void ClientView::updatePathCommandPreview(ClientPlanet* planet, const ky::Vec3<float>& end)
{
    clearFormationMarkers();
    if (!planet || !commandPreview || commandPreview->path.empty())
        return;
    CommandPreviewState& state = *commandPreview;
    // The path target: its points, centred on their bounds, up along the
    // centre and facing the end point.
    ky::Vec3<float> lo = state.path.front(), hi = lo;
    for (const ky::Vec3<float>& q : state.path) {
        lo = {std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z)};
        hi = {std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z)};
    }
    const ky::Vec3<float> middle = (lo + hi) * 0.5f;
    const ky::Vec3<float> up = ky::normalize(middle);
    ky::Vec3<float> face = end - middle;
    face = face - up * ky::dot(face, up);
    ky::Quat<float> q = ky::Quat<float>::fromTo({0, 0, 1}, up);
    if (ky::length(face) > 1e-6f) {
        const ky::Vec3<float> y = ky::Quat<float>::rotate(q, {0, 1, 0});
        q = (ky::Quat<float>::fromTo(y, ky::normalize(face)) * q).normalized();
    }
    TargetMessage& target = state.pathTarget;
    target = TargetMessage();
    target.planetId = uint32_t(planet->id());
    target.position = middle;
    target.orientation = q;
    target.data.setPositions(state.path);
    addFacingEndPoints(target, *planet);

    // The arrow: from the ground under the middle over the ground to the end.
    state.facing.clear();
    ky::Vec3<float> under;
    if (groundOnSegment(*planet, up * 10000.0f, {0, 0, 0}, under)) {
        state.facing.push_back(lifted(under));
        walkGround(*planet, under, lifted(end), state.facing);
    }
    state.facing.push_back(lifted(end));
    makeLine(*planet, kFacingShader, kFacingTexture, kFacingUvLength, state.facingLine);
    if (state.facingLine) {
        setLineNodes(*state.facingLine, state.facing);
        drawLineThisFrame(state.facingLine);
    }
    if (state.pathLine)
        drawLineThisFrame(state.pathLine);
    addFormationMarkers(*planet, target);
}

void ClientView::addFormationMarkers(ClientPlanet& planet, const TargetMessage& target)
{
    // The slots of the path's formation: cells of the land movement type's
    // grid laid over the path target, half a cushion apart, on any
    // horizontal ground; one marker the size of a cell for each of the
    // first slots, as many as units are selected.
    nav::NavWorld* nav = planet.getNavWorld();
    PhysicsWorld* physics = planet.getPhysicsWorld();
    if (!client || !interface || interface->selection.empty() || !nav || !nav->state || !nav->state->spec ||
        !physics)
        return;
    float gridSize = 0, cushion = 0;
    nav::fetchGridSizeAndCushion(gridSize, cushion, MoveType::LandSmall, *nav->state->spec);
    const float half = gridSize * 0.5f;
    std::vector<TargetMessage> slots, rejected;
    qvent::sampleAreaTargetPositions(*nav, target, {half, half, half}, kFormationLayers, cushion * 0.5f,
                                     physics->planetRadius + 400.0f, physics->planetRadius, physics->maxGroundRadius,
                                     physics->minGroundRadius, uint32_t(planet.id()), [](void*) { return false; },
                                     slots, rejected, false);
    CommandPreviewState& state = *commandPreview;
    const size_t n = std::min(slots.size(), interface->selection.size());
    for (size_t i = 0; i < n; ++i) {
        CommandPreviewState::Light& marker = state.formationMarkers.emplace_back();
        marker.shown = {true, gridSize, slots[i].position};
        if (makeLight(client->getWorld(), commandOrderKind, marker.light))
            showLight(planet, marker.light.get(), marker.shown);
    }
}

}  // namespace client
