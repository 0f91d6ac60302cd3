/*
 * Wraps a CGAL surface mesh behind an opaque pointer and runs CGAL's corefinement difference on
 * it. Callers add vertices, then faces by the returned indices, then pass two filled meshes and a
 * third for the result.
 */
#include "CgalDifference.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Surface_mesh.h>

namespace bench_cgal {

namespace {
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;
}  // namespace

struct SurfaceMesh::Impl {
    Mesh mesh;
};

// These are defined here because unique_ptr needs the complete Impl to delete it. A moved-from
// mesh holds no Impl: only assign to it or destroy it.
SurfaceMesh::SurfaceMesh() : impl_(std::make_unique<Impl>()) {}
SurfaceMesh::~SurfaceMesh() = default;
SurfaceMesh::SurfaceMesh(SurfaceMesh&&) noexcept = default;
SurfaceMesh& SurfaceMesh::operator=(SurfaceMesh&&) noexcept = default;

uint32_t SurfaceMesh::addVertex(double x, double y, double z)
{
    return uint32_t(impl_->mesh.add_vertex(Kernel::Point_3(x, y, z)));
}

bool SurfaceMesh::addFace(uint32_t a, uint32_t b, uint32_t c)
{
    return impl_->mesh.add_face(Mesh::Vertex_index(a), Mesh::Vertex_index(b), Mesh::Vertex_index(c)) !=
           Mesh::null_face();
}

size_t SurfaceMesh::numberOfFaces() const { return impl_->mesh.number_of_faces(); }

// Corefinement adds the intersection edges to a and b, so a repeated measurement needs fresh
// inputs.
bool difference(SurfaceMesh& a, SurfaceMesh& b, SurfaceMesh& out)
{
    return CGAL::Polygon_mesh_processing::corefine_and_compute_difference(a.impl_->mesh, b.impl_->mesh,
                                                                           out.impl_->mesh);
}

}  // namespace bench_cgal
