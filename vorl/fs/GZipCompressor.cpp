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

size_t gunzipBuffer(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, size_t maxOutputBytes) {
    z_stream stream{};
    // Window bits 47: a 32 KiB window, gzip or zlib header detected.
    if (input.empty() || inflateInit2(&stream, 47) != Z_OK) {
        output.clear();
        return 0;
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
    // Every way out leaves output holding exactly what the call returns: a
    // refusal at the cap would otherwise keep a cap-sized buffer of partial
    // output that the caller has no count for.
    auto finish = [&](size_t result) {
        inflateEnd(&stream);
        output.resize(result);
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
        if (produced > maxOutputBytes) {
            KY_LOG(Warn) << "gunzipBuffer: output exceeds the limit of " << maxOutputBytes << " bytes";
            return finish(0);
        }
        if (rc == Z_STREAM_END)
            return finish(produced);
        if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR || rc == Z_NEED_DICT)
            return finish(0);
        size_t unread = stream.avail_in + inputLeftOver;
        if (unread == 0 && stream.avail_out != 0) {
            // No input left and the stream has not ended: truncated.
            return finish(0);
        }
        if (stream.avail_out == 0 || rc == Z_BUF_ERROR) {
            if (output.size() >= limit) {
                // Full at the cap and the stream wants more room: over the limit.
                KY_LOG(Warn) << "gunzipBuffer: output exceeds the limit of " << maxOutputBytes << " bytes";
                return finish(0);
            }
            size_t grow = std::max<size_t>(2 * unread, 4096);
            output.resize(limit - output.size() < grow ? limit : output.size() + grow);
        }
    }
}

}  // namespace vorl
