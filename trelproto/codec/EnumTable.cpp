/*
 * Does the untemplated work behind the enumeration tables: the templates pass in a name array and
 * its length, and the printing, logging and schema building happen here once for all enumerations.
 */
#include "trelproto/codec/EnumTable.h"

#include <ostream>
#include <utility>
#include <vector>

#include "ky/Log.h"
#include "trelproto/codec/Name.h"
#include "trelproto/codec/WireType.h"

namespace trelproto {

void printEnumName(std::ostream& out, const std::string_view* names, size_t count, int32_t value)
{
    // With three names, 2 prints as names[2], while 3 and -1 print as numbers.
    if (value >= 0 && size_t(value) < count)
        out.write(names[value].data(), std::streamsize(names[value].size()));
    else
        out << value;
}

void logUnknownEnumText(std::string_view lead, std::string_view text)
{
    KY_LOG(Error) << lead << text << "]";
}

const WireType* buildEnumTableWireType(const std::string_view* names, size_t count)
{
    std::vector<EnumValueSpec> values;
    values.reserve(count);
    // The index is the wire value, so reordering the names changes the schema.
    for (size_t i = 0; i < count; ++i)
        values.push_back({internName(names[i]), uint64_t(i)});
    return internEnumWireType(scalarWireType(ScalarKind::VarInt), std::move(values));
}

} // namespace trelproto
