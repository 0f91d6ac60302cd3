// Formation groups on the sphere planet with the real physics world:
// joining, leaving and merging sub-groups, the movement-type vote, the
// grid layout and slot assignment, slot pacing and arrival, and whole
// formation moves.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "AgentSphere.h"
#include "nav/Formation.h"
#include "nav/path/Path.h"
#include "vorl/tests/LogCapture.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using nav::FormationGrid;
using nav::FormationSlot;
using nav::Group;
using nav::SubGroup;
using nav_agents::AgentSphere;
using nav_agents::kPi;
using nav_agents::Listener;
using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;

// Counts the captured lines that hold `text`; each comparison adds 0 or 1, so a line that holds
// the text twice still counts once. Tests use it where the number of warnings matters, and
// `log.contains` where one is enough.
int countLines(const vorl::test::LogCapture& log, const std::string& text)
{
    int n = 0;
    for (const std::string& l : log.lines)
        n += l.find(text) != std::string::npos;
    return n;
}

// A sphere with one formation group and mover specs of each kind.
struct FormationSphere : AgentSphere {
    explicit FormationSphere(const nav_sphere::SphereOptions& options = {.radius = 150, .cells = 24},
                             vorl::AsyncParallelForDriver* driver = nullptr)
        : AgentSphere(options, driver)
    {
        // The index into `specs` is the movement type's number, which lets `agentAt` pick a spec
        // by casting. Tests also reach in by number, with 0 for land-small and 3 for hover, so
        // this mapping has to hold.
        for (int m = 0; m < 10; ++m)
            specs[m].type = MoveType(m);
    }

    // Creates the group for this sphere, links it into the world and keeps a reference in `group`.
    // That reference holds the group alive once its last member has left. A second call would
    // replace it, so a test makes one group per sphere.
    Group& makeGroup(const V3& target)
    {
        group = ky::Ref<Group>(new Group(*world, target));
        group->linkIntoWorld();
        return *group;
    }
    // An agent of movement type m whose body box is `width` across.
    nav::Agent* agentAt(const V3& towards, MoveType m = MoveType::LandSmall, float width = 2)
    {
        // `towards` is a direction from the planet's centre and need not have unit length;
        // `ground` turns it into a point on the surface. The agent gets a pointer to the shared
        // spec in `specs`, not a spec of its own.
        nav::Agent* a = addAgent(ground(towards), &specs[int(m)]);
        // A width of 2 leaves the body as `addAgent` made it. Other widths change the two
        // horizontal extents and keep the third at 2. A null agent is passed on for the caller to
        // check.
        if (a && width != 2)
            a->body().setExtents({width, width, 2});
        return a;
    }
    // Gives null unless there is exactly one sub-group, so a caller must check the count first or
    // be ready for null.
    SubGroup* only() { return group->subGroupCount == 1 ? group->subGroups.nextItem()->item() : nullptr; }

    nav::AgentSpec specs[10];
    ky::Ref<Group> group;
};

TEST(FormationRulesTest, MoveTypePairing)
{
    using M = MoveType;
    struct Case {
        M a, b;
        bool ok;
        M combined;
    };
    // In the refused rows the expected type is the value `out` starts with, so they check that a
    // refusal leaves the output alone. Rows such as hover with amphibious, which must give
    // amphibious, prove that a success does write it.
    const Case cases[] = {
        {M::LandSmall, M::LandSmall, true, M::LandSmall},    {M::Hover, M::LandSmall, true, M::LandSmall},
        {M::LandSmall, M::Amphibious, true, M::LandSmall},   {M::Hover, M::Amphibious, true, M::Amphibious},
        {M::Underwater, M::Deepwater, true, M::Deepwater},   {M::Orbital, M::Air, true, M::Air},
        {M::Amphibious, M::AmphibiousLarge, false, M::LandSmall}, {M::Hover, M::HoverLarge, false, M::LandSmall},
        {M::LandSmall, M::Air, false, M::LandSmall},         {M::WaterHover, M::Hover, false, M::LandSmall},
    };
    for (const Case& c : cases) {
        // Set afresh for each pair, since a type left over from the row before would spoil the
        // check on refused pairs.
        M out = M::LandSmall;
        EXPECT_EQ(nav::combineMoveTypes(out, c.a, c.b), c.ok) << int(c.a) << "+" << int(c.b);
        EXPECT_EQ(out, c.combined) << int(c.a) << "+" << int(c.b);
    }
}

TEST(FormationRulesTest, ApproximateInverseSquareRootIsWithinAFewThousandths)
{
    for (float x : {1.0f, 4.0f, 0.25f, 2.0f, 100.0f, 1e-3f, 12345.0f, 3e7f}) {
        const float exact = 1.0f / std::sqrt(x);
        // The tolerance is relative, because the results run from about 32 for 1e-3 down to below
        // 0.0002 for 3e7. For x = 4 the exact value is 0.5 and the error may be at most 0.001.
        EXPECT_NEAR(nav::approxInverseSqrt(x), exact, exact * 0.002f) << x;
    }
    EXPECT_EQ(nav::approxInverseSqrt(4.0f), nav::approxInverseSqrt(4.0f));
}

