// Raw file bytes through the frame reader of replays and saves. Failing the
// pipe is fine; crashing, hanging, or allocating far beyond the bytes given
// is not.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "net/IStreamMsgPipe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    netutil::IStreamMsgPipe pipe(in);
    std::vector<uint8_t> message;
    size_t total = 0;
    while (pipe.recv(message)) {
        total += message.size();
        // Payload storage grows with the bytes read, from one 64 KiB step.
        if (message.capacity() > 2 * size + (64u << 10))
            __builtin_trap();
    }
    if (total > size || (!pipe.failed() && !pipe.atEndOfStream()))
        __builtin_trap();
    return 0;
}
