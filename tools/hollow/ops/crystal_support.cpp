/*
 * Places one strut under a ceiling hit and meshes it. BuildCrystalSupport samples points straight
 * down from the hit, lets ClosestPointOnTriangle turn each nearest face into a candidate foot,
 * then casts a ray towards the accepted foot to find where the strut lands. Start, landing point
 * and radius then fix a tube of four rings and two tip centres. The mesh is handed over only at
 * the end, so an early return leaves the caller's mesh untouched.
 */
#include "tools/hollow/ops/crystal_support.h"

#include <Eigen/Geometry>
#include <cmath>
#include <limits>

#include "framework/tool_logger.h"

namespace hollow_ops {

// The signs of the dot products tell whether a corner, an edge or the face is nearest. With a =
// (0,0,0), b = (2,0,0), c = (0,2,0) and p = (1,-1,0), d1 = 2, d3 = -2 and vc = -8, so edge ab
// answers with a + ab * 2/4 = (1,0,0).
Eigen::RowVector3d ClosestPointOnTriangle(const Eigen::RowVector3d& p, const Eigen::RowVector3d& a,
                                          const Eigen::RowVector3d& b, const Eigen::RowVector3d& c) {
  const Eigen::RowVector3d ab = b - a, ac = c - a, ap = p - a;
  const double d1 = ab.dot(ap), d2 = ac.dot(ap);
  if (d1 <= 0 && d2 <= 0) return a;
  const Eigen::RowVector3d bp = p - b;
  const double d3 = ab.dot(bp), d4 = ac.dot(bp);
  if (d3 >= 0 && d4 <= d3) return b;
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
  const Eigen::RowVector3d cp = p - c;
  const double d5 = ab.dot(cp), d6 = ac.dot(cp);
  if (d6 >= 0 && d5 <= d6) return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
  const double denom = va + vb + vc;
  // A triangle without area would divide by zero in the weights below.
  if (!(denom != 0)) return a;
  return a + ab * (vb / denom) + ac * (vc / denom);
}

void BuildCrystalSupport(model_ops::IglMesh& out, const model_ops::IglMesh& target, const Eigen::MatrixXd& normals,
                         const Eigen::RowVector3d& origin, const Eigen::RowVector3d& direction,
                         const std::vector<model_ops::WindingTreeHit>& hits, int m, const double box[6],
                         const model_ops::FastWindingNumberBVH& tree, float crystalSize, float supportMaxSlope,
                         float supportRadius, float supportPeakRadius, float supportPeakLength) {
  if (m < 0 || m >= static_cast<int>(hits.size())) return;
  const double theta = static_cast<double>(supportMaxSlope) * M_PI / 180.0;
  const double step = std::sin(theta) * static_cast<double>(crystalSize);
  // The small push past the hit keeps P0 off the ceiling face itself.
  const Eigen::RowVector3d P0 = origin + (static_cast<double>(hits[m].t) + 1e-6) * direction;

  // Foot search: downwards in steps, the nearest lattice point within the cone.
  bool found = false;
  Eigen::RowVector3d c;
  int f = -1;
  // A step that is not positive would never reach the floor: no foot.
  if (step > 0 && std::isfinite(step) && target.F.rows() > 0) {
    const double tan_theta = std::tan(theta);
    for (double z = P0.z() - step; z > box[2]; z -= step) {
      const Eigen::RowVector3d q(P0.x(), P0.y(), z);
      int face = -1;
      model_ops::WindingTreeNearest(tree, q, std::numeric_limits<double>::infinity(), &face);
      if (face < 0) break;
      const Eigen::RowVector3d cand = ClosestPointOnTriangle(q, target.V.row(target.F(face, 0)),
                                                             target.V.row(target.F(face, 1)),
                                                             target.V.row(target.F(face, 2)));
      const double dz = cand.z() - P0.z();
      const double dx = cand.x() - P0.x(), dy = cand.y() - P0.y();
      // With a slope of 10 degrees, a point 3 lower may lie about 0.53 aside. Squaring drops the
      // sign of dz, so the first test alone rules out points above P0.
      if (dz < -2.0 && dx * dx + dy * dy <= (dz * tan_theta) * (dz * tan_theta)) {
        found = true;
        c = cand;
        f = face;
        break;
      }
    }
  }

  Eigen::RowVector3d P1;
  double R = 0;
  if (!found) {
    if (m + 1 >= static_cast<int>(hits.size())) return;
    P1 = origin + static_cast<double>(hits[m + 1].t) * direction;
    R = 1.5 * supportRadius;
  } else {
    const Eigen::RowVector3d n = normals.row(f);
    // Aims supportRadius behind the foot's face, so that the ray crosses the surface instead of
    // ending on it. D keeps its length, hence t counts in multiples of D.
    const Eigen::RowVector3d Q = c - static_cast<double>(supportRadius) * n;
    const Eigen::RowVector3d D = Q - P0;
    std::vector<model_ops::WindingTreeHit> ray;
    model_ops::WindingTreeRayHits(tree, P0, D, ray);
    if (!ray.empty()) {
      const Eigen::RowVector3d nh = normals.row(ray[0].id);
      // Positive means that the face is met from behind.
      const double cosine = D.dot(nh) / (nh.norm() * D.norm());
      if (cosine > 0) return;  // the start lies inside the lattice
      P1 = P0 + static_cast<double>(ray[0].t) * D;
      R = ray[0].t > crystalSize ? 1.5 * supportRadius : supportRadius;
    } else {
      P1 = c;
      R = supportRadius;
    }
  }

  Eigen::RowVector3d u = P1 - P0;
  const double len2 = u.squaredNorm();
  if (len2 > 0) u /= std::sqrt(len2);
  // By now u has length 1 or 0, so only coincident ends stop here; a merely short strut passes.
  if (u.norm() < 0.01) {
    vx_logger::LogWarn("CrystalFilling: filter samll support");
    return;
  }
  // Along +x or -x the x axis gives no frame: use +y.
  const Eigen::RowVector3d e =
      std::fabs(u.dot(Eigen::RowVector3d::UnitX())) >= 1.0 - 1e-12 ? Eigen::RowVector3d::UnitY()
                                                                     : Eigen::RowVector3d::UnitX();
  Eigen::RowVector3d w = u.cross(e);
  if (w.squaredNorm() > 0) w /= w.norm();
  const Eigen::RowVector3d uw = u.cross(w);
  const Eigen::RowVector3d A = P0 - static_cast<double>(supportPeakLength) * u;
  const Eigen::RowVector3d B = P1 + static_cast<double>(supportPeakLength) * u;
  Eigen::MatrixXd V(66, 3);
  Eigen::MatrixXi F(128, 3);
  V.row(0) = A;
  V.row(1) = B;
  for (int i = 0; i < 16; ++i) {
    const double angle = i * M_PI / 8;
    // One wi serves all four rings, so equal i line up along the strut. Turning from w towards -uw
    // makes the corner order below face outwards; the other sign would turn the tube inside out.
    const Eigen::RowVector3d wi = w * std::cos(angle) - uw * std::sin(angle);
    V.row(2 + i) = A + static_cast<double>(supportPeakRadius) * wi;
    V.row(18 + i) = P0 + R * wi;
    V.row(34 + i) = P1 + R * wi;
    V.row(50 + i) = B + static_cast<double>(supportPeakRadius) * wi;
  }
  for (int i = 0; i < 16; ++i) {
    // The last segment closes on the first: i = 15 gives j = 0 and joins vertices 17 and 2.
    const int j = (i + 1) % 16;
    F.row(8 * i + 0) << 0, 2 + i, 2 + j;
    F.row(8 * i + 1) << 2 + j, 2 + i, 18 + j;
    F.row(8 * i + 2) << 2 + i, 18 + i, 18 + j;
    F.row(8 * i + 3) << 18 + j, 18 + i, 34 + j;
    F.row(8 * i + 4) << 18 + i, 34 + i, 34 + j;
    F.row(8 * i + 5) << 34 + j, 34 + i, 50 + j;
    F.row(8 * i + 6) << 34 + i, 50 + i, 50 + j;
    F.row(8 * i + 7) << 1, 50 + j, 50 + i;
  }
  out.V = std::move(V);
  out.F = std::move(F);
}

}  // namespace hollow_ops
