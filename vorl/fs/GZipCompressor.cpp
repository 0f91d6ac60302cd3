#include "vorl/fs/GZipCompressor.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "ky/Log.h"

namespace vorl {

namespace {

constexpr size_t kMinOutputArea = 16384;

class GZipCompressorImpl final : public GZipCompressor {
public:
    explicit GZipCompressorImpl(Sink sinkIn) : sink(std::move(sinkIn)) {
        stream.zalloc = Z_NULL;
        stream.zfree = Z_NULL;
        stream.opaque = Z_NULL;
        // Window bits 31: a 32 KiB window with the gzip wrapper.
        int rc = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        if (rc != Z_OK) {
            KY_LOG(Error) << "Unable to initialize gzip stream: " << rc;
            finished = true;
            return;
        }
        output.resize(kMinOutputArea);
    }

    ~GZipCompressorImpl() override { finish(); }

    bool write(const void* bytes, size_t length) override {
        if (finished)
            return false;
        if (length == 0)
            return true;
        const uint8_t* in = static_cast<const uint8_t*>(bytes);
        size_t remaining = length;
        // zlib counts in 32-bit units; feed very large writes in slices.
        while (remaining > 0) {
            uInt slice = static_cast<uInt>(std::min<size_t>(remaining, std::numeric_limits<uInt>::max() / 2));
            if (!writeSlice(in, slice))
                return false;
            in += slice;
            remaining -= slice;
        }
        return true;
    }

    bool finish() override {
        if (finished)
            return false;
        finished = true;
        stream.next_in = Z_NULL;
        stream.avail_in = 0;
        unsigned pending = 0;
        int bits = 0;
        if (deflatePending(&stream, &pending, &bits) == Z_STREAM_ERROR) {
            KY_LOG(Error) << "deflatePending() returned Z_STREAM_ERROR";
            deflateEnd(&stream);
            return false;
        }
        if (pending != 0)
            KY_LOG(Error) << "GZipCompressorImpl finish deflatePending return " << pending;
        for (;;) {
            stream.next_out = output.data();
            stream.avail_out = static_cast<uInt>(output.size());
            int rc = deflate(&stream, Z_FINISH);
            if (rc != Z_OK && rc != Z_STREAM_END) {
                KY_LOG(Error) << "Unable to Z_FINISH the stream: " << rc;
                deflateEnd(&stream);
                return false;
            }
            size_t produced = output.size() - stream.avail_out;
            if (produced > 0)
                sink(output.data(), produced);
            if (rc == Z_STREAM_END)
                break;
        }
        int rc = deflateEnd(&stream);
        if (rc != Z_OK)
            KY_LOG(Warn) << "Unable to deflateEnd() the stream: " << rc;
        return true;
    }

private:
    bool writeSlice(const uint8_t* in, uInt length) {
        stream.next_in = const_cast<Bytef*>(in);
        stream.avail_in = length;
        size_t bound = deflateBound(&stream, length);
        if (output.size() < bound)
            output.resize(bound);
        for (;;) {
            stream.next_out = output.data();
            stream.avail_out = static_cast<uInt>(std::min<size_t>(output.size(), std::numeric_limits<uInt>::max()));
            int rc = deflate(&stream, Z_NO_FLUSH);
            if (rc == Z_STREAM_ERROR) {
                KY_LOG(Error) << "deflate() returned Z_STREAM_ERROR, which means something is wonky with our stream.";
                return false;
            }
            if (rc != Z_OK)
                KY_LOG(Error) << "deflate() returned " << rc;
            size_t produced = static_cast<size_t>(stream.next_out - output.data());
            if (produced > 0)
                sink(output.data(), produced);
            unsigned pending = 0;
            int bits = 0;
            if (deflatePending(&stream, &pending, &bits) == Z_STREAM_ERROR) {
                KY_LOG(Error)
                    << "deflatePending() returned Z_STREAM_ERROR, which means something is wonky with our stream.";
                return false;
            }
            if (stream.avail_in == 0 && pending == 0)
                return true;
            // A non-progressing error code would loop forever: Z_BUF_ERROR with
            // room left means nothing more can happen now.
            if (rc == Z_BUF_ERROR && produced == 0 && stream.avail_in == 0)
                return true;
        }
    }

