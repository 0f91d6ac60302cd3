// The sound decoders (WAV through SDL, Ogg Vorbis through stb_vorbis), as a
// cue mod or a sound from memory reaches them: any bytes at all.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/audio/SoundData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string error;
    // Refusing is fine; crashing, reading out of bounds or producing samples
    // outside the sound is not.
    ky::Ref<vorl::audio::SoundData> sound = vorl::audio::decodeSound(data, size, error);
    if (sound && (sound->channels < 1 || sound->channels > 2 || sound->samples.size() % size_t(sound->channels) != 0))
        __builtin_trap();
    // Each decoder alone too, whatever the magic says.
    vorl::audio::DecodedPcm pcm;
    vorl::audio::decodeWav(data, size, pcm, error);
    vorl::audio::decodeVorbis(data, size, pcm, error);
    return 0;
}
