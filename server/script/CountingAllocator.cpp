// The scripts' array-buffer allocator. Compiled without RTTI: libnode
// exports no type information for v8::ArrayBuffer::Allocator, which a
// derived class's would refer to.
#include <memory>

#include "server/script/ScriptLimits.h"

namespace {

class CountingAllocator final : public v8::ArrayBuffer::Allocator {
public:
    explicit CountingAllocator(ScriptMemory& memory)
        : memory(memory), inner(v8::ArrayBuffer::Allocator::NewDefaultAllocator())
    {
    }

    void* Allocate(size_t length) override
    {
        return counted(length, [&] { return inner->Allocate(length); });
    }

    void* AllocateUninitialized(size_t length) override
    {
        return counted(length, [&] { return inner->AllocateUninitialized(length); });
    }

    void Free(void* data, size_t length) override
    {
        inner->Free(data, length);
        give(length);
    }

private:
    template <class Allocation>
    void* counted(size_t length, Allocation allocate)
    {
        if (!take(length))
            return nullptr;
        void* p = allocate();
        if (!p)
            give(length);
        return p;
    }

    // The buffers and the heap (as of its last collection) together stay
    // within the limit; a refusal is V8's RangeError in the script.
    bool take(size_t length)
    {
        const uint64_t heap = memory.heapBytes.load(std::memory_order_relaxed);
        uint64_t now = memory.bufferBytes.load(std::memory_order_relaxed);
        for (;;) {
            if (heap > memory.limitBytes || length > memory.limitBytes - heap ||
                now > memory.limitBytes - heap - length)
                return false;
            if (memory.bufferBytes.compare_exchange_weak(now, now + length, std::memory_order_relaxed))
                return true;
        }
    }

    void give(size_t length) { memory.bufferBytes.fetch_sub(length, std::memory_order_relaxed); }

    ScriptMemory& memory;
    std::unique_ptr<v8::ArrayBuffer::Allocator> inner;
};

}  // namespace

v8::ArrayBuffer::Allocator* newCountingAllocator(ScriptMemory& memory) { return new CountingAllocator(memory); }
