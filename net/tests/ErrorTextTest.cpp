// The decoders' errors carry no text; a log line still says which it was.
#include <gtest/gtest.h>

#include <stdexcept>

#include "net/ErrorText.h"
#include "trelproto/codec/MessageError.h"
#include "trelproto/codec/ProtocolError.h"

namespace {

// Whole strings are compared, so rewording a description means changing it here too.
TEST(ErrorText, EachKindOfDecoderErrorIsDescribed)
{
    EXPECT_EQ(net::errorText(net::MessageShort()), "a message ends before its last value");
    EXPECT_EQ(net::errorText(net::MessageMalformed()), "a message holds a value that cannot be valid");
    // Built with no argument to tell the causes apart, this error gets one text that names both.
    EXPECT_EQ(net::errorText(trelproto::ProtocolError()),
              "the stream breaks the protocol's rules (a name out of sequence, or a schema past the stream's caps)");
    EXPECT_EQ(net::errorText(trelproto::SchemaTableFull()),
              "the server's table of schemas is full: schemas it has not seen before are refused");
    // An exception outside the four kinds above keeps its own message, with nothing added around
    // it.
    EXPECT_EQ(net::errorText(std::runtime_error("its own text")), "its own text");
}

}  // namespace
