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

// What inflateGzip made of its input.
struct GunzipResult {
    enum Status {
        Ok,
        NotCompressed,     // neither a gzip nor a zlib header at byte 0
        Damaged,           // zlib refused the data at compressed byte `at`
        Truncated,         // the data ends (at byte `at`, its size) before the stream does
        TooLarge,          // it declares (or, for zlib data, inflates to) more than the cap
        PastDeclaredSize,  // it inflates past the `declared` size of its gzip trailer
    };
    Status status = Ok;
    size_t size = 0;        // inflated bytes; 0 unless Ok
    size_t at = 0;          // compressed bytes read when inflation stopped
    uint64_t declared = 0;  // a gzip member's trailer size; 0 for zlib data
};

// gunzipBuffer with the reason for a failure, and a budget set by the data
// itself: a gzip member's last four bytes declare its inflated size, and
// output is allocated once, for that size or what deflate could make of the
// input at most (1032 to 1), whichever is less, and filled no further. A
// declaration past maxOutputBytes keeps nothing; so does an inflation that
// passes its declaration. Either way how the data really ends (cut short,
// damaged, past the cap) is then found through a 64 KiB window: a small
// file that inflates to gigabytes costs time, not memory.
GunzipResult inflateGzip(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, size_t maxOutputBytes);
// "damaged", "cut short", ...
const char* gunzipStatusText(GunzipResult::Status status);

}  // namespace vorl
