// Value types, entity codes and the process-wide core settings.
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/base/bounding_box.h"
#include "core/base/core_settings.h"
#include "core/base/matrix4.h"
#include "core/base/parallel.h"
#include "core/mesh/mesh.h"
#include "core/mesh/mesh_instance.h"
#include "core/mesh/polyline.h"

using core::Matrix4d;
using core::Vector3d;

TEST(TransformPoint, AffineAndProjectivePaths) {
  Matrix4d id;
  Vector3d p(1.5, -2.25, 3.125);
  EXPECT_EQ(core::TransformPoint(id, p), p);

  // Element 15 within 2^-52 of 1 stays affine (no division), just above takes w.
  Matrix4d nearOne;
  // This is the largest double below 1. The exact comparison with p shows that no division by w
  // took place, since even one rounding could change the last bit.
  nearOne[15] = 1.0 - std::ldexp(1.0, -53);
  EXPECT_EQ(core::TransformPoint(nearOne, p), p);
  Matrix4d justAbove;
  justAbove[15] = 1.0 + std::ldexp(1.0, -52);
  Vector3d q = core::TransformPoint(justAbove, p);
  // With only element 15 changed, w equals that element. The expected value multiplies by the
  // reciprocal instead of dividing, because the two can round differently and the comparison is
  // exact.
  EXPECT_EQ(q.x, p.x * (1.0 / justAbove[15]));

  Matrix4d halve;
  // Here w is 2, so each coordinate is halved: (2, 4, 6) becomes (1, 2, 3).
  halve[15] = 2.0;
  EXPECT_EQ(core::TransformPoint(halve, Vector3d(2, 4, 6)), Vector3d(1, 2, 3));

  // Column storage: translation in 12..14.
  Matrix4d t = Matrix4d::Translation(5, 6, 7);
  EXPECT_EQ(t[12], 5);
  EXPECT_EQ(core::TransformPoint(t, Vector3d(1, 1, 1)), Vector3d(6, 7, 8));
}

TEST(Matrix4, ProductAppliesRightFactorFirst) {
  Matrix4d translate = Matrix4d::Translation(1, 0, 0);
  Matrix4d rotate = Matrix4d::Rotation(Vector3d(0, 0, 1), M_PI / 2);
  // (R * T) p: translate first, then rotate.
  Vector3d p = core::TransformPoint(rotate * translate, Vector3d(0, 0, 0));
  // The origin goes to (1, 0, 0) and then to (0, 1, 0). A tolerance is needed because the cosine
  // of the rounded M_PI / 2 is a tiny number, not 0.
  EXPECT_NEAR(p.x, 0, 1e-15);
  EXPECT_NEAR(p.y, 1, 1e-15);
  EXPECT_EQ(rotate(1, 0), rotate[1]);  // row 1, column 0 is element 4*0 + 1
}

TEST(Matrix4, Inverse) {
  Matrix4d inv = Matrix4d::Inverse(Matrix4d::Translation(5, 6, 7));
  Matrix4d expected = Matrix4d::Translation(-5, -6, -7);
  // Comparing doubles with == lets -0.0 match 0.0, so signed zeros in the inverse do not matter.
  for (int k = 0; k < 16; ++k) EXPECT_EQ(inv[k], expected[k]) << k;

  Matrix4d general = Matrix4d::Rotation(Vector3d(1, 2, 3), 0.7) * Matrix4d::Scaling(2, 3, 4) *
                     Matrix4d::Translation(1, -2, 3);
  // Element 3 is row 3, column 0 in column storage, so w now depends on x and the inverse cannot
  // take the last row as (0, 0, 0, 1).
  general[3] = 0.01;  // a projective row as well
  Matrix4d product = general * Matrix4d::Inverse(general);
  // Multiples of 5 (0, 5, 10, 15) are the diagonal of a 4 x 4 matrix.
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(product[k], k % 5 == 0 ? 1.0 : 0.0, 1e-12) << k;

  Matrix4d out;
  ::Matrix4d::Inverse(out, general);
  EXPECT_EQ(out, Matrix4d::Inverse(general));

  // Two equal columns: the determinant is exactly 0; no error, only non-finite values.
  Matrix4d singular;
  // Columns 0 and 1 both become (1, 2, 3, 4), while the other two keep their identity values.
  for (int r = 0; r < 4; ++r) {
    singular(r, 0) = r + 1;
    singular(r, 1) = r + 1;
  }
  Matrix4d bad = Matrix4d::Inverse(singular);
  for (int k = 0; k < 16; ++k) EXPECT_FALSE(std::isfinite(bad[k])) << k;
}

