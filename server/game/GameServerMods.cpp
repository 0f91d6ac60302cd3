// GameServerImpl: server mods (the upload token, mounting a bundle and the
// reloads it causes) and the required content names.
#include <algorithm>
#include <cctype>

#include "ky/Log.h"
#include "ky/SecureRandom.h"
#include "server/game/GameServerImpl.h"
#include "trelproto/records/ModFileData.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/fs/MemoryFilesystem.h"
#include "vorl/platform/CrashReporting.h"
#include "vorl/resources/ModCollection.h"
#include "vorl/resources/ModCollectionImpl.h"
#include "vorl/resources/SpecLib.h"

// Checks uploaded mod bundles against a token, mounts them into the memory filesystem and makes
// specs reload from the files they bring. An accepted upload becomes loadedMods, and mountMods
// turns that into mountedMods, which the two getters at the end read. serverMutex guards this
// state: the public entry points take it, while mountMods and resetModUpdateAuthTokenLocked expect
// their caller to hold it already.
std::string GameServerImpl::makeToken()
{
    uint8_t bytes[16];
    if (!ky::secureRandomBytes(bytes, sizeof bytes))
        return {};
    static const char* const kHex = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        // Dashes go in before bytes 4, 6, 8 and 10, so the 32 hex digits are grouped 8-4-4-4-12,
        // 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
    }
    return text;
}

bool GameServerImpl::tokensEqual(const std::string& a, const std::string& b)
{
    // The loop runs over the longer string and has no early exit, so its length does not depend on
    // where the first difference lies. Bits are only ever added to diff: "ab" against "abc" starts
    // at 1 and cannot return to 0.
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

bool GameServerImpl::loadAndMountModFileData(const ModUpload& upload)
{
    std::lock_guard<std::mutex> guard(serverMutex);
    if (!modUpdateAuthToken.empty() && !tokensEqual(upload.authToken, modUpdateAuthToken)) {
        KY_LOG(Info) << "GameServerImpl::loadAndMountModFileData: Ignoring mod file data due to invalid "
                        "authentication token (token may have been changed if mod data updates cheat is not enabled)";
        return false;
    }
    std::shared_ptr<modutil::LoadedRemoteModCollection> loaded = modutil::loadRemoteModCollection(upload.data, "server");
    if (!loaded) {
        KY_LOG(Error) << "GameServerImpl::loadAndMountModFileData: Unable to load mod collection from mod file data bundle";
        return false;
    }
    // Replaced only once the new bundle has loaded; a bundle that fails to load leaves the earlier
    // mods loaded and mounted.
    loadedMods = std::move(loaded);
    return mountMods();
}

// Also reached from readReplay. A false for the missing memory filesystem leaves the earlier mount
// untouched; a false further down means no mods are mounted.
bool GameServerImpl::mountMods()
{
    vorl::MemoryFilesystem* memory = specLib_ ? specLib_->filesystem().asMemoryFilesystem() : nullptr;
    if (!memory) {
        KY_LOG(Error) << "GameServerImpl::mountMods: Platform Filesystem is not a MemoryFilesystem; memory files are "
                         "not supported";
        return false;
    }
    if (mountedMods) {
        mountedMods->unmount();
        mountedMods.reset();
        // The server mods no longer cover the base content. Called under
        // serverMutex: every caller is the driver's own (upload, replay) on
        // the main thread, which holds the server game's critical section
        // that mountContent takes again.
        if (Driver* d = driverHandle->get())
            d->mountContent(requiredContent);
    }
    if (!loadedMods)
        return false;
    mountedMods = loadedMods->mountToFilesystem(ky::Ref<vorl::MemoryFilesystem>(memory));
    if (!mountedMods)
        return false;
    size_t entries = 0;
    for (const ModFileDataPackage& package : mountedMods->getPackages()) {
        for (const ModFileDataEntry& entry : package.entries) {
            std::string name = entry.fileName;
            // Only the copy is lowered: "Units/Tank.JSON" is notified as "units/tank.json", and
            // the entry keeps its case. The unsigned char parameter matters because tolower is
            // undefined for negative values.
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            // Every spec read from that file reloads.
            specLib_->notifyPathChanged(name);
            ++entries;
        }
    }
    // Posted once, after every path has been notified, so a single unit spec reload covers the
    // whole bundle.
    if (simExists.load())
        postUnitSpecReload();
    KY_LOG(Info) << "GameServerImpl::mountMods: Successfully mounted mod bundle, " << mountedMods->getPackages().size()
                 << " packages, " << entries << " entries total.";
    const modutil::ModInfos infos = mountedMods->getModInfos();
    if (!infos.empty()) {
        std::string names;
        for (const auto& info : infos) {
            if (!names.empty())
                names += ", ";
            names += info ? info->display_name : std::string();
        }
        vorl::crashreport::setAnnotation("MountedServerMods", names);
    }
    return true;
}

ky::Json GameServerImpl::getModCollectionInfo()
{
    std::lock_guard<std::mutex> guard(serverMutex);
    return mountedMods ? mountedMods->toJson() : ky::Json();
}

std::vector<ModFileDataPackage> GameServerImpl::getModFileData()
{
    std::lock_guard<std::mutex> guard(serverMutex);
    // Returned by value, so the caller's list stays valid after the lock is released and the mods
    // are remounted.
    return mountedMods ? mountedMods->getPackages() : std::vector<ModFileDataPackage>{};
}

void GameServerImpl::setRequiredContent(const std::vector<std::string>& names)
{
    std::lock_guard<std::mutex> guard(serverMutex);
    // Mounts nothing itself: mountMods passes the list to the driver when it drops a bundle, and
    // describeGame writes it into the replay information.
    requiredContent = names;
}
