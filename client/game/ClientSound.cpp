// The client game's sound bindings: cues, sound files, cue mods, category
// volumes, output devices and the music.
#include <cmath>

#include "client/audio/AudioWrapper.h"
#include "client/audio/MusicSystem.h"
#include "client/game/ClientGame.h"
#include "client/ui/UIBridge.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/platform/Platform.h"

namespace client {

namespace {

// Checks what callers hand over, then passes it to the audio wrapper or the music system, which do
// the playing. Positions go through one shared check and sound files through one size-limited
// read; when either refuses, the request is logged and dropped before it reaches the audio
// wrapper. Positions narrow to float only after the check, whose 1e30 bound lies well inside
// float's range of about 3.4e38.
bool finitePosition(double x, double y, double z, const char* operation)
{
    if (std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::fabs(x) < 1e30 && std::fabs(y) < 1e30 &&
        std::fabs(z) < 1e30)
        return true;
    KY_LOG(Error) << operation << ": the position is not finite; nothing played";
    return false;
}

// The whole file, or false (logged).
bool readSoundFile(vorl::Filesystem& fs, const std::string& path, std::string& bytes)
{
    bool ok = false;
    try {
        std::unique_ptr<vorl::File> file = fs.open(path, nullptr);
        const int64_t size = file ? file->size() : -1;
        // Tested before the buffer is allocated, so the limit also bounds the memory. A null file
        // arrives as -1 and fails here; size 0 passes, so an empty file can still succeed.
        if (size >= 0 && size <= ClientGame::kMaxSoundFileBytes) {
            bytes.assign(size_t(size), '\0');
            // A short read counts as failure, and `bytes` may then hold partial data, so callers
            // use it only when the answer is true.
            ok = file->read(bytes.data(), size) == size;
        }
    } catch (const std::exception&) {
        ok = false;  // a path the filesystem refuses
    }
    if (!ok)
        KY_LOG(Error) << "audioMod: failed to read audio data: " << path;
    return ok;
}

}  // namespace

void ClientGame::fireAndForgetSound(const std::string& cue)
{
    // Static, so the name is registered on the first call and the id reused after that.
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::fireAndForgetSound");
    probe::ScopedZone scope(zone);
    audio->playCue(cue);
}

void ClientGame::fireAndForgetSoundAtLocation(const std::string& cue, double x, double y, double z)
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::fireAndForgetSoundAtLocation");
    probe::ScopedZone scope(zone);
    if (finitePosition(x, y, z, "client::ClientGame::fireAndForgetSoundAtLocation"))
        audio->playCue(cue, {float(x), float(y), float(z)}, {0, 0, 0});
}

void ClientGame::playSoundFromFile(const std::string& path, bool at, double x, double y, double z)
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::playSoundFromFile");
    static const uint32_t atZone = probe::registerZoneName("client::ClientGame::playSoundFromFileAtLocation");
    probe::ScopedZone scope(at ? atZone : zone);
    // Checked before the file is opened, so a refused position costs no read. Without `at` the
    // coordinates are ignored.
    if (at && !finitePosition(x, y, z, "client::ClientGame::playSoundFromFileAtLocation"))
        return;
    std::string bytes;
    if (!readSoundFile(*platform->getFilesystem(), path, bytes))
        return;
    ky::Ref<vorl::AudioHandle> handle = audio->createSoundFromMemory(bytes, false, at);
    if (!handle)
        return;
    handle->start();
    if (at)
        handle->set3DAttributes({float(x), float(y), float(z)}, {0, 0, 0});
}

void ClientGame::registerCueMod(const std::string& cue, const std::string& path)
{
    std::string bytes;
    // A failed read registers nothing, so the cue stays as it was.
    if (readSoundFile(*platform->getFilesystem(), path, bytes))
        audio->RegisterCueMod(cue, bytes);
}

void ClientGame::setVolume(const std::string& category, double volume)
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::setVolume");
    probe::ScopedZone scope(zone);
    // Comparisons with NaN are false, so the negated form rejects it, where `volume < 0 || volume
    // > 1` would let it through. Both 0 and 1 are accepted.
    if (!(volume >= 0 && volume <= 1))
        return;  // outside [0, 1], or NaN
    if (!audio)
        return;
    if (ky::Ref<vorl::AudioCategory> c = audio->getCategory(category)) {
        // Set before the bridge is told, so applyVolume runs with the category already changed.
        c->setVolume(float(volume));
        // The panels' video volume follows "master".
        if (category == "master" && uiBridge)
            uiBridge->applyVolume();
    }
}

std::string ClientGame::getAudioDevices()
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::getAudioDevices");
    probe::ScopedZone scope(zone);
    ky::Json list = ky::Json::makeArray();
    for (const std::string& name : audio->getDevices())
        list.push_back(ky::Json(name));
    return list.toString("[]");
}

bool ClientGame::setAudioDevice(const std::string& name)
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::setAudioDevice");
    probe::ScopedZone scope(zone);
    return audio->setDevice(name);
}

void ClientGame::setMusic(const std::string& name, bool restart, const char* logName)
{
    // A null `logName` selects the quiet path: no log line and no profiler zone, but the same
    // music change. The return below keeps the music from being set twice.
    if (logName) {
        static const uint32_t zone = probe::registerZoneName("client::ClientGame::setMusic");
        static const uint32_t restartZone = probe::registerZoneName("client::ClientGame::setAndRestartMusic");
        probe::ScopedZone scope(restart ? restartZone : zone);
        KY_LOG(Info) << logName << " " << name;
        musicSystem->setMusic(name, restart);
        return;
    }
    musicSystem->setMusic(name, restart);
}

}  // namespace client
