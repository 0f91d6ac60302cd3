// WAV files through SDL's loader and converter: any format SDL reads (PCM of
// 8 to 32 bits, float, ADPCM, µ-law, A-law) becomes 32-bit float at the
// file's own rate.
#include <SDL.h>

#include <climits>

#include "client/audio/SoundData.h"

namespace vorl::audio {

namespace {

// SDL's loader allocates what a chunk's header declares before it reads the
// chunk: every chunk must fit in the bytes that follow its header, so that
// nothing larger than the file itself is ever asked for.
bool chunksFitTheFile(const unsigned char* p, size_t size, std::string& error)
{
    if (size < 12) {
        error = "WAV file shorter than its header";
        return false;
    }
    size_t at = 12;  // "RIFF", its size (not trusted), "WAVE"
    while (at + 8 <= size) {
        const uint64_t length = uint64_t(p[at + 4]) | uint64_t(p[at + 5]) << 8 | uint64_t(p[at + 6]) << 16 |
                                uint64_t(p[at + 7]) << 24;
        if (length > size - at - 8) {
            error = "WAV chunk runs past the end of the file";
            return false;
        }
        at += 8 + size_t(length) + (length & 1);
    }
    return true;
}

}  // namespace

bool decodeWav(const void* data, size_t size, DecodedPcm& out, std::string& error)
{
    if (size > size_t(INT_MAX)) {
        error = "WAV file too large";
        return false;
    }
    if (!chunksFitTheFile(static_cast<const unsigned char*>(data), size, error))
        return false;
    SDL_RWops* rw = SDL_RWFromConstMem(data, int(size));
    if (!rw) {
        error = SDL_GetError();
        return false;
    }
    SDL_AudioSpec spec;
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    if (!SDL_LoadWAV_RW(rw, 1, &spec, &buffer, &length)) {
        error = std::string("not a WAV file SDL reads: ") + SDL_GetError();
        return false;
    }
    bool ok = false;
    SDL_AudioCVT cvt;
    const uint64_t frameBytes = uint64_t(SDL_AUDIO_BITSIZE(spec.format) / 8) * spec.channels;
    if (frameBytes == 0 || uint64_t(length) / frameBytes > uint64_t(kMaxDecodedSeconds) * uint64_t(spec.freq)) {
        SDL_FreeWAV(buffer);
        error = "sound longer than " + std::to_string(kMaxDecodedSeconds) + " seconds";
        return false;
    }
    if (spec.channels > 0 && spec.freq > 0 &&
        SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq, AUDIO_F32SYS, spec.channels, spec.freq) >= 0) {
        std::vector<Uint8> work(size_t(length) * size_t(cvt.len_mult > 0 ? cvt.len_mult : 1));
        if (length > 0)
            SDL_memcpy(work.data(), buffer, length);
        cvt.buf = work.data();
        cvt.len = int(length);
        if (cvt.needed == 0 || SDL_ConvertAudio(&cvt) == 0) {
            const size_t bytes = cvt.needed ? size_t(cvt.len_cvt) : size_t(length);
            const size_t count = bytes / sizeof(float);
            out.channels = spec.channels;
            out.rate = spec.freq;
            out.samples.resize(count - count % size_t(spec.channels));
            SDL_memcpy(out.samples.data(), work.data(), out.samples.size() * sizeof(float));
            ok = !out.samples.empty();
            if (!ok)
                error = "WAV file without audio";
        } else {
            error = std::string("WAV conversion failed: ") + SDL_GetError();
        }
    } else {
        error = std::string("WAV format SDL cannot convert: ") + SDL_GetError();
    }
    SDL_FreeWAV(buffer);
    return ok;
}

}  // namespace vorl::audio
