#include "nav/path/VoxelClassification.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

#include "nav/NavGeom.h"
#include "nav/NavSpec.h"
#include "nav/path/BuildBlocks.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/collision/CollisionMesh.h"
#include "physics/world/PhysicsWorld.h"
#include "vorl/geometry/GeometricTests.h"
#include "vorl/geometry/SwizzleTree.h"

namespace nav {

namespace {

using V3 = ky::Vec3<float>;

constexpr float kTiny = 1.1754944e-38f;
constexpr int32_t kMinVoxel = -32768;
constexpr int32_t kMaxVoxel = 32767;

bool finiteBox(const ky::AABB& b)
{
    for (int axis = 0; axis < 3; ++axis)
        if (!std::isfinite(b.min[axis]) || !std::isfinite(b.max[axis]))
            return false;
    return true;
}

// floor(c / 80), kept to the cells that can hold a voxel of the int16 grid.
int32_t cellCoordinate(float c)
{
    static const int32_t lo = sectorCellOf({int16_t(kMinVoxel), 0, 0}).x;
    static const int32_t hi = sectorCellOf({int16_t(kMaxVoxel), 0, 0}).x;
    float f = std::floor(c / kSectorEdge);
    return int32_t(std::clamp(f, float(lo), float(hi)));
}

class Classifier {
public:
    Classifier(const NavGeom& geometry, const PhysicsWorld& physics, const NavSpec& spec, VoxelSink& sink)
        : sink(sink),
          collision(physics.collisionGeometry.get()),
          rIn(physics.minGroundRadius),
          rOut(std::max({physics.maxGroundRadius, physics.waterRadius, physics.secondSurfaceRadius})),
          rLava(physics.secondSurfaceRadius),
          s(voxelSize()),
          deepWater(spec.pathable_deep_water_depth)
    {
        lists[0] = &geometry.landMeshes();
        lists[1] = &geometry.waterMeshes();
        lists[2] = &geometry.seafloorMeshes();
        // Brush surfaces that can cover or obstruct the base surface.
        for (const auto* list : lists)
            for (const ky::Ref<CollisionMesh>& m : *list)
                if (!m->mFlagA && !m->mTriangles.empty() && finiteBox(m->mBounds))
                    coverTree.insert(m->mBounds, m.get(), ~0u);
    }

