// The formations of a navigation world between two ticks, as a saved game
// keeps them (SimResumeState's `formations`): every group in the order its
// world's tick walks them, with the order that holds it and each of its
// sub-groups whole (members and slots, grid, anchor and frame, tracked
// surface and path), so that a loaded formation goes on where it stood
// instead of planning again from where its members stand.
//
// Units are named by entity id; none is 0xFFFFFFFF.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ky/Quat.h"
#include "ky/Vec.h"
#include "trelproto/codec/MathCodecs.h"
#include "trelproto/codec/RecordCodec.h"
#include "trelproto/codec/WireType.h"

struct NavAgentResume;  // trelproto/records/SimResumeState.h, which holds these records

// One sub-group. State, flags and the movement type are the sub-group's own
// values; the slowest member is named by its unit spec.
struct FormationSubGroupResume {
    int32_t id = 0;
    uint32_t state = 0;
    uint32_t flags = 0;
    uint32_t layer = 0;
    std::string slowest_spec;  // "" none
    uint32_t move_type = 0;
    ky::Vec3<float> anchor{};
    ky::Vec3<float> ahead_point{};
    ky::Vec3<float> right{1, 0, 0};
    ky::Vec3<float> forward{0, 1, 0};
    ky::Vec3<float> up{0, 0, 1};
    ky::Vec3<float> goal{};
    float remaining = 0;
    float extent = 0;
    float speed = 0;
    float lookahead = 0;
    // The surface the anchor tracks: the collision mesh's id and the
    // triangle's index in it (-1: none).
    int32_t contact_mesh = -1;
    int32_t contact_triangle = -1;
    // The members in id order, each with its slot: flags, row and size
    // class, then slot, lead and offset (three floats each) and the speed
    // multiplier.
    std::vector<uint32_t> members;
    std::vector<uint32_t> member_flags;
    std::vector<uint32_t> member_rows;
    std::vector<uint32_t> member_size_classes;
    std::vector<float> member_values;  // ten per member
    // The grid: per cell its column, row and flags, and its offset; per
    // row the count of its runs, then every run's length.
    uint32_t grid_kind = 0;
    float grid_size = 0;
    float grid_cushion = 0;
    uint32_t grid_columns = 0;
    uint32_t grid_rows = 0;
    std::vector<int32_t> grid_cells;
    std::vector<float> grid_offsets;
    std::vector<uint32_t> grid_run_counts;
    std::vector<int32_t> grid_runs;
    // Its path, none or one: the path fields of an agent record of no
    // unit; and whether the path counts among its search's requesters.
    std::vector<NavAgentResume> path;
    bool path_requester = false;
    friend bool operator==(const FormationSubGroupResume& a, const FormationSubGroupResume& b)
    {
        return trelproto::recordEquals(a, b);
    }
};

// One group of a planet's navigation world.
struct FormationGroupResume {
    uint32_t planet = 0xFFFFFFFF;
    uint32_t order = 0xFFFFFFFF;  // the order that holds it; none when only its sub-groups do
    ky::Vec3<float> target{};
    int32_t next_sub_group_id = 1;
    int32_t merge_cursor = -1;  // its place among the sub-groups; -1 none
    int32_t sub_group_count = 0;
    std::vector<float> shape_angles;  // polar and azimuth of each shape point
    std::vector<float> shape_points;  // three floats each
    ky::Vec3<float> target_position{};
    ky::Quat<float> target_orientation{};
    std::vector<float> shape_bounds;  // four
    float shape_length = 0;
    uint32_t shape_flags = 0;
    std::vector<FormationSubGroupResume> sub_groups;  // as the group's list holds them
    friend bool operator==(const FormationGroupResume& a, const FormationGroupResume& b)
    {
        return trelproto::recordEquals(a, b);
    }
};

template <class V> void visitFields(FormationSubGroupResume& m, V&& v)
{
    using trelproto::ScalarKind;
    v("id", m.id, ScalarKind::VarInt);
    v("state", m.state, ScalarKind::VarUInt);
    v("flags", m.flags, ScalarKind::VarUInt);
    v("layer", m.layer, ScalarKind::VarUInt);
    v("slowest_spec", m.slowest_spec);
    v("move_type", m.move_type, ScalarKind::VarUInt);
    v("anchor", m.anchor);
    v("ahead_point", m.ahead_point);
    v("right", m.right);
    v("forward", m.forward);
    v("up", m.up);
    v("goal", m.goal);
    v("remaining", m.remaining);
    v("extent", m.extent);
    v("speed", m.speed);
    v("lookahead", m.lookahead);
    v("contact_mesh", m.contact_mesh, ScalarKind::VarInt);
    v("contact_triangle", m.contact_triangle, ScalarKind::VarInt);
    v("members", m.members);
    v("member_flags", m.member_flags);
    v("member_rows", m.member_rows);
    v("member_size_classes", m.member_size_classes);
    v("member_values", m.member_values);
    v("grid_kind", m.grid_kind, ScalarKind::VarUInt);
    v("grid_size", m.grid_size);
    v("grid_cushion", m.grid_cushion);
    v("grid_columns", m.grid_columns, ScalarKind::VarUInt);
    v("grid_rows", m.grid_rows, ScalarKind::VarUInt);
    v("grid_cells", m.grid_cells);
    v("grid_offsets", m.grid_offsets);
    v("grid_run_counts", m.grid_run_counts);
    v("grid_runs", m.grid_runs);
    v("path", m.path);
    v("path_requester", m.path_requester);
}

template <class V> void visitFields(FormationGroupResume& m, V&& v)
{
    using trelproto::ScalarKind;
    v("planet", m.planet, ScalarKind::UInt32);
    v("order", m.order, ScalarKind::UInt32);
    v("target", m.target);
    v("next_sub_group_id", m.next_sub_group_id, ScalarKind::VarInt);
    v("merge_cursor", m.merge_cursor, ScalarKind::VarInt);
    v("sub_group_count", m.sub_group_count, ScalarKind::VarInt);
    v("shape_angles", m.shape_angles);
    v("shape_points", m.shape_points);
    v("target_position", m.target_position);
    v("target_orientation", m.target_orientation);
    v("shape_bounds", m.shape_bounds);
    v("shape_length", m.shape_length);
    v("shape_flags", m.shape_flags, ScalarKind::VarUInt);
    v("sub_groups", m.sub_groups);
}

template <> struct trelproto::CodecTraits<FormationSubGroupResume> : trelproto::RecordCodec<FormationSubGroupResume> {};
template <> struct trelproto::CodecTraits<FormationGroupResume> : trelproto::RecordCodec<FormationGroupResume> {};
extern template struct trelproto::RecordCodec<FormationSubGroupResume>;
extern template struct trelproto::RecordCodec<FormationGroupResume>;
