/*
 * Feeds an in-memory list of points and faces to the repair as a stream of separate triangles. The
 * constructor derives the covering cube from the points. The Next methods then share one cursor,
 * so taking triangles, index triples or vertices moves the others on too; Reset goes back to the
 * first face.
 */
#include "tools/straighten/octree/model_reader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace octree_repair {

// A box from 0 to 10 with scale 0.5 gives m = 10, inv = 2 and an origin of 5 - 5 - 5 = -5, so the
// cube runs from -5 to 15. Each boxMin value is read before origin is written, so the constructor
// may pass origin_ for both.
float ComputeCube(const float boxMin[3], const float boxMax[3], float scale, float origin[3]) {
  float m = 0.0f;
  for (int k = 0; k < 3; ++k) {
    const float e = boxMax[k] - boxMin[k];
    if (k == 0 || e > m) m = e;
  }
  const float inv = 1.0f / scale;
  for (int k = 0; k < 3; ++k) origin[k] = ((boxMin[k] + boxMax[k]) * 0.5f - m * 0.5f) - ((inv - 1.0f) * m) * 0.5f;
  return inv * m;
}

namespace {

void Widen(float mn[3], float mx[3], const float p[3], bool first) {
  for (int k = 0; k < 3; ++k) {
    if (first || p[k] < mn[k]) mn[k] = p[k];
    if (first || p[k] > mx[k]) mx[k] = p[k];
  }
}

// A reader whose vertices are its triangles' corners in turn.
void NextCornerVertex(ModelReader& r, std::unique_ptr<ReaderTriangle>& kept, int32_t& counter, float v[3]) {
  // The counter stays 0 once the triangles run out, so each later call yields a zero vertex.
  if (counter == 0) kept = r.GetNextTriangle();
  if (!kept) {
    v[0] = v[1] = v[2] = 0.0f;
    return;
  }
  std::memcpy(v, kept->v[counter], 3 * sizeof(float));
  counter = (counter + 1) % 3;
}

// Triangle i of a soup without shared vertices uses corners 3i, 3i + 1, 3i + 2.
int NextSoupIndices(int32_t& next, int32_t count, int32_t& a, int32_t& b, int32_t& c) {
  if (next >= count) return 0;
  a = 3 * next;
  b = a + 1;
  c = a + 2;
  ++next;
  return 1;
}

}  // namespace

// ---------------------------------------------------------------- MemReader

MemReader::MemReader(const std::vector<RepairPoint>& points, const std::vector<RepairFace>& faces, float scale)
    : points_(points), faces_(faces) {
  triangleCount_ = static_cast<int32_t>(faces.size());
  for (size_t i = 0; i < points.size(); ++i) {
    const float p[3] = {static_cast<float>(points[i][0]), static_cast<float>(points[i][1]),
                        static_cast<float>(points[i][2])};
    Widen(origin_, boxMax_, p, i == 0);
  }
  cube_ = ComputeCube(origin_, boxMax_, scale, origin_);
}

std::unique_ptr<ReaderTriangle> MemReader::GetNextTriangle() {
  const int32_t n = static_cast<int32_t>(points_.size());
  while (next_ < triangleCount_) {
    const RepairFace& f = faces_[static_cast<size_t>(next_++)];
    // A face with an index outside the point list is passed over, so no corner is read out of
    // range.
    if (f[0] < 0 || f[1] < 0 || f[2] < 0 || f[0] >= n || f[1] >= n || f[2] >= n) continue;
    auto t = std::make_unique<ReaderTriangle>();
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) t->v[j][k] = static_cast<float>(points_[static_cast<size_t>(f[j])][k]);
    return t;
  }
  return nullptr;
}

int MemReader::GetNextTriangleIndices(int32_t& a, int32_t& b, int32_t& c) {
  return NextSoupIndices(next_, triangleCount_, a, b, c);
}

float MemReader::GetBoundingBox(float origin[3]) {
  std::memcpy(origin, origin_, sizeof(origin_));
  return cube_;
}

void MemReader::Reset() {
  next_ = 0;
  kept_.reset();
  vertexCounter_ = 0;
}

void MemReader::GetNextVertex(float v[3]) { NextCornerVertex(*this, kept_, vertexCounter_, v); }

}  // namespace octree_repair
