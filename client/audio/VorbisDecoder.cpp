// Ogg Vorbis through stb_vorbis, whose implementation is compiled here, once
// in the program (its own warnings are not ours: see CMakeLists.txt).
#include <climits>

#include "client/audio/SoundData.h"

#include <stb/stb_vorbis.h>

namespace vorl::audio {

bool decodeVorbis(const void* data, size_t size, DecodedPcm& out, std::string& error)
{
    if (size > size_t(INT_MAX)) {
        error = "Ogg Vorbis file too large";
        return false;
    }
    int openError = 0;
    stb_vorbis* vorbis =
        stb_vorbis_open_memory(static_cast<const unsigned char*>(data), int(size), &openError, nullptr);
    if (!vorbis) {
        error = "not an Ogg Vorbis stream (stb_vorbis error " + std::to_string(openError) + ")";
        return false;
    }
    const stb_vorbis_info info = stb_vorbis_get_info(vorbis);
    if (info.channels < 1 || info.sample_rate < 1) {
        stb_vorbis_close(vorbis);
        error = "Ogg Vorbis stream without channels";
        return false;
    }
    out.channels = info.channels;
    out.rate = int32_t(info.sample_rate);
    out.samples.clear();
    // Decoded in pieces and bounded as it grows: a small hostile stream may
    // claim to go on for hours.
    const int64_t maxSamples = int64_t(kMaxDecodedSeconds) * out.rate * out.channels;
    std::vector<float> piece(size_t(4096 * out.channels));
    for (;;) {
        const int frames =
            stb_vorbis_get_samples_float_interleaved(vorbis, out.channels, piece.data(), int(piece.size()));
        if (frames <= 0)
            break;
        out.samples.insert(out.samples.end(), piece.begin(), piece.begin() + int64_t(frames) * out.channels);
        if (int64_t(out.samples.size()) > maxSamples) {
            stb_vorbis_close(vorbis);
            error = "sound longer than " + std::to_string(kMaxDecodedSeconds) + " seconds";
            return false;
        }
    }
    stb_vorbis_close(vorbis);
    if (out.samples.empty()) {
        error = "Ogg Vorbis stream without audio";
        return false;
    }
    return true;
}

}  // namespace vorl::audio
