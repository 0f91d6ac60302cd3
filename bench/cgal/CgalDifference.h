// CGAL's corefinement difference on surface meshes, the reference side of the
// CSG benchmarks. Its templates are the slowest code in the tree to compile,
// so they are compiled once, here, for every benchmark that runs them.
#pragma once

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>

namespace bench_cgal {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;

// a minus b into out, corefining a and b in place; false when CGAL could
// not (an open or self-intersecting input). CGAL may also throw.
bool difference(SurfaceMesh& a, SurfaceMesh& b, SurfaceMesh& out);

}  // namespace bench_cgal
