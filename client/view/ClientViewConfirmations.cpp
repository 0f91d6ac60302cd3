// client::ClientView's command confirmations: the table of effects by
// command word and the short-lived effects they start (client/game/ClientView.h).
//
// The table is filled from the view's spec library at the first
// confirmation (the library is given after the view is made); the library
// shares one spec between the words that name the same file.
#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/effects/ParticleEmitterSpec.h"
#include "client/effects/ParticleSystemSet.h"
#include "client/effects/ParticleWorld.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientView.h"
#include "client/world/RenderDomain.h"
#include "ky/Log.h"
#include "vorl/resources/SpecLib.h"

namespace client {

namespace {

// The words the holodeck confirms, after the empty word every other one
// falls back on.
constexpr const char* kConfirmedCommands[] = {"", "ping", "move", "attack", "patrol", "special_move", "unload",
                                               "fire_secondary_weapon", "reclaim", "repair", "assist",
                                               "link_teleporters", "use", "load", "mass_teleport"};

}  // namespace

struct ClientView::ConfirmationState {
    std::map<std::string, const vorl::ParticleSystemSpec*> effects;
    bool loaded = false;
    // Started by the confirmations, in their order; emptied by their
    // worlds when they end.
    std::vector<vorl::ParticleSystemHandle> running;
    uint64_t shown = 0;

    ~ConfirmationState()
    {
        for (vorl::ParticleSystemHandle& h : running)
            if (h)
                h->kill();
    }
};

void ClientView::ConfirmationStateDelete::operator()(ConfirmationState* state) const { delete state; }

const vorl::ParticleSystemSpec* ClientView::confirmationEffect(const std::string& command)
{
    if (!confirmations)
        confirmations.reset(new ConfirmationState);
    ConfirmationState& state = *confirmations;
    if (!state.loaded && specLib) {
        state.loaded = true;
        const vorl::ParticleSystemSpec* spec = nullptr;
        try {
            spec = specLib->get<vorl::ParticleSystemSpec>(kConfirmationEffect);
        } catch (const std::exception& e) {
            KY_LOG(Error) << "ClientView: " << kConfirmationEffect << ": " << e.what();
        }
        for (const char* word : kConfirmedCommands)
            state.effects[word] = spec;
    }
    auto found = state.effects.find(command);
    if (found == state.effects.end())
        found = state.effects.find("");
    return found == state.effects.end() ? nullptr : found->second;
}

bool ClientView::showCommandConfirmation(ClientPlanet* planet, const std::string& command,
                                         const ky::Vec3<float>& point, const ky::Quat<float>& orientation)
{
    RenderDomain::Aspect* aspect = planet ? planet->getDefaultAspect() : nullptr;
    const vorl::ParticleSystemSpec* effect = aspect ? confirmationEffect(command) : nullptr;
    if (!effect)
        return false;
    // Placed, not filed in the set: the effect runs out by itself.
    vorl::ParticleSystemSet set(&aspect->getParticleWorld());
    vorl::ParticleSystemHandle system = set.createSystem(effect, point, orientation);
    if (!system)
        return false;
    confirmations->running.push_back(system);
    ++confirmations->shown;
    return true;
}

size_t ClientView::getShortLivedEffectCount() const
{
    if (!confirmations)
        return 0;
    return size_t(std::count_if(confirmations->running.begin(), confirmations->running.end(),
                                [](const vorl::ParticleSystemHandle& h) { return bool(h); }));
}

uint64_t ClientView::getConfirmationCount() const { return confirmations ? confirmations->shown : 0; }

void ClientView::dropEndedEffects()
{
    if (!confirmations)
        return;
    std::vector<vorl::ParticleSystemHandle>& running = confirmations->running;
    running.erase(
        std::remove_if(running.begin(), running.end(), [](const vorl::ParticleSystemHandle& h) { return !h; }),
        running.end());
}

void ClientView::endShortLivedEffects()
{
    if (!confirmations)
        return;
    for (vorl::ParticleSystemHandle& h : confirmations->running)
        if (h)
            h->kill();
    confirmations->running.clear();
}

}  // namespace client
