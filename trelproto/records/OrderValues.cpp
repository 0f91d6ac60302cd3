// BuildOrderMessage and TeleportableParameters.
#include <ostream>
#include <string>

#include "trelproto/records/BuildOrderMessage.h"
#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/records/TeleportableParameters.h"

// Both codecs are generated here from the bodies in RecordCodecImpl.h.
template struct trelproto::RecordCodec<BuildOrderMessage>;
template struct trelproto::RecordCodec<TeleportableParameters>;

void TeleportableParameters::dump(int indent, const char* name, std::ostream& out) const
{
    // A negative indent is taken as 0; cast directly to size_t it would ask for an enormous
    // string.
    std::string pad(size_t(indent < 0 ? 0 : indent), ' ');
    out << pad << name << ":\n";
    out << pad << "  teleporter: " << teleporter << "\n";
    out << pad << "  state: ";
    // printEnum writes straight to the stream, so the line break follows separately.
    trelproto::printEnum(out, state);
    out << "\n";
}
