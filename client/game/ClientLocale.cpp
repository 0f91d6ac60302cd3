// The unit spec tag, the interface's locale, the resolution scale and the
// small view calls of the interface.
#include <cmath>
#include <unordered_map>

#include "client/game/ClientGame.h"
#include "client/game/Holodeck.h"
#include "client/game/ClientOptions.h"
#include "client/online/PlatformServices.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "client/ui/UIBridge.h"
#include "specs/UnitTypeDB.h"
#include "vorl/platform/Platform.h"
#include "vorl/resources/SpecLib.h"

namespace client {

namespace {

constexpr const char kUnitListPath[] = "/qv/units/unit_list.json";

// The renderer set-up reads the scale from here.
float processResolutionScale = 1.0f;

}  // namespace

std::string steamLanguageToLocale(const std::string& language)
{
    static const std::unordered_map<std::string, std::string> table = {
        {"english", "en-US"}, {"french", "fr"},   {"german", "de"},  {"russian", "ru"},
        {"schinese", "zh-CN"}, {"tchinese", "zh-TW"}, {"japanese", "ja"}, {"koreana", "ko"},
        {"italian", "it"},    {"spanish", "es-ES"}, {"polish", "pl-PL"}, {"dutch", "nl"},
    };
    auto found = table.find(language);
    return found == table.end() ? std::string() : found->second;
}

void ClientGame::applyUnitSpecTag(const std::string& tag)
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::applyUnitSpecTag");
    probe::ScopedZone scope(zone);
    resetSpecLib();
    context->unitSpecTag = tag;
    // The unit lists report their own failures; the tag stays either way.
    context->taggedUnitTypes =
        std::make_unique<UnitTypeDB>(*context->specLib, std::string(kUnitListPath) + tag, platform->getMainThreadQueue());
    context->plainUnitTypes =
        std::make_unique<UnitTypeDB>(*context->specLib, kUnitListPath, platform->getMainThreadQueue());
    if (uiBridge)
        uiBridge->rebuildUnitSpecs();
}

std::string ClientGame::getCurrentLocale() const
{
    std::string fallback = "en-US";
    if (runningUnderSteam && platformservices::steamApiRunning()) {
        const std::string steam = steamLanguageToLocale(platformservices::steamGameLanguage());
        if (!steam.empty())
            fallback = steam;
    }
    const ky::Json stored = bootSettings.get("locale");
    return stored.isNull() ? fallback : stored.toString();
}

void ClientGame::setCurrentLocale(const std::string& locale)
{
    if (getCurrentLocale() == locale)
        return;
    bootSettings.set("locale", locale);
    saveBootSettings();
}

void ClientGame::setResolutionScale(float scale)
{
    // A NaN never equals itself, so it is always applied.
    if (scale == resolutionScale)
        return;
    resolutionScale = scale;
    processResolutionScale = scale;
    // A render target sized by anything but a positive number is no target:
    // the holodecks keep what they draw at.
    if (!(scale > 0) || !std::isfinite(scale)) {
        KY_LOG(Error) << "client::ClientGame::setResolutionScale: the scale " << scale << " is not a positive number";
        return;
    }
    for (const auto& h : holodecks)
        if (h)
            h->setResolutionScale(scale);
    // Missing caller: the client planets' scale-dependent render parts,
    // once the planets have any (none yet).
}

void ClientGame::setVisionMask(const std::string& json)
{
    ky::Json list;
    try {
        list = ky::Json::parse(json);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "vision.setVisionMask: invalid JSON: " << e.what();
        return;
    }
    if (list.type() != ky::Json::TYPE_Array)
        return;
    // One bit per element, its truthiness (null is false); the client
    // interface takes the mask (setVisionFlagsMask) once it exists.
    std::vector<bool> bits;
    for (uint64_t i = 0; i < list.size(); ++i)
        bits.push_back(list.at(i).toBool(false));
    (void)bits;
}

bool ClientGame::requestUnitData(int32_t panel)
{
    if (!context)
        return false;
    // The UI bridge's cached "unit_specs" message, to the panel (-1: every
    // panel), on the main thread.
    if (uiBridge)
        uiBridge->sendUnitSpecs(panel);
    return true;
}

void ClientGame::menuDocumentReady()
{
    if (!clientoptions::profileUntilMainMenu.isSet)
        return;
    probe::stopCapture();
    KY_LOG(Info) << "--profile-until-main-menu: Ending capture.";
}

}  // namespace client
