#include "client/game/ClientView.h"

#include <algorithm>
#include <cmath>

#include "client/audio/MusicSystem.h"
#include "client/audio/WorldAudioDriver.h"
#include "client/entities/ClientPuppet.h"  // cf5: the puppets' models
#include "client/entities/planet/ClientPlanet.h"
#include "client/effects/RenderWorld.h"
#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/net/ConnectionToServer.h"
#include "client/view/PlacementGeometry.h"
#include "client/view/PlanetsReadyAsyncCall.h"
#include "client/view/ViewConsoleCommand.h"
#include "trelproto/records/ClientCommand.h"
#include "vorl/render/Scene.h"

namespace client {

ClientView::ClientView(int32_t id, ClientInterface* interface, ConnectionToServer* connection,
                       vorl::Profiler& profiler, vorl::AsyncParallelForDriver* driver, vorl::AudioWrapper* audio)
    : id(id), interface(interface), connection(connection), profiler(profiler), driver(driver), audio(audio)
{
    // "view sundir" aims the sun of the view's current planet, when it has
    // one (the planet's own sun step aims it again the next frame).
    ViewConsoleCommand::instance().attach(this, [this]() -> std::function<void(const ky::Vec3<float>&)> {
        ClientPlanet* planet = getCurrentPlanet();
        if (!planet)
            return {};
        return [planet](const ky::Vec3<float>& direction) { planet->setSunDirection(direction); };
    });
}

void ClientView::issueFactoryBuild(const std::string& spec, double priority, int32_t count)
{
    if (!connection || !interface || interface->selection.empty())
        return;
    FactoryBuildMessage message;
    message.what = spec;
    message.priority = priority != 0 && !std::isnan(priority);
    message.count = count;
    for (int32_t id : interface->selection)
        message.factories.push_back(uint32_t(id));
    ClientCommand command;
    command.set(ClientCommand::IssueFactoryBuild, message);
    connection->sendCommand(command);
}

void ClientView::issueTargetOrder(uint32_t member, int32_t target, bool append)
{
    ClientEntity* entity = client ? client->getWorld().findEntity(target) : nullptr;
    if (!connection || !interface || interface->selection.empty() || !entity)
        return;
    UnitOrderMessage message;
    if (ClientUnit* unit = entity->asUnit()) {
        message.target.planetId = uint32_t(unit->planetId());
        message.target.position = unit->unitState().pos;
    }
    message.target.data.setEntity(uint32_t(target));
    message.append = append;
    for (int32_t id : interface->selection)
        message.entities.push_back(uint32_t(id));
    ClientCommand command;
    command.set(member, message);
    connection->sendCommand(command);
}

void ClientView::sendConsoleCommand(const std::string& name, const std::vector<std::string>& args)
{
    if (!connection)
        return;
    ConsoleCommandMessage message;
    message.name = name;
    message.args = args;
    ClientCommand command;
    command.set(ClientCommand::ConsoleCommand, message);
    connection->sendCommand(command);
}

ClientView::~ClientView()
{
    for (const auto& call : planetsReadyCalls)
        call->cancel();
    planetsReadyCalls.clear();
    ViewConsoleCommand::instance().detach(this);
}

void ClientView::attachClientWorld(HistoryViewer& viewer)
{
    // Placement and command previews stand on the old world's planets: they
    // end with it (its ghosts leave its trees while it still exists).
    if (client) {
        endFabMode();
        frameLines.clear();
        forgetLandingZoneMarkers();
        endShortLivedEffects();
        overlayComponent.reset();
        if (puppetModels)  // cf5: the puppets' models stand in the old world
            puppetModels->clear();
    }
    client.reset();  // the old world's stream closes before the new one opens
    // The unit context (the units' shared render and audio state) comes
    // with the client units; none is handed on until then.
    client = std::make_unique<Client>(driver, audio, interface, nullptr, viewer, profiler);
    client->getWorld().specLib = specLib;
    client->getWorld().mainQueue = mainQueue;
    ++worldGeneration;
    client->getViewpoint().setServerCulling(serverCulling);
}

void ClientView::update(float dt)
{
    accumulatedTime += double(dt);  // the scenes' time (updateViewport)
    if (!client) {
        if (music)
            music->advanceTime(0);
        return;
    }
    applyInterfaceVision();
    client->update();
    // The music's timing: a pending cue fires once the displayed time
    // passes it, and plays in the post-update on the main thread.
    if (music)
        music->advanceTime(client->timescope().getTimescope().time);
    updatePuppets(client->timescope().getTimescope().time);
    // ---- cf5: the puppets' models follow their descriptions; a puppet
    // whose planet went is forgotten. Made here, beside the present, only
    // through the animation world's lock (client/entities/ClientPuppet.h).
    if (!puppetModels)
        puppetModels = std::make_unique<ClientPuppets>();
    for (uint64_t gone : puppetModels->sync(client->getWorld(), puppets, specLib ? specLib->texturePool() : nullptr))
        removePuppet(gone);
    // ---- end of the puppets' models ----
    if (audioListener.set)
        if (WorldAudioDriver* sounds = client->getWorld().audioDriver.get())
            sounds->update(audioListener.planet, audioListener.camera);
    if (frameCamera)
        client->updateCamera(*frameCamera);
    client->postUpdate();
    adoptFirstPlanet();  // client/view/ClientViewFrame.cpp
    if (!planetsReadyCalls.empty() && arePlanetsReady()) {
        // Taken first: an answer may reach a page that asks again.
        std::vector<std::unique_ptr<PlanetsReadyAsyncCall>> calls = std::move(planetsReadyCalls);
        planetsReadyCalls.clear();
        for (const auto& call : calls)
            call->complete(true);
    }
}

bool ClientView::arePlanetsReady() const
{
    if (!client)
        return false;
    const std::vector<ClientPlanet*>& planets = client->getWorld().planets;
    if (planets.empty())
        return false;
    for (const ClientPlanet* planet : planets)
        if (!planet || planet->busy)
            return false;
    return true;
}

void ClientView::whenPlanetsReady(UIBridge* ui, uint32_t tag)
{
    planetsReadyCalls.push_back(std::make_unique<PlanetsReadyAsyncCall>(ui, tag));
}

// ---- Puppets ----------------------------------------------------------------

uint64_t ClientView::addPuppet(const ky::Json& description)
{
    // A whole "id" in [0, 2^64) names the puppet to make or change; else the
    // next id that no puppet holds.
    const ky::Json given = description.get("id");
    const double asked = given.toNumber(-1);
    uint64_t puppet = 0;
    bool named = given.type() == ky::Json::TYPE_Number && asked >= 0 && asked < 18446744073709551616.0 &&
                 asked == std::floor(asked);
    if (named)
        puppet = uint64_t(asked);
    else
        do
            puppet = nextPuppet++;
        while (!getPuppet(puppet).isNull());
    // Its own copy: ky::Json copies share their members with the page's.
    ky::Json stored = ky::Json::makeObject();
    if (description.type() == ky::Json::TYPE_Object)
        for (auto it = description.object_begin(); it != description.object_end(); ++it)
            stored.set(it->first, it->second);
    stored.set("id", ky::Json(double(puppet)));
    for (auto& [id, held] : puppets)
        if (id == puppet) {
            held = std::move(stored);
            return puppet;
        }
    puppets.emplace_back(puppet, std::move(stored));
    return puppet;
}

ky::Json ClientView::getPuppet(uint64_t puppet) const
{
    for (const auto& [id, description] : puppets)
        if (id == puppet)
            return description;
    return ky::Json();
}

bool ClientView::movePuppet(uint64_t puppet, const ky::Json& location, float duration)
{
    if (!std::isfinite(duration) || duration < 0)
        return false;
    for (auto& [id, description] : puppets)
        if (id == puppet) {
            cancelPuppetMoves(puppet);
            if (duration > 0 && client) {
                startPuppetMove(puppet, description, location, duration);
                return true;
            }
            description.set("location", location);
            return true;
        }
    return false;
}

void ClientView::removePuppet(uint64_t puppet)
{
    cancelPuppetMoves(puppet);
    puppets.erase(std::remove_if(puppets.begin(), puppets.end(), [&](const auto& p) { return p.first == puppet; }),
                  puppets.end());
}

void ClientView::forEachPuppet(const std::function<void(uint64_t, const ky::Json&)>& visit) const
{
    for (const auto& [id, description] : puppets)
        visit(id, description);
}

}  // namespace client
