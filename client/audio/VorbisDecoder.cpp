// Ogg Vorbis through stb_vorbis, whose implementation is compiled here, once
// in the program (its own warnings are not ours: see CMakeLists.txt).
#include <climits>
#include <vector>

#include "client/audio/SoundData.h"

#include <stb/stb_vorbis.h>

namespace vorl::audio {

namespace {

constexpr size_t kVorbisArenaBytes = 1 << 20;

// The comment header is where stb_vorbis trusts the stream's lengths: a
// vendor or comment length of 2^32 - 1 wraps its allocation to nothing and
// the copy writes before it, a longer one past it. So the header is read
// here first, the way the decoder reads it (the packet that starts on the
// second page, continued over pages while a page ends in a full segment),
// and a stream whose lengths do not fit inside that packet is refused.
bool commentHeaderFits(const unsigned char* p, size_t size, std::string& error)
{
    // One page: "OggS", 22 bytes of header, the segment table, the segments.
    struct Page {
        size_t segmentTable = 0, segments = 0, body = 0, end = 0;
    };
    const auto page = [&](size_t at, Page& out) {
        if (size < 27 || at > size - 27 || p[at] != 'O' || p[at + 1] != 'g' || p[at + 2] != 'g' || p[at + 3] != 'S')
            return false;
        out.segments = p[at + 26];
        out.segmentTable = at + 27;
        if (out.segments > size - out.segmentTable)
            return false;
        out.body = out.segmentTable + out.segments;
        size_t length = 0;
        for (size_t i = 0; i < out.segments; ++i)
            length += p[out.segmentTable + i];
        if (length > size - out.body)
            return false;
        out.end = out.body + length;
        return true;
    };
    Page first, current;
    if (!page(0, first) || !page(first.end, current)) {
        error = "Ogg stream without a second page";
        return false;
    }
    // The packet's bytes, gathered over its pages.
    std::string packet;
    for (;;) {
        size_t at = current.body;
        bool ended = false;
        for (size_t i = 0; i < current.segments && !ended; ++i) {
            const size_t lace = p[current.segmentTable + i];
            packet.append(reinterpret_cast<const char*>(p + at), lace);
            at += lace;
            ended = lace < 255;
        }
        if (ended)
            break;
        if (!page(current.end, current)) {
            error = "Ogg comment header ends with the stream";
            return false;
        }
    }
    size_t at = 7;  // the packet type and "vorbis"
    const auto length = [&](uint64_t& n) {
        if (packet.size() < 4 || at > packet.size() - 4)
            return false;
        const unsigned char* q = reinterpret_cast<const unsigned char*>(packet.data()) + at;
        n = uint64_t(q[0]) | uint64_t(q[1]) << 8 | uint64_t(q[2]) << 16 | uint64_t(q[3]) << 24;
        at += 4;
        return true;
    };
    uint64_t vendor = 0, comments = 0;
    if (packet.size() < at || !length(vendor) || vendor > packet.size() - at) {
        error = "Ogg comment header with a vendor longer than itself";
        return false;
    }
    at += size_t(vendor);
    if (!length(comments) || comments > (packet.size() - at) / 4) {
        error = "Ogg comment header with more comments than room";
        return false;
    }
    for (uint64_t i = 0; i < comments; ++i) {
        uint64_t n = 0;
        if (!length(n) || n > packet.size() - at) {
            error = "Ogg comment longer than its header";
            return false;
        }
        at += size_t(n);
    }
    return true;
}

}  // namespace

bool decodeVorbis(const void* data, size_t size, DecodedPcm& out, std::string& error)
{
    if (size > size_t(INT_MAX)) {
        error = "Ogg Vorbis file too large";
        return false;
    }
    if (!commentHeaderFits(static_cast<const unsigned char*>(data), size, error))
        return false;
    // The decoder works in a buffer of ours, never the heap: a stream's
    // set-up cannot ask for more than this, and a stream refused half way
    // through its set-up (which would leak the decoder's own allocations)
    // leaves nothing behind. A stereo stream of the usual block sizes needs
    // some 200 KB.
    std::vector<char> arena(kVorbisArenaBytes);
    stb_vorbis_alloc alloc{arena.data(), int(arena.size())};
    int openError = 0;
    stb_vorbis* vorbis =
        stb_vorbis_open_memory(static_cast<const unsigned char*>(data), int(size), &openError, &alloc);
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
