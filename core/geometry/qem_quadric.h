// Quadric error metric records shared by the two edge-collapse simplifiers:
// the error quadric, the vertex, face and pair records of CSimplifier, and the
// error metric that prices a pair.
//
// The quadrics are the plain fundamental quadrics of the face planes, summed
// per vertex without area or angle weights. The default metric places a merged
// vertex at the cheaper of the two end positions or their midpoint; it never
// moves a vertex to a free optimum.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/vector.h"

namespace core {
namespace QEM {

// E(p) = p^T A p + 2 b^T p + c with the symmetric A stored as a11, a12, a13,
// a22, a23, a33, then b and c. A new quadric is all zeros.
struct CQuadric {
  double a11 = 0, a12 = 0, a13 = 0, a22 = 0, a23 = 0, a33 = 0;
  double b1 = 0, b2 = 0, b3 = 0;
  double c = 0;

  // The quadric of the plane n . p + d = 0: E(p) = (n . p + d)^2.
  static CQuadric FromPlane(double nx, double ny, double nz, double d);

  double Error(const _Vector3<double>& p) const {
    const double x = p.x, y = p.y, z = p.z;
    return a11 * x * x + 2 * a12 * x * y + 2 * a13 * x * z + a22 * y * y + 2 * a23 * y * z +
           a33 * z * z + 2 * (b1 * x + b2 * y + b3 * z) + c;
  }
  // The minimiser -A^-1 b and its error; false (outputs untouched) when
  // |det A| < 2^-52.
  bool Minimize(_Vector3<double>& point, double& error) const;
  bool IsFinite() const;
  bool HasNaN() const;

  CQuadric& operator+=(const CQuadric& o) {
    a11 += o.a11; a12 += o.a12; a13 += o.a13; a22 += o.a22; a23 += o.a23; a33 += o.a33;
    b1 += o.b1; b2 += o.b2; b3 += o.b3; c += o.c;
    return *this;
  }
  CQuadric operator+(const CQuadric& o) const { CQuadric q = *this; q += o; return q; }
  CQuadric& operator*=(double s) {
    a11 *= s; a12 *= s; a13 *= s; a22 *= s; a23 *= s; a33 *= s;
    b1 *= s; b2 *= s; b3 *= s; c *= s;
    return *this;
  }
  CQuadric operator*(double s) const { CQuadric q = *this; q *= s; return q; }
};


struct CFace;
struct CPair;

struct CVertex {
  bool fixed = false;
  _Vector3<double> position;
  // Faces that use the vertex, insertion order, no repeats (see AddFace).
  std::vector<CFace*> faces;
  std::vector<std::shared_ptr<CPair>> pairs;
  CQuadric quadric;
  int32_t index = -1;
  bool alive = false;

  CVertex() = default;
  // Copies never carry the pair list: a copy starts with none and an assigned
  // vertex keeps its own.
  CVertex(const CVertex& o)
      : fixed(o.fixed), position(o.position), faces(o.faces), quadric(o.quadric), index(o.index),
        alive(o.alive) {}
  CVertex& operator=(const CVertex& o) {
    fixed = o.fixed;
    position = o.position;
    faces = o.faces;
    quadric = o.quadric;
    index = o.index;
    alive = o.alive;
    return *this;
  }
  CVertex(CVertex&&) = default;
  CVertex& operator=(CVertex&&) = default;
  bool operator==(const CVertex& o) const { return position == o.position; }

  void AddFace(CFace* f);
  // Sum of the plane quadrics of every listed face, alive or not (planes are
  // computed on the way).
  void ComputeQuadric(const std::vector<CVertex>& vertices);
  // The same sum over planes already computed (ComputePlane of every listed
  // face); touches no face, so vertices may be summed in parallel.
  void SumPlaneQuadrics();
};

struct CFace {
  int32_t corners[3] = {-1, -1, -1};
  int32_t index = -1;
  // (nx, ny, nz, d) with n . p + d = 0 on the plane; zero until computed.
  double plane[4] = {0, 0, 0, 0};
  _Vector3<double> normal;
  bool alive = false;

  bool HasCorner(int32_t v) const { return corners[0] == v || corners[1] == v || corners[2] == v; }
  // Computes the plane once: a plane with a non-zero normal is never
  // recomputed, even after corners move. A degenerate face keeps a zero plane
  // and its raw cross product as normal.
  void ComputePlane(const std::vector<CVertex>& vertices);
  // Refreshes the unit normal from the current corners; a degenerate face
  // keeps its old normal. The plane is not touched.
  void UpdateNormal(const std::vector<CVertex>& vertices);
  // The normal with every corner equal to k placed at q; unnormalised when
  // shorter than 2^-52.
  _Vector3<double> NormalWithMovedCorner(int32_t k, const _Vector3<double>& q,
                                         const std::vector<CVertex>& vertices) const;
};

struct CPair {
  int32_t first = -1;
  int32_t second = -1;
  // The merged vertex (position and quadric) once evaluated.
  std::unique_ptr<CVertex> result;
  // Negative: must not be collapsed.
  double cost = -1.0;
  bool valid = true;
  // Bumped each time the simplifier re-prices the pair and pushes it again.
  uint32_t version = 0;
  // The pair's place in its simplifier's pair store while it has heap
  // entries; -1 otherwise.
  int32_t slot = -1;

  CPair() = default;
  CPair(int32_t a, int32_t b) : first(a), second(b) {}
  CPair(CPair&&) = default;
  CPair& operator=(CPair&&) = default;

  void Evaluate(const std::vector<CVertex>& vertices);
};

class IErrorMetric {
 public:
  virtual ~IErrorMetric() = default;
  virtual void Evaluate(const CVertex& first, const CVertex& second, double& cost,
                        CVertex& result) const = 0;
};

class CDefaultErrorMetric : public IErrorMetric {
 public:
  void Evaluate(const CVertex& first, const CVertex& second, double& cost,
                CVertex& result) const override;
};

// The process-wide metric through which every pair is evaluated.
const std::shared_ptr<IErrorMetric>& DefaultErrorMetric();

}  // namespace QEM
}  // namespace core
