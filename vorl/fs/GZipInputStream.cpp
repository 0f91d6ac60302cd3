#include "vorl/fs/GZipInputStream.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace vorl {

namespace {

constexpr size_t kInputChunk = 64 << 10;
constexpr size_t kOutputChunk = 64 << 10;

}  // namespace

struct GZipInflateBuf::State {
    explicit State(std::istream& source) : source(source), input(kInputChunk), output(kOutputChunk) {}
    std::istream& source;
    z_stream stream{};
    bool started = false;
    bool ended = false;       // the last member ended and the source is empty
    bool memberDone = false;  // a member ended; another may follow
    std::vector<char> input;
    std::vector<char> output;
};

GZipInflateBuf::GZipInflateBuf(std::istream& source) : state(std::make_unique<State>(source))
{
    // Window bits 47: a 32 KiB window, gzip or zlib header detected.
    if (inflateInit2(&state->stream, 47) == Z_OK)
        state->started = true;
    else
        failure = "inflate could not start";
    setg(nullptr, nullptr, nullptr);
}

GZipInflateBuf::~GZipInflateBuf()
{
    if (state->started)
        inflateEnd(&state->stream);
}

GZipInflateBuf::int_type GZipInflateBuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    State& s = *state;
    // A failure is reported by throwing: the istream catches it and sets
    // badbit, so its reader sees damage, never a clean end.
    if (!failure.empty())
        throw std::runtime_error(failure);
    if (s.ended)
        return traits_type::eof();
    z_stream& z = s.stream;
    for (;;) {
        if (z.avail_in == 0) {
            s.source.read(s.input.data(), std::streamsize(s.input.size()));
            std::streamsize got = s.source.gcount();
            if (got <= 0) {
                if (s.memberDone) {
                    s.ended = true;
                    return traits_type::eof();
                }
                failure = s.source.bad() ? "the compressed stream could not be read"
                                         : "the compressed stream ends early (file cut short)";
                throw std::runtime_error(failure);
            }
            z.next_in = reinterpret_cast<Bytef*>(s.input.data());
            z.avail_in = uInt(got);
        }
        if (s.memberDone) {
            // More bytes after a finished member: the next member begins.
            if (inflateReset(&z) != Z_OK) {
                failure = "inflate could not restart";
                throw std::runtime_error(failure);
            }
            s.memberDone = false;
        }
        z.next_out = reinterpret_cast<Bytef*>(s.output.data());
        z.avail_out = uInt(s.output.size());
        int rc = inflate(&z, Z_NO_FLUSH);
        size_t produced = s.output.size() - z.avail_out;
        if (rc == Z_STREAM_END) {
            s.memberDone = true;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            failure = std::string("the compressed stream is damaged (") + (z.msg ? z.msg : "inflate error") + ")";
            // What inflated before the damage is still delivered.
            if (produced == 0)
                throw std::runtime_error(failure);
        }
        if (produced > 0) {
            setg(s.output.data(), s.output.data(), s.output.data() + produced);
            return traits_type::to_int_type(*gptr());
        }
    }
}

GZipInputStream::GZipInputStream(std::istream& source) : std::istream(nullptr), buffer(source)
{
    rdbuf(&buffer);
}

}  // namespace vorl
