// vorl::audio::AudioOutput: where the mixer's output goes. The SDL one
// (sdl/SdlAudioOutput.cpp) opens an audio device whose thread asks for each
// buffer; the back end hands it the function that mixes one. Tests may give
// the back end an output of their own and ask for buffers themselves.
//
// Threads: open, close and devices on the owner's thread; the render
// function on the output's own thread, never after close has returned.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorl::audio {

class AudioOutput {
public:
    // Fills `frames` interleaved stereo float frames.
    using Render = std::function<void(float* out, int32_t frames)>;

    virtual ~AudioOutput() = default;
    // The named device (empty: the system's default) at `sampleRate`, asking
    // for `bufferFrames` at a time. False, with `error`, when it cannot open.
    virtual bool open(const std::string& device, int32_t sampleRate, int32_t bufferFrames, Render render,
                      std::string& error) = 0;
    virtual void close() = 0;
    // The output devices' names, in device order; a name the system cannot
    // give is left out.
    virtual std::vector<std::string> devices() = 0;
    // The device is no real hardware (a file, a null sink): the back end then
    // asks for more buffering.
    virtual bool emulated() = 0;
    // The name of the device open now; empty for the default.
    virtual std::string openDevice() = 0;
};

// The output through SDL's audio subsystem (its driver chosen by SDL, or by
// SDL_AUDIODRIVER).
std::unique_ptr<AudioOutput> createSdlAudioOutput();

}  // namespace vorl::audio
