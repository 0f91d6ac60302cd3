#include "client/game/ClientView.h"

#include "client/game/Client.h"

namespace client {

ClientView::ClientView(int32_t id, ClientInterface* interface, vorl::Profiler& profiler,
                       vorl::AsyncParallelForDriver* driver, vorl::AudioWrapper* audio)
    : id(id), interface(interface), profiler(profiler), driver(driver), audio(audio)
{
}

ClientView::~ClientView() = default;

void ClientView::attachClientWorld(HistoryViewer& viewer)
{
    client.reset();  // the old world's stream closes before the new one opens
    // The unit context (the units' shared render and audio state) comes
    // with the client units; none is handed on until then.
    client = std::make_unique<Client>(driver, audio, interface, nullptr, viewer, profiler);
    client->getViewpoint().setServerCulling(serverCulling);
}

void ClientView::update(float)
{
    if (!client)
        return;
    client->update();
    // The camera step runs here with the view's camera once views have one.
    client->postUpdate();
}

}  // namespace client
