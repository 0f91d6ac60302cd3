// ky::Symbol: an interned, reference-counted name. For any one byte string there
// is at most one live symbol, so two symbols are the same name exactly when they are
// the same object: compare and hash them by pointer, never by text.
//
// Symbols come from ky::SymbolTable::intern (ky/SymbolTable.h); names used again
// and again are best kept in a ky::LazySymbol (ky/LazySymbol.h). Handles may be
// copied and released on any thread.
#pragma once

#include <cstdint>
#include <string>

#include "ky/Counted.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"

namespace ky {

class SymbolTable;

class Symbol final : public Counted {
public:
    // Any bytes, compared exactly; may be empty. Readable while a handle holds the symbol.
    const std::string& name() const { return name_; }
    StringRange range() const { return StringRange(name_); }

private:
    friend class SymbolTable;

    Symbol(StringRange name, SymbolTable* table);
    ~Symbol() override;

    // The last handle went: the table removes and deletes the symbol, unless an
    // intern revived it meanwhile.
    void destroy() override;

    std::string name_;
    Ref<SymbolTable> table_;  // every symbol keeps the table that interned it alive
    // Removals still on their way for claims that an intern has since revived;
    // guarded by the table's lock.
    int32_t staleRemovals_ = 0;
};

// 64-bit FNV-1 (multiply, then xor each byte) of the bytes. Not FNV-1a, which the
// JSON object maps use.
uint64_t fnv1Hash64(StringRange bytes);

}  // namespace ky
