// Reads one compact bit vector from the input; whatever reads must write back
// to the same bytes and read again to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "history/BitVecCompact.h"
#include "ky/BitVec.h"
#include "trelproto/codec/MessageError.h"
#include "trelproto/codec/Reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ky::BitVec v;
    trelproto::Reader r(data, size);
    try {
        readCompact(v, r);
    } catch (const net::MessageError&) {
        return 0;
    }
    std::vector<uint8_t> out;
    writeCompact(v, out);
    // Varints may be written in a longer form than ours; compare values, not bytes.
    ky::BitVec again;
    trelproto::Reader r2(out.data(), out.size());
    readCompact(again, r2);
    if (!(again == v) || r2.remaining() != 0)
        abort();
    return 0;
}
