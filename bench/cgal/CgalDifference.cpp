#include "CgalDifference.h"

#include <CGAL/Polygon_mesh_processing/corefinement.h>

namespace bench_cgal {

bool difference(SurfaceMesh& a, SurfaceMesh& b, SurfaceMesh& out)
{
    return CGAL::Polygon_mesh_processing::corefine_and_compute_difference(a, b, out);
}

}  // namespace bench_cgal
