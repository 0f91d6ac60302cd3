/*
 * Dispatches a use by the type fixed at construction: a gate moves the user at once through
 * Teleporter::teleport, while a transport only receives a Load order and fetches the user later.
 * Both paths check the facets on both sides first, and a missing one is logged as an error, unlike
 * an ordinary refusal.
 */
#include "sim/units/Useable.h"

#include "ky/Log.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/SimOrder.h"
#include "sim/units/SimUnit.h"
#include "sim/units/Teleporter.h"
#include "sim/units/Transporter.h"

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
    // The readiness test comes first because it covers the partner too, so teleport is not reached
    // with a null destination.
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
    // Asked without `force`, so a user still under construction is refused. True below means the
    // order was issued, not that the user is aboard; Transporter::load tests again on pickup.
    if (!owner_->transporter()->canLoad(user->transportable(), false) || !owner_->orderHandler)
        return false;
    // The transport comes for the user: a Load order of the user's own target.
    ky::Ref<SimOrder> load = SimOrder::create(owner_->world(), OrderKind::Load, user->getTarget(), "", 1);
    owner_->orderHandler->issueOrder(load, true);
    return true;
}