    // Every mesh and cell is decided alone, on the pool's workers, into the
    // cell's own list of (voxel, bits); the sink then takes the lists in the
    // serial order, mesh by mesh and cell by cell: call by call, or, when it
    // can take them at once, as the voxels those calls would make, filled
    // on the workers. Nothing a decision reads
    // changes meanwhile. The one voxel a serial walk would read ("blocked
    // already?") decides nothing: such a voxel exists already and stays
    // exactly Blocked whatever terrain is added to it.
    void run(vorl::AsyncParallelForDriver* pool)
    {
        std::vector<CellWork> cells;
        for (const auto* list : lists)
            for (const ky::Ref<CollisionMesh>& m : *list)
                listCells(*m, cells);
        std::vector<Scratch> scratch(blockWorkerSlots(pool));
        runInBlocks(pool, cells.size(), 1, [&](uint64_t first, uint64_t end, uint64_t worker) {
            for (uint64_t i = first; i < end; ++i)
                visitCell(cells[i], scratch[worker]);
        });
        sink.reserve(findFirstVoxels(cells, pool));
        // The voxels in the order of their first call, each cell's after
        // the cells before it.
        size_t total = 0;
        std::vector<size_t> firstIndex(cells.size());
        for (size_t i = 0; i < cells.size(); ++i) {
            firstIndex[i] = total;
            total += cells[i].first.size();
        }
        std::vector<VoxelPos> positions(total);
        runInBlocks(pool, cells.size(), 256, [&](uint64_t from, uint64_t end, uint64_t) {
            for (uint64_t i = from; i < end; ++i)
                for (size_t k = 0; k < cells[i].first.size(); ++k)
                    positions[firstIndex[i] + k] = cells[i].first[k].pos;
        });
        std::vector<uint32_t> place;
        if (Voxel* out = sink.appendVoxels(positions, place)) {
            positions = {};
            for (const CellWork& c : cells)
                if (c.touched)
                    sink.getOrCreateSector(c.cell);
            runInBlocks(pool, cells.size(), 64, [&](uint64_t from, uint64_t end, uint64_t) {
                for (uint64_t i = from; i < end; ++i) {
                    size_t k = firstIndex[i];
                    for (const Found& f : cells[i].first) {
                        Voxel& v = out[place.empty() ? k : place[k]];
                        v = Voxel(f.pos, kNoVoxel);
                        v.addTerrain(f.bits);
                        ++k;
                    }
                    cells[i].found = {};
                    cells[i].first = {};
                }
            });
            return;
        }
        for (CellWork& c : cells) {
            if (!c.touched)
                continue;
            sink.getOrCreateSector(c.cell);
            for (const Found& f : c.found)
                sink.getOrCreateVoxel(f.pos).addTerrain(f.bits);
            c.found = {};
            c.first = {};
        }
    }

private:
    // What one cell of one mesh adds: whether the mesh touches a voxel of
    // it (its sector is made then), and the bits for each voxel, in x, y, z
    // order.
    struct Found {
        VoxelPos pos;
        uint8_t bits;
    };
    struct CellWork {
        const CollisionMesh* mesh;
        SectorCell cell;
        bool touched = false;
        std::vector<Found> found;
        std::vector<Found> first;  // the voxels this list makes first, with all their calls' bits
    };
    // The voxels along one axis, of a cell at most, whose boxes meet a
    // triangle's on that axis: their coordinates and box centres and half
    // sizes on it.
    struct AxisSpan {
        int count = 0;
        std::vector<int32_t> at;
        std::vector<float> centre, half;
    };
    struct Scratch {
        std::vector<uint64_t> candidates;  // triangles whose box meets the current cell
        std::vector<uint8_t> touched;      // per voxel of the current cell
        std::array<AxisSpan, 3> spans;
        std::vector<const CollisionMesh*> covers;  // cover meshes the cell's radial lines may reach
    };

    // How far a box can lie from a cover test's segment and still be met
    // by the tree's segment test: the test rounds at the scale of a planet's
    // coordinates (under a thousandth of a unit), so a unit is far beyond it.
    static constexpr double kCoverSlack = 1.0;

    // Into `covers`, every cover mesh whose box comes within kCoverSlack of
    // a radial line from rOut to rIn through a voxel centre of the cell
    // (voxel ranges lo .. end); false when no such bound can be given, and
    // every cover test of the cell asks the tree.
    bool coversNear(const int32_t lo[3], const int32_t end[3], std::vector<const CollisionMesh*>& covers) const
    {
        covers.clear();
        // The centres lie in the union of the cell's voxel boxes; per axis,
        // c_i / |c| over that box lies between its ends divided by the
        // box's least and greatest distance from the planet centre.
        double boxLo[3], boxHi[3], near2 = 0, far2 = 0;
        for (int axis = 0; axis < 3; ++axis) {
            boxLo[axis] = double(lo[axis]) * double(s);
            boxHi[axis] = double(end[axis]) * double(s);
            const double inside = std::clamp(0.0, boxLo[axis], boxHi[axis]);
            near2 += inside * inside;
            const double outside = std::max(std::fabs(boxLo[axis]), std::fabs(boxHi[axis]));
            far2 += outside * outside;
        }
        const double dNear = std::sqrt(near2), dFar = std::sqrt(far2);
        const double r0 = std::min(double(rIn), double(rOut)), r1 = std::max(double(rIn), double(rOut));
        if (!(dNear >= 1.0) || !std::isfinite(dFar) || !std::isfinite(r0) || !std::isfinite(r1))
            return false;
        ky::AABB bound;
        for (int axis = 0; axis < 3; ++axis) {
            const double wLo = std::max(-1.0, boxLo[axis] / (boxLo[axis] >= 0 ? dFar : dNear));
            const double wHi = std::min(1.0, boxHi[axis] / (boxHi[axis] >= 0 ? dNear : dFar));
            const double p[4] = {r0 * wLo, r0 * wHi, r1 * wLo, r1 * wHi};
            const double pLo = *std::min_element(p, p + 4), pHi = *std::max_element(p, p + 4);
            bound.min[axis] = float(pLo - kCoverSlack - 1e-4 * std::fabs(pLo));
            bound.max[axis] = float(pHi + kCoverSlack + 1e-4 * std::fabs(pHi));
        }
        coverTree.queryBox(
            bound,
            [&](CollisionMesh* m) {
                covers.push_back(m);
                return true;
            },
            ~0u);
        return true;
    }

