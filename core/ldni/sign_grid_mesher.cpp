#include "core/ldni/sign_grid_mesher.h"

#include <algorithm>
#include <limits>

#include <tbb/parallel_sort.h>

#include "core/mesh.h"
#include "core/parallel.h"

namespace core {

namespace {

// Each vertex or quad costs a dozen hash lookups or binary searches, so a
// parallel loop pays off from a few thousand on.
constexpr std::size_t kSerialBelow = 4096;

// Keys of a hash container in ascending order: the container's own order
// depends on its seed and addresses.
template <typename Container, typename KeyOf>
std::vector<std::uint64_t> SortedKeys(const Container& c, KeyOf&& keyOf) {
  std::vector<std::uint64_t> keys;
  keys.reserve(c.size());
  for (const auto& item : c) keys.push_back(keyOf(item));
  ParallelScope scope;
  tbb::parallel_sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

Eigen::MatrixXd PseudoInverse(const Eigen::MatrixXd& m, double tolerance) {
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(m, Eigen::ComputeThinU | Eigen::ComputeThinV);
  Eigen::VectorXd inv = svd.singularValues();
  for (Eigen::Index i = 0; i < inv.size(); ++i) inv[i] = inv[i] > tolerance ? 1.0 / inv[i] : 0.0;
  return svd.matrixV() * inv.asDiagonal() * svd.matrixU().transpose();
}

Vector3d SolveQef(const double (&a)[6], const Vector3d& b) {
  Eigen::MatrixXd m(3, 3);
  m << a[0], a[1], a[2], a[1], a[3], a[4], a[2], a[4], a[5];
  const Eigen::Vector3d x = PseudoInverse(m, 1e-6) * Eigen::Vector3d(b.x, b.y, b.z);
  return Vector3d(x[0], x[1], x[2]);
}

bool SignGridMesher::Build(Mesh& mesh) {
  mesh_ = &mesh;
  mesh.Clear();
  const bool built = CreateVertices() && CreateFaces();
  cellKeys_.clear();
  cellKeys_.shrink_to_fit();
  if (!built) mesh.Clear();
  return built;
}

std::int64_t SignGridMesher::CellIndex(const VoxelPos& cell) const {
  const auto it = std::lower_bound(cellKeys_.begin(), cellKeys_.end(), cell.Key());
  if (it == cellKeys_.end() || *it != cell.Key()) return -1;
  return it - cellKeys_.begin();
}

bool SignGridMesher::CreateVertices() {
  cellKeys_ = SortedKeys(*cells_, [](const VoxelPos& p) { return p.Key(); });
  if (cellKeys_.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
  std::vector<Vector3d>& vertices = mesh_->GetVertices();
  vertices.resize(cellKeys_.size());
  ParallelFor(cellKeys_.size(), 1024, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) vertices[i] = ComputeVertex(VoxelPos::FromKey(cellKeys_[i]));
  }, kSerialBelow);
  mesh_->InvalidateTopology();
  mesh_->UpdateBoundingBox(true);
  return true;
}

Vector3d SignGridMesher::ComputeVertex(const VoxelPos& cell) const {
  const int mode = params_->vertexMode;
  if (mode == 1) return sampler_->VoxelCenterPoint(cell);
  VoxelPos around[12];
  cell.GetEdgeAroundVoxel(around);
  double a[6] = {0, 0, 0, 0, 0, 0};
  Vector3d b(0, 0, 0), sum(0, 0, 0);
  int count = 0;
  for (const VoxelPos& edge : around) {
    const auto it = edges_->find(edge);
    if (it == edges_->end()) continue;
    const Vector3d& p = it->second.point;
    const Vector3d& n = it->second.normal;
    a[0] += n.x * n.x;
    a[1] += n.x * n.y;
    a[2] += n.x * n.z;
    a[3] += n.y * n.y;
    a[4] += n.y * n.z;
    a[5] += n.z * n.z;
    const double d = n.x * p.x + n.y * p.y + n.z * p.z;
    b += n * d;
    sum += p;
    ++count;
  }
  if (count == 0) return sampler_->VoxelCenterPoint(cell);
  const Vector3d mass = sum * (1.0 / count);
  if (mode != 3) return mass;
  const Vector3d x = SolveQef(a, b);
  const Vector3d lo = sampler_->VoxelMinPoint(cell);
  const Vector3d& v = sampler_->VoxelSize();
  for (int c = 0; c < 3; ++c) {
    if (!(x[c] >= lo[c] && x[c] <= lo[c] + v[c])) return mass;
  }
  return x;
}

bool SignGridMesher::CreateFaces() {
  const std::vector<std::uint64_t> edgeKeys =
      SortedKeys(*edges_, [](const auto& item) { return item.first.Key(); });
  if (edgeKeys.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 6)) return false;
  std::vector<std::int32_t>& faces = mesh_->GetFaces();
  faces.resize(edgeKeys.size() * 6);
  std::vector<unsigned char> missing(edgeKeys.size(), 0);
  ParallelFor(edgeKeys.size(), 1024, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const VoxelPos edge = VoxelPos::FromKey(edgeKeys[i]);
      VoxelPos around[4];
      edge.GetVoxelsAroundEdge(around);
      std::int64_t index[4];
      for (int k = 0; k < 4; ++k) {
        index[k] = CellIndex(around[k]);
        if (index[k] < 0) missing[i] = 1;
      }
      if (missing[i]) continue;
      const auto a = static_cast<std::int32_t>(index[0]), b = static_cast<std::int32_t>(index[1]),
                 c = static_cast<std::int32_t>(index[2]), d = static_cast<std::int32_t>(index[3]);
      const bool flag = edges_->at(edge).flag != 0;
      std::int32_t* out = &faces[i * 6];
      out[0] = a;
      out[1] = flag ? b : d;
      out[2] = c;
      out[3] = a;
      out[4] = c;
      out[5] = flag ? d : b;
    }
  }, kSerialBelow);
  if (std::find(missing.begin(), missing.end(), 1) != missing.end()) return false;
  mesh_->GetFaceNormals().clear();
  mesh_->InvalidateTopology();
  return true;
}

}  // namespace core