TEST(BoundingBox, EmptyGrowUnionCentre) {
  core::BoundingBox box;
  EXPECT_FALSE(box.IsValid());
  // The limits start inside out, so the first Grow replaces both of them with the point itself.
  EXPECT_EQ(box.min.x, DBL_MAX);
  EXPECT_EQ(box.max.z, -DBL_MAX);
  EXPECT_EQ(box.Center(), Vector3d(0, 0, 0));
  box.Grow(Vector3d(1, 2, 3));
  EXPECT_TRUE(box.IsValid());
  EXPECT_EQ(box.min, Vector3d(1, 2, 3));
  EXPECT_EQ(box.max, Vector3d(1, 2, 3));
  // Each axis is merged on its own: x spans -1 to 1, y spans 2 to 6 and z spans 0 to 3.
  box.Union(core::BoundingBox(Vector3d(-1, 5, 0), Vector3d(0, 6, 1)));
  EXPECT_EQ(box.min, Vector3d(-1, 2, 0));
  EXPECT_EQ(box.max, Vector3d(1, 6, 3));
  EXPECT_EQ(box.Center(), Vector3d(0, 4, 1.5));
  // Index 3 is max.x, straight after the three minimum values.
  EXPECT_EQ(box.Data()[3], 1);  // six packed doubles, minimum first
}

TEST(Entity, TypeCodes) {
  core::Mesh mesh;
  core::MeshInstance instance;
  core::MeshInstanceWeak weak;
  core::Polyline line;
  const core::Entity* entities[] = {&mesh, &instance, &weak, &line};
  const int expected[] = {1, 2, 2, 4};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(entities[i]->GetType(), expected[i]);
}

TEST(CoreSettings, InitialValuesInAFreshProcess) {
  // The threadsafe style starts the test program anew for the child instead of only forking it, so
  // settings changed by earlier tests are not carried over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child re-runs this test alone, so it sees the settings as the process starts.
  EXPECT_EXIT(
      {
        bool ok = core::GetMaxParallelism() == 128 && core::IsGpuEnabled() &&
                  core::GetCpuRenderMode() == 1 && !core::IsPlainCpuRenderForced() &&
                  core::SetMaxParallelism(0) == 128 && core::SetMaxParallelism(5) == 1;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CoreSettings, SettersStoreAndReturnPrevious) {
  // The settings belong to the whole process, so each one changed here is put back for the tests
  // that follow.
  const int saved = core::GetMaxParallelism();
  struct Case {
    int in, stored;
  } cases[] = {{0, 1}, {1, 1}, {-5, 1}, {2, 2}, {64, 64}};
  int previous = core::SetMaxParallelism(7);
  EXPECT_EQ(previous, saved);
  int last = 7;
  for (const Case& c : cases) {
    // The setter returns the value stored before, not the one passed before: after -5 is stored as
    // 1, the call with 2 returns 1.
    EXPECT_EQ(core::SetMaxParallelism(c.in), last) << c.in;
    EXPECT_EQ(core::GetMaxParallelism(), c.stored) << c.in;
    last = c.stored;
  }
  core::SetMaxParallelism(saved);

  const bool gpu = core::IsGpuEnabled();
  core::SetGpuEnabled(false);
  EXPECT_FALSE(core::IsGpuEnabled());
  core::SetGpuEnabled(gpu);
  const int mode = core::GetCpuRenderMode();
  core::SetCpuRenderMode(7);  // stored unchanged, no range check
  EXPECT_EQ(core::GetCpuRenderMode(), 7);
  core::SetCpuRenderMode(mode);
  core::SetForcePlainCpuRender(true);
  EXPECT_TRUE(core::IsPlainCpuRenderForced());
  core::SetForcePlainCpuRender(false);
}

TEST(CoreSettings, ParallelScopeLimitsWorkers) {
  // The setter returns the old value, so one call both saves it and lowers the limit. This has to
  // come before the scope is opened.
  const int saved = core::SetMaxParallelism(1);
  {
    core::ParallelScope scope;
    // TBB reports the limit in force now, so the check must run while the scope object is alive.
    EXPECT_EQ(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism), 1u);
  }
  core::SetMaxParallelism(saved);
}
