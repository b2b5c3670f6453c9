// Pieces of a support mesh that hold nothing up are removed, with the
// anchors they were to hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "core/base/bounding_box.h"
#include "core/base/core_settings.h"
#include "core/mesh/primitive_shapes.h"
#include "core/mesh/solid_check.h"
#include "printing/support/structure/floating_shells.h"

namespace {

using V3 = core::_Vector3<double>;

void AddBox(core::Mesh& m, const V3& lo, const V3& hi) {
  core::Mesh box;
  core::MakeBoxMesh(core::BoundingBox(lo, hi), box);
  m.Append(box);
}

TEST(FloatingShells, OnlyGroupsThatReachTheGroundOrALandingStay) {
  core::Mesh m;
  AddBox(m, V3(0, 0, 1.5), V3(1, 1, 6));      // pillar on the base top (z 1.5)
  AddBox(m, V3(0.2, 0.2, 5.5), V3(0.8, 0.8, 7));  // tip overlapping the pillar, no shared vertex
  AddBox(m, V3(5, 5, 8), V3(5.4, 5.4, 9));    // loose tip
  AddBox(m, V3(10, 0, 4), V3(10.4, 0.4, 9));  // tip standing on the part at (10.2, 0.2, 4)
  AddBox(m, V3(20, 0, 1.6), V3(20.4, 0.4, 9));  // stops just above the base: loose
  const std::vector<V3> anchors = {V3(0.5, 0.5, 7), V3(5.2, 5.2, 9), V3(10.2, 0.2, 9), V3(20.2, 0.2, 9),
                                   V3(40, 40, 9)};
  const printing::FloatingShellResult r =
      printing::DropFloatingShells(m, 1.5, nullptr, 0, {V3(10.2, 0.2, 4)}, anchors, 0.5, 0.05);
  EXPECT_EQ(r.droppedShells, 2u);
  EXPECT_EQ(r.cutAnchors, (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(m.GetFaceCount(), 3u * 12u);
  EXPECT_EQ(m.GetVertexCount(), 3 * 8);
  for (const V3& v : m.GetVertices()) EXPECT_LT(v.x, 11) << "a loose piece is left";

  core::Mesh loose;
  AddBox(loose, V3(0, 0, 3), V3(1, 1, 4));
  const auto all = printing::DropFloatingShells(loose, 1.5, nullptr, 0, {}, {V3(0.5, 0.5, 4)}, 1.0, 0.05);
  EXPECT_EQ(all.cutAnchors, (std::vector<std::size_t>{0}));
  EXPECT_EQ(loose.GetFaceCount(), 0u);
  EXPECT_EQ(loose.GetVertexCount(), 0);
}

// Against the part's own mesh a piece must stand on its surface: landing
// points (found on a coarser model of the part) no longer hold a piece whose
// lowest point hangs beside the part or stops short of it, and boxes that
// merely overlap do not join pieces.
TEST(FloatingShells, AgainstThePartMeshOnlyFeetOnItsSurfaceHold) {
  core::Mesh part;
  AddBox(part, V3(0, 0, 3), V3(10, 10, 5));
  core::Mesh m;
  AddBox(m, V3(1, 1, 2), V3(2, 2, 3.2));        // enters the underside, hangs below it
  AddBox(m, V3(6, 0.5, 4.99), V3(7, 1.5, 8));   // stands on the top
  AddBox(m, V3(8, 8, 5.2), V3(9, 9, 8));        // stops 0.2 above the top
  AddBox(m, V3(12, 0, 1.5), V3(13, 1, 6));      // pillar on the base top
  AddBox(m, V3(12.2, 0.2, 5.5), V3(12.8, 0.8, 7));  // tip overlapping the pillar
  AddBox(m, V3(13.02, 0, 4), V3(14, 1, 5));     // beside the pillar, boxes overlap, no contact
  const std::vector<V3> anchors = {V3(1.5, 1.5, 3.2), V3(6.5, 1, 8), V3(8.5, 8.5, 8), V3(12.5, 0.5, 7),
                                   V3(13.5, 0.5, 5)};
  // Landings as a voxel model of the part would give them.
  const std::vector<V3> landings = {V3(1.5, 1.5, 3.1), V3(8.5, 8.5, 5.2)};
  const printing::FloatingShellResult r =
      printing::DropFloatingShells(m, 1.5, &part, 0.01, landings, anchors, 1.0, 0.05);
  EXPECT_EQ(r.droppedShells, 3u);
  EXPECT_EQ(r.cutAnchors, (std::vector<std::size_t>{0, 2, 4}));
  EXPECT_EQ(m.GetFaceCount(), 3u * 12u);
  for (const V3& v : m.GetVertices()) {
    const bool kept = (v.x >= 6 && v.x <= 7) || (v.x >= 12 && v.x <= 13);
    EXPECT_TRUE(kept) << "a loose piece is left at " << v.x << " " << v.y << " " << v.z;
  }
}

// The rule without a part mesh by brute force: shells by a flood over shared
// vertices, groups of shells whose widened boxes overlap, a group kept when
// it reaches the ground or a shell's box holds a landing; an anchor is cut
// when its nearest used vertex within reach (the lowest on ties) lies in a
// dropped shell and anything is dropped.
struct PlainResult {
  std::size_t dropped = 0;
  std::vector<std::size_t> cut;
  std::vector<V3> vertices;
  std::vector<int32_t> faces;
};

PlainResult PlainRule(const core::Mesh& m, double groundZ, const std::vector<V3>& landings,
                      const std::vector<V3>& anchors, double reach, double tol) {
  const auto& v = m.GetVertices();
  const auto& f = m.GetFaces();
  const std::size_t nv = v.size(), nf = f.size() / 3;
  std::vector<std::vector<std::size_t>> facesOf(nv);
  for (std::size_t t = 0; t < nf; ++t)
    for (int k = 0; k < 3; ++k) facesOf[static_cast<std::size_t>(f[3 * t + k])].push_back(t);
  std::vector<int> shell(nv, -1);
  int ns = 0;
  for (std::size_t s = 0; s < nv; ++s) {
    if (shell[s] >= 0 || facesOf[s].empty()) continue;
    std::vector<std::size_t> stack{s};
    shell[s] = ns;
    while (!stack.empty()) {
      const std::size_t a = stack.back();
      stack.pop_back();
      for (std::size_t t : facesOf[a])
        for (int k = 0; k < 3; ++k) {
          const std::size_t b = static_cast<std::size_t>(f[3 * t + k]);
          if (shell[b] < 0) shell[b] = ns, stack.push_back(b);
        }
    }
    ++ns;
  }
  std::vector<V3> lo(ns, V3(HUGE_VAL, HUGE_VAL, HUGE_VAL)), hi(ns, V3(-HUGE_VAL, -HUGE_VAL, -HUGE_VAL));
  for (std::size_t i = 0; i < nv; ++i) {
    if (shell[i] < 0) continue;
    V3& l = lo[shell[i]];
    V3& h = hi[shell[i]];
    l = V3(std::min(l.x, v[i].x), std::min(l.y, v[i].y), std::min(l.z, v[i].z));
    h = V3(std::max(h.x, v[i].x), std::max(h.y, v[i].y), std::max(h.z, v[i].z));
  }
  std::vector<int> group(ns);
  std::iota(group.begin(), group.end(), 0);
  auto find = [&](int a) {
    while (group[a] != a) a = group[a];
    return a;
  };
  for (int a = 0; a < ns; ++a)
    for (int b = a + 1; b < ns; ++b) {
      const double t2 = 2 * tol;
      if (lo[b].x <= hi[a].x + t2 && lo[a].x <= hi[b].x + t2 && lo[b].y <= hi[a].y + t2 && lo[a].y <= hi[b].y + t2 &&
          lo[b].z <= hi[a].z + t2 && lo[a].z <= hi[b].z + t2) {
        const int ra = find(a), rb = find(b);
        group[std::max(ra, rb)] = std::min(ra, rb);
      }
    }
  for (int s = 0; s < ns; ++s) group[s] = find(s);
  std::vector<uint8_t> kept(ns, 0);
  for (int s = 0; s < ns; ++s) {
    bool holds = lo[s].z <= groundZ + tol;
    for (const V3& p : landings)
      holds = holds || (p.x >= lo[s].x - tol && p.x <= hi[s].x + tol && p.y >= lo[s].y - tol &&
                        p.y <= hi[s].y + tol && p.z >= lo[s].z - tol && p.z <= hi[s].z + tol);
    if (holds) kept[group[s]] = 1;
  }
  PlainResult r;
  std::vector<uint8_t> droppedShell(ns);
  for (int s = 0; s < ns; ++s) r.dropped += droppedShell[s] = !kept[group[s]];
  if (r.dropped == 0) {
    r.vertices = v;
    r.faces = f;
    return r;
  }
  for (std::size_t a = 0; a < anchors.size(); ++a) {
    double best = HUGE_VAL;
    std::size_t at = nv;
    for (std::size_t i = 0; i < nv; ++i) {
      if (shell[i] < 0) continue;
      const double d2 = (v[i] - anchors[a]).SquaredLength();
      if (d2 <= reach * reach && d2 < best) best = d2, at = i;
    }
    if (at < nv && droppedShell[shell[at]]) r.cut.push_back(a);
  }
  std::vector<int32_t> index(nv, -1);
  for (std::size_t t = 0; t < nf; ++t)
    if (!droppedShell[shell[static_cast<std::size_t>(f[3 * t])]])
      for (int k = 0; k < 3; ++k) index[static_cast<std::size_t>(f[3 * t + k])] = 0;
  for (std::size_t i = 0; i < nv; ++i)
    if (index[i] == 0) index[i] = static_cast<int32_t>(r.vertices.size()), r.vertices.push_back(v[i]);
  for (std::size_t t = 0; t < nf; ++t)
    if (!droppedShell[shell[static_cast<std::size_t>(f[3 * t])]])
      for (int k = 0; k < 3; ++k) r.faces.push_back(index[static_cast<std::size_t>(f[3 * t + k])]);
  return r;
}

TEST(FloatingShells, ManyShellsMatchThePlainRuleAtAnyThreadCount) {
  // Thousands of small boxes, enough for the parallel passes: some on the
  // ground, some on a landing, some loose; pairs bridged by a face (one
  // shell), overlapping boxes without a shared vertex (one group), copies of
  // one box on the same spot, and boxes that miss each other by just over
  // the tolerance. The vertex numbers are shuffled so that shells interleave.
  const double tol = 0.05, ground = 0;
  unsigned state = 4242u;
  auto unit = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 16777216.0;
  };
  core::Mesh soup;
  std::vector<V3> landings, anchors;
  for (int k = 0; k < 4500; ++k) {
    const V3 at(std::floor(unit() * 70) * 2.0, std::floor(unit() * 70) * 2.0, k % 4 == 0 ? 0.0 : 1 + unit() * 5);
    const int first = soup.GetVertexCount();
    AddBox(soup, at, at + V3(0.5, 0.5, 0.5));
    switch (k % 7) {
      case 0: AddBox(soup, at + V3(0.4, 0, 0.4), at + V3(0.9, 0.5, 0.9)); break;  // overlaps
      case 1: AddBox(soup, at + V3(0.5 + 2 * tol + 1e-9, 0, 0), at + V3(1, 0.5, 0.5)); break;  // just apart
      case 2: {  // bridged by a face to a box on the ground
        const int other = soup.GetVertexCount();
        AddBox(soup, V3(at.x + 1, at.y, 0), V3(at.x + 1.4, at.y + 0.4, 0.4));
        soup.AddFace(first + 1, other, other + 1);
        break;
      }
      case 3: AddBox(soup, at, at + V3(0.5, 0.5, 0.5)); break;  // a copy on the same spot
      case 4: landings.push_back(at + V3(0.25, 0.25, 0.25)); break;
      default: break;
    }
    if (k % 5 == 0) anchors.push_back(at + V3(0.25, 0.25, 0.6));
  }
  const std::size_t nv = static_cast<std::size_t>(soup.GetVertexCount());
  std::vector<int32_t> order(nv);
  std::iota(order.begin(), order.end(), 0);
  for (std::size_t i = nv - 1; i > 0; --i) std::swap(order[i], order[static_cast<std::size_t>(unit() * (i + 1)) % (i + 1)]);
  core::Mesh m;
  std::vector<int32_t> place(nv);
  for (std::size_t i = 0; i < nv; ++i) place[static_cast<std::size_t>(order[i])] = static_cast<int32_t>(i);
  for (std::size_t i = 0; i < nv; ++i) m.AddVertex(soup.GetVertices()[static_cast<std::size_t>(order[i])]);
  for (int32_t c : soup.GetFaces()) m.GetFaces().push_back(place[static_cast<std::size_t>(c)]);
  ASSERT_GT(nv, 3u * 16384);

  const PlainResult plain = PlainRule(m, ground, landings, anchors, 0.5, tol);
  ASSERT_GT(plain.dropped, 100u);
  ASSERT_FALSE(plain.cut.empty());
  const int before = core::GetMaxParallelism();
  for (int threads : {1, 4, 16}) {
    SCOPED_TRACE(threads);
    core::SetMaxParallelism(threads);
    core::Mesh run = m;
    const printing::FloatingShellResult r =
        printing::DropFloatingShells(run, ground, nullptr, 0, landings, anchors, 0.5, tol);
    EXPECT_EQ(r.droppedShells, plain.dropped);
    EXPECT_EQ(r.cutAnchors, plain.cut);
    EXPECT_EQ(run.GetVertices(), plain.vertices);
    EXPECT_EQ(run.GetFaces(), plain.faces);
  }
  core::SetMaxParallelism(before);
}

// A closed box with each side cut into n x n squares of two faces.
core::Mesh FineBox(const V3& lo, const V3& hi, int n) {
  core::Mesh m;
  // Per side: the fixed axis and the two running axes, whose cross product
  // points along the fixed one; the low side runs its faces the other way.
  const int sides[6][3] = {{2, 0, 1}, {2, 0, 1}, {0, 1, 2}, {0, 1, 2}, {1, 2, 0}, {1, 2, 0}};
  auto corner = [&](int axis, bool high) { return high ? hi[axis] : lo[axis]; };
  std::vector<std::pair<V3, int32_t>> seen;
  auto vertex = [&](const V3& p) {
    for (const auto& [q, i] : seen)
      if (q == p) return i;
    m.AddVertex(p);
    seen.emplace_back(p, m.GetVertexCount() - 1);
    return m.GetVertexCount() - 1;
  };
  for (int s = 0; s < 6; ++s) {
    const int fixed = sides[s][0], u = sides[s][1], w = sides[s][2];
    const bool high = s % 2 == 1;
    auto at = [&](int i, int j) {
      V3 p;
      p[fixed] = corner(fixed, high);
      p[u] = lo[u] + (hi[u] - lo[u]) * i / n;
      p[w] = lo[w] + (hi[w] - lo[w]) * j / n;
      return vertex(p);
    };
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const int32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
        if (high) {
          m.AddFace(a, b, c);
          m.AddFace(a, c, d);
        } else {
          m.AddFace(a, c, b);
          m.AddFace(a, d, c);
        }
      }
  }
  return m;
}

// A scaffold of many faces answers the surface queries of the pieces that
// end on it as a small one does: a tip ending deep inside it (its ray up
// crosses only the top, far from the tip), one ending within the touch
// distance of a side, and one that stops just beyond it.
TEST(FloatingShells, PiecesEndingOnALargeScaffold) {
  const double touch = 0.01, tol = 0.05;
  core::Mesh part;
  AddBox(part, V3(100, 100, 5), V3(110, 110, 6));  // far from everything
  const int before = core::GetMaxParallelism();
  for (int n : {3, 30}) {
    core::Mesh scaffold = FineBox(V3(0, 0, 0), V3(10, 10, 10), n);
    ASSERT_EQ(core::CheckSolid(scaffold).IsSolid(), true);
    if (n == 30) ASSERT_GT(scaffold.GetFaceCount(), 4096u * 2);
    for (int threads : {1, 4, 16}) {
      SCOPED_TRACE(testing::Message() << n << " " << threads);
      core::SetMaxParallelism(threads);
      core::Mesh m = scaffold;
      // Between the scaffold's grid lines: no scaffold vertex lies in a
      // tip's box, so only the tip's own vertices decide.
      AddBox(m, V3(5.05, 5.05, 5), V3(5.25, 5.25, 12));                 // ends deep inside
      AddBox(m, V3(10 + 0.5 * touch, 3.05, 8.05), V3(10.5, 3.25, 12));  // within touch of the side
      AddBox(m, V3(10 + 3 * touch, 6.05, 8.05), V3(10.5, 6.25, 12));    // just beyond it
      const printing::FloatingShellResult r = printing::DropFloatingShells(
          m, 0, &part, touch, {}, {V3(5.15, 5.15, 12), V3(10.2, 3.15, 12), V3(10.2, 6.15, 12)}, 0.5, tol);
      EXPECT_EQ(r.droppedShells, 1u);
      EXPECT_EQ(r.cutAnchors, (std::vector<std::size_t>{2}));
      EXPECT_EQ(m.GetFaceCount(), scaffold.GetFaceCount() + 24);
    }
  }
  core::SetMaxParallelism(before);
}

}  // namespace
