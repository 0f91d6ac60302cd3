/*
 * Compares targets, prints them, and converts them to and from the compact byte form. The payload
 * variant's index is the kind throughout: it guards the typed accessors, picks the switch cases
 * and is what gets written as the tag. writeCompact and readCompact must stay mirror images, field
 * by field, because the compact form carries no names or field lengths to recover by. The
 * schema-bound form goes through the codecs instantiated here instead.
 */
#include "trelproto/records/TargetMessage.h"

#include <iterator>
#include <ostream>
#include <string>
#include <typeinfo>

#include "ky/Log.h"
#include "trelproto/codec/EnumText.h"
#include "trelproto/codec/MathCodecs.h"
#include "trelproto/codec/Reader.h"
#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/codec/UnionCodec.h"
#include "trelproto/codec/VectorCodec.h"

namespace trelproto {

// Forwarding from here lets the header declare the traits without naming UnionCodec.
const WireType* CodecTraits<TargetPayload>::schema() { return UnionCodec<TargetPayload>::schema(); }
const EncoderImpl* CodecTraits<TargetPayload>::encoder(const WireType* type)
{
    return UnionCodec<TargetPayload>::encoder(type);
}
const DecoderImpl* CodecTraits<TargetPayload>::decoder(const WireType* type)
{
    return UnionCodec<TargetPayload>::decoder(type);
}

template struct RecordCodec<TargetMessage>;

} // namespace trelproto

bool targetTypeFromString(std::string_view text, TargetType& out)
{
    // These numbers must match TargetType, because the parsed number is cast straight to it below.
    static constexpr trelproto::EnumTextEntry names[] = {
        {"Spot", 0}, {"Entity", 1}, {"Sphere", 2}, {"Rect", 3}, {"Line", 4}, {"MultiPos", 5}, {"Invalid", 6},
    };
    // Parsing goes into a local so that `out` keeps its value when the text is refused.
    int32_t v;
    if (!trelproto::enumFromText(text, "TARGETTYPE_", names, std::size(names), v))
        return false;
    out = TargetType(v);
    return true;
}

