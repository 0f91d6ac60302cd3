// ky::SymbolTable: the index of live symbols. The table does not own them: each
// symbol is owned by the handles that name it and leaves the table when the last
// of them goes. Any thread may intern; one mutex serialises the index.
#pragma once

#include <cstddef>
#include <memory>

#include "ky/Counted.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"

namespace ky {

class Symbol;

class SymbolTable final : public Counted {
public:
    SymbolTable();

    // The process-wide table, created on first use; borrowed (no reference is added
    // for the caller). Its own reference is dropped at program exit, after which it
    // lives on only as long as some symbol does.
    static SymbolTable* instance();

    // The one live symbol with exactly these bytes, made when there is none.
    Ref<Symbol> intern(StringRange name);

    // Live symbols in the index.
    size_t size();

private:
    friend class Symbol;
    struct Index;

    ~SymbolTable() override;
    void remove(Symbol* symbol);  // from Symbol::destroy only

    std::unique_ptr<Index> index_;
};

}  // namespace ky
