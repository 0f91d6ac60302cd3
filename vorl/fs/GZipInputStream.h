// vorl::GZipInputStream: an input stream that inflates gzip (or zlib) bytes
// as they are read from another stream, so a replay or save is read frame by
// frame instead of inflated whole. Everything that inflated before damage is
// delivered; then the stream goes bad (badbit) and error() says why, which
// tells a damaged file from one that ended cleanly (eof without badbit).
// Concatenated gzip members read as one stream, as gzip itself reads them.
// Not locked: one thread at a time.
#pragma once

#include <istream>
#include <memory>
#include <streambuf>
#include <string>

namespace vorl {

class GZipInflateBuf : public std::streambuf {
public:
    // The source is borrowed and read in chunks from its current position.
    explicit GZipInflateBuf(std::istream& source);
    ~GZipInflateBuf() override;
    GZipInflateBuf(const GZipInflateBuf&) = delete;
    GZipInflateBuf& operator=(const GZipInflateBuf&) = delete;

    // Empty while nothing went wrong.
    const std::string& error() const { return failure; }

protected:
    int_type underflow() override;

private:
    struct State;
    std::unique_ptr<State> state;
    std::string failure;
};

class GZipInputStream : public std::istream {
public:
    explicit GZipInputStream(std::istream& source);
    const std::string& error() const { return buffer.error(); }

private:
    GZipInflateBuf buffer;
};

}  // namespace vorl
