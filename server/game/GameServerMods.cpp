// GameServerImpl: server mods (the upload token, mounting a bundle and the
// reloads it causes) and the required content names.
#include "ky/Log.h"
#include "ky/SecureRandom.h"
#include "server/game/GameServerImpl.h"
#include "vorl/resources/ModCollection.h"

std::string GameServerImpl::makeToken()
{
    uint8_t bytes[16];
    if (!ky::secureRandomBytes(bytes, sizeof bytes))
        return {};
    static const char* const kHex = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
    }
    return text;
}

bool GameServerImpl::tokensEqual(const std::string& a, const std::string& b)
{
    const size_t n = std::max(a.size(), b.size());
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

void GameServerImpl::resetModUpdateAuthTokenLocked()
{
    modUpdateAuthToken = makeToken();
    KY_LOG(Info) << "GameServerImpl::resetModUpdateAuthToken: the mod update token was reset";
}

std::string GameServerImpl::getModUpdateAuthToken()
{
    std::lock_guard<std::mutex> guard(serverMutex);
    return modUpdateAuthToken;
}

void GameServerImpl::resetModUpdateAuthToken()
{
    std::lock_guard<std::mutex> guard(serverMutex);
    resetModUpdateAuthTokenLocked();
}

bool GameServerImpl::loadAndMountModFileData(const ModUpload&) { return false; }
bool GameServerImpl::mountMods() { return false; }
ky::Json GameServerImpl::getModCollectionInfo() { return ky::Json(); }
std::vector<ModFileDataPackage> GameServerImpl::getModFileData() { return {}; }
void GameServerImpl::setRequiredContent(const std::vector<std::string>& names) { requiredContent = names; }
