#include "ky/JsonArena.h"

#include <new>

namespace ky {

// A block's count while its arena still carves from it: far above any count
// of payloads, so the block cannot reach 0 before the arena lets go. Closing
// subtracts the hold less the payloads carved, leaving the live count.
namespace {
constexpr int64_t kOpenHold = int64_t(1) << 48;
}

struct JsonArena::Block {
    std::atomic<int64_t> live{kOpenHold};
    // The carved bytes follow.
};

JsonArena::JsonArena(size_t sizeHint)
{
    // Payloads take about two to three bytes per byte of text (a number of
    // a few digits becomes a 16-byte value, a member a 48-byte one).
    size_t want = sizeHint ? sizeHint * 3 : 4096;
    nextBlockBytes_ = want < kMinBlockBytes ? kMinBlockBytes : want > kMaxBlockBytes ? kMaxBlockBytes : want;
}

JsonArena::~JsonArena()
{
    closeBlock();
}

void JsonArena::closeBlock() noexcept
{
    if (!block_)
        return;
    int64_t drop = kOpenHold - carved_;
    if (block_->live.fetch_sub(drop, std::memory_order_acq_rel) == drop)
        ::operator delete(block_);
    block_ = nullptr;
    next_ = end_ = nullptr;
    carved_ = 0;
}

void* JsonArena::allocateSlow(size_t bytes)
{
    static_assert(sizeof(Block) % 8 == 0, "carved payloads must stay 8-aligned");
    if (bytes > kMaxCarveBytes)
        return allocateHeap(bytes);
    closeBlock();
    size_t size = nextBlockBytes_;
    size_t need = sizeof(Block) + kHeaderBytes + bytes + 8;
    if (size < need)
        size = need;
    void* memory = ::operator new(size);
    block_ = new (memory) Block;
    next_ = static_cast<char*>(memory) + sizeof(Block);
    end_ = static_cast<char*>(memory) + size;
    if (nextBlockBytes_ < kMaxBlockBytes)
        nextBlockBytes_ = nextBlockBytes_ * 2 < kMaxBlockBytes ? nextBlockBytes_ * 2 : kMaxBlockBytes;
    return allocate(bytes);
}

void* JsonArena::allocateHeap(size_t bytes)
{
    void* memory = ::operator new(bytes + kHeaderBytes);
    *static_cast<void**>(memory) = nullptr;
    return static_cast<char*>(memory) + kHeaderBytes;
}

void JsonArena::deallocate(void* payload) noexcept
{
    char* header = static_cast<char*>(payload) - kHeaderBytes;
    auto* block = static_cast<Block*>(*reinterpret_cast<void**>(header));
    if (!block) {
        ::operator delete(header);
        return;
    }
    if (block->live.fetch_sub(1, std::memory_order_acq_rel) == 1)
        ::operator delete(block);
}

}  // namespace ky
