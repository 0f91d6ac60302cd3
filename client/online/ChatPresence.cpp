/*
 * Turns the interface's activity JSON into a chat activity and passes it to a core that is created
 * only when needed. An activity update validates its text, connects if there is no core, then
 * sends the filled record; results, log messages and the user event come back later through
 * runCallbacks. When that call reports the application as not running, the core is dropped, so the
 * following update starts over.
 */
#include "client/online/ChatPresence.h"

#include <cmath>
#include <cstring>
#include <exception>

#include "client/online/OnlineServices.h"
#include "client/online/StoreLayer.h"
#include "ky/Log.h"

namespace client {

namespace {

// Cuts by bytes and always terminates: a 200-byte text copies 127 bytes and puts the terminator at
// index 127.
void copyField(char (&field)[128], const ky::Json& object, const char* key)
{
    const std::string text = object.get(key).toString();
    const size_t n = std::min<size_t>(text.size(), sizeof field - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// "12.7" gives 12, and "abc" makes stod throw and gives 0. The upper clamp comes before the cast
// because converting an out-of-range double to int32_t is undefined: 3e9 gives 2147483647.
int32_t partySize(const ky::Json& object, const char* key)
{
    const ky::Json v = object.get(key);
    double n = -1;
    if (v.type() == ky::Json::TYPE_String) {
        // A number given as text counts as that number.
        try {
            n = std::stod(v.toString());
        } catch (const std::exception&) {
            n = -1;
        }
    } else {
        n = v.toNumber(-1);
    }
    if (!std::isfinite(n) || n < 0)
        return 0;
    return n >= 2147483647.0 ? 2147483647 : int32_t(n);
}

}  // namespace

void fillChatActivity(const ky::Json& object, ChatActivity& a)
{
    // Clears whatever the caller's record held, so no bytes of an earlier, longer text stay behind
    // a new terminator.
    a = ChatActivity{};
    copyField(a.details, object, "details");
    copyField(a.state, object, "state");
    copyField(a.smallImage, object, "small_image");
    copyField(a.smallText, object, "small_text");
    copyField(a.largeImage, object, "large_image");
    copyField(a.largeText, object, "large_text");
    copyField(a.partyId, object, "party_id");
    a.type = object.get("playing").toBool(false) ? 0 : 3;
    a.partyCurrentSize = partySize(object, "players");
    a.partyMaxSize = partySize(object, "max_players");
}

ChatPresence::ChatPresence(OnlineServices& services, std::unique_ptr<ChatLayer> layer, int64_t clientId)
    : services(services), layer(std::move(layer)), clientId(clientId)
{
}

ChatPresence::~ChatPresence() = default;

bool ChatPresence::start()
{
    if (core)
        return true;
    std::unique_ptr<ChatCore> made;
    const int32_t result = layer->create(kChatVersion, clientId, kChatNoRequireApplication, made);
    // A zero result without a core counts as a failure too, since the code below dereferences it.
    if (result != 0 || !made) {
        KY_LOG(Warn) << "Discord failed " << result;
        return false;
    }
    core = std::move(made);
    core->setLogHook(4, [](int32_t level, const char* message) {
        if (level == 1)
            KY_LOG(Error) << message;
        else if (level == 2)
            KY_LOG(Warn) << message;
        else if (level == 3)
            KY_LOG(Info) << message;
    });
    // The application id is registered only under Steam, with store utilities present and a
    // nonzero id.
    if (services.host().runningUnderSteam)
        if (StoreUtils* utils = services.store().utils())
            if (const uint32_t app = utils->appId())
                core->registerSteam(app);
    // The handler keeps a plain pointer to this object, which owns the core that holds the
    // handler.
    core->onCurrentUserUpdate([this] { onCurrentUser(); });
    return true;
}

void ChatPresence::onCurrentUser()
{
    if (!core)
        return;
    core->getCurrentUser(user);
    // Both arrays are read as C strings below, so a terminator is forced into their last byte
    // first.
    user.username[sizeof user.username - 1] = '\0';
    user.discriminator[sizeof user.discriminator - 1] = '\0';
    discordUsername = std::string(user.username) + "#" + user.discriminator;
    KY_LOG(Info) << "Discord current user is " << discordUsername;
    discordId = std::to_string(user.id);
    if (services.host().fingerprint) {
        // The game's system-information object: a copy shares its members.
        ky::Json print = services.host().fingerprint();
        if (print.type() == ky::Json::TYPE_Object) {
            print.set("discordId", discordId);
            print.set("discordUsername", discordUsername);
        }
    }
}

void ChatPresence::updateActivity(const std::string& json)
{
    if (json.empty())
        return;
    ky::Json object;
    try {
        object = ky::Json::parse(json);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "discord.updateActivity: the activity is not JSON (" << e.what() << ")";
        return;
    }
    // The connection attempt comes last: text that is empty, malformed or not an object never
    // creates a core.
    if (object.type() != ky::Json::TYPE_Object || !start())
        return;
    ChatActivity activity;
    fillChatActivity(object, activity);
    core->updateActivity(activity, [](int32_t result) {
        if (result != 0)
            KY_LOG(Warn) << "Discord UpdateActivity failed " << result;
    });
}

void ChatPresence::runCallbacks()
{
    if (!core)
        return;
    const int32_t result = core->runCallbacks();
    if (result == 0)
        return;
    KY_LOG(Info) << "Discord RunCallbacks failed " << result;
    // Other errors keep the core for the next frame. Dropping it here, after its runCallbacks has
    // returned, avoids destroying it inside its own call.
    if (result == kChatNotRunning)
        core.reset();  // the next activity update connects again
}

}  // namespace client
