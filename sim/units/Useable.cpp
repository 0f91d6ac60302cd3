#include "sim/units/Useable.h"

#include "ky/Log.h"
#include "sim/units/SimUnit.h"
#include "sim/units/Teleporter.h"

Useable::Useable(SimUnit* owner, const UseableSpec& spec) : owner_(owner), type_(spec.type), range_(spec.range) {}

bool Useable::use(int32_t time, SimUnit* user)
{
    if (!user)
        return false;
    switch (type_) {
    case UseableType::Teleporter:
        return useTeleporter(time, user);
    case UseableType::Transport:
        return useTransport(time, user);
    }
    KY_LOG(Error) << "Useable::use encountered unknown use type [" << int32_t(type_) << "]";
    return false;
}

bool Useable::useTeleporter(int32_t, SimUnit* user)
{
    Teleporter* gate = owner_->teleporter();
    if (!gate) {
        KY_LOG(Error) << "Useable::useTeleporter failed to use [" << owner_->getDebugName()
                      << "] because it is not a teleporter.";
        return false;
    }
    if (!user->teleportable()) {
        KY_LOG(Error) << "Useable::useTeleporter failed to be used by [" << user->getDebugName()
                      << "] because it is not teleportable.";
        return false;
    }
    return gate->isLinkReady() && gate->teleport(gate->partner(), user);
}

bool Useable::useTransport(int32_t, SimUnit* user)
{
    if (!owner_->transporter()) {
        KY_LOG(Error) << "Useable::useTransport failed to use [" << owner_->getDebugName()
                      << "] which is not a transporter.";
        return false;
    }
    if (!user->transportable()) {
        KY_LOG(Error) << "Useable::useTransport failed to be used by [" << user->getDebugName()
                      << "] because it is not transportable.";
        return false;
    }
    // The transport's load test and its Load order come with the transport facets.
    return false;
}