    bool finished = false;  // also set when deflate could not start: nothing to end then
    Sink sink;
    z_stream stream{};
    std::vector<uint8_t> output;
};

}  // namespace

std::unique_ptr<GZipCompressor> GZipCompressor::create(Sink sink) {
    return std::make_unique<GZipCompressorImpl>(std::move(sink));
}

namespace {

bool looksCompressed(const std::vector<uint8_t>& input)
{
    if (input.size() < 2)
        return false;
    if (input[0] == 0x1f && input[1] == 0x8b)
        return true;  // gzip
    // zlib: deflate with a window of at most 32 KiB, and the header's check.
    return (input[0] & 0x0f) == 8 && (input[0] >> 4) <= 7 && (uint32_t(input[0]) * 256 + input[1]) % 31 == 0;
}

// The inflation itself, into output (resized to what was produced, nothing
// on failure), holding at most maxOutputBytes.
GunzipResult inflateInto(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, size_t maxOutputBytes)
{
    GunzipResult result;
    z_stream stream{};
    if (!looksCompressed(input)) {
        output.clear();
        result.status = GunzipResult::NotCompressed;
        return result;
    }
    // Window bits 47: a 32 KiB window, gzip or zlib header detected.
    if (inflateInit2(&stream, 47) != Z_OK) {
        output.clear();
        result.status = GunzipResult::Damaged;
        return result;
    }
    // One byte past the cap is the most ever held: producing it means "too much".
    const size_t limit = maxOutputBytes == std::numeric_limits<size_t>::max() ? maxOutputBytes : maxOutputBytes + 1;
    if (output.size() <= input.size())
        output.resize(std::min(input.size() * 2, limit));
    if (output.size() > limit)
        output.resize(limit);
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(std::min<size_t>(input.size(), std::numeric_limits<uInt>::max()));
    size_t inputLeftOver = input.size() - stream.avail_in;
    size_t produced = 0;
    // Every way out leaves output holding exactly what the call reports: a
    // refusal at the cap would otherwise keep a cap-sized buffer of partial
    // output that the caller has no count for.
    auto finish = [&](GunzipResult::Status status) {
        result.status = status;
        result.at = size_t(stream.total_in);
        result.size = status == GunzipResult::Ok ? produced : 0;
        inflateEnd(&stream);
        output.resize(result.size);
        return result;
    };
    for (;;) {
        if (stream.avail_in == 0 && inputLeftOver > 0) {
            size_t consumed = input.size() - inputLeftOver;
            stream.next_in = const_cast<Bytef*>(input.data() + consumed);
            stream.avail_in = static_cast<uInt>(std::min<size_t>(inputLeftOver, std::numeric_limits<uInt>::max()));
            inputLeftOver -= stream.avail_in;
        }
        size_t room = output.size() - produced;
        stream.next_out = output.data() + produced;
        stream.avail_out = static_cast<uInt>(std::min<size_t>(room, std::numeric_limits<uInt>::max()));
        uInt offered = stream.avail_out;
        int rc = inflate(&stream, Z_SYNC_FLUSH);
        produced += offered - stream.avail_out;
        if (produced > maxOutputBytes)
            return finish(GunzipResult::TooLarge);
        if (rc == Z_STREAM_END)
            return finish(GunzipResult::Ok);
        if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR || rc == Z_NEED_DICT)
            return finish(GunzipResult::Damaged);
        size_t unread = stream.avail_in + inputLeftOver;
        if (unread == 0 && stream.avail_out != 0) {
            // No input left and the stream has not ended: truncated.
            return finish(GunzipResult::Truncated);
        }
        if (stream.avail_out == 0 || rc == Z_BUF_ERROR) {
            if (output.size() >= limit)
                return finish(GunzipResult::TooLarge);  // full at the cap and the stream wants more room
            size_t grow = std::max<size_t>(2 * unread, 4096);
            output.resize(limit - output.size() < grow ? limit : output.size() + grow);
        }
    }
}

// How the data ends, inflated through a small window and counted, not kept:
// what a failure was, at no more memory than the window.
GunzipResult classifyInflation(const std::vector<uint8_t>& input, size_t maxOutputBytes)
{
    GunzipResult result;
    z_stream stream{};
    if (!looksCompressed(input)) {
        result.status = GunzipResult::NotCompressed;
        return result;
    }
    if (inflateInit2(&stream, 47) != Z_OK) {
        result.status = GunzipResult::Damaged;
        return result;
    }
    std::vector<uint8_t> window(size_t(1) << 16);
    uint64_t produced = 0;
    size_t offset = 0;
    for (;;) {
        if (stream.avail_in == 0 && offset < input.size()) {
            stream.next_in = const_cast<Bytef*>(input.data() + offset);
            stream.avail_in = static_cast<uInt>(std::min<size_t>(input.size() - offset, std::numeric_limits<uInt>::max()));
            offset += stream.avail_in;
        }
        stream.next_out = window.data();
        stream.avail_out = static_cast<uInt>(window.size());
        const int rc = inflate(&stream, Z_SYNC_FLUSH);
        produced += window.size() - stream.avail_out;
        GunzipResult::Status status = GunzipResult::Ok;
        bool done = true;
        if (produced > maxOutputBytes)
            status = GunzipResult::TooLarge;
        else if (rc == Z_STREAM_END)
            status = GunzipResult::Ok;
        else if (rc != Z_OK && rc != Z_BUF_ERROR)
            status = GunzipResult::Damaged;
        else if (stream.avail_in == 0 && offset >= input.size() && stream.avail_out != 0)
            status = GunzipResult::Truncated;
        else
            done = false;
        if (done) {
            result.status = status;
            result.at = size_t(stream.total_in);
            inflateEnd(&stream);
            return result;
        }
    }
}

}  // namespace