namespace {

// Selection is by index because Rect and Line both hold a Point, and std::get by type does not
// compile when a type occurs twice. P only spells the return type.
template <size_t I, class P> P& payloadAs(TargetPayload::Value& v)
{
    if (v.index() != I)
        throw std::bad_cast();
    return std::get<I>(v);
}

bool pointsEqual(const ky::Vec3<float>& a, const ky::Vec3<float>& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

} // namespace

// The null entity is an ordinary value here: after setNullEntity this returns 0xFFFFFFFF and does
// not throw.
uint32_t TargetPayload::entityId() const
{
    if (value.index() != 1)
        throw std::bad_cast();
    return std::get<1>(value).value;
}

// These references point into the variant. Any setter ends their validity, even one for the same
// kind, since emplace destroys the held value first.
float& TargetPayload::radius() { return payloadAs<2, float>(value); }
TargetPayload::Point& TargetPayload::bounds() { return payloadAs<3, Point>(value); }
TargetPayload::Point& TargetPayload::endPoint() { return payloadAs<4, Point>(value); }
std::vector<TargetPayload::Point>& TargetPayload::positions() { return payloadAs<5, std::vector<Point>>(value); }
const std::vector<TargetPayload::Point>& TargetPayload::positions() const
{
    // The check is repeated because payloadAs takes a non-const Value.
    if (value.index() != 5)
        throw std::bad_cast();
    return std::get<5>(value);
}

bool operator==(const TargetPayload& a, const TargetPayload& b)
{
    // Equal indexes are settled first, so the std::get calls on `b` below cannot hit another
    // alternative and throw.
    if (a.value.index() != b.value.index())
        return false;
    switch (a.kind()) {
    case TargetType::Spot: return true;
    case TargetType::Entity: return std::get<1>(a.value).value == std::get<1>(b.value).value;
    case TargetType::Sphere: return std::get<2>(a.value) == std::get<2>(b.value);
    case TargetType::Rect: return pointsEqual(std::get<3>(a.value), std::get<3>(b.value));
    case TargetType::Line: return pointsEqual(std::get<4>(a.value), std::get<4>(b.value));
    case TargetType::MultiPos: {
        const auto& pa = std::get<5>(a.value);
        const auto& pb = std::get<5>(b.value);
        // Equal sizes keep pb[i] in range in the loop; two empty lists compare equal.
        if (pa.size() != pb.size())
            return false;
        for (size_t i = 0; i < pa.size(); ++i)
            if (!pointsEqual(pa[i], pb[i]))
                return false;
        return true;
    }
    default: return false;
    }
}

bool operator==(const TargetMessage& a, const TargetMessage& b)
{
    // The payload goes last, as a MultiPos comparison may walk a whole list while the rest is
    // eight scalars.
    return a.planetId == b.planetId && pointsEqual(a.position, b.position) && a.orientation.x == b.orientation.x &&
           a.orientation.y == b.orientation.y && a.orientation.z == b.orientation.z &&
           a.orientation.w == b.orientation.w && a.data == b.data;
}

namespace {

// Twelve bytes in x, y, z order. readPoint relies on the order and readVec3Vector on the size.
void writePoint(trelproto::ByteArray& out, const ky::Vec3<float>& p)
{
    trelproto::writeFloat32(out, p.x);
    trelproto::writeFloat32(out, p.y);
    trelproto::writeFloat32(out, p.z);
}

ky::Vec3<float> readPoint(trelproto::Reader& in)
{
    ky::Vec3<float> p;
    p.x = trelproto::readFloat32(in);
    p.y = trelproto::readFloat32(in);
    p.z = trelproto::readFloat32(in);
    return p;
}

// The low bit carries the sign: 10 gives 5 ^ 0 = 5, a MultiPos tag, while 1 gives 0 ^ -1 = -1,
// which readCompact reports as invalid.
int32_t zigzagDecode32(uint32_t v) { return int32_t(v >> 1) ^ -int32_t(v & 1); }

} // namespace

void TargetMessage::writeCompact(trelproto::ByteArray& out) const
{
    trelproto::writeVarUInt32(out, planetId);
    writePoint(out, position);
    trelproto::writeFloat32(out, orientation.x);
    trelproto::writeFloat32(out, orientation.y);
    trelproto::writeFloat32(out, orientation.z);
    trelproto::writeFloat32(out, orientation.w);
    int32_t tag = int32_t(data.value.index());
    // For indexes 0 to 6 the sign term is 0, so the tag is simply doubled: MultiPos, 5, is written
    // as 10.
    trelproto::writeVarUInt32(out, (uint32_t(tag) << 1) ^ uint32_t(tag >> 31));
    switch (data.kind()) {
    case TargetType::Spot: break;
    case TargetType::Entity: trelproto::writeVarUInt32(out, std::get<1>(data.value).value); break;
    case TargetType::Sphere: trelproto::writeFloat32(out, std::get<2>(data.value)); break;
    case TargetType::Rect: writePoint(out, std::get<3>(data.value)); break;
    case TargetType::Line: writePoint(out, std::get<4>(data.value)); break;
    case TargetType::MultiPos: {
        const auto& points = std::get<5>(data.value);
        // The count precedes the points because readVec3Vector needs it to size its vector; an
        // empty list is a lone 0.
        trelproto::writeVarUInt32(out, uint32_t(points.size()));
        for (const auto& p : points)
            writePoint(out, p);
        break;
    }
    default: KY_LOG(Error) << "Invalid Target Type"; break;
    }
}

std::vector<ky::Vec3<float>> readVec3Vector(trelproto::Reader& in)
{
    // The byte count below is computed in 64 bits because a 32-bit product could wrap: 0x40000000
    // points times 12 would become 0 and pass the check.
    uint32_t n = trelproto::readVarUInt32(in);
    // Twelve bytes a point: a count the message cannot hold is short input,
    // refused before the vector is sized.
    trelproto::require(in, uint64_t(n) * 12);
    std::vector<ky::Vec3<float>> points(n);
    for (auto& p : points)
        p = readPoint(in);
    return points;
}

// Fields are stored as they are read, so an exception part way leaves the earlier ones already
// changed.
void TargetMessage::readCompact(trelproto::Reader& in)
{
    planetId = trelproto::readVarUInt32(in);
    position = readPoint(in);
    orientation.x = trelproto::readFloat32(in);
    orientation.y = trelproto::readFloat32(in);
    orientation.z = trelproto::readFloat32(in);
    orientation.w = trelproto::readFloat32(in);
    int32_t tag = zigzagDecode32(trelproto::readVarUInt32(in));
    switch (tag) {
    // Nothing is set because a fresh payload already holds the first alternative, Spot. A reused
    // target would keep its previous payload here.
    case 0: break;
    case 1: data.setEntity(trelproto::readVarUInt32(in)); break;
    case 2: data.setSphere(trelproto::readFloat32(in)); break;
    case 3: data.setRect(readPoint(in)); break;
    case 4: data.setLine(readPoint(in)); break;
    case 5: data.setPositions(readVec3Vector(in)); break;
    // Tag 6 also lands here and takes no further bytes, matching writeCompact. The payload stays
    // as it was, so an Invalid target is read into a fresh message as a Spot.
    default: KY_LOG(Error) << "Attempting to decode Invalid Target Type"; break;
    }
}

namespace {

void pointLine(std::ostream& out, const std::string& pad, const char* name, const ky::Vec3<float>& p)
{
    out << pad << name << ": " << p.x << "," << p.y << "," << p.z << "\n";
}

} // namespace

void TargetMessage::dump(int indent, const char* name, std::ostream& out) const
{
    // A negative indent counts as 0; converted to size_t it would ask for an enormous string.
    std::string pad(size_t(indent < 0 ? 0 : indent), ' ');
    std::string field = pad + "  ";
    out << pad << name << ":\n";
    out << field << "planetId: " << planetId << "\n";
    pointLine(out, field, "position", position);
    out << field << "orientation: Quat<T>(" << orientation.x << "," << orientation.y << "," << orientation.z << ","
        << orientation.w << ")\n";
    // This is the plain index, not the zigzag form: a MultiPos shows 5 here but is 10 in the
    // compact bytes.
    out << field << "tag: " << int32_t(data.value.index()) << "\n";
    switch (data.kind()) {
    case TargetType::Spot: break;
    case TargetType::Entity: out << field << "Entityid: " << std::get<1>(data.value).value << "\n"; break;
    case TargetType::Sphere: out << field << "Radius: " << std::get<2>(data.value) << "\n"; break;
    case TargetType::Rect: pointLine(out, field, "Bounds", std::get<3>(data.value)); break;
    case TargetType::Line: pointLine(out, field, "EndPoint", std::get<4>(data.value)); break;
    case TargetType::MultiPos: {
        const auto& points = std::get<5>(data.value);
        out << field << "Positions: vector, size=" << points.size() << "\n";
        std::string inner = field + "  ";
        // Each point is labelled with its list position, two spaces deeper than the "Positions"
        // line.
        for (size_t i = 0; i < points.size(); ++i)
            pointLine(out, inner, std::to_string(i).c_str(), points[i]);
        break;
    }
    default: KY_LOG(Error) << "Dumping invalid target type"; break;
    }
}