    // The voxels each cell's list makes first, with the bits all the calls
    // for them add up to (Voxel::withTerrain: the same in any order), into
    // the cells' `first`; their number. A list names a voxel once, and lists
    // of different cells name none in common (their voxel ranges are apart),
    // so only the lists of one cell from several meshes can repeat a voxel:
    // those are merged, cell by cell on the workers, and a voxel goes to the
    // earliest of them that names it.
    static size_t findFirstVoxels(std::vector<CellWork>& cells, vorl::AsyncParallelForDriver* pool)
    {
        std::vector<size_t> listed;
        for (size_t i = 0; i < cells.size(); ++i)
            if (!cells[i].found.empty())
                listed.push_back(i);
        std::sort(listed.begin(), listed.end(), [&](size_t a, size_t b) {
            return std::tie(cells[a].cell, a) < std::tie(cells[b].cell, b);
        });
        std::vector<size_t> groupStart;
        for (size_t k = 0; k < listed.size(); ++k)
            if (k == 0 || !(cells[listed[k]].cell == cells[listed[k - 1]].cell))
                groupStart.push_back(k);
        groupStart.push_back(listed.size());
        const size_t groups = groupStart.size() - 1;
        std::vector<size_t> counts(groups);
        runInBlocks(pool, groups, 256, [&](uint64_t from, uint64_t end, uint64_t) {
            // (position, list of the group, entry): sorted, a position's
            // first entry is its earliest call.
            struct Entry {
                uint64_t key;
                uint32_t list, entry;
            };
            std::vector<Entry> entries;
            std::vector<std::vector<uint8_t>> bits;  // per list and entry: the merged bits; 0xFF not first
            for (uint64_t g = from; g < end; ++g) {
                const size_t begin = groupStart[g], stop = groupStart[g + 1];
                if (stop - begin == 1) {
                    CellWork& c = cells[listed[begin]];
                    c.first = c.found;
                    counts[g] = c.first.size();
                    continue;
                }
                entries.clear();
                bits.assign(stop - begin, {});
                for (size_t k = begin; k < stop; ++k) {
                    const std::vector<Found>& found = cells[listed[k]].found;
                    bits[k - begin].assign(found.size(), 0xFF);
                    for (size_t j = 0; j < found.size(); ++j)
                        entries.push_back({uint64_t(uint16_t(found[j].pos.x)) << 32 |
                                               uint64_t(uint16_t(found[j].pos.y)) << 16 | uint16_t(found[j].pos.z),
                                           uint32_t(k - begin), uint32_t(j)});
                }
                std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
                    return std::tie(a.key, a.list, a.entry) < std::tie(b.key, b.list, b.entry);
                });
                size_t made = 0;
                for (size_t e = 0; e < entries.size();) {
                    const Entry& head = entries[e];
                    uint8_t merged = 0;
                    size_t next = e;
                    for (; next < entries.size() && entries[next].key == head.key; ++next)
                        merged = Voxel::withTerrain(
                            merged, cells[listed[begin + entries[next].list]].found[entries[next].entry].bits);
                    bits[head.list][head.entry] = merged;
                    ++made;
                    e = next;
                }
                for (size_t k = begin; k < stop; ++k) {
                    CellWork& c = cells[listed[k]];
                    const std::vector<uint8_t>& b = bits[k - begin];
                    c.first.clear();
                    for (size_t j = 0; j < c.found.size(); ++j)
                        if (b[j] != 0xFF)
                            c.first.push_back({c.found[j].pos, b[j]});
                }
                counts[g] = made;
            }
        });
        size_t total = 0;
        for (size_t c : counts)
            total += c;
        return total;
    }

