/*
 * Sends rendered sound to an output device through SDL. SDL's audio subsystem is started by the
 * first call that needs it and stays up until close(), while the device can be closed and reopened
 * in between. Once a device is running, SDL calls back on its own thread for more sound, and the
 * render function given to open() fills the buffer.
 */
#include <SDL.h>

#include <cstring>

#include "client/audio/AudioOutput.h"

namespace vorl::audio {

namespace {

class SdlAudioOutput : public AudioOutput {
public:
    ~SdlAudioOutput() override { close(); }

    bool open(const std::string& device, int32_t sampleRate, int32_t bufferFrames, Render r,
              std::string& error) override
    {
        // The old device goes first, even if the new one then fails to open; after a failure no
        // device is open.
        closeDevice();
        if (!startSubsystem()) {
            error = SDL_GetError();
            return false;
        }
        render = std::move(r);
        SDL_AudioSpec want{};
        want.freq = sampleRate;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = Uint16(bufferFrames);
        want.callback = &SdlAudioOutput::callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts to whatever the device takes.
        id = SDL_OpenAudioDevice(device.empty() ? nullptr : device.c_str(), 0, &want, &have, 0);
        if (id == 0) {
            error = SDL_GetError();
            render = nullptr;
            return false;
        }
        current = device;
        // SDL opens a device paused, so render is already in place when it starts asking for
        // sound.
        SDL_PauseAudioDevice(id, 0);
        return true;
    }

    void close() override
    {
        closeDevice();
        if (subsystemStarted) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            subsystemStarted = false;
        }
    }

    std::vector<std::string> devices() override
    {
        std::vector<std::string> names;
        if (!startSubsystem())
            return names;
        // SDL may answer -1 when it cannot list the devices; the loop then does not run.
        const int count = SDL_GetNumAudioDevices(0);
        for (int i = 0; i < count; ++i)
            if (const char* name = SDL_GetAudioDeviceName(i, 0))
                names.emplace_back(name);
        return names;
    }

    bool emulated() override
    {
        if (!startSubsystem())
            return true;
        const char* driver = SDL_GetCurrentAudioDriver();
        return driver && (std::strcmp(driver, "disk") == 0 || std::strcmp(driver, "dummy") == 0);
    }

    // Empty both with no device open and with the default device, which is opened by an empty
    // name.
    std::string openDevice() override { return current; }

private:
    bool startSubsystem()
    {
        if (!subsystemStarted && SDL_InitSubSystem(SDL_INIT_AUDIO) == 0)
            subsystemStarted = true;
        return subsystemStarted;
    }

    void closeDevice()
    {
        if (id != 0) {
            // Returns once the callback has run for the last time.
            SDL_CloseAudioDevice(id);
            id = 0;
        }
        // Cleared after the close, since the callback calls it without a check.
        render = nullptr;
        current.clear();
    }

    static void callback(void* self, Uint8* stream, int bytes)
    {
        auto* output = static_cast<SdlAudioOutput*>(self);
        // A frame is two floats, 8 bytes, so 4096 bytes ask for 512 frames.
        const int32_t frames = int32_t(size_t(bytes) / (2 * sizeof(float)));
        output->render(reinterpret_cast<float*>(stream), frames);
    }

    SDL_AudioDeviceID id = 0;
    bool subsystemStarted = false;
    Render render;
    std::string current;
};

}  // namespace

std::unique_ptr<AudioOutput> createSdlAudioOutput()
{
    return std::make_unique<SdlAudioOutput>();
}

}  // namespace vorl::audio
