// Core records reached through the operations that fill them: the mesh's
// spare annotation arrays across copy, move and clear; the nearest-neighbour
// index's item count and seed; the vertical ray tester built over one mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "core/mesh/mesh.h"
#include "core/spatial/annoy.h"
#include "core/spatial/vertical_ray_tester.h"
#include "core/test_meshes.h"

namespace {

using V = core::_Vector3<double>;

// The spare arrays ride along with the mesh like the other annotations:
// copied, moved, emptied by Clear, kept by a self-assignment.
TEST(CoreRecords, MeshSpareArraysTravelWithTheMesh) {
  const std::vector<bool> flags{true, false, true};
  const std::vector<int32_t> ids{7, -1, 42, 0};
  core::Mesh mesh = test_meshes::UnitCube();
  mesh.SetAuxFlags(flags);
  mesh.SetAuxIds(ids);
  mesh.SetAuxFlags(mesh.GetAuxFlags());
  mesh.SetAuxIds(mesh.GetAuxIds());
  EXPECT_EQ(mesh.GetAuxFlags(), flags);
  EXPECT_EQ(mesh.GetAuxIds(), ids);

  const core::Mesh copy(mesh);
  EXPECT_EQ(copy.GetAuxFlags(), flags);
  EXPECT_EQ(copy.GetAuxIds(), ids);
  core::Mesh assigned;
  assigned = copy;
  EXPECT_EQ(assigned.GetAuxIds(), ids);
  core::Mesh moved(std::move(assigned));
  EXPECT_EQ(moved.GetAuxFlags(), flags);
  EXPECT_EQ(moved.GetAuxIds(), ids);

  mesh.GetAuxIds().push_back(5);  // the mutable form edits in place
  EXPECT_EQ(mesh.GetAuxIds().size(), ids.size() + 1);
  EXPECT_EQ(copy.GetAuxIds(), ids);
  mesh.Clear();
  EXPECT_TRUE(mesh.GetAuxFlags().empty());
  EXPECT_TRUE(mesh.GetAuxIds().empty());
}

// Answers of every item's neighbour query with a small search budget, which
// depend on the trees' random splits.
std::vector<int> Fingerprint(const core::AnnoyEuclideanIndex& index, int items) {
  std::vector<int> all;
  for (int i = 0; i < items; ++i) index.GetNearestNeighboursByItem(i, 3, 3, &all, nullptr);
  return all;
}

// The same items and seed give the same forest; the seed counts from the
// next build on. The item count is one past the largest item added.
TEST(CoreRecords, AnnoySeedAndItemCount) {
  std::vector<V> points;
  for (int i = 0; i < 200; ++i) points.push_back(V(std::fmod(i * 7.31, 13.0), std::fmod(i * 3.17, 11.0), i % 5));
  auto make = [&](uint32_t seed) {
    auto index = std::make_unique<core::AnnoyEuclideanIndex>(3);
    for (int i = 0; i < static_cast<int>(points.size()); ++i) index->AddItem(i, &points[i].x);
    index->SetSeed(seed);
    EXPECT_TRUE(index->Build(4));
    return index;
  };
  const int n = static_cast<int>(points.size());
  auto a = make(5), b = make(5), c = make(6);
  EXPECT_EQ(a->GetItemCount(), n);
  EXPECT_EQ(Fingerprint(*a, n), Fingerprint(*b, n));
  EXPECT_NE(Fingerprint(*a, n), Fingerprint(*c, n));

  a->SetSeed(6);  // no effect until rebuilt
  EXPECT_EQ(Fingerprint(*a, n), Fingerprint(*b, n));
  a->Unbuild();
  ASSERT_TRUE(a->Build(4));
  EXPECT_EQ(Fingerprint(*a, n), Fingerprint(*c, n));

  core::AnnoyEuclideanIndex sparse(3);
  const double p[3] = {1, 2, 3};
  EXPECT_EQ(sparse.GetItemCount(), 0);
  sparse.AddItem(9, p);
  EXPECT_EQ(sparse.GetItemCount(), 10);

  core::AnnoyPointIndex owner;
  owner.Build(points);
  ASSERT_NE(owner.GetIndex(), nullptr);
  EXPECT_EQ(owner.GetIndex()->GetItemCount(), n);
}

// Built over mesh A only, the tester sees A's surfaces below a point; the
// line through a box from above meets two distinct surfaces.
TEST(CoreRecords, VerticalRayTesterBuildFirst) {
  core::VerticalRayTester tester;
  tester.GetMeshA() = test_meshes::Box({0, 0, 0}, {2, 2, 1});
  EXPECT_TRUE(tester.BuildFirst());
  struct Case {
    const char* name;
    V p;
    bool hit;
  };
  const std::vector<Case> cases = {
      {"aboveTheBox", {0.7, 1.3, 5}, true},
      {"insideTheBox", {1.1, 0.4, 0.5}, true},
      {"belowTheBox", {1, 1, -1}, false},
      {"besideTheBox", {3, 1, 5}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(tester.HasHitBelow(c.p), c.hit) << c.name;
}

}  // namespace
