// Small generated meshes for the model_ops tests.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <Eigen/LU>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace model_ops_test {

struct Mesh {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
};

// Axis-aligned box [lo, hi], outward faces, 12 triangles.
inline Mesh Box(const Eigen::RowVector3d& lo, const Eigen::RowVector3d& hi) {
  Mesh m;
  m.V.resize(8, 3);
  for (int i = 0; i < 8; ++i)
    m.V.row(i) << ((i & 1) ? hi(0) : lo(0)), ((i & 2) ? hi(1) : lo(1)), ((i & 4) ? hi(2) : lo(2));
  m.F.resize(12, 3);
  m.F << 0, 2, 1, 1, 2, 3,  // z = lo
      4, 5, 6, 5, 7, 6,     // z = hi
      0, 1, 4, 1, 5, 4,     // y = lo
      2, 6, 3, 3, 6, 7,     // y = hi
      0, 4, 2, 2, 4, 6,     // x = lo
      1, 3, 5, 3, 7, 5;     // x = hi
  return m;
}

inline Mesh Cube(double side, const Eigen::RowVector3d& centre = Eigen::RowVector3d::Zero()) {
  const Eigen::RowVector3d h = Eigen::RowVector3d::Constant(side / 2);
  return Box(centre - h, centre + h);
}

// Icosphere of the given subdivision level, outward.
inline Mesh Sphere(double radius, int level, const Eigen::RowVector3d& centre = Eigen::RowVector3d::Zero()) {
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<Eigen::RowVector3d> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                       {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  for (auto& p : v) p.normalize();
  std::vector<std::array<int, 3>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                       {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                       {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                       {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  for (int l = 0; l < level; ++l) {
    std::map<std::pair<int, int>, int> mid;
    auto midpoint = [&](int a, int b) {
      auto key = std::minmax(a, b);
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      v.push_back(((v[a] + v[b]) / 2).normalized());
      return mid[key] = static_cast<int>(v.size()) - 1;
    };
    std::vector<std::array<int, 3>> next;
    for (const auto& tri : f) {
      const int a = midpoint(tri[0], tri[1]), b = midpoint(tri[1], tri[2]), c = midpoint(tri[2], tri[0]);
      next.push_back({tri[0], a, c});
      next.push_back({tri[1], b, a});
      next.push_back({tri[2], c, b});
      next.push_back({a, b, c});
    }
    f.swap(next);
  }
  Mesh m;
  m.V.resize(static_cast<int>(v.size()), 3);
  for (int i = 0; i < m.V.rows(); ++i) m.V.row(i) = v[i] * radius + centre;
  m.F.resize(static_cast<int>(f.size()), 3);
  for (int i = 0; i < m.F.rows(); ++i) m.F.row(i) << f[i][0], f[i][1], f[i][2];
  return m;
}

// Signed volume by the divergence theorem.
inline double SignedVolume(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  double vol = 0;
  for (int f = 0; f < F.rows(); ++f) {
    const Eigen::Vector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
    vol += a.dot(b.cross(c)) / 6.0;
  }
  return vol;
}

// Merges rows with exactly equal coordinates (first occurrence kept).
inline Mesh ExactWeld(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  std::map<std::array<double, 3>, int> index;
  std::vector<int> remap(V.rows());
  std::vector<std::array<double, 3>> pts;
  for (int i = 0; i < V.rows(); ++i) {
    const std::array<double, 3> p{V(i, 0), V(i, 1), V(i, 2)};
    auto it = index.find(p);
    if (it == index.end()) {
      it = index.emplace(p, static_cast<int>(pts.size())).first;
      pts.push_back(p);
    }
    remap[i] = it->second;
  }
  Mesh m;
  m.V.resize(static_cast<int>(pts.size()), 3);
  for (int i = 0; i < m.V.rows(); ++i) m.V.row(i) << pts[i][0], pts[i][1], pts[i][2];
  m.F = F;
  for (int i = 0; i < F.rows(); ++i)
    for (int k = 0; k < 3; ++k) m.F(i, k) = remap[F(i, k)];
  return m;
}

// Closed and manifold by directed half-edges: every directed edge appears
// once and its reverse once.
inline bool ClosedManifold(const Eigen::MatrixXi& F) {
  std::map<std::pair<int, int>, int> count;
  for (int f = 0; f < F.rows(); ++f)
    for (int k = 0; k < 3; ++k) ++count[{F(f, k), F(f, (k + 1) % 3)}];
  for (const auto& [e, c] : count) {
    if (c != 1) return false;
    auto it = count.find({e.second, e.first});
    if (it == count.end() || it->second != 1) return false;
  }
  return true;
}

// Two meshes as one (faces of b after those of a).
inline Mesh Join(const Mesh& a, const Mesh& b) {
  Mesh m;
  m.V.resize(a.V.rows() + b.V.rows(), 3);
  m.V << a.V, b.V;
  m.F.resize(a.F.rows() + b.F.rows(), 3);
  m.F << a.F, (b.F.array() + static_cast<int>(a.V.rows())).matrix();
  return m;
}

// The rigid translation by (x, y, z) as a 4 x 4 matrix.
inline Eigen::Matrix4d Translation(double x, double y, double z) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.block<3, 1>(0, 3) << x, y, z;
  return m;
}

// Reads "#" comment lines, then vertex and face counts, vertices as hex
// floats and faces; an empty mesh when the file is unusable.
inline Mesh ReadHexMesh(const std::string& path) {
  Mesh m;
  std::FILE* fp = std::fopen(path.c_str(), "r");
  if (!fp) return m;
  char line[512];
  long where = std::ftell(fp);
  while (std::fgets(line, sizeof line, fp) && line[0] == '#') where = std::ftell(fp);
  std::fseek(fp, where, SEEK_SET);
  int nv = 0, nf = 0;
  bool ok = std::fscanf(fp, "%d %d", &nv, &nf) == 2 && nv > 0 && nf > 0;
  Eigen::MatrixXd V(ok ? nv : 0, 3);
  Eigen::MatrixXi F(ok ? nf : 0, 3);
  for (int i = 0; ok && i < nv; ++i) ok = std::fscanf(fp, "%la %la %la", &V(i, 0), &V(i, 1), &V(i, 2)) == 3;
  for (int i = 0; ok && i < nf; ++i) ok = std::fscanf(fp, "%d %d %d", &F(i, 0), &F(i, 1), &F(i, 2)) == 3;
  std::fclose(fp);
  if (ok) m = {V, F};
  return m;
}

}  // namespace model_ops_test
