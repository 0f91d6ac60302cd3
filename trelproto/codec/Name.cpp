/*
 * Converts between text and interned symbols, passing lengths explicitly so that names need no
 * terminating zero.
 */
#include "trelproto/codec/Name.h"

#include "ky/SymbolTable.h"

namespace trelproto {

SymbolRef internName(std::string_view text)
{
    return ky::SymbolTable::instance()->intern(ky::StringRange(text.data(), text.size()));
}

std::string_view nameText(const ky::Symbol* symbol)
{
    if (!symbol)
        return {};
    return std::string_view(symbol->name().data(), symbol->name().size());
}

} // namespace trelproto
