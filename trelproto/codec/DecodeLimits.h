// The caps on what bytes from a peer or a file may cost the receiver, each
// with its reason: memory and work per decoded message, and what one stream's
// tables may add for good. Every decoder and table takes its limits from here.
#pragma once

#include <cstdint>
#include <limits>

namespace trelproto {

// --- Per message: the decode budget --------------------------------------
// Decoding charges a message's budget for what it allocates and loops over:
// array elements at their in-memory stride (at least 1 each, so elements that
// take no wire bytes still cost work), strings and byte arrays at their
// length, nested containers each in turn. A charge beyond what is left is
// net::MessageMalformed, before anything is allocated.

// Budget units granted per message byte. Our own messages cost at most about
// 32 units per wire byte where they are densest (an array of empty strings:
// 1 byte against a 32-byte std::string), far less on average; 16 lets a large
// message be dense for a good part of its length while a 64 MiB message still
// cannot cost more than the hard cap below.
constexpr uint64_t kDecodeBudgetPerByte = 16;

// Granted to every message on top, so a small message of any shape decodes
// (a few thousand empty elements or strings) whatever its density.
constexpr uint64_t kDecodeBudgetFloor = uint64_t(1) << 20;  // 1 MiB

// No single message may cost more than this, whatever its size: a receiver
// holds several decoded messages at once on every connection.
constexpr uint64_t kMaxDecodeBudget = uint64_t(1) << 30;  // 1 GiB

// Charges never exhaust this: for callers that bound the cost themselves (a
// benchmark measuring the budget's own cost, a caller's own cap).
constexpr uint64_t kUnlimitedDecodeBudget = std::numeric_limits<uint64_t>::max();

// The budget of a message of `messageBytes` bytes.
constexpr uint64_t decodeBudgetFor(uint64_t messageBytes)
{
    uint64_t limit = (kMaxDecodeBudget - kDecodeBudgetFloor) / kDecodeBudgetPerByte;
    return messageBytes >= limit ? kMaxDecodeBudget : messageBytes * kDecodeBudgetPerByte + kDecodeBudgetFloor;
}

// --- Per array -------------------------------------------------------------

// Elements that take no wire bytes (records whose sender schema has no
// fields) cannot be bounded by the bytes left; one array may claim at most
// this many, on top of the budget.
constexpr uint64_t kMaxEmptyElements = uint64_t(1) << 16;

// --- Per schema --------------------------------------------------------------

// Received schemas may nest this deep at most (a struct in a vector in a
// struct ... counts one level each): decoders and skips recurse once per level.
constexpr int kMaxWireTypeDepth = 64;

// --- Per stream: what a peer may add to tables that live as long as the stream
// Names and schema nodes a stream receives are interned and kept: the stream's
// table holds every name until it closes, and schema nodes (and the codecs
// built for them) stay for the life of the process. Our own streams use a few
// hundred of each (the largest schema, the history snapshot union: about 340
// names and 530 nodes and entries); the caps leave two orders of magnitude
// for later builds.
// Beyond them the stream breaks the protocol: trelproto::ProtocolError.

// Names (new symbol ids) one stream may define.
constexpr uint32_t kMaxStreamNames = uint32_t(1) << 16;

// Bytes of name text one stream may define, all names together. Our names are
// identifiers of a few dozen bytes.
constexpr uint64_t kMaxStreamNameBytes = uint64_t(4) << 20;  // 4 MiB

// Schema nodes plus their fields, members and enumerators that one stream may
// send, counted as read (before interning shares equal ones). Each costs on
// the order of a hundred bytes once interned, with its codecs.
constexpr uint64_t kMaxStreamSchemaEntries = uint64_t(1) << 16;

// --- Per process -------------------------------------------------------------

// Schema entries (nodes, each with its fields, members and enumerators)
// interned for the life of the process, ours and every peer's together. Nodes
// are never freed (every codec cache keys on their addresses), so without a
// bound a peer opening connection after connection, each with new field
// names, grows the table for as long as the server runs. Ours take a few
// thousand; a peer's schema that would add new nodes past the bound is
// refused (trelproto::ProtocolError, logged), while schemas equal to ones
// already interned cost nothing and still decode. See setMaxInternedSchemaEntries.
constexpr uint64_t kMaxInternedSchemaEntries = uint64_t(1) << 20;

} // namespace trelproto
