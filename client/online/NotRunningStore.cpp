// The store's library as this platform has it: its client is never
// running. Registrations are taken (the game registers its callbacks
// whether or not the store runs) and nothing is ever delivered.
#include <memory>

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

}  // namespace

std::unique_ptr<StoreLayer> createNotRunningStore() { return std::make_unique<NotRunningStore>(); }

}  // namespace client
