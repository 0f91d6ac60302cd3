// The order the client game stacks its holodecks' viewports in: ascending
// z-index, equal z-indices in id order, empty slots (destroyed holodecks)
// left out.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "client/game/ClientGame.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/Holodeck.h"
#include "vorl/profiler/Profiler.h"

namespace {

TEST(HolodeckDrawOrder, AscendingZIndexTiesByIdEmptySlotsLeftOut)
{
    vorl::Profiler profiler;
    client::ClientInterface interface;
    client::ClientView view(0, &interface, nullptr, profiler, nullptr, nullptr);
    struct Case {
        const char* what;
        std::vector<std::optional<float>> zIndices;  // by id; nullopt: an empty slot
        std::vector<int32_t> order;                  // ids, drawn first to last
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"all equal: id order", {0.0f, 0.0f, 0.0f}, {0, 1, 2}},
        {"descending", {3.0f, 2.0f, 1.0f}, {2, 1, 0}},
        {"ties keep id order among others", {1.0f, -1.0f, 1.0f, 0.5f, -1.0f}, {1, 4, 3, 0, 2}},
        {"empty slots anywhere", {std::nullopt, 2.0f, std::nullopt, 1.0f}, {3, 1}},
        {"only empty slots", {std::nullopt, std::nullopt}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<client::Holodeck>> holodecks;
        for (size_t id = 0; id < c.zIndices.size(); ++id) {
            holodecks.emplace_back();
            if (c.zIndices[id]) {
                holodecks.back() = std::make_unique<client::Holodeck>(int32_t(id), view);
                holodecks.back()->zIndex = *c.zIndices[id];
            }
        }
        std::vector<int32_t> got;
        for (const client::Holodeck* h : client::ClientGame::holodeckDrawOrder(holodecks))
            got.push_back(h->getId());
        EXPECT_EQ(got, c.order) << c.what;
    }
}

}  // namespace