    // The cells of the mesh's bounds, in x, y, z order.
    void listCells(const CollisionMesh& mesh, std::vector<CellWork>& cells) const
    {
        if (mesh.mTriangles.empty() || !finiteBox(mesh.mBounds))
            return;
        SectorCell lo{cellCoordinate(mesh.mBounds.min.x), cellCoordinate(mesh.mBounds.min.y),
                      cellCoordinate(mesh.mBounds.min.z)};
        SectorCell hi{cellCoordinate(mesh.mBounds.max.x), cellCoordinate(mesh.mBounds.max.y),
                      cellCoordinate(mesh.mBounds.max.z)};
        for (int32_t x = lo.x; x <= hi.x; ++x)
            for (int32_t y = lo.y; y <= hi.y; ++y)
                for (int32_t z = lo.z; z <= hi.z; ++z)
                    cells.push_back({&mesh, {x, y, z}, false, {}, {}});
    }

    // The voxels of a cell: floor(C 80 / s) up to floor((C + 1) 80 / s).
    void voxelRange(int32_t cell, int32_t& first, int32_t& end) const
    {
        first = std::max(int32_t(std::floor(float(cell) * kSectorEdge / s)), kMinVoxel);
        end = std::min(int32_t(std::floor(float(cell + 1) * kSectorEdge / s)), kMaxVoxel + 1);
    }

