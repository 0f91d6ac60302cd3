/*
 * Parses length-prefixed frames from a borrowed stream, one per recv call. The work is telling a
 * clean end from damage: both raise the stream's fail flag, so cleanEnd and failedFlag record
 * which one happened, and either stops further reading. The sending half is inert.
 */
#include "net/IStreamMsgPipe.h"

#include <algorithm>
#include <istream>

#include "ky/Log.h"
#include "ky/WhenHandle.h"

namespace netutil {

namespace {

// A payload is read in steps of at least this many bytes, each at most as big
// as what has already arrived, so memory follows the bytes actually there.
constexpr size_t kFirstStepBytes = 64 << 10;

}  // namespace

IStreamMsgPipe::IStreamMsgPipe(std::istream& stream, uint32_t maxMessageBytes)
    : stream(stream), maxMessageBytes(maxMessageBytes)
{
}

IStreamMsgPipe::~IStreamMsgPipe() = default;

std::unique_ptr<ky::WhenHandle> IStreamMsgPipe::whenSendable(ky::Task callback, ky::TaskQueue&)
{
    return std::make_unique<ky::NeverWhenHandle>(std::move(callback));
}

bool IStreamMsgPipe::send(const std::vector<uint8_t>&)
{
    return false;
}

void IStreamMsgPipe::sendEndOfStream() {}

std::unique_ptr<ky::WhenHandle> IStreamMsgPipe::whenRecvable(ky::Task callback, ky::TaskQueue& queue)
{
    return std::make_unique<ky::AlwaysWhenHandle>(std::move(callback), queue);
}

bool IStreamMsgPipe::fail(const std::string& why, uint64_t frameStart)
{
    KY_LOG(Error) << "IStreamMsgPipe: frame at byte " << frameStart << ": " << why;
    failedFlag = true;
    stream.setstate(std::ios::failbit);
    return false;
}

bool IStreamMsgPipe::recv(std::vector<uint8_t>& out)
{
    // After a clean end the stream's fail flag is set too; without this early return the next call
    // would report it as an unreadable stream.
    if (failedFlag || cleanEnd)
        return false;
    const uint64_t frameStart = consumed;
    auto failWith = [&](const std::string& why) {
        out.clear();
        return fail(why, frameStart);
    };
    if (stream.fail())
        return failWith("the input stream is not readable");
    // Length: 7 bits a byte, low group first, at most 5 bytes, the 5th
    // holding bits 28 to 31 only.
    uint32_t length = 0;
    // Bytes AC 02 give 0x2C | 2 << 7 = 300. The loop leaves by a break or a return, at the latest
    // on the fifth byte.
    for (int i = 0;; ++i) {
        int c = stream.get();
        if (c == std::istream::traits_type::eof()) {
            // A read error also shows up as eof, so it is ruled out before the input may count as
            // cleanly ended.
            if (stream.bad())
                return failWith("the input stream reported an error");
            if (i == 0) {
                cleanEnd = true;  // leaves out as it was
                return false;
            }
            return failWith("input ends inside the length prefix");
        }
        ++consumed;
        if (i == 4) {
            // Above 15 the byte would carry bits past the 32nd or ask for a sixth byte.
            if (c > 15)
                return failWith("malformed length prefix (fifth byte " + std::to_string(c) + ")");
            length |= uint32_t(c) << 28;
            break;
        }
        length |= uint32_t(c & 0x7f) << (7 * i);
        if (!(c & 0x80))
            break;
    }
    if (length > maxMessageBytes)
        return failWith("length " + std::to_string(length) + " is above the limit of " +
                        std::to_string(maxMessageBytes) + " bytes");
    size_t got = 0;
    out.clear();
    while (got < length) {
        // A 200000-byte payload is read in steps of 65536, 65536 and 68928. A zero length skips
        // the loop and yields an empty message.
        size_t step = std::min<size_t>(length - got, std::max(kFirstStepBytes, got));
        out.resize(got + step);
        stream.read(reinterpret_cast<char*>(out.data() + got), std::streamsize(step));
        size_t n = size_t(stream.gcount());
        got += n;
        consumed += n;
        if (n < step) {
            if (stream.bad())
                return failWith("the input stream reported an error");
            return failWith("input ends after " + std::to_string(got) + " of " + std::to_string(length) +
                            " payload bytes");
        }
    }
    return true;
}

bool IStreamMsgPipe::atEndOfStream()
{
    // Reading the last frame exactly to its end does not raise this flag; the recv that finds
    // nothing more does.
    return stream.eof();
}

bool IStreamMsgPipe::failed()
{
    // A clean end sets the fail flag as well, hence the exception for it.
    return failedFlag || stream.bad() || (stream.fail() && !cleanEnd);
}

}  // namespace netutil
