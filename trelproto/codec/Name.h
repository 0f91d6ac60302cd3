// Names of fields, union members and enumerators: interned ky::Symbols, so a
// name read from a peer and the same name in a local schema are one pointer.
#pragma once

#include <string_view>

#include "ky/Ref.h"
#include "ky/Symbol.h"

namespace trelproto {

using SymbolRef = ky::Ref<ky::Symbol>;

// Interns the bytes in the process-wide symbol table.
SymbolRef internName(std::string_view text);

// The symbol's bytes; empty for the null symbol.
std::string_view nameText(const ky::Symbol* symbol);

} // namespace trelproto
