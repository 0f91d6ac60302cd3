// The download manager's events: while the client starts they decide when
// the community-mod downloads have settled; afterwards they go to the
// interface.
#include "client/game/ClientGame.h"
#include "client/ui/UIBridge.h"
#include "ky/Log.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/platform/Platform.h"

namespace client {

void ClientGame::onDownloadEvent(ky::Json event)
{
    // The flags it changes are read by isReady on the main thread: an event
    // that arrives on another thread is handled there instead.
    if (!onMainThread()) {
        std::shared_ptr<ClientGame*> token = alive;
        platform->getMainThreadQueue().enqueue([token, event] {
            if (*token)
                (*token)->onDownloadEvent(event);
        });
        return;
    }
    if (communityModsSettled) {
        event.set("message_type", "download");
        if (uiBridge)
            uiBridge->sendJsonMessage(event);
        return;
    }
    if (event.type() == ky::Json::TYPE_Object) {
        const std::string state = event.get("state").toString("null");
        const std::string file = event.get("file").toString("null");
        const std::string source = event.get("source").toString("null");
        KY_LOG(Info) << "Launch download " << source << " > " << file << " " << state;
        if (state == "downloading")
            return;
        if (state != "complete")
            communityModsUnavailable = true;
    }
    if (!downloadManager->anyDownloading())
        communityModsSettled = true;
}

}  // namespace client
