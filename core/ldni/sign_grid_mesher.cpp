#include "core/ldni/sign_grid_mesher.h"

#include "core/mesh.h"

namespace core {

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
  CreateVertices();
  CreateFaces();
  return true;
}

void SignGridMesher::CreateVertices() {
  vertexIndex_.clear();
  vertexIndex_.reserve(cells_->size());
  mesh_->ReserveVertices(cells_->size());
  int count = 0;
  for (const VoxelPos& cell : *cells_) {
    mesh_->AddVertex(ComputeVertex(cell));
    vertexIndex_[cell] = count++;
  }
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

void SignGridMesher::CreateFaces() {
  mesh_->ReserveFaces(edges_->size() * 2);
  for (const auto& [edge, sign] : *edges_) {
    VoxelPos around[4];
    edge.GetVoxelsAroundEdge(around);
    const int a = vertexIndex_.at(around[0]);
    const int b = vertexIndex_.at(around[1]);
    const int c = vertexIndex_.at(around[2]);
    const int d = vertexIndex_.at(around[3]);
    mesh_->AddFace(a, sign.flag ? b : d, c);
    mesh_->AddFace(a, c, sign.flag ? d : b);
  }
}

}  // namespace core
