// vorl::NullAudioWrapper: the silent back end, for --no-audio and for a run
// whose mixer could not start. It accepts every call and plays nothing: its
// handles are always stopped, so that owners who drop stopped handles drop
// them at once, and its categories always report volume 0. With logging on
// (toggleLogging) it logs each play and create call at INFO, as the mixer's
// back end does: "vorl::NullAudioWrapper::createSound <cue>".
#pragma once

#include "client/audio/AudioWrapper.h"
#include "ky/Log.h"

namespace vorl {

class NullAudioHandle : public AudioHandle {
public:
    void start() override {}
    void stop() override {}
    void setParam(ky::StringRange, float) override {}
    void set3DAttributes(const AudioVector&, const AudioVector&) override {}
    void SetMute(bool) override {}
    void keyOff(ky::StringRange) override {}
    bool isStopped() override { return true; }
    void playAtOffset(float) override {}
    void setCategory(ky::StringRange) override {}
    void enableEndCallback() override {}
    void disableEndCallback() override {}
};

class NullAudioCategory : public AudioCategory {
public:
    void setVolume(float) override {}
    float getVolume() override { return 0; }
};

class NullAudioWrapper : public AudioWrapper {
public:
    void update() override {}
    void playCue(ky::StringRange cue, const AudioVector&, const AudioVector&) override { note("playCue", cue); }
    void playCue(ky::StringRange cue) override { note("playCue", cue); }
    ky::Ref<AudioHandle> createSound(ky::StringRange cue) override
    {
        note("createSound", cue);
        return new NullAudioHandle;
    }
    ky::Ref<AudioCategory> getCategory(ky::StringRange) override { return new NullAudioCategory; }
    void setListener(const AudioVector&, const AudioVector&, const AudioVector&, const AudioVector&) override {}
    void setReverb(ky::StringRange) override {}
    bool toggleLogging() override
    {
        logging = !logging;
        return logging;
    }
    std::string getVersion() override { return {}; }
    void RegisterCueMod(ky::StringRange, const std::string&) override {}
    void unregisterCueMod(ky::StringRange) override {}
    void resetCueMods() override {}
    std::vector<std::string> getDevices() override { return {}; }
    bool setDevice(std::string) override { return false; }
    ky::Ref<AudioHandle> createSoundFromMemory(const std::string&, bool, bool) override
    {
        note("createSoundFromMemory", {});
        return new NullAudioHandle;
    }

private:
    void note(const char* call, ky::StringRange cue) const
    {
        if (logging)
            KY_LOG(Info) << "vorl::NullAudioWrapper::" << call << (cue.empty() ? "" : " ") << cue;
    }
    bool logging = false;
};

}  // namespace vorl
