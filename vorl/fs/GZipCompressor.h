// vorl::GZipCompressor: streams bytes into the gzip format, handing every
// compressed chunk to a sink as soon as zlib produces it; gunzipBuffer inflates
// a whole gzip (or zlib) buffer held in memory.
//
// One thread at a time per compressor; the sink runs on the calling thread
// inside write and finish, and must consume or copy the bytes before it
// returns (the output area is reused for every chunk).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vorl {

class GZipCompressor {
public:
    // Called with the output area and the number of compressed bytes at its start.
    using Sink = std::function<void(const uint8_t* bytes, size_t length)>;

    // Destruction completes the stream when finish was never called.
    virtual ~GZipCompressor() = default;
    // False after finish, after a failed start or on a stream error.
    virtual bool write(const void* bytes, size_t length) = 0;
    // Writes the final block and trailer; only the first call does work.
    virtual bool finish() = 0;

    static std::unique_ptr<GZipCompressor> create(Sink sink);
};

// Inflates gzip or zlib data into the start of output's storage (resized to
// what was produced). Returns the number of bytes produced, 0 on empty,
// corrupt or truncated input, and 0 when the data inflates to more than
// maxOutputBytes: a few kilobytes of deflate can claim gigabytes, so every
// caller says how much it is prepared to hold. Output never grows past the
// cap (plus one byte, to tell "exactly the cap" from "more").
size_t gunzipBuffer(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, size_t maxOutputBytes);

}  // namespace vorl
