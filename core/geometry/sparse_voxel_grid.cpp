/*
 * Keeps voxels and distance samples in arrays, with hash maps from packed key to array position so
 * that adding a key again creates no second entry. Lines are drawn into the voxel set by an
 * integer walk that reports the position of each voxel it visits. Independently of the stored
 * data, BuildEdgeWedge describes two faces that meet at an edge, and WedgeSign then tells from
 * that description on which side of them a point lies.
 */
#include "core/geometry/sparse_voxel_grid.h"

#include <cmath>
#include <cstdlib>

namespace core {

namespace {
constexpr double kTiny = 2.220446049250313e-16;    // 2^-52
constexpr double kCoplanar = 1.1920928955078125e-07;  // 2^-23
}  // namespace

SparseVoxelGrid::SparseVoxelGrid() {
  voxelIndex.max_load_factor(1.0f);
  sampleIndex.max_load_factor(1.0f);
}

SparseVoxelGrid::SparseVoxelGrid(Mesh& mesh, const Vector3& size) : SparseVoxelGrid() {
  Clear();
  Voxelize(mesh, size, false, false, 0, true);
}

SparseVoxelGrid::~SparseVoxelGrid() = default;

bool SparseVoxelGrid::KeyLessOnAxis(Key a, Key b, int axis) {
  if (axis <= 0) return KeyX(a) < KeyX(b);
  if (axis == 1) return KeyY(a) < KeyY(b);
  return KeyZ(a) < KeyZ(b);
}

// Exchange sort over all pairs, so the work grows with the square of the count. Keys equal on the
// axis may change their relative order.
void SparseVoxelGrid::SortVoxelKeys(std::vector<Key>& keys, int axis) {
  for (std::size_t i = 0; i < keys.size(); ++i)
    for (std::size_t j = i; j < keys.size(); ++j)
      if (KeyLessOnAxis(keys[j], keys[i], axis)) std::swap(keys[i], keys[j]);
}

void SparseVoxelGrid::Clear() {
  voxelIndex.clear();
  sampleIndex.clear();
  voxels.clear();
  samples.clear();
  dims[0] = dims[1] = dims[2] = 0;
  origin = Vector3();
  voxelSize = Vector3();
}

void SparseVoxelGrid::AddVoxel(Key key) {
  auto [it, inserted] = voxelIndex.try_emplace(key, voxels.size());
  if (inserted) voxels.push_back(key);
}

void SparseVoxelGrid::AddVoxelAt(Key key, std::vector<uint64_t>& positions) {
  auto [it, inserted] = voxelIndex.try_emplace(key, voxels.size());
  if (inserted) voxels.push_back(key);
  // An existing voxel reports its old position, so `positions` can hold repeats.
  positions.push_back(it->second);
}

void SparseVoxelGrid::AddSample(const DistanceSample& sample) {
  auto [it, inserted] = sampleIndex.try_emplace(sample.key, samples.size());
  if (inserted) {
    samples.push_back(sample);
    return;
  }
  DistanceSample& stored = samples[it->second];
  // The sample nearest to zero wins and keeps its sign: a stored -0.5 gives way to 0.3. On a tie
  // the earlier one stays.
  if (std::fabs(stored.distance) > std::fabs(sample.distance)) stored = sample;
}

std::vector<uint64_t> SparseVoxelGrid::RasterizeLine(int32_t x0, int32_t y0, int32_t z0,
                                                     int32_t x1, int32_t y1, int32_t z1) {
  std::vector<uint64_t> positions;
  RasterizeLineInto(x0, y0, z0, x1, y1, z1, positions);
  return positions;
}

void SparseVoxelGrid::RasterizeLineInto(int32_t x0, int32_t y0, int32_t z0, int32_t x1,
                                        int32_t y1, int32_t z1, std::vector<uint64_t>& positions) {
  int64_t p[3] = {x0, y0, z0};
  // Taken in 64 bits, since the difference of two int32_t values can overflow 32.
  const int64_t delta[3] = {int64_t(x1) - x0, int64_t(y1) - y0, int64_t(z1) - z0};
  int64_t step[3], len[3];
  for (int i = 0; i < 3; ++i) {
    step[i] = delta[i] < 0 ? -1 : 1;
    len[i] = std::llabs(delta[i]);
  }
  int d, q1, q2;
  if (len[0] >= len[1] && len[0] >= len[2]) {
    d = 0; q1 = 1; q2 = 2;
  } else if (len[1] >= len[0] && len[1] >= len[2]) {
    d = 1; q1 = 0; q2 = 2;
  } else {
    d = 2; q1 = 0; q2 = 1;
  }
  positions.reserve(positions.size() + static_cast<std::size_t>(len[d]) + 1);
  // Error terms for the two minor axes; a positive one means a step on that axis. From (0,0,0) to
  // (4,2,0) e1 runs 0, 4, 0, 4, which visits (0,0,0), (1,0,0), (2,1,0), (3,1,0) and, after the
  // loop, (4,2,0). Equal end points give a single voxel.
  int64_t e1 = 2 * len[q1] - len[d];
  int64_t e2 = 2 * len[q2] - len[d];
  for (int64_t i = 0; i < len[d]; ++i) {
    AddVoxelAt(Pack(p[0], p[1], p[2]), positions);
    const bool s1 = e1 > 0, s2 = e2 > 0;
    if (s1) p[q1] += step[q1];
    if (s2) p[q2] += step[q2];
    p[d] += step[d];
    e1 += 2 * len[q1] - (s1 ? 2 * len[d] : 0);
    e2 += 2 * len[q2] - (s2 ? 2 * len[d] : 0);
  }
  AddVoxelAt(Pack(x1, y1, z1), positions);
}

void SparseVoxelGrid::Assign(const Vector3& o, const Vector3& size, const int32_t d[3],
                             const std::vector<Key>& v, const IndexMap& index,
                             const std::vector<DistanceSample>& s) {
  origin = o;
  voxelSize = size;
  dims[0] = d[0];
  dims[1] = d[1];
  dims[2] = d[2];
  voxels = v;
  sampleIndex.clear();
  sampleIndex.reserve(index.size());
  sampleIndex.insert(index.begin(), index.end());
  samples = s;
}

void SparseVoxelGrid::Assign(const Vector3& o, const Vector3& size, const int32_t d[3],
                             std::vector<Key>&& v, IndexMap&& index,
                             std::vector<DistanceSample>&& s) {
  origin = o;
  voxelSize = size;
  dims[0] = d[0];
  dims[1] = d[1];
  dims[2] = d[2];
  voxels = std::move(v);
  sampleIndex = std::move(index);
  sampleIndex.max_load_factor(1.0f);
  samples = std::move(s);
}

void SparseVoxelGrid::BuildEdgeWedge(EdgeWedge& w, const Vector3& p0, const Vector3& p1,
                                     const Vector3& q0, const Vector3& q1, const Vector3& nf) {
  w.start = p0;
  Vector3 u = p1 - p0;
  u.Normalize();
  const Vector3 n = u.Cross(q0 - p0);
  const double len = n.Length();
  if (len < kTiny) return;
  w.planeNormal = n / len;
  // Points from the edge towards q0, so face 0 lies along +x of the 2D frame (inPlane,
  // planeNormal) and face 1 along `f`.
  w.inPlane = w.planeNormal.Cross(u);
  w.faceNormal = nf;
  const Vector3 r = q1 - p0;
  Vector2d f(r.Dot(w.inPlane), r.Dot(w.planeNormal));
  f.Normalize();
  w.face1Direction = f;
  if (std::fabs(f.y) <= kCoplanar) {
    // Face 1 continues face 0 across the edge, or folds back onto it.
    w.wedgeClass = f.x < 0 ? 0 : -2;
    return;
  }
  w.foldBelow = f.y < 0;
  // The class is the sign between the two faces. With nf along planeNormal and face 1 dropping
  // below, it is -1: the space under the fold is inside.
  w.wedgeClass = (w.foldBelow != (w.planeNormal.Dot(nf) < 0)) ? -1 : 1;
}

int SparseVoxelGrid::WedgeSign(const EdgeWedge& w, const Vector3& p) {
  if (w.wedgeClass < -1) return 1;
  const Vector3 q = p - w.start;
  if (w.wedgeClass == 0) return q.Dot(w.faceNormal) < 0 ? -1 : 1;
  const double e = q.Dot(w.planeNormal);
  if (std::fabs(e) <= kTiny) return 1;
  const double b = q.Dot(w.inPlane);
  if (b * b + e * e <= kTiny) return 1;
  if (w.foldBelow == (e < 0)) {
    // On face 1's side of face 0's plane: which side of face 1?
    const double f = w.face1Direction.x * e - w.face1Direction.y * b;
    if (std::fabs(f) <= kTiny) return 1;
    // Opposite signs of e and f place the point between the faces. With face 1 straight down, (0,
    // -1), f equals b: the point b = 1, e = -1 gets wedgeClass, while b = -1, e = -1 lies beyond
    // face 1 and gets the opposite sign.
    return (e < 0) != (f < 0) ? w.wedgeClass : -w.wedgeClass;
  }
  return -w.wedgeClass;
}

}  // namespace core
