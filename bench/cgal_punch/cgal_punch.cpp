// CGAL's corefinement as a whole program, the peer of the punchhole tool run
// as a process: reads the part (STL) and each hole's prepared hole and plug
// meshes (OFF), unites the holes and the plugs, cuts the part by the holes'
// union and keeps the part inside the plugs' union, and writes both results
// as binary STL.
//
//   cgal_punch part.stl out.stl plugs.stl hole0.off plug0.off [hole1.off plug1.off ...]
//
// Prints one line: "read_ms boolean_ms write_ms faces".
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/boost/graph/IO/polygon_mesh_io.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Surface_mesh.h>

namespace PMP = CGAL::Polygon_mesh_processing;
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;

int main(int argc, char** argv) {
  if (argc < 6 || (argc - 4) % 2 != 0) {
    std::fprintf(stderr, "usage: %s part.stl out.stl plugs.stl hole0.off plug0.off [...]\n", argv[0]);
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  const auto t0 = Clock::now();
  Mesh part;
  if (!CGAL::IO::read_polygon_mesh(argv[1], part)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<Mesh> holes, plugs;
  for (int i = 4; i + 1 < argc; i += 2) {
    holes.emplace_back();
    plugs.emplace_back();
    if (!CGAL::IO::read_polygon_mesh(argv[i], holes.back()) || !CGAL::IO::read_polygon_mesh(argv[i + 1], plugs.back())) {
      std::fprintf(stderr, "cannot read %s or %s\n", argv[i], argv[i + 1]);
      return 1;
    }
  }
  const auto t1 = Clock::now();
  Mesh holeUnion = holes[0], plugUnion = plugs[0];
  for (std::size_t k = 1; k < holes.size(); ++k) {
    PMP::corefine_and_compute_union(holeUnion, holes[k], holeUnion);
    PMP::corefine_and_compute_union(plugUnion, plugs[k], plugUnion);
  }
  Mesh a = part, punched, plug;
  if (!PMP::corefine_and_compute_difference(a, holeUnion, punched) ||
      !PMP::corefine_and_compute_intersection(part, plugUnion, plug)) {
    std::fprintf(stderr, "corefinement failed\n");
    return 1;
  }
  const auto t2 = Clock::now();
  if (!CGAL::IO::write_polygon_mesh(argv[2], punched, CGAL::parameters::use_binary_mode(true)) ||
      !CGAL::IO::write_polygon_mesh(argv[3], plug, CGAL::parameters::use_binary_mode(true))) {
    std::fprintf(stderr, "cannot write the results\n");
    return 1;
  }
  const auto t3 = Clock::now();
  std::printf("%.1f %.1f %.1f %zu\n", ms(t0, t1), ms(t1, t2), ms(t2, t3), static_cast<std::size_t>(punched.number_of_faces()));
  return 0;
}
