// OrbitalParameters and CelestialState.
#include "trelproto/records/OrbitalParameters.h"

#include <ostream>
#include <string>

#include "trelproto/codec/MathCodecs.h"
#include "trelproto/codec/Reader.h"
#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/codec/VectorCodec.h"

// The header declares both codecs as extern templates, so other sources generate no code for them
// and link against these two instantiations.
template struct trelproto::RecordCodec<OrbitalParameters>;
template struct trelproto::RecordCodec<CelestialState>;

using namespace trelproto;

// Nothing but bare values goes out, with no tags, lengths or version, so readCompact has to take
// the same fields in the same order. A field added or moved here must change there too.
void OrbitalParameters::writeCompact(ByteArray& out) const
{
    // An id of none is written like any other: 0xFFFFFFFF needs all 32 bits, so it makes the
    // longest varint rather than a missing field.
    writeVarUInt32(out, gravWell);
    writeVarUInt32(out, targetBody);
    // Six floats, 24 bytes in all; the order of this list is the wire order.
    for (float f : {initialDistance, targetParkingRadius, radiusApoapsis, radiusPeriapsis, argPeriapsis, orbitalPeriod})
        writeFloat32(out, f);
    writeUInt8(out, pathDisplayDescriptor);
}

// Fills the members in place as it goes, so a caller that needs the old value after a failed read
// should read into a copy.
void OrbitalParameters::readCompact(Reader& in)
{
    gravWell = readVarUInt32(in);
    targetBody = readVarUInt32(in);
    // Pointers, so that the loop assigns the members themselves; the list must stay in
    // writeCompact's order.
    for (float* f : {&initialDistance, &targetParkingRadius, &radiusApoapsis, &radiusPeriapsis, &argPeriapsis,
                     &orbitalPeriod})
        *f = readFloat32(in);
    pathDisplayDescriptor = readUInt8(in);
}

void OrbitalParameters::dump(int indent, const char* name, std::ostream& out) const
{
    // A negative indent counts as 0, since the cast to size_t would turn it into a huge length.
    // Indent 2 puts the name at column 2 and the fields at 4.
    std::string pad(size_t(indent < 0 ? 0 : indent), ' ');
    std::string f = pad + "  ";
    out << pad << name << ":\n";
    out << f << "gravWell: " << gravWell << "\n";
    out << f << "targetBody: " << targetBody << "\n";
    // Floats print with the stream's own precision, so two values that differ under operator== can
    // give the same text.
    out << f << "initialDistance: " << initialDistance << "\n";
    out << f << "targetParkingRadius: " << targetParkingRadius << "\n";
    out << f << "radiusApoapsis: " << radiusApoapsis << "\n";
    out << f << "radiusPeriapsis: " << radiusPeriapsis << "\n";
    out << f << "argPeriapsis: " << argPeriapsis << "\n";
    out << f << "orbitalPeriod: " << orbitalPeriod << "\n";
    // Printed as a character, not a number; the default 0 comes out as a NUL byte.
    out << f << "pathDisplayDescriptor: " << char(pathDisplayDescriptor) << "\n";
}

void CelestialState::writeCompact(ByteArray& out) const
{
    writeUInt8(out, selfGuided ? 1 : 0);
    writeFloat32(out, meanMotion);
    writeFloat32(out, t0Offset);
    writeFloat32(out, orbitalSpeedMult);
    writeVarUInt32(out, targetBody);
    // The count goes ahead of the ids because the reader has no other way to tell where the list
    // ends. An empty stack is just the count 0, with targetLocation right behind it.
    writeVarUInt32(out, uint32_t(targetStack.size()));
    for (uint32_t id : targetStack)
        writeVarUInt32(out, id);
    writeFloat32(out, targetLocation.x);
    writeFloat32(out, targetLocation.y);
    writeFloat32(out, targetLocation.z);
    writeFloat32(out, targetRadius);
    writeUInt8(out, arrivalBehavior);
    writeFloat32(out, transitBegin);
    writeFloat32(out, transferTargetRadius);
    writeFloat32(out, transferDepartureRadius);
    writeFloat32(out, transitAlignment);
    writeUInt8(out, lockApsis ? 1 : 0);
    writeUInt8(out, notifyCollisionImminent ? 1 : 0);
    writeUInt8(out, notifyCollided ? 1 : 0);
    writeFloat32(out, timeToCollision);
}

void CelestialState::readCompact(Reader& in)
{
    // Any non-zero byte reads as true, though writeCompact only produces 0 or 1.
    selfGuided = readUInt8(in) != 0;
    meanMotion = readFloat32(in);
    t0Offset = readFloat32(in);
    orbitalSpeedMult = readFloat32(in);
    targetBody = readVarUInt32(in);
    uint32_t n = readVarUInt32(in);
    // A count of 1,000,000 with 10 bytes left fails here instead of allocating 4 MB first. Passing
    // doesn't prove the list is complete: larger ids take several bytes, so the loop below can
    // still run out of input.
    require(in, n);  // at least one byte an id
    // Drops or overwrites whatever stack the object held before, so reading into a used value is
    // fine.
    targetStack.resize(n);
    for (uint32_t& id : targetStack)
        id = readVarUInt32(in);
    targetLocation.x = readFloat32(in);
    targetLocation.y = readFloat32(in);
    targetLocation.z = readFloat32(in);
    targetRadius = readFloat32(in);
    arrivalBehavior = readUInt8(in);
    transitBegin = readFloat32(in);
    transferTargetRadius = readFloat32(in);
    transferDepartureRadius = readFloat32(in);
    transitAlignment = readFloat32(in);
    lockApsis = readUInt8(in) != 0;
    notifyCollisionImminent = readUInt8(in) != 0;
    notifyCollided = readUInt8(in) != 0;
    timeToCollision = readFloat32(in);
}

void CelestialState::dump(int indent, const char* name, std::ostream& out) const
{
    std::string pad(size_t(indent < 0 ? 0 : indent), ' ');
    std::string f = pad + "  ";
    out << pad << name << ":\n";
    // The cast keeps the output at 0 or 1 even on a stream set to boolalpha.
    out << f << "selfGuided: " << int(selfGuided) << "\n";
    out << f << "meanMotion: " << meanMotion << "\n";
    out << f << "t0Offset: " << t0Offset << "\n";
    out << f << "orbitalSpeedMult: " << orbitalSpeedMult << "\n";
    out << f << "targetBody: " << targetBody << "\n";
    // The size comes first, then one "index: id" line per entry, two spaces deeper. A stack of 7
    // and 9 gives "size=2", "0: 7" and "1: 9"; an empty one gives only the size line.
    out << f << "targetStack: vector, size=" << targetStack.size() << "\n";
    for (size_t i = 0; i < targetStack.size(); ++i)
        out << f << "  " << i << ": " << targetStack[i] << "\n";
    out << f << "targetLocation: " << targetLocation.x << "," << targetLocation.y << "," << targetLocation.z << "\n";
    out << f << "targetRadius: " << targetRadius << "\n";
    out << f << "arrivalBehavior: " << char(arrivalBehavior) << "\n";
    out << f << "transitBegin: " << transitBegin << "\n";
    out << f << "transferTargetRadius: " << transferTargetRadius << "\n";
    out << f << "transferDepartureRadius: " << transferDepartureRadius << "\n";
    out << f << "transitAlignment: " << transitAlignment << "\n";
    out << f << "lockApsis: " << int(lockApsis) << "\n";
    out << f << "notifyCollisionImminent: " << int(notifyCollisionImminent) << "\n";
    out << f << "notifyCollided: " << int(notifyCollided) << "\n";
}
