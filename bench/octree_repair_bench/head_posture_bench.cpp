// Posture 6 on a dense hollow head (the generated head split until it has at
// least the argument's number of faces): the whole head-model orientation core
// (octree repair at depth 7, ring plane, opening search) on one thread. No
// Debian library does this job, so the figure stands alone: faces per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <utility>

#include "tests/tools/straighten/head/head_fixtures.h"
#include "tools/straighten/head/head_matrix.h"

namespace {

using Mesh = head_fixtures::Mesh;

// Splits every triangle into four at its edge midpoints; the shape is unchanged.
Mesh Subdivided(const Mesh& in) {
  Mesh out;
  std::map<std::pair<uint32_t, uint32_t>, Mesh::Vertex_index> mid;
  for (auto v : in.vertices()) out.add_vertex(in.point(v));
  auto midpoint = [&](Mesh::Vertex_index a, Mesh::Vertex_index b) {
    const std::pair<uint32_t, uint32_t> key(std::min<uint32_t>(a, b), std::max<uint32_t>(a, b));
    auto it = mid.find(key);
    if (it != mid.end()) return it->second;
    const auto v = out.add_vertex(CGAL::midpoint(in.point(a), in.point(b)));
    mid.emplace(key, v);
    return v;
  };
  for (auto f : in.faces()) {
    const auto h = in.halfedge(f);
    const auto a = in.target(h), b = in.target(in.next(h)), c = in.target(in.prev(h));
    const auto ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
    const Mesh::Vertex_index va(static_cast<uint32_t>(a)), vb(static_cast<uint32_t>(b)), vc(static_cast<uint32_t>(c));
    out.add_face(va, ab, ca);
    out.add_face(vb, bc, ab);
    out.add_face(vc, ca, bc);
    out.add_face(ab, bc, ca);
  }
  return out;
}

void BM_HeadPosture(benchmark::State& state) {
  Mesh head = head_fixtures::HollowHead();
  while (head.number_of_faces() < static_cast<size_t>(state.range(0))) head = Subdivided(head);
  straighten_head::HeadError code = straighten_head::HeadError::kOk;
  for (auto _ : state) {
    Mesh copy = head;
    std::array<double, 16> matrix{};
    std::string text;
    code = straighten_head::getBjdHeadMatrix(&copy, matrix, "", text);
    benchmark::DoNotOptimize(matrix);
  }
  state.counters["faces"] = static_cast<double>(head.number_of_faces());
  state.counters["code"] = static_cast<double>(code);
  state.counters["faces_per_s"] =
      benchmark::Counter(static_cast<double>(head.number_of_faces()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_HeadPosture)->Arg(200000)->Arg(800000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
