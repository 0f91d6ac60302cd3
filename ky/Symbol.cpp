#include "ky/Symbol.h"

#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "ky/LazySymbol.h"
#include "ky/SymbolTable.h"

// Removal races with lookup. The last handle of a symbol is released and the
// releaser claims the count (Counted::kClaimed) before its removal takes the lock;
// an intern that finds the symbol under the lock in that window revives it, and the
// removal then finds a live count and leaves it. An intern never revives from the
// bare 0 before the claim, whose releaser has yet to touch the count. A revived symbol can be claimed a
// second time before the first removal got the lock, which puts two removals in
// flight for one symbol: each revival therefore records one stale removal, and a
// removal that finds one pending consumes it instead of deleting. Only the last
// removal in flight, which always sees the current claim, erases and deletes.

namespace ky {
namespace {

struct Key {
    StringRange bytes;  // points into the symbol's own name
    uint64_t hash;
    bool operator==(const Key& o) const { return hash == o.hash && bytes == o.bytes; }
};

struct KeyHash {
    size_t operator()(const Key& k) const { return size_t(k.hash); }
};

std::atomic<SymbolTable*> processTable{nullptr};

void releaseProcessTable() {
    if (SymbolTable* t = processTable.exchange(nullptr))
        t->release();
}

}  // namespace

struct SymbolTable::Index {
    std::mutex lock;
    std::unordered_map<Key, Symbol*, KeyHash> symbols;  // holds no references
};

uint64_t fnv1Hash64(StringRange bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        h *= 0x100000001b3ull;
        h ^= uint8_t(c);
    }
    return h;
}

Symbol::Symbol(StringRange name, SymbolTable* table) : name_(name.toString()), table_(table) {}

Symbol::~Symbol() = default;

void Symbol::destroy() { table_->remove(this); }

SymbolTable::SymbolTable() : index_(std::make_unique<Index>()) {}

SymbolTable::~SymbolTable() = default;

SymbolTable* SymbolTable::instance() {
    if (SymbolTable* t = processTable.load(std::memory_order_acquire))
        return t;
    Ref<SymbolTable> made(new SymbolTable);
    SymbolTable* expected = nullptr;
    if (processTable.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) {
        made->addRef();  // the process pointer's reference
        std::atexit(releaseProcessTable);
        return made.get();
    }
    return expected;  // another thread published first; ours dies with `made`
}

Ref<Symbol> SymbolTable::intern(StringRange name) {
    const uint64_t hash = fnv1Hash64(name);
    std::lock_guard<std::mutex> guard(index_->lock);
    const auto found = index_->symbols.find(Key{name, hash});
    if (found == index_->symbols.end()) {
        Symbol* s = new Symbol(name, this);
        Ref<Symbol> handle(s);
        index_->symbols.emplace(Key{s->range(), hash}, s);
        return handle;
    }

    Symbol* s = found->second;
    std::atomic<int32_t>& count = s->countForDestroy();
    // Pin the count in one step so that it cannot be claimed between our look and
    // our reference: from a live count, add one; from a claim, revive to 0 (nobody
    // holds a handle then, and its removal waits for our lock). A count of 0 is a
    // releaser between its decrement and its claim: it still touches the symbol, so
    // taking the symbol from it would let the symbol be freed under that releaser.
    // Nobody else can change the count then; wait for the claim, then revive.
    int32_t seen = count.load(std::memory_order_acquire);
    for (;;) {
        if (seen == 0) {
            std::this_thread::yield();
            seen = count.load(std::memory_order_acquire);
            continue;
        }
        const int32_t pinned = seen == Counted::kClaimed ? 0 : seen + 1;
        if (count.compare_exchange_weak(seen, pinned, std::memory_order_acq_rel))
            break;
    }
    Ref<Symbol> handle(s);
    if (seen == Counted::kClaimed)
        ++s->staleRemovals_;
    else
        s->release();  // drop the pin; the handle keeps the count above 0
    return handle;
}

size_t SymbolTable::size() {
    std::lock_guard<std::mutex> guard(index_->lock);
    return index_->symbols.size();
}

void SymbolTable::remove(Symbol* symbol) {
    {
        std::lock_guard<std::mutex> guard(index_->lock);
        if (symbol->staleRemovals_ > 0) {
            --symbol->staleRemovals_;
            return;
        }
        if (symbol->countForDestroy().load(std::memory_order_acquire) != Counted::kClaimed)
            return;
        index_->symbols.erase(Key{symbol->range(), fnv1Hash64(symbol->range())});
    }
    // Outside the lock: the symbol's table reference may be the table's last, and
    // nothing of `this` is touched after the delete.
    delete symbol;
}

Symbol* LazySymbol::get() {
    if (Symbol* s = symbol_.load(std::memory_order_acquire))
        return s;
    Ref<Symbol> interned = SymbolTable::instance()->intern(StringRange(text_));
    Symbol* expected = nullptr;
    if (symbol_.compare_exchange_strong(expected, interned.get(), std::memory_order_acq_rel)) {
        interned->addRef();  // the record's reference, kept for the rest of the process
        return interned.get();
    }
    return expected;  // the same symbol, stored by another thread
}

}  // namespace ky
