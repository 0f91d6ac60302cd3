// CGAL's corefinement difference on surface meshes, the reference side of the
// CSG benchmarks. Its templates are the slowest code in the tree to compile,
// so they are compiled once, here, for every benchmark that runs them; the
// benchmarks see only this opaque mesh, so that none of them parses CGAL's
// headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace bench_cgal {

// A CGAL surface mesh over the inexact-constructions kernel, built one vertex
// and one triangle at a time.
class SurfaceMesh {
public:
    SurfaceMesh();
    ~SurfaceMesh();
    SurfaceMesh(SurfaceMesh&&) noexcept;
    SurfaceMesh& operator=(SurfaceMesh&&) noexcept;

    // The new vertex's index, counting from 0.
    uint32_t addVertex(double x, double y, double z);
    // A face of three vertices given by addVertex, counter-clockwise from
    // outside; false when CGAL refuses it (a non-manifold edge).
    bool addFace(uint32_t a, uint32_t b, uint32_t c);
    size_t numberOfFaces() const;

private:
    friend bool difference(SurfaceMesh& a, SurfaceMesh& b, SurfaceMesh& out);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// a minus b into out, corefining a and b in place; false when CGAL could
// not (an open or self-intersecting input). CGAL may also throw.
bool difference(SurfaceMesh& a, SurfaceMesh& b, SurfaceMesh& out);

}  // namespace bench_cgal
