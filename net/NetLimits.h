// net::limits: what one peer, one response or one descriptor shortage may
// cost the process. Every cap on hostile or runaway input in the networking
// library is here, with its reason, so they are read and changed together.
// (The frame cap, net::kMaxMessageBytes, lives with the pipe interface: it is
// derived from the mod bundle limits and moves with them.)
#pragma once

#include <cstddef>
#include <cstdint>

namespace net::limits {

// --- Channel multiplexer, receiving side ------------------------------------

// Bytes of received channel messages that one multiplexer keeps waiting for
// their readers before it stops reading its inner pipe. While it is stopped
// the socket beneath fills and TCP stops the sender, so a peer that floods a
// channel nobody reads costs this much and no more. 4 MiB is several seconds
// of a client's history stream at its 2 MiB/s throttle, so a reader that
// drains once a frame never meets it. One message is always taken while the
// bound is not reached, so a single message up to the frame cap (a mod
// bundle) still passes: the worst case is this plus one frame.
inline constexpr size_t kMuxUnreadBytes = size_t(4) << 20;

// What each waiting message counts against kMuxUnreadBytes besides its bytes:
// the list node and vector header it costs. Without it a flood of empty data
// messages would grow the inbox without counting.
inline constexpr size_t kMuxUnreadEntryBytes = 64;

// Bytes one pass of the multiplexer's reader takes from its inner pipe before
// it posts itself to the back of its task queue. Every connection of a server
// shares one queue ("NetworkThread"): the budget keeps one busy peer from
// holding it while the others wait. 64 KiB is a few tens of microseconds of
// copying; a pass always takes at least one message.
inline constexpr size_t kMuxPassBytes = size_t(64) << 10;

// Messages one pass takes at most, for floods of tiny messages that the byte
// budget would let through by the hundred thousand.
inline constexpr size_t kMuxPassMessages = 256;

// --- LZ4 pipe ----------------------------------------------------------------

// The largest message the LZ4 pipe compresses: LZ4's own limit on one block's
// input (LZ4_MAX_INPUT_SIZE). Above it send refuses and fails the pipe.
inline constexpr uint32_t kLz4MaxInputBytes = 0x7E000000;

// Receiving, the uncompressed size a block states is what is allocated for
// it, and a block of 1.3 MiB of zeros may rightly state 323 MiB. No message of
// the stack above can be larger than the frame cap (net::kMaxMessageBytes,
// the largest mod bundle), so that is where a stated size is refused, and
// memory per message is bounded by it like every framing's. A decoded buffer
// larger than this is not kept as scratch for the next message: a connection
// that once carried a bundle does not hold its size for the rest of its life.
inline constexpr size_t kLz4KeptScratchBytes = size_t(4) << 20;

// --- HTTP loader -------------------------------------------------------------

// Default body cap of a request: a response body beyond it ends the transfer
// with an error. Downloads are content packs and service replies; 512 MiB is
// above any of them and keeps a server that streams without end from taking
// the process's memory. A request may set its own cap.
inline constexpr uint64_t kHttpMaxBodyBytes = uint64_t(512) << 20;

// Default total time-out of a request, in seconds: a server that accepts and
// never answers (or answers forever) frees the transfer after this. Large
// downloads set their own.
inline constexpr long kHttpTimeoutSeconds = 300;

}  // namespace net::limits
