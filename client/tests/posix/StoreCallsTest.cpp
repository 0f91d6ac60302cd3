// The store's paths on its scripted back end, which answers only from the
// frame's callbacks: logins with a store ticket against the civetweb stub,
// the overlay's state as the page sees it, and the player's presence.
#include <gtest/gtest.h>

#include <string>

#include "OnlineFixture.h"
#include "client/online/ScriptedStore.h"
#include "client/online/SteamLogin.h"

namespace {

using client::test::OnlineFixture;

// Runs each test with a ScriptedStore in place, and keeps a pointer to it so that a test can
// script its answers and read what was asked of it.
class StoreCalls : public OnlineFixture {
protected:
    void SetUp() override
    {
        runningUnderSteam = true;
        // Set before the base SetUp, which has to find the factory in place; `store` stays null
        // until the factory has run.
        makeStore = [this] {
            auto s = std::make_unique<client::ScriptedStore>();
            // Taken before the move, which leaves `s` empty. The returned layer owns the object,
            // so `store` must not be deleted here or used after that layer is gone.
            store = s.get();
            return std::unique_ptr<client::StoreLayer>(std::move(s));
        };
        OnlineFixture::SetUp();
    }
    client::ScriptedStore* store = nullptr;
};

TEST_F(StoreCalls, ALoginCarriesTheStoresTicketOnceTheStoreSaysSo)
{
    ASSERT_TRUE(store->running());
    // An old ticket is in place first, so the checks below show both that the login sends no
    // X-Authorization despite having one and that the reply's "st1" replaces it.
    services->sessionTicket = "before";
    stub.reply("/", 200, R"({"SessionTicket":"st1","Name":"p"})");
    const ky::Json done = callAndWait("trelnet.authenticateWithSteamTicket", "");
    EXPECT_TRUE(done.get("success").toBool(false));
    EXPECT_EQ(done.get("code").toNumber(), 200);
    // Fatal, because the checks that follow read the last request.
    ASSERT_EQ(stub.count(), 1u);
    const client::test::StubRequest r = stub.last();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/GC/Authenticate");
    EXPECT_EQ(r.body, R"({"TitleId":4,"AuthMethod":"SteamAuthTicket","SteamAuthTicket":"1400abcdef09","SteamTicket":"1400abcdef09"})");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_FALSE(r.has("X-Authorization"));
    EXPECT_EQ(r.header("User-Agent").find("QV/"), std::string::npos);
    EXPECT_EQ(services->sessionTicket, "st1");
    // The ticket is handed back once the call is done.
    EXPECT_EQ(store->cancelledTickets.size(), 1u);

    // A reply without a ticket keeps the stored one.
    stub.reply("/", 200, R"({"Linked":true})");
    callAndWait("trelnet.linkSteamRequest", ", 'ann', 'pw'");
    EXPECT_EQ(stub.last().body,
              R"({"TitleId":4,"TrelName":"ann","Password":"pw","SteamAuthTicket":"1400abcdef09","SteamTicket":"1400abcdef09"})");
    EXPECT_EQ(services->sessionTicket, "st1");

    // `script` breaks one thing in the store, while `status` and `body` are what the stub would
    // answer. Where `sent` is false the call ends before any request, so that answer goes unused.
    struct Case {
        const char* name;
        std::function<void()> script;
        int status;
        const char* body;
        int32_t errorCode;  // 0: the reply as the result
        bool sent;
    };
    const Case kCases[] = {
        {"the store refuses the ticket", [this] { store->ticketResult = 5; }, 200, "{}", -1, false},
        {"no ticket at all", [this] { store->issueTickets = false; }, 200, "{}", -4, false},
        {"a reply that is no JSON", [] {}, 200, "<html>", -2, true},
        {"a refusal, as sent", [] {}, 403, "denied", 0, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous case's script: without this, `issueTickets` left false by the second
        // case would keep the third from ever being sent.
        store->ticketResult = client::kStoreResultOk;
        store->issueTickets = true;
        c.script();
        stub.reply("/", c.status, c.body);
        // The stub also counts the earlier requests, so each case is measured as a difference of
        // one or none.
        const size_t before = stub.count();
        const ky::Json result = callAndWait("trelnet.createTrelNetAccountViaSteam", ", 'u', 'e', 'p', 'p'");
        EXPECT_FALSE(result.has("success"));
        EXPECT_EQ(stub.count(), before + (c.sent ? 1 : 0));
        EXPECT_EQ(result.has("code"), c.sent);
        // An error code arrives as JSON text inside the `result` string, hence the second parse.
        // The 403 body "denied" is no JSON either, yet it comes through unchanged, while "<html>"
        // with a 200 becomes -2.
        if (c.errorCode != 0)
            EXPECT_EQ(ky::Json::parse(result.get("result").toString()).get("ErrorCode").toNumber(), c.errorCode);
        else
            EXPECT_EQ(result.get("result").toString(), c.body);
    }
    EXPECT_TRUE(log.contains("SteamUser()->GetAuthSessionTicket() failed"));
    EXPECT_EQ(services->liveCalls(), 0u);
}

TEST_F(StoreCalls, TheOverlayIsReportedAndThePresenceWrittenBothKeys)
{
    // The default given to toBool is the opposite of the expected value, here and below, so a
    // missing answer fails too.
    EXPECT_TRUE(callBinding("steam.isOverlayEnabled", "").toBool(false));
    EXPECT_FALSE(callBinding("steam.isOverlayDisplayed", "").toBool(true));
    store->showOverlay(true);
    // The change reaches the page through a later frame, so the binding is read only after the
    // message has arrived.
    ASSERT_TRUE(runUntil([&] { return messages("steam_overlay_activated").size() == 1; }));
    EXPECT_TRUE(callBinding("steam.isOverlayDisplayed", "").toBool(false));
    store->showOverlay(false);
    ASSERT_TRUE(runUntil([&] { return messages("steam_overlay_activated").size() == 2; }));
    EXPECT_EQ(messages("steam_overlay_activated")[0].toString(), R"({"message_type":"steam_overlay_activated","payload":true})");
    EXPECT_FALSE(messages("steam_overlay_activated")[1].get("payload").toBool(true));
    EXPECT_FALSE(callBinding("steam.isOverlayDisplayed", "").toBool(true));

    callPlain("steam.updateRichPresence", R"('{"status": "In a game"}')");
    callPlain("steam.updateRichPresence", R"('[1, 2]')");
    callPlain("steam.updateRichPresence", R"('7')");
    callPlain("steam.updateRichPresence", R"('')");
    callPlain("steam.updateRichPresence", R"('{oops')");
    // From here a write of `status` is refused; `steam_display` from the same call must still get
    // through.
    store->refusedPresenceKeys = {"status"};
    callPlain("steam.updateRichPresence", R"('{"status": 3, "steam_display": "#Menu"}')");
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The first call writes both keys, the absent `steam_display` as "". The array, the number,
    // the empty text and the broken JSON add nothing, and the refused `status` is not recorded,
    // which leaves three pairs.
    EXPECT_EQ(store->presenceSet, (Pairs{{"status", "In a game"}, {"steam_display", ""}, {"steam_display", "#Menu"}}));
    EXPECT_TRUE(log.contains("Steam SetRichPresence status failed"));
    EXPECT_TRUE(log.contains("steam.updateRichPresence: the presence is not JSON"));
}

}  // namespace