    // The voxels of the cell that the mesh touches, in x, y, z order. A voxel
    // is touched when a triangle whose box meets the voxel's (closed) box
    // overlaps it: exactly what a search of the mesh's tree for each voxel
    // box finds, but each triangle near the cell is tested only against the
    // voxels around its own box.
    void visitCell(CellWork& work, Scratch& scratch) const
    {
        const CollisionMesh& mesh = *work.mesh;
        const SectorCell& cell = work.cell;
        std::vector<uint64_t>& candidates = scratch.candidates;
        std::vector<uint8_t>& touched = scratch.touched;
        mesh.mTree.queryBox(sectorBox(cell), candidates);
        if (candidates.empty())
            return;
        int32_t lo[3], end[3];
        voxelRange(cell.x, lo[0], end[0]);
        voxelRange(cell.y, lo[1], end[1]);
        voxelRange(cell.z, lo[2], end[2]);
        const int32_t n[3] = {end[0] - lo[0], end[1] - lo[1], end[2] - lo[2]};
        if (n[0] <= 0 || n[1] <= 0 || n[2] <= 0)
            return;
        touched.assign(size_t(n[0]) * size_t(n[1]) * size_t(n[2]), 0);
        for (int axis = 0; axis < 3; ++axis) {
            AxisSpan& span = scratch.spans[size_t(axis)];
            if (span.at.size() < size_t(n[axis])) {
                span.at.resize(size_t(n[axis]));
                span.centre.resize(size_t(n[axis]));
                span.half.resize(size_t(n[axis]));
            }
        }
        auto slot = [&](int32_t x, int32_t y, int32_t z) {
            return (size_t(x - lo[0]) * size_t(n[1]) + size_t(y - lo[1])) * size_t(n[2]) + size_t(z - lo[2]);
        };
        bool any = false;
        // The tree lists its triangles in its own order, scattered over the
        // mesh: each is fetched a few places ahead of its test.
        constexpr size_t kAhead = 8;
        for (size_t k = 0; k < candidates.size(); ++k) {
            if (k + kAhead < candidates.size()) {
                const char* ahead = reinterpret_cast<const char*>(&mesh.mTriangles[candidates[k + kAhead]]);
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + sizeof(CollisionTriangle) - 1);
            }
            const CollisionTriangle& t = mesh.mTriangles[candidates[k]];
            // CollisionTriangle::bounds, in line: the tree keeps no boxes.
            ky::AABB pb = ky::AABB::empty();
            pb.extend(t.a);
            pb.extend(t.b);
            pb.extend(t.c);
            // One voxel of slack on each side: the box test below decides.
            int32_t from[3], to[3];
            for (int axis = 0; axis < 3; ++axis) {
                from[axis] = std::max(lo[axis], int32_t(std::clamp(std::floor(pb.min[axis] / s), -1e6f, 1e6f)) - 1);
                to[axis] = std::min(end[axis] - 1, int32_t(std::clamp(std::floor(pb.max[axis] / s), -1e6f, 1e6f)) + 1);
            }
            // A voxel's box, and whether it meets the triangle's, axis by
            // axis: voxelBox and AABB::overlaps take each axis alone.
            std::array<AxisSpan, 3>& spans = scratch.spans;
            for (int axis = 0; axis < 3; ++axis) {
                AxisSpan& span = spans[size_t(axis)];
                span.count = 0;
                for (int32_t k = from[axis]; k <= to[axis]; ++k) {
                    const float low = float(int16_t(k)) * s;
                    const float high = low + s;
                    if (!(high >= pb.min[axis] && pb.max[axis] >= low))
                        continue;
                    span.at[span.count] = k;
                    span.centre[span.count] = (low + high) * 0.5f;
                    span.half[span.count] = (high - low) * 0.5f;
                    ++span.count;
                }
            }
            for (int ix = 0; ix < spans[0].count; ++ix)
                for (int iy = 0; iy < spans[1].count; ++iy)
                    for (int iz = 0; iz < spans[2].count; ++iz) {
                        uint8_t& mark = touched[slot(spans[0].at[ix], spans[1].at[iy], spans[2].at[iz])];
                        if (mark)
                            continue;
                        const V3 centre{spans[0].centre[ix], spans[1].centre[iy], spans[2].centre[iz]};
                        const V3 half{spans[0].half[ix], spans[1].half[iy], spans[2].half[iz]};
                        if (!vorl::triangleOverlapsBox(centre, half, t.a, t.b, t.c, t.normal))
                            continue;
                        mark = 1;
                        any = true;
                    }
        }
        if (!any)
            return;
        work.touched = true;
        const std::vector<const CollisionMesh*>* covers =
            mesh.mFlagA && mesh.mFlagC && coversNear(lo, end, scratch.covers) ? &scratch.covers : nullptr;
        // The cell's casts hold the geometry once between them: a lock of
        // their own each would pass its line from worker to worker at every
        // cast.
        const CollisionGeometry::ReadScope held(collision);
        // The marks in slot order, which is x, y, z order; a surface marks
        // few of a cell's voxels, so eight unmarked ones are passed at once.
        const size_t slots = touched.size();
        for (size_t first = 0; first < slots; first += 8) {
            uint64_t eight = 0;
            if (first + 8 <= slots) {
                std::memcpy(&eight, touched.data() + first, 8);
                if (eight == 0)
                    continue;
            }
            for (size_t i = first; i < std::min(first + 8, slots); ++i) {
                if (!touched[i])
                    continue;
                const size_t yz = size_t(n[1]) * size_t(n[2]);
                const VoxelPos v{int16_t(lo[0] + int32_t(i / yz)), int16_t(lo[1] + int32_t(i % yz / size_t(n[2]))),
                                 int16_t(lo[2] + int32_t(i % size_t(n[2])))};
                if (uint8_t bits = classify(mesh, v, covers))
                    work.found.push_back({v, bits});
            }
        }
    }

    // The nearest hit on the segment among meshes of the layers.
    bool cast(const V3& from, const V3& to, int32_t layers, V3& hit) const
    {
        if (!collision)
            return false;
        SegmentHitResult r = collision->segmentHitTest({from, to}, layers, false, false);
        if (!r.mesh)
            return false;
        hit = r.point;
        return true;
    }

    // The terrain bits the mesh gives the voxel; 0: none (no voxel is made
    // for it). `covers`, when given, holds every cover mesh the voxel's
    // cover test can meet.
    uint8_t classify(const CollisionMesh& mesh, const VoxelPos& v, const std::vector<const CollisionMesh*>* covers) const
    {
        const V3 c = voxelCentre(v);
        const float D = ky::length(c);
        const V3 u = c * (1.0f / (D + kTiny));
        const bool pathable = mesh.mFlagC;

        // 1. A pathable base surface under a brush: the first brush surface
        // the radial line meets from outside decides.
        bool obstructed = false;
        if (mesh.mFlagA && pathable) {
            bool covered = false;
            const V3 start = u * rOut, end = u * rIn;
            // The tree's segment test meets no box farther than kCoverSlack
            // from the segment's own box: without a cover mesh that close,
            // the query would visit nothing.
            auto reachable = [&](const CollisionMesh* m) {
                for (int axis = 0; axis < 3; ++axis) {
                    const double a = std::min(start[axis], end[axis]), b = std::max(start[axis], end[axis]);
                    if (double(m->mBounds.max[axis]) < a - kCoverSlack ||
                        double(m->mBounds.min[axis]) > b + kCoverSlack)
                        return false;
                }
                return true;
            };
            if (!covers || std::any_of(covers->begin(), covers->end(), reachable)) {
                coverTree.querySegment(start, end, [&](CollisionMesh* other) {
                    if (other == &mesh || other->mTree.nodes.empty())
                        return true;
                    float best = 2.0f;
                    if (!other->segmentTest(start, end, best))
                        return true;
                    V3 hit = start + (end - start) * best;
                    if (!other->mFlagC)
                        obstructed = true;
                    else if (ky::lengthSquared(hit) > ky::lengthSquared(c))
                        covered = true;
                    return false;
                });
            }
            if (covered)
                return 0;
        }

        // 2. Lava, by depth under the lava level.
        if (rLava > 0) {
            if (D < rLava - s)
                return VoxelFlags::Lava;
            V3 ground;
            if (D < rLava + s && cast(c + u * (s + 5), u * (rIn - 5), WL_AnyLayer, ground) &&
                ky::lengthSquared(ground) <= rLava * rLava)
                return VoxelFlags::Lava;
        }

        // 3. What may not be walked on.
        if (!pathable || obstructed)
            return VoxelFlags::Blocked;

        // 4. Water where no ground lies above its surface.
        if (mesh.mLayers == WL_WaterSurface) {
            V3 surface, floor;
            if (!cast(c + u * (s + 5), u * (rIn - 5), WL_WaterSurface, surface))
                return 0;
            if (collision->segmentHitsAny({c + u * rOut, surface}, WL_AnyGround))
                return 0;
            uint8_t bits = VoxelFlags::WaterSurface;
            if (cast(surface, u * (rIn - 5), WL_AnyGround, floor) &&
                ky::length(floor - surface) >= deepWater - 0.0001f)
                bits |= VoxelFlags::DeepWater;
            return bits;
        }

        // 5. Solid ground; a voxel blocked already keeps exactly Blocked.
        if (mesh.mLayers == WL_LandHorizontal)
            return VoxelFlags::Land;
        if (mesh.mLayers == WL_Seafloor)
            return VoxelFlags::Seafloor;
        return 0;
    }

    VoxelSink& sink;
    const CollisionGeometry* collision;
    const float rIn, rOut, rLava;
    const float s;
    const float deepWater;
    const std::vector<ky::Ref<CollisionMesh>>* lists[3] = {};
    ky::SwizzleTree<CollisionMesh> coverTree;  // for this build only
};

}  // namespace

void classifyVoxels(const NavGeom& geometry, const PhysicsWorld& physics, const NavSpec& spec, VoxelSink& sink,
                    vorl::AsyncParallelForDriver* pool)
{
    Classifier(geometry, physics, spec, sink).run(pool);
}

}  // namespace nav
