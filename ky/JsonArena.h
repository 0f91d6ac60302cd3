// ky::JsonArena: the memory the reader carves a document's payloads from.
//
// Every payload (JsonStringData, JsonArrayData, JsonObjectData with their
// trailing storage) is preceded by one word: null for a payload made on the
// heap (by the value constructors, makeArray, makeObject), else the arena
// block it was carved from. JsonData's operator delete reads that word, so
// payloads keep Counted's default destroy and are ordinary counted objects
// whichever memory they sit in.
//
// Ownership: each block counts the payloads alive in it, plus a hold of its
// arena while the reader still carves from it. The count is atomic, since a
// payload may die on any thread; the last payload released (or the arena,
// when no payload is left) frees the block. A value kept after its document
// is gone therefore stays valid and keeps alive only the blocks its own
// payloads (its subtree's) sit in, not the whole document; a kept leaf holds
// at most one block, kMaxBlockBytes, and far less for a small document,
// whose first block is sized from its text.
//
// Memory a payload was carved from is not reused while its block lives (a
// payload released early, a replaced duplicate member, a refused document).
// Growing a parsed array or object past its exact size moves its contents to
// the heap, as for any other container (JsonSeq), and keys longer than the
// short-string buffer live on the heap too (std::string).
//
// Threads: one arena carves on one thread; its blocks may die on any.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ky {

class JsonArena {
public:
    static constexpr size_t kMinBlockBytes = 1024;
    static constexpr size_t kMaxBlockBytes = 64 * 1024;
    // Payloads larger than this go to the heap: a block would waste the rest.
    static constexpr size_t kMaxCarveBytes = kMaxBlockBytes / 4;

    // sizeHint: bytes of the text to be read, 0 when unknown; the first block
    // is sized from it so that a small document takes a small block.
    explicit JsonArena(size_t sizeHint);
    JsonArena(const JsonArena&) = delete;
    JsonArena& operator=(const JsonArena&) = delete;
    ~JsonArena();  // gives up the hold on the current block

    // Room for a payload of bytes bytes, 8-aligned, its header word written.
    void* allocate(size_t bytes)
    {
        size_t need = (bytes + kHeaderBytes + 7) & ~size_t(7);
        if (need > static_cast<size_t>(end_ - next_))
            return allocateSlow(bytes);
        char* at = next_;
        next_ += need;
        ++carved_;
        *reinterpret_cast<void**>(at) = block_;
        return at + kHeaderBytes;
    }

    // Room for a payload on the heap, its header word null; arena may be null.
    static void* allocateIn(JsonArena* arena, size_t bytes)
    {
        return arena ? arena->allocate(bytes) : allocateHeap(bytes);
    }
    static void* allocateHeap(size_t bytes);
    // Frees the room of one payload made by either allocate function.
    static void deallocate(void* payload) noexcept;

    static constexpr size_t kHeaderBytes = 8;

private:
    struct Block;
    void* allocateSlow(size_t bytes);
    void closeBlock() noexcept;

    Block* block_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    int64_t carved_ = 0;  // payloads carved from block_
    size_t nextBlockBytes_;
};

}  // namespace ky
