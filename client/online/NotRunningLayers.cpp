// The store's and the chat application's libraries as this platform has
// them: their clients are never running. Store registrations are taken (the
// game registers its callbacks whether or not the store runs) and nothing
// is ever delivered; a chat core is never made.
#include <memory>

#include "client/online/ChatLayer.h"
#include "client/online/StoreLayer.h"

namespace client {

namespace {

class NotRunningStore final : public StoreLayer {
public:
    bool init() override { return false; }
    void runCallbacks() override {}
    void registerCallback(StoreCallback*, int32_t) override {}
    void unregisterCallback(StoreCallback*, int32_t) override {}
    StoreUser* user() override { return nullptr; }
    StoreUtils* utils() override { return nullptr; }
    StoreFriends* friends() override { return nullptr; }
    StoreApps* apps() override { return nullptr; }
    StoreUserStats* userStats() override { return nullptr; }
};

class NotRunningChat final : public ChatLayer {
public:
    int32_t create(int32_t, int64_t, uint64_t, std::unique_ptr<ChatCore>& core) override
    {
        core.reset();
        return kChatNotRunning;
    }
};

}  // namespace

std::unique_ptr<ChatLayer> createNotRunningChat() { return std::make_unique<NotRunningChat>(); }

std::unique_ptr<StoreLayer> createNotRunningStore() { return std::make_unique<NotRunningStore>(); }

}  // namespace client