TEST(FormationGroupTest, AgentsJoinTheNearestSharableSubGroup)
{
    FormationSphere s;
    nav::Agent* a = s.agentAt({1, 0, 0.2f});
    Group& g = s.makeGroup(s.ground({0, 1, 0.2f}));
    // The first agent to join an empty group founds a sub-group, which takes its anchor from the
    // agent's surface position and its type from the agent. The merge cursor then points at it.
    SubGroup* first = g.addAgent(*a);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->anchor, a->body().getSurfacePosition());
    EXPECT_EQ(first->moveType, MoveType::LandSmall);
    EXPECT_EQ(g.mergeCursor, first);
    EXPECT_EQ(a->mSubGroup, first);
    // The agent's slot pointer and the sub-group's member table must name the same slot; other
    // tests read a slot through either one.
    EXPECT_EQ(a->mFormationSlot, first->findSlot(*a));
    EXPECT_EQ(g.addAgent(*a), first) << "already a member";

    struct Case {
        V3 towards;
        MoveType type;
        bool joinsFirst;
    };
    const Case cases[] = {
        {{1, 0.08f, 0.2f}, MoveType::LandSmall, true},         // within the merge radius
        {{1, -0.05f, 0.25f}, MoveType::Hover, true},           // hover pairs with land-small
        {{1, 0.05f, 0.15f}, MoveType::AmphibiousLarge, false}, // cannot share land-small
        {{1, 0.02f, 0.2f}, MoveType::Air, false},              // flying never shares with ground
        {{-1, 0, 0.2f}, MoveType::LandSmall, false},           // the far side of the planet
    };
    std::vector<nav::Agent*> joiners;
    for (const Case& c : cases)
        joiners.push_back(s.agentAt(c.towards, c.type));
    nav::Agent* refused = s.agentAt({1, 0.03f, 0.18f});
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        nav::Agent* b = joiners[i];
        ASSERT_TRUE(b);
        SubGroup* sub = g.addAgent(*b);
        ASSERT_TRUE(sub) << int(c.type);
        EXPECT_EQ(sub == first, c.joinsFirst) << int(c.type);
        // A newcomer that cannot share founds a sub-group with itself as the one member and its
        // own type as the movement type.
        if (!c.joinsFirst) {
            EXPECT_EQ(sub->members.size(), 1u);
            EXPECT_EQ(sub->moveType, c.type);
        }
    }
    // The founder and the two rows marked true make 3 members. The three rows marked false each
    // founded a sub-group, which with the first makes 4.
    EXPECT_EQ(first->memberCount(), 3u);
    EXPECT_EQ(g.subGroupCount, 4);
    EXPECT_TRUE(first->flags & SubGroup::kMembersChanged);

    // A sub-group whose type no longer pairs with a newcomer refuses it.
    first->moveType = MoveType::Deepwater;
    // `addAgent` can return null, and then both of the agent's links stay null. That differs from
    // the mismatched rows above, which were given sub-groups of their own.
    EXPECT_EQ(g.addAgent(*refused), nullptr);
    EXPECT_EQ(refused->mSubGroup, nullptr);
    EXPECT_EQ(refused->mFormationSlot, nullptr);
}

TEST(FormationGroupTest, LeavingEmptiesAndDestroysSubGroupsWhileTheOrderHoldsTheGroup)
{
    FormationSphere s;
    nav::Agent* a = s.agentAt({1, 0, 0.2f});
    nav::Agent* b = s.agentAt({1, 0.05f, 0.2f});
    nav::Agent* c = s.agentAt({1, -0.05f, 0.2f});
    Group& g = s.makeGroup(s.ground({0, 1, 0.2f}));
    SubGroup* sub = g.addAgent(*a);
    g.addAgent(*b);
    g.addAgent(*c);
    ASSERT_EQ(sub->memberCount(), 3u);
    // Joining has set the members-changed flag, so it is cleared here; if it shows up again below,
    // the removal set it. The state is forced because no tick has run to settle the sub-group.
    sub->flags = 0;
    sub->state = SubGroup::Settled;

    EXPECT_TRUE(g.removeAgent(*b));
    EXPECT_EQ(b->mSubGroup, nullptr);
    EXPECT_EQ(b->mFormationSlot, nullptr);
    EXPECT_FALSE(sub->flags & SubGroup::kMembersChanged) << "a settled sub-group keeps its slots";
    // Removing an agent that has already left counts as success, so callers need not check
    // membership first.
    EXPECT_TRUE(g.removeAgent(*b)) << "an agent outside every sub-group";

    // The count goes from 2 to 1 here, `b` having left above. `c` must not be used after this
    // call.
    s.world->destroyAgent(c);  // a destroyed agent leaves on its way out
    EXPECT_EQ(sub->memberCount(), 1u);
    // The last member leaves with this call and the sub-group goes with it, so `sub` is not
    // touched again and the checks below go through the group.
    a->abort();  // so does an aborted one
    EXPECT_EQ(a->mSubGroup, nullptr);
    EXPECT_EQ(g.subGroupCount, 0);
    EXPECT_EQ(g.mergeCursor, nullptr);
    EXPECT_TRUE(g.subGroups.empty());
    EXPECT_EQ(g.useCount(), 1) << "only the order's reference is left";
    // An empty group stays linked into the world as long as the order still holds it.
    EXPECT_TRUE(g.isLinked());
}

TEST(FormationGroupTest, RetargetRestartsPlanningOnlyForANewPosition)
{
    FormationSphere s;
    const V3 target = s.ground({0, 1, 0.2f});
    nav::Agent* a = s.agentAt({1, 0, 0.2f});
    // The second agent stands on the far side of the planet so that it founds a sub-group of its
    // own; the retarget has to reach both.
    nav::Agent* b = s.agentAt({-1, 0, 0.2f});
    Group& g = s.makeGroup(target);
    SubGroup* near = g.addAgent(*a);
    SubGroup* far = g.addAgent(*b);
    ASSERT_NE(near, far);
    // Both sub-groups are put in the middle of a journey by hand, so that a restart shows up as a
    // change of state and a cleared reorient flag.
    for (SubGroup* sub : {near, far}) {
        sub->state = SubGroup::Travel;
        sub->flags |= SubGroup::kReorient;
    }
    // The same position again must change nothing, or an order repeated on the way would throw
    // away the route in progress.
    g.retarget(target);
    EXPECT_EQ(near->state, SubGroup::Travel);
    const V3 other = s.ground({0, -1, 0.2f});
    g.retarget(other);
    for (SubGroup* sub : {near, far}) {
        EXPECT_EQ(sub->state, SubGroup::Plan);
        EXPECT_EQ(sub->goal, other);
        EXPECT_FALSE(sub->flags & SubGroup::kReorient);
        // `remaining` is the straight line from the anchor to the new goal, through the planet if
        // need be, and not a distance along the ground.
        EXPECT_FLOAT_EQ(sub->remaining, ky::length(other - sub->anchor));
    }
}

