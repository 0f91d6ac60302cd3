#include "client/game/Holodeck.h"

#include "client/game/ClientView.h"

namespace client {

Holodeck::Holodeck(int32_t id, ClientView& view) : id(id), view(view)
{
    ++view.holodeckCount;
}

Holodeck::~Holodeck()
{
    --view.holodeckCount;
}

}  // namespace client
