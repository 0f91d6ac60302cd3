// TargetMessage: where, or on what, something acts: a planet, a point with an
// orientation, and a kind-tagged payload that makes the point a spot, an
// entity, a sphere, a rectangle, a line or a list of points. Unit orders,
// builds, weapons and projectiles carry one; histories keep curves of them
// and compare them on every write.
//
// Two wire forms: the schema-bound record (fields "planetId", "position",
// "orientation", "data"), and the compact form history curves store
// (writeCompact / readCompact).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>
#include <variant>
#include <vector>

#include "ky/Quat.h"
#include "ky/Vec.h"
#include "trelproto/codec/RecordCodec.h"
#include "trelproto/codec/WireValues.h"
#include "trelproto/codec/Writer.h"

namespace trelproto {
struct Reader;
}

// The payload kinds; the numbers are the compact form's tags.
enum class TargetType : int32_t { Spot = 0, Entity = 1, Sphere = 2, Rect = 3, Line = 4, MultiPos = 5, Invalid = 6 };

// Spec text: an optional "TARGETTYPE_" prefix in any case, then a kind name
// in any case ("Invalid" included). False, leaving `out` alone, for anything else.
bool targetTypeFromString(std::string_view text, TargetType& out);

class TargetPayload {
public:
    using Point = ky::Vec3<float>;
    using Value = std::variant<trelproto::NoPayload, trelproto::VarUInt32, float, Point, Point, std::vector<Point>,
                               trelproto::NoPayload>;
    // Member names, in TargetType order; "invalid" is the local fallback only.
    static constexpr const char* kMemberNames[] = {"Empty", "EntityId", "Radius", "Bounds", "End_Point", "Positions",
                                                   "invalid"};

    TargetType kind() const { return TargetType(value.index()); }

    // Each throws std::bad_cast when the payload is of another kind.
    uint32_t entityId() const;
    float& radius();
    Point& bounds();
    Point& endPoint();
    std::vector<Point>& positions();
    const std::vector<Point>& positions() const;

    void setSpot() { value.emplace<0>(); }
    void setEntity(uint32_t id) { value.emplace<1>(trelproto::VarUInt32{id}); }
    void setNullEntity() { setEntity(0xFFFFFFFFu); }
    void setSphere(float radius) { value.emplace<2>(radius); }
    void setRect(const Point& bounds) { value.emplace<3>(bounds); }
    void setLine(const Point& endPoint) { value.emplace<4>(endPoint); }
    void setPositions(std::vector<Point> points) { value.emplace<5>(std::move(points)); }
    void setInvalid() { value.emplace<6>(); }

    // Same kind, 0 to 5, and equal contents (floats by IEEE comparison). An
    // Invalid payload equals nothing, itself included.
    friend bool operator==(const TargetPayload& a, const TargetPayload& b);

    Value value;
};

struct TargetMessage {
    uint32_t planetId = 0xFFFFFFFFu;
    ky::Vec3<float> position{};
    ky::Quat<float> orientation{};  // identity
    TargetPayload data;

    // Stops at the first difference: planet, the seven floats (IEEE: NaN is
    // unequal to itself, -0 equals +0), then the payloads.
    friend bool operator==(const TargetMessage& a, const TargetMessage& b);

    // The compact form: varint planet, 3 + 4 raw floats, zigzag kind, payload.
    // An Invalid kind is written as its tag alone (and logged), so a reader
    // stays in step.
    void writeCompact(trelproto::ByteArray& out) const;
    // Into a freshly made target. Throws net::MessageShort / MessageMalformed.
    void readCompact(trelproto::Reader& in);
    // "<indent>name:" then one line per field two deeper.
    void dump(int indent, const char* name, std::ostream& out) const;
};

// A varint count, then three raw floats a point. The count is checked
// against the bytes left before anything is allocated.
std::vector<ky::Vec3<float>> readVec3Vector(trelproto::Reader& in);

template <class V> void visitFields(TargetMessage& m, V&& v)
{
    v("planetId", m.planetId, trelproto::ScalarKind::VarUInt);
    v("position", m.position);
    v("orientation", m.orientation);
    v("data", m.data);
}

template <> struct trelproto::CodecTraits<TargetPayload> {
    static const WireType* schema();
    static const EncoderImpl* encoder(const WireType* type);
    static const DecoderImpl* decoder(const WireType* type);
};

template <> struct trelproto::CodecTraits<TargetMessage> : trelproto::RecordCodec<TargetMessage> {};
extern template struct trelproto::RecordCodec<TargetMessage>;

namespace trelproto {
inline const WireType* targetMessageWireType() { return wireTypeOf<TargetMessage>(); }
inline const WireType* targetPayloadWireType() { return wireTypeOf<TargetPayload>(); }
} // namespace trelproto