TEST(FormationGroupTest, MergeKeepsTheSubGroupNearerItsGoal)
{
    FormationSphere s;
    nav::Agent* a = s.agentAt({1, 0, 0.2f});
    nav::Agent* b = s.agentAt({-1, 0, 0.2f});
    Group& g = s.makeGroup(s.ground({0, 1, 0.2f}));
    SubGroup* first = g.addAgent(*a);
    SubGroup* second = g.addAgent(*b);
    ASSERT_EQ(g.subGroupCount, 2);
    g.mergeSubGroups();
    EXPECT_EQ(g.subGroupCount, 2) << "too far apart";
    // The second comes within reach and is nearer its goal.
    second->anchor = first->anchor + V3{0, 0, 30};
    // The remaining distances decide who survives: 100 beats 200, so the second absorbs the first
    // although it joined the group later.
    first->remaining = 200;
    second->remaining = 100;
    // Settled is the end state, so this also tests that a survivor at rest is woken when it takes
    // on a member.
    second->state = SubGroup::Settled;
    // `addAgent` leaves the cursor on a sub-group, and the pass above may have moved it. Clearing
    // it makes this pass independent of where the last one stopped.
    g.mergeCursor = nullptr;
    g.mergeSubGroups();
    ASSERT_EQ(g.subGroupCount, 1);
    EXPECT_EQ(s.only(), second);
    // The absorbed agent's own link has to move to the survivor. `first` no longer exists at this
    // point, so only `a` and `second` are examined.
    EXPECT_EQ(a->mSubGroup, second);
    EXPECT_EQ(second->memberCount(), 2u);
    // The survivor drops from settled back to arrived, and its members-changed flag is set, since
    // the newcomer has no place in the old layout yet.
    EXPECT_EQ(second->state, SubGroup::Arrived);
    EXPECT_TRUE(second->flags & SubGroup::kMembersChanged);
    EXPECT_EQ(g.mergeCursor, nullptr);
}

TEST(FormationVoteTest, TheVoteSettlesOnTheMostRestrictiveSharedType)
{
    using M = MoveType;
    struct Case {
        M first, second;
        M expected;
        bool logsError;
    };
    const Case cases[] = {
        {M::Hover, M::LandSmall, M::LandSmall, false},      {M::Hover, M::Amphibious, M::Amphibious, false},
        {M::Underwater, M::Deepwater, M::Deepwater, false}, {M::Orbital, M::Air, M::Air, false},
        {M::LandSmall, M::LandSmall, M::LandSmall, false},  {M::Amphibious, M::AmphibiousLarge, M::Amphibious, true},
    };
    for (const Case& c : cases) {
        // Each case gets its own sphere, so members and forced types do not carry over to the
        // next.
        FormationSphere s;
        nav::Agent* a = s.agentAt({1, 0, 0.2f}, c.first);
        // In the error case both agents start with the first type, because `addAgent` would keep
        // an incompatible one out of the sub-group and there would be no vote to test.
        nav::Agent* b = s.agentAt({1, 0.05f, 0.2f}, c.logsError ? c.first : c.second);
        Group& g = s.makeGroup(s.ground({0, 1, 0.2f}));
        SubGroup* sub = g.addAgent(*a);
        ASSERT_EQ(g.addAgent(*b), sub);
        b->mMoveType = c.second;  // the incompatible pair cannot join; make it by hand
        // Travel with no flags is a neutral start: a changed type must move the state back to
        // planning and set the reorient flag, and a kept type must leave the state as it is.
        sub->state = SubGroup::Travel;
        sub->flags = 0;
        vorl::test::LogCapture log;
        const bool kept = sub->voteForMoveType();
        EXPECT_EQ(sub->moveType, c.expected) << int(c.first) << "+" << int(c.second);
        // The result is true when the type stays as it was. Hover with land-small starts as hover
        // and turns to land-small, giving false; amphibious with its large kind finds no shared
        // type, logs the error, keeps amphibious and gives true.
        EXPECT_EQ(kept, c.expected == c.first);
        EXPECT_EQ(log.contains("Unable to choose a valid move type in group voteForMoveType!"), c.logsError);
        if (!kept) {
            // A new type sends the sub-group back to planning toward the group's target.
            EXPECT_EQ(sub->state, SubGroup::Plan);
            EXPECT_TRUE(sub->flags & SubGroup::kReorient);
            EXPECT_EQ(sub->goal, g.target);
        } else {
            EXPECT_EQ(sub->state, SubGroup::Travel);
        }
    }
}

// Members of a built sub-group at given box widths, for layout checks.
SubGroup* layoutGroup(FormationSphere& s, const std::vector<float>& widths, MoveType m = MoveType::LandSmall)
{
    // The agents stand in a row 0.02 apart in direction, about 3 units on a sphere of radius 150,
    // close enough to share one sub-group. The result is null when `widths` is empty.
    std::vector<nav::Agent*> agents;
    for (size_t i = 0; i < widths.size(); ++i)
        agents.push_back(s.agentAt({1, 0.02f * float(i), 0.2f}, m, widths[i]));
    Group& g = s.makeGroup(s.ground({0, 1, 0.2f}));
    SubGroup* sub = nullptr;
    for (nav::Agent* a : agents) {
        SubGroup* joined = g.addAgent(*a);
        EXPECT_TRUE(joined);
        // Each agent must land in the sub-group the one before it joined; the layout tests count
        // on the whole list being in the sub-group that is returned.
        EXPECT_TRUE(!sub || joined == sub);
        sub = joined;
    }
    return sub;
}