GunzipResult inflateGzip(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, size_t maxOutputBytes)
{
    // A gzip member ends in its inflated size modulo 2^32, which a cap under
    // 4 GiB makes exact for every file it can accept.
    const bool gzip = input.size() >= 18 && input[0] == 0x1f && input[1] == 0x8b;
    if (!gzip)
        return inflateInto(input, output, maxOutputBytes);
    const uint8_t* t = input.data() + input.size() - 4;
    const uint64_t declared = uint64_t(t[0]) | uint64_t(t[1]) << 8 | uint64_t(t[2]) << 16 | uint64_t(t[3]) << 24;
    GunzipResult result;
    if (declared <= maxOutputBytes) {
        // Sized once, for the declared size but no more than deflate could
        // make of the input (1032 to 1); filled no further than it declares.
        output.resize(size_t(std::min<uint64_t>(declared, uint64_t(input.size()) * 1032)) + 1);
        result = inflateInto(input, output, size_t(declared));
        result.declared = declared;
        if (result.status != GunzipResult::TooLarge)
            return result;
    }
    // It declares more than the cap, or inflates past what it declares: a
    // file cut short has no trailer, so its "declaration" is whatever bytes
    // it ends in. How it really ends is found without keeping its output.
    output.clear();
    output.shrink_to_fit();
    result = classifyInflation(input, maxOutputBytes);
    result.declared = declared;
    if (result.status == GunzipResult::Ok)
        result.status = GunzipResult::PastDeclaredSize;  // whole, yet longer than its trailer says
    else if (result.status == GunzipResult::TooLarge && declared <= maxOutputBytes)
        result.status = GunzipResult::PastDeclaredSize;
    return result;
}

const char* gunzipStatusText(GunzipResult::Status status)
{
    switch (status) {
    case GunzipResult::Ok:
        return "inflated";
    case GunzipResult::NotCompressed:
        return "not gzip or zlib data";
    case GunzipResult::Damaged:
        return "damaged";
    case GunzipResult::Truncated:
        return "cut short";
    case GunzipResult::TooLarge:
        return "larger than the cap";
    case GunzipResult::PastDeclaredSize:
        return "larger than it declares";
    }
    return "unknown";
}

size_t gunzipBuffer(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, size_t maxOutputBytes) {
    if (input.empty()) {
        output.clear();
        return 0;
    }
    const GunzipResult result = inflateInto(input, output, maxOutputBytes);
    if (result.status == GunzipResult::TooLarge)
        KY_LOG(Warn) << "gunzipBuffer: output exceeds the limit of " << maxOutputBytes << " bytes";
    return result.size;
}

}  // namespace vorl