TEST(FormationLayoutTest, StandardGridsFitTheirMembers)
{
    struct Case {
        std::vector<float> widths;  // box width per member; the cell is 5
        uint32_t columns, rows;
        std::vector<uint8_t> classes;
    };
    const Case cases[] = {
        {{2, 2, 2, 2}, 2, 3, {0, 0, 0, 0}},
        {{8, 2, 2, 2}, 4, 7, {2, 0, 0, 0}},
        {{3.5f, 22}, 8, 15, {0, 6}},   // just under a cell across, and one past six cells
        {{2, 2, 2, 2, 2}, 3, 4, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        FormationSphere s;
        SubGroup* sub = layoutGroup(s, c.widths);
        vorl::test::LogCapture log;
        sub->grid.build(*sub, FormationGrid::Standard);
        // No tick has run, so the grid is built directly from the members as they joined.
        EXPECT_EQ(sub->grid.columns, c.columns) << c.widths.size();
        EXPECT_EQ(sub->grid.rows, c.rows) << c.widths.size();
        EXPECT_EQ(sub->grid.cells.size(), size_t(c.columns) * c.rows);
        // The classes are compared in the order `members` is walked, so that order has to match
        // the order of `widths`, in which the agents were made and joined.
        size_t i = 0;
        for (auto& [id, slot] : sub->members)
            EXPECT_EQ(slot->sizeClass, c.classes[i++]);
        // Cells of 5 with gaps of 2 between them: 2 columns take 2 + 10 = 12 and 3 rows take 4 +
        // 15 = 19, so the first case has an extent of 19, the larger side.
        const float width = float(c.columns - 1) * 2 + float(c.columns) * 5;
        const float depth = float(c.rows - 1) * 2 + float(c.rows) * 5;
        EXPECT_FLOAT_EQ(sub->extent, std::max(width, depth));
        // The 5 and the 2 above are fallback sizes, used because the default navigation spec has
        // no entry for this type; the warning confirms that the fallback was taken.
        EXPECT_TRUE(log.contains("nav::fetchGridSizeAndCushion - Unknown MoveType [0]"));
    }
}

TEST(FormationLayoutTest, CellSizesComeFromTheNavSpecAndAMissingTypeWarnsOnEveryBuild)
{
    FormationSphere s;
    SubGroup* sub = layoutGroup(s, {2, 2, 2, 2});
    {
        vorl::test::LogCapture log;
        sub->grid.build(*sub, FormationGrid::Standard);
        sub->grid.build(*sub, FormationGrid::Standard);
        // Two builds give two warnings: the sizes are looked up again on each build, and the
        // warning is not limited to the first.
        EXPECT_EQ(countLines(log, "nav::fetchGridSizeAndCushion - Unknown MoveType [0]"), 2);
        EXPECT_EQ(sub->grid.gridSize, 5.0f);
        EXPECT_EQ(sub->grid.cushion, 2.0f);
    }
    // Changing the spec of a live sphere is enough, as the next build reads it. The entry's first
    // two values are the cell size of 8 and the cushion of 3.
    s.spec.formation_move_type_data[0] = nav::FormationMoveTypeData{8, 3, 0};
    vorl::test::LogCapture log;
    sub->grid.build(*sub, FormationGrid::Standard);
    EXPECT_FALSE(log.contains("Unknown MoveType"));
    EXPECT_EQ(sub->grid.gridSize, 8.0f);
    // The grid still has 3 rows, so its depth is two gaps of 3 plus three cells of 8, which is 30
    // and more than its width.
    EXPECT_FLOAT_EQ(sub->extent, 2 * 3 + 3 * 8.0f);
    float gs = 0, cu = 0;
    // An entry for type 0 does not help other types: air still gets the fallback sizes, written
    // over the zeros.
    nav::fetchGridSizeAndCushion(gs, cu, MoveType::Air, s.spec);
    EXPECT_EQ(gs, 5.0f);
    EXPECT_EQ(cu, 2.0f);
}

TEST(FormationLayoutTest, PreferenceRowsByForwardnessAndCellsByLateralPosition)
{
    FormationSphere s;
    s.specs[3].group_preference = nav::GroupPreference::Front;  // hover: front
    nav::Agent* back = s.agentAt({1, 0, 0.2f});
    nav::Agent* front = s.agentAt({1, 0.04f, 0.2f});
    nav::Agent* left = s.agentAt({1, 0.02f, 0.24f});
    nav::Agent* keen = s.agentAt({1, -0.04f, 0.2f}, MoveType::Hover);
    Group& g = s.makeGroup(s.ground({0, 1, 0.2f}));
    SubGroup* sub = nullptr;
    for (nav::Agent* a : {back, front, left, keen})
        sub = g.addAgent(*a);
    ASSERT_EQ(sub->memberCount(), 4u);
    // The frame is set by hand since no tick has run. With forward near +y and up near +x, right
    // points toward -z, so an agent further toward +z counts as further left.
    sub->anchor = s.ground({1, 0.02f, 0.2f});
    sub->up = ky::normalize(sub->anchor);
    sub->forward = ky::normalize(s.ground({1, 0.06f, 0.2f}) - sub->anchor);  // toward `front`
    sub->right = ky::normalize(ky::cross(sub->forward, sub->up));
    // The build has to come first, because the assignment hands out cells of the grid it finds.
    sub->grid.build(*sub, FormationGrid::Standard);
    sub->grid.assignSlots(*sub);
    // Two cells to a row is what makes the expected rows below come out as two pairs.
    ASSERT_EQ(sub->grid.columns, 2u);
    // The front-preferring hover stands furthest back yet takes row 0; of
    // the others the most forward shares it, and the two behind fill row 1,
    // the leftmost (`left`, toward +z) in the left cell.
    EXPECT_EQ(sub->findSlot(*keen)->row, 0u);
    EXPECT_EQ(sub->findSlot(*front)->row, 0u);
    EXPECT_EQ(sub->findSlot(*back)->row, 1u);
    EXPECT_EQ(sub->findSlot(*left)->row, 1u);
    EXPECT_LT(sub->findSlot(*left)->offset.x, sub->findSlot(*back)->offset.x);
    std::set<std::pair<float, float>> offsets;
    for (auto& [id, slot] : sub->members) {
        // The whole flag value is compared, so a freshly assigned slot must be following and carry
        // no other flag, such as the fixed one.
        EXPECT_EQ(slot->flags, FormationSlot::kFollow);
        offsets.insert({slot->offset.x, slot->offset.y});
    }
    EXPECT_EQ(offsets.size(), 4u) << "one cell each";
    // Everyone's cell lies behind the anchor's row, and the row holds 2.
    for (auto& [id, slot] : sub->members)
        EXPECT_LE(slot->offset.y, 0.0f);
}

// A shaped target: the frame at `at` facing `toward`, points in it.
void shapeGroup(FormationSphere& s, Group& g, const V3& at, const std::vector<ky::Vec2<float>>& local)
{
    // The shape faces the ground point toward {0, 1, 0.6}. The half turn multiplies on the right,
    // so it acts in the frame's own axes and swaps -Y for +Y while up stays up.
    const Q frame = nav_agents::frameAt(at, s.ground({0, 1, 0.6f}) - at);
    // frameAt's forward is -Y; the target frame's forward is +Y.
    const Q target = frame * Q::fromAxisAngle(V3{0, 0, 1}, kPi);
    std::vector<V3> points;
    // The corners lie in the flat plane that touches the frame's origin, with z at 0; they are not
    // dropped onto the curved ground.
    for (const ky::Vec2<float>& p : local)
        points.push_back(at + Q::rotate(target, V3{p.x, p.y, 0}));
    g.setFormationShape(at, target, points);
}

TEST(FormationLayoutTest, ShapedGridsGrowBackwardByWholeRowsUntilEveryoneFits)
{
    struct Case {
        const char* name;
        std::vector<ky::Vec2<float>> shape;
        size_t members;
    };
    const Case cases[] = {
        {"line", {{-20, 0}, {20, 0}}, 6},
        {"small triangle", {{-12, 0}, {12, 0}, {0, -8}}, 12},
        {"wide box", {{-30, 10}, {30, 10}, {30, -10}, {-30, -10}}, 5},
    };
    for (const Case& c : cases) {
        FormationSphere s;
        SubGroup* sub = layoutGroup(s, std::vector<float>(c.members, 2.0f));
        Group& g = *sub->group;
        shapeGroup(s, g, s.ground({1, 0.1f, 0.2f}), c.shape);
        EXPECT_TRUE(g.shaped());
        sub->grid.build(*sub, FormationGrid::Shaped);
        const FormationGrid& grid = sub->grid;
        // The test stops here if the build gave another kind of grid, since the column count and
        // row runs below hold for shaped grids.
        ASSERT_EQ(grid.kind, FormationGrid::Shaped) << c.name;
        // The step from one cell to the next: the fallback cell of 5 plus the cushion of 2.
        const float f = 7;
        // Bounds of -20 and 20 give 20 / 7 = 2.86, which goes to 3.36 and truncates to 3, and
        // likewise -3 on the other side, so 3 + 3 + 1 = 7 columns. Truncation toward zero keeps
        // the two sides alike.
        const uint32_t columns = uint32_t(std::trunc(g.shapeBounds[3] / f + 0.5f) -
                                          std::trunc(g.shapeBounds[1] / f - 0.5f) + 1);
        EXPECT_EQ(grid.columns, columns) << c.name << ": columns keep their count";
        EXPECT_EQ(grid.cells.size(), size_t(grid.rows) * grid.columns) << c.name;
        EXPECT_EQ(grid.rowRuns.size(), grid.rows) << c.name;
        size_t usable = 0;
        for (const FormationGrid::Cell& cell : grid.cells)
            usable += (cell.flags & FormationGrid::Cell::kUsable) != 0;
        // There must be enough usable cells before slots are assigned, so the growth under test
        // happens in the build. At 5 columns, for example, 12 members need at least 3 rows.
        EXPECT_GE(usable, c.members) << c.name;
        sub->grid.assignSlots(*sub);
        std::set<std::pair<float, float>> offsets;
        for (auto& [id, slot] : sub->members)
            offsets.insert({slot->offset.x, slot->offset.y});
        EXPECT_EQ(offsets.size(), c.members) << c.name << ": every member placed in a cell of its own";
    }
}

TEST(FormationLayoutTest, AssignmentGrowsTheGridForMembersThatFitNowhere)
{
    FormationSphere s;
    SubGroup* sub = layoutGroup(s, {2, 2, 2, 2});
    sub->grid.build(*sub, FormationGrid::Standard);
    // Shrink the grid to a single row of two: the rest must come from growth.
    FormationGrid& grid = sub->grid;
    // Rows and cells are cut together to keep the rule that the grid holds rows times columns
    // cells. Four narrow members gave 2 columns, so 2 cells are one full row.
    grid.rows = 1;
    grid.cells.resize(2);
    sub->grid.assignSlots(*sub);
    // Four members at two to a row need at least two rows, so the assignment itself has to add
    // one.
    EXPECT_GE(grid.rows, 2u);
    EXPECT_EQ(grid.cells.size() % grid.columns, 0u) << "whole rows";
    std::set<std::pair<float, float>> offsets;
    for (auto& [id, slot] : sub->members)
        offsets.insert({slot->offset.x, slot->offset.y});
    EXPECT_EQ(offsets.size(), 4u);
}

// A two-member travelling sub-group with the first member `t` along its
// slot segment (0 a lookahead behind, 0.5 at the slot, 1 a lookahead ahead).
struct PacingCase {
    // Not clamped: values below 0 and above 1 stand for members beyond the ends of the segment.
    float t;
    uint8_t state;
    // A factor on the member's own move speed, not on the sub-group's speed.
    float multiplier;
    bool ahead;
};

TEST(FormationMotionTest, MembersPaceThemselvesAlongTheirSlotSegment)
{
    FormationSphere s;
    // Below the land-small speed, so the slowest member is not the one whose pace is measured.
    s.specs[3].move_speed = 5;  // the hover is the slowest member
    const float mn = s.spec.formation_slot_speed_multiplier_min, mx = s.spec.formation_slot_speed_multiplier_max;
    const float ms = s.specs[0].move_speed, v = 4;
    // In travel the pace is the maximum up to t = 0, then blends to the anchor's speed at 0.5;
    // 0.25 is halfway. Past the slot it falls off: at 0.8 the factor is 1 - 0.6, so 4 becomes 1.6,
    // with the minimum as floor. Once arrived, members match the slowest one's speed of 5.
    const PacingCase cases[] = {
        {-0.2f, SubGroup::Travel, mx, false},
        {0.0f, SubGroup::Travel, mx, false},
        {0.25f, SubGroup::Travel, (ms * mx + 0.5f * (v - ms * mx)) / ms, false},
        {0.8f, SubGroup::Travel, std::max(mn, v * (1 - 0.6f) / ms), true},
        {1.3f, SubGroup::Travel, mn, true},
        {0.2f, SubGroup::Arrived, 5.0f / 10.0f, false},
        {0.7f, SubGroup::Arrived, 5.0f / 10.0f, true},
    };
    SubGroup* sub = layoutGroup(s, {2});
    sub->group->addAgent(*s.agentAt({1, 0.1f, 0.2f}, MoveType::Hover));
    ASSERT_EQ(sub->memberCount(), 2u);
    // Called by hand, as no tick has run; the arrived rows need the slowest member's speed to be
    // known.
    sub->updateSlowestMember();
    nav::Agent* a = sub->firstAgent();
    // Makes sure the first agent is the land-small one, as the expected multipliers are worked out
    // from its speed.
    ASSERT_EQ(a->mMoveType, MoveType::LandSmall);
    FormationSlot& slot = *sub->findSlot(*a);
    const V3 p = a->body().getSurfacePosition();
    // The lookahead, 10 units long. At t = 0.25 the slot goes 5 units ahead of the agent, and at
    // 0.8 it goes 6 units behind.
    const V3 aheadVector = V3{0, 0, 10};
    for (const PacingCase& c : cases) {
        // Place the slot so that the agent sits at t along its segment.
        slot.slotPosition = p - aheadVector * (2 * c.t - 1);
        // Slot and sub-group are reset for each row, so that an ahead or caught-up flag from an
        // earlier row cannot pass for this row's result.
        slot.flags = 0;
        sub->state = c.state;
        sub->speed = v;
        sub->flags = 0;
        sub->updateSlotSpeed(slot, aheadVector);
        EXPECT_NEAR(slot.speedMultiplier, c.multiplier, 1e-5f) << c.t << " state " << int(c.state);
        EXPECT_EQ((slot.flags & FormationSlot::kAhead) != 0, c.ahead) << c.t;
        if (c.state == SubGroup::Travel) {
            // Of the travel rows, 0.8 sets the flag, while 0.25 is too far behind and 1.3 lies
            // past the end of the segment.
            EXPECT_EQ((sub->flags & SubGroup::kCaughtUp) != 0, c.t >= 0.4f && c.t < 1) << c.t;  // past the slot only the slowest counts
        }
    }
}

TEST(FormationMotionTest, ArrivalFixesSlotsAndSendsStoppedMembersToThem)
{
    FormationSphere s;
    nav::Agent* a = s.agentAt({1, 0, 0.2f});
    nav::Agent* b = s.agentAt({1, 0.05f, 0.2f});
    Group& g = s.makeGroup(s.ground({1, 0.2f, 0.2f}));
    SubGroup* sub = g.addAgent(*a);
    g.addAgent(*b);
    // Gives both members slots and the sub-group its frame before the anchor is moved; the lines
    // below start from that `forward`.
    sub->relayout();
    sub->state = SubGroup::Arrived;
    sub->anchor = s.ground({1, 0.2f, 0.2f});  // some 25 away
    sub->up = ky::normalize(sub->anchor);
    // Right is taken from the old forward and the new up, then forward from up and right. In that
    // order the frame is square to the ground at the new anchor and keeps its heading.
    sub->right = ky::normalize(ky::cross(sub->forward, sub->up));
    sub->forward = ky::normalize(ky::cross(sub->up, sub->right));
    sub->updateSlotsGround();
    for (nav::Agent* m : {a, b}) {
        const FormationSlot& slot = *m->mFormationSlot;
        EXPECT_TRUE(slot.flags & FormationSlot::kFixed);
        EXPECT_TRUE(slot.flags & FormationSlot::kFollow);
        // Both stood stopped far from their slots: sent there with the default radius.
        EXPECT_EQ(m->mGoal.position, slot.slotPosition);
        EXPECT_FLOAT_EQ(m->mGoal.radius, m->defaultGoalRadius());
        // The test gave neither agent a move order, so a member that is no longer stopped was set
        // going by the slot update.
        EXPECT_NE(m->mState, uint8_t(nav::AgentState::Stopped));
    }
    EXPECT_EQ(sub->state, SubGroup::Arrived) << "not every member has arrived";

    // An anchor off every voxel cannot fix the slots.
    for (auto& [id, slot] : sub->members)
        slot->flags = 0;
    // The planet's centre has no voxel near it. The slot flags were cleared just before, so that
    // slots fixed by the first call are treated as new.
    sub->anchor = V3{0, 0, 0};
    vorl::test::LogCapture log;
    sub->updateSlotsGround();
    EXPECT_EQ(countLines(log, "failed to fix formation slot pos"), 2);
    for (auto& [id, slot] : sub->members) {
        // The fixed flag is set even when no ground was found, so it does not by itself mean a
        // usable slot; the missing follow flag tells the two cases apart.
        EXPECT_TRUE(slot->flags & FormationSlot::kFixed);
        EXPECT_FALSE(slot->flags & FormationSlot::kFollow);
    }
}

TEST(FormationMotionTest, ALoneMemberIsItsOwnAnchorAndSettlesWhenItArrives)
{
    FormationSphere s;
    nav::Agent* a = s.agentAt({1, 0, 0.2f});
    Group& g = s.makeGroup(s.ground({1, 0.3f, 0.2f}));
    SubGroup* sub = g.addAgent(*a);
    Listener l;
    ASSERT_TRUE(a->moveTo(g.target, &l, -1, kPi, nav::GoalBehavior::Point, true, false, false, -1));
    s.step();
    // One tick takes the sub-group from planning to travel.
    EXPECT_EQ(sub->state, SubGroup::Travel);
    s.step();
    EXPECT_LT(ky::length(sub->anchor - a->body().getSurfacePosition()), 2.0f) << "a tick behind its agent";
    EXPECT_FALSE(a->mFormationSlot->flags & FormationSlot::kFollow);
    EXPECT_GT(s.run(600, [&] { return l.finished(); }), 0);
    EXPECT_TRUE(l.arrived);
    // The listener hears of the arrival first; the sub-group gets one more tick to take note and
    // settle.
    s.step();
    EXPECT_EQ(sub->state, SubGroup::Settled);
    // A settled sub-group still has its path object, but there is no route in it.
    EXPECT_EQ(sub->path->state, nav::Path::NoRoute);
}

TEST(FormationMotionTest, PlanIsRetriedEachTickUntilALeaderStandsOnPathableGround)
{
    Listener la, lb;  // before the sphere: its teardown delivers their last calls
    FormationSphere s;
    nav::Agent* a = s.agentAt({1, 0, 0.2f});
    nav::Agent* b = s.agentAt({1, 0.05f, 0.2f});
    Group& g = s.makeGroup(s.ground({0, 1, 0.2f}));
    SubGroup* sub = g.addAgent(*a);
    g.addAgent(*b);
    ASSERT_TRUE(a->moveTo(g.target, &la, -1, kPi, nav::GoalBehavior::Point, true, false, false, -1));
    ASSERT_TRUE(b->moveTo(g.target, &lb, -1, kPi, nav::GoalBehavior::Point, true, false, false, -1));
    nav::Voxel* va = a->mVoxel;
    nav::Voxel* vb = b->mVoxel;
    for (int i = 0; i < 3; ++i) {
        // The voxels are cleared again on each pass, and the group is updated directly instead of
        // stepping the sphere, so that the rest of the world does not run and find the voxels
        // again.
        a->mVoxel = b->mVoxel = nullptr;  // neither stands on a voxel yet
        g.update(0.1f);
        EXPECT_EQ(sub->state, SubGroup::Plan);
    }
    a->mVoxel = va;
    b->mVoxel = vb;
    g.update(0.1f);
    // A single update now does all the planning: it starts the search, builds the grid, assigns
    // the slots and clears both pending flags.
    EXPECT_EQ(sub->state, SubGroup::Travel);
    ASSERT_TRUE(sub->path);
    EXPECT_TRUE(sub->path->searchSpace);
    EXPECT_GT(sub->extent, 0.0f);
    EXPECT_FALSE(sub->flags & (SubGroup::kMembersChanged | SubGroup::kSlotsUnassigned));
}

// The formation moves: the members' slots around the anchor, and how far
// each member strays from its own slot.
float worstSlotDistance(const SubGroup& sub)
{
    // The distance is taken in three dimensions from the body's surface point, so height counts as
    // well. With no members the result is 0.
    float worst = 0;
    for (const auto& [id, slot] : sub.members)
        worst = std::max(worst, ky::length(slot->slotPosition - slot->agent->body().getSurfacePosition()));
    return worst;
}

TEST(FormationScenarioTest, AMixedGroupFormsUpKeepsItsSlotsThroughATurnAndSettles)
{
    FormationSphere s({.radius = 300, .cells = 32});
    // Slot goals take the default radius; one voxel across keeps a member
    // from circling between the flow cells of the goal's neighbours.
    s.spec.goal_default_radius = 4;
    std::vector<nav::Agent*> agents;
    const MoveType types[] = {MoveType::LandSmall, MoveType::Hover, MoveType::Amphibious};
    for (int i = 0; i < 20; ++i) {
        // A block of five by four, with steps of 0.025 in direction, about 7 units at this radius.
        // The eighth agent is 8 wide, so the layout has to fit a large member among small ones.
        const float u = float(i % 5) * 0.025f, w = float(i / 5) * 0.025f;
        nav::Agent* a = s.agentAt({1, u, 0.1f + w}, types[i % 3], i == 7 ? 8.0f : 2.0f);
        ASSERT_TRUE(a);
        agents.push_back(a);
    }
    // The goal lies a quarter turn away, then the group turns back partway.
    const V3 goal = s.ground({0.3f, 1, 0.3f});
    Group& g = s.makeGroup(goal);
    // Sized once and not grown afterwards, because the agents keep pointers to its elements.
    std::vector<Listener> listeners(agents.size());
    for (size_t i = 0; i < agents.size(); ++i) {
        ASSERT_TRUE(g.addAgent(*agents[i]));
        ASSERT_TRUE(agents[i]->moveTo(goal, &listeners[i], -1, kPi, nav::GoalBehavior::Point, true, false, false, -1));
    }
    // Agents may start out in several sub-groups; they get 20 ticks to merge into one.
    for (int i = 0; i < 20 && g.subGroupCount > 1; ++i)
        s.step();
    ASSERT_EQ(g.subGroupCount, 1) << "the group forms one sub-group";
    SubGroup* sub = s.only();
    // Land-small pairs with both hover and amphibious, which makes it the type all three kinds can
    // share.
    EXPECT_EQ(sub->moveType, MoveType::LandSmall);
    EXPECT_EQ(sub->memberCount(), 20u);

    bool formedUp = false;
    float worstWhileFormed = 0;
    V3 headingWhenFormed{};
    int ticks = 0;
    // The comparison relies on the states being numbered in the order they are passed through,
    // with planning and travel below arrived.
    for (; ticks < 1500 && sub->state < SubGroup::Arrived; ++ticks) {
        s.step();
        if (!formedUp && (sub->flags & SubGroup::kAllInSlot)) {
            formedUp = true;
            headingWhenFormed = sub->forward;
        }
        if (formedUp)
            worstWhileFormed = std::max(worstWhileFormed, worstSlotDistance(*sub));
    }
    EXPECT_TRUE(formedUp) << "every member came within the extent of its slot";
    EXPECT_LT(ticks, 1500);
    EXPECT_LT(worstWhileFormed, 1.5f * sub->lookahead) << "members keep following their slots";
    // In radians, about 17 degrees.
    EXPECT_GT(ky::angleBetween(headingWhenFormed, sub->forward), 0.3f) << "the anchor turned on the way";

    const int settledIn = s.run(1500, [&] {
        return sub->state == SubGroup::Settled; });
    EXPECT_GT(settledIn, 0) << "every member arrives and the sub-group settles";
    for (size_t i = 0; i < agents.size(); ++i) {
        // Exactly one call per member: the slot goals set on arrival must not make a listener hear
        // of the end twice.
        EXPECT_EQ(listeners[i].finishedCalls, 1) << i;
        EXPECT_LT(ky::length(agents[i]->body().getSurfacePosition() - agents[i]->mFormationSlot->slotPosition),
                  s.spec.formation_slot_dist_min + sub->extent)
            << i;
    }
}

// A flight of nine: flyers without air friction (as most unit bodies are)
// take off from the ground in a block, form up behind their anchor, keep
// their slots while the flight line turns on its way round the planet,
// arrive and settle hovering over their slots; the same at 1 and 8 threads.
TEST(FormationScenarioTest, AFlightFormsUpKeepsItsSlotsThroughATurnAndSettlesOverTheGoal)
{
    struct Outcome {
        std::vector<V3> trace;  // every member's position, tick after tick
        bool formedUp = false;
        float worstWhileFormed = 0;
        float turned = 0;
        int travelTicks = 0;
        int settledIn = -1;
        size_t members = 0;
        MoveType type = MoveType::LandSmall;
        std::vector<int> finishedCalls;
        std::vector<bool> arrived;
        std::vector<float> slotMiss, height;
    };
    // Runs the whole flight in a world of its own and returns what it measured, so the two runs
    // share nothing but this code and can be compared.
    auto fly = [](vorl::AsyncParallelForDriver* driver) {
        Outcome out;
        std::vector<Listener> listeners(9);  // before the sphere: its teardown delivers any last call
        FormationSphere s({.radius = 300, .cells = 32}, driver);
        nav::AgentSpec& flyer = s.specs[int(MoveType::Air)];
        flyer.move_speed = 20;
        PhysicsSpec body = s.body;
        body.collisionLayers = WL_AnySurface;
        std::vector<nav::Agent*> agents;
        for (int i = 0; i < 9; ++i) {
            const float u = float(i % 3) * 0.02f, w = float(i / 3) * 0.02f;
            // Built by hand instead of through `agentAt`, since the flyers need their own body
            // spec.
            DynamicObj* d = s.addBody(s.ground({1, u, 0.1f + w}), {0, 1, 0}, &body);
            agents.push_back(s.world->createAgent(d, &flyer, true));
        }
        s.step();
        const V3 goal = s.ground({0.3f, 1, 0.3f});
        Group& g = s.makeGroup(goal);
        for (size_t i = 0; i < agents.size(); ++i) {
            EXPECT_TRUE(g.addAgent(*agents[i]));
            EXPECT_TRUE(agents[i]->moveTo(goal, &listeners[i], -1, kPi, nav::GoalBehavior::Point, false, false, true,
                                          -1));
        }
        // Appends the positions in the order the agents were made, nine per tick, so equal indices
        // in two traces mean the same agent on the same tick.
        auto record = [&] {
            for (nav::Agent* a : agents)
                out.trace.push_back(a->body().pos);
        };
        for (int i = 0; i < 20 && g.subGroupCount > 1; ++i) {
            s.step();
            record();
        }
        SubGroup* sub = s.only();
        // Leaves with `members` at 0 when the flight did not form a single sub-group, so the test
        // reports a failure instead of following a null pointer.
        if (!sub)
            return out;
        out.members = sub->memberCount();
        out.type = sub->moveType;
        V3 headingWhenFormed{};
        for (; out.travelTicks < 1500 && sub->state < SubGroup::Arrived; ++out.travelTicks) {
            s.step();
            record();
            // Formed up: every member close behind its slot, not merely
            // within the extent (which the block on the ground already is).
            if (!out.formedUp && sub->state == SubGroup::Travel && worstSlotDistance(*sub) < 2) {
                out.formedUp = true;
                headingWhenFormed = sub->forward;
            }
            // (Not on the tick of arrival, when the anchor jumps to the goal.)
            if (out.formedUp && sub->state == SubGroup::Travel)
                out.worstWhileFormed = std::max(out.worstWhileFormed, worstSlotDistance(*sub));
        }
        out.turned = ky::angleBetween(headingWhenFormed, sub->forward);
        // The condition is checked once per tick, so it doubles as the place to record the trace.
        out.settledIn = s.run(1500, [&] {
            record();
            return sub->state == SubGroup::Settled;
        });
        // The condition never comes true, so this runs for the full 30 ticks; the checks below
        // then see flyers that stay over their slots, not ones passing by.
        s.run(30, [&] {
            record();
            return false;
        });
        for (size_t i = 0; i < agents.size(); ++i) {
            nav::Agent& a = *agents[i];
            out.finishedCalls.push_back(listeners[i].finishedCalls);
            out.arrived.push_back(listeners[i].arrived);
            // Over the slot: both taken to the agent's own height.
            const float h = ky::length(a.body().pos);
            // The slot is moved along its own radius to the agent's height, so the difference is
            // sideways only. The height is checked separately.
            out.slotMiss.push_back(
                ky::length(ky::normalize(a.mFormationSlot->slotPosition) * h - a.body().pos));
            out.height.push_back(a.body().heightAboveGround);
        }
        return out;
    };

    const Outcome serial = fly(nullptr);
    EXPECT_EQ(serial.members, 9u) << "the flight forms one sub-group";
    EXPECT_EQ(serial.type, MoveType::Air);
    EXPECT_TRUE(serial.formedUp) << "every member came within 2 of its slot";
    EXPECT_LT(serial.travelTicks, 1500) << "the anchor arrives";
    EXPECT_LT(serial.worstWhileFormed, 4.0f) << "members keep to their slots";
    EXPECT_GT(serial.turned, 0.3f) << "the flight line turned on the way";
    EXPECT_GT(serial.settledIn, 0) << "every member arrives and the sub-group settles";
    // Made here with default values because the spheres, and the specs inside them, are gone once
    // `fly` returns.
    const nav::NavSpec defaults;  // the spheres' navigation spec
    for (size_t i = 0; i < serial.finishedCalls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(serial.finishedCalls[i], 1);
        EXPECT_TRUE(serial.arrived[i]);
        EXPECT_LT(serial.slotMiss[i], defaults.formation_slot_dist_min) << "over its slot";
        EXPECT_NEAR(serial.height[i], 30.0f, 2.0f) << "hovering at cruise height";
    }

    // Seven workers and the calling thread make eight.
    vorl::AsyncParallelForDriver eight(7);
    const Outcome threaded = fly(&eight);
    // The positions must be equal to the bit, with no tolerance, and a run that took more or fewer
    // ticks would fail on the length alone.
    EXPECT_EQ(threaded.trace, serial.trace) << "the same flight at 1 and 8 threads";
}

TEST(FormationScenarioTest, AnAgentItsSubGroupCannotShareMovesOnItsOwn)
{
    FormationSphere s;
    nav::Agent* a = s.agentAt({1, 0, 0.2f});
    nav::Agent* b = s.agentAt({1, 0.05f, 0.2f});
    // Stands close to the pair, so its movement type and not the distance is what keeps it out.
    nav::Agent* loner = s.agentAt({1, 0.025f, 0.25f}, MoveType::AmphibiousLarge);
    const V3 goal = s.ground({0.2f, 1, 0.2f});
    Group& g = s.makeGroup(goal);
    Listener la, lb, ll;
    SubGroup* pair = g.addAgent(*a);
    g.addAgent(*b);
    SubGroup* own = g.addAgent(*loner);
    ASSERT_TRUE(own);
    ASSERT_NE(own, pair);
    ASSERT_TRUE(a->moveTo(goal, &la, -1, kPi, nav::GoalBehavior::Point, true, false, false, -1));
    ASSERT_TRUE(b->moveTo(goal, &lb, -1, kPi, nav::GoalBehavior::Point, true, false, false, -1));
    ASSERT_TRUE(loner->moveTo(goal, &ll, -1, kPi, nav::GoalBehavior::Point, true, false, false, -1));
    // Thirty ticks give the merge passes plenty of chances to join the two by mistake.
    for (int i = 0; i < 30; ++i) {
        s.step();
        EXPECT_EQ(g.subGroupCount, 2) << "the two never merge";
        EXPECT_NE(loner->mSubGroup, a->mSubGroup);
        // Checked once its own sub-group is travelling, as the slot is not laid out before that.
        if (loner->mSubGroup == own && own->state >= SubGroup::Travel) {
            EXPECT_FALSE(loner->mFormationSlot->flags & FormationSlot::kFollow) << "it follows nobody";
        }
    }
    EXPECT_GT(s.run(1200, [&] { return la.finished() && lb.finished() && ll.finished(); }), 0);
    EXPECT_TRUE(ll.arrived);
    EXPECT_TRUE(la.arrived);
    EXPECT_TRUE(lb.arrived);
    EXPECT_LT(ky::length(loner->body().getSurfacePosition() - goal), loner->defaultGoalRadius() + 8);
}

}  // namespace
