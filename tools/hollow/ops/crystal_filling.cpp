#include "tools/hollow/ops/crystal_filling.h"

#include <algorithm>
#include <array>
#include <Eigen/Geometry>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "framework/tool_logger.h"
#include "tools/hollow/ops/crystal_support.h"
#include "tools/model_ops/mesh/merge_duplicate_vertices.h"
#include "tools/model_ops/mesh/mesh_pieces.h"
#include "tools/model_ops/files/model_file_reader.h"
#include "tools/model_ops/files/model_file_writer.h"
#include "tools/model_ops/boolean/sl_boolean.h"
#include "tools/model_ops/status.h"
#include "core/geometry/winding_tree.h"

namespace hollow_ops {

namespace {

using model_ops::IglMesh;

// Ceiling points closer than this (the weld tolerance of the lattice) are one.
constexpr double kSameCeilingPoint = 1e-4;

std::string Decimal(double v) { return FormatString("%f", v); }

// Unit normal per face; the zero vector for a degenerate face.
Eigen::MatrixXd FaceNormals(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  Eigen::MatrixXd N(F.rows(), 3);
  for (Eigen::Index r = 0; r < F.rows(); ++r) {
    const Eigen::RowVector3d a = V.row(F(r, 0)), b = V.row(F(r, 1)), c = V.row(F(r, 2));
    Eigen::RowVector3d n = (b - a).cross(c - a);
    const double len = n.norm();
    N.row(r) = len > 0 ? Eigen::RowVector3d(n / len) : Eigen::RowVector3d::Zero();
  }
  return N;
}

// Neighbouring copies of a tiling cell meet in their opposite boundary faces,
// which cancel when welded only if both sides are triangulated alike. Where a
// cell spans exactly one unit along an axis and the vertices on its two
// boundary planes correspond, the faces on the low plane are replaced by those
// of the high plane moved across and reversed. Cells whose boundary vertices
// do not correspond are left as they are.
Eigen::MatrixXi MatchOppositeCellFaces(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  constexpr double kEps = 1e-6;
  Eigen::MatrixXi out = F;
  if (V.rows() == 0 || F.rows() == 0) return out;
  for (int a = 0; a < 3; ++a) {
    const double lo = V.col(a).minCoeff(), hi = V.col(a).maxCoeff();
    if (std::fabs(hi - lo - 1.0) > kEps) continue;
    const int b = (a + 1) % 3, c = (a + 2) % 3;
    const auto on = [&](int v, double plane) { return std::fabs(V(v, a) - plane) <= kEps; };
    const auto faceOn = [&](const Eigen::MatrixXi& faces, Eigen::Index f, double plane) {
      return on(faces(f, 0), plane) && on(faces(f, 1), plane) && on(faces(f, 2), plane);
    };
    std::vector<Eigen::Index> high, low;
    std::vector<int> lowVertices;
    for (Eigen::Index f = 0; f < out.rows(); ++f) {
      if (faceOn(out, f, hi)) high.push_back(f);
      if (faceOn(out, f, lo)) {
        low.push_back(f);
        for (int k = 0; k < 3; ++k) lowVertices.push_back(out(f, k));
      }
    }
    if (high.empty() || high.size() != low.size()) continue;
    std::sort(lowVertices.begin(), lowVertices.end());
    lowVertices.erase(std::unique(lowVertices.begin(), lowVertices.end()), lowVertices.end());
    // The low-plane vertex at the same place across the cell, or -1.
    const auto across = [&](int v) {
      for (int w : lowVertices) {
        if (std::fabs(V(w, b) - V(v, b)) <= kEps && std::fabs(V(w, c) - V(v, c)) <= kEps) return w;
      }
      return model_ops::kNotFound;
    };
    Eigen::MatrixXi moved(static_cast<Eigen::Index>(high.size()), 3);
    std::vector<int> used;
    bool corresponds = true;
    for (std::size_t i = 0; i < high.size() && corresponds; ++i) {
      const int p = across(out(high[i], 0)), q = across(out(high[i], 1)), r = across(out(high[i], 2));
      corresponds = p >= 0 && q >= 0 && r >= 0;
      moved.row(static_cast<Eigen::Index>(i)) << p, r, q;  // reversed: the low side faces the other way
      used.insert(used.end(), {p, q, r});
    }
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    if (!corresponds || used != lowVertices) continue;
    for (std::size_t i = 0; i < low.size(); ++i) out.row(low[i]) = moved.row(static_cast<Eigen::Index>(i));
  }
  return out;
}

// The cell mesh with the coordinates within kOnCellFace of a cell face
// (-0.5 or 0.5) put exactly on it: a cell read from a file holds them only
// to float precision.
constexpr double kOnCellFace = 1e-6;
Eigen::MatrixXd SnapToCellFaces(const Eigen::MatrixXd& V_cell) {
  Eigen::MatrixXd V = V_cell;
  for (Eigen::Index i = 0; i < V.size(); ++i) {
    double& u = V.data()[i];
    if (std::fabs(std::fabs(u) - 0.5) <= kOnCellFace) u = u < 0 ? -0.5 : 0.5;
  }
  return V;
}

// One copy of the cell mesh, scaled by c, centred in every listed cell. A
// copy's vertex is x0 + (i + 0.5 + u)·c: for u = ±0.5 the sum in brackets is
// a whole number, exact in double, so a corner that neighbouring copies share
// comes out equal to the bit in both and the copies weld exactly (no
// tolerance that could also fuse the wall's small triangles). False when the
// lattice would exceed the cap.
bool BuildLattice(const std::vector<std::array<int, 3>>& cells, const Eigen::MatrixXd& V_cell,
                  const Eigen::MatrixXi& F_cell, double c, const double x0[3], IglMesh& lattice) {
  const std::int64_t nv = V_cell.rows(), nf = F_cell.rows(), count = static_cast<std::int64_t>(cells.size());
  if (count * std::max(nv, nf) > kMaxLatticeElements) return false;
  lattice.V.resize(count * nv, 3);
  lattice.F.resize(count * nf, 3);
  for (std::int64_t q = 0; q < count; ++q) {
    for (std::int64_t v = 0; v < nv; ++v)
      for (int a = 0; a < 3; ++a)
        lattice.V(q * nv + v, a) = x0[a] + (static_cast<double>(cells[q][a]) + 0.5 + V_cell(v, a)) * c;
    lattice.F.middleRows(q * nf, nf) = F_cell.array() + static_cast<int>(q * nv);
  }
  model_ops::MergeDuplicateVertices(lattice, 0.0);
  model_ops::ResolveDuplicateFaces(lattice);
  return true;
}

// Points where the lattice's shells touch without sharing an edge (cells
// that meet their neighbours only at a sphere's poles, say): one welded vertex
// with more than one fan of faces around it. A file's mesh cannot hold such a
// point, and the cells there are joined by nothing a printer can build.
std::size_t PointContacts(const IglMesh& mesh) {
  const Eigen::Index m = mesh.F.rows();
  std::vector<Eigen::Index> parent(static_cast<std::size_t>(3 * m));
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = static_cast<Eigen::Index>(i);
  const auto find = [&](Eigen::Index x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  // Corners of one vertex join across an edge from it: (vertex, other end).
  std::map<std::pair<int, int>, Eigen::Index> first_corner;
  for (Eigen::Index f = 0; f < m; ++f)
    for (int k = 0; k < 3; ++k) {
      const int v = mesh.F(f, k);
      for (const int other : {mesh.F(f, (k + 1) % 3), mesh.F(f, (k + 2) % 3)}) {
        const auto [it, fresh] = first_corner.emplace(std::make_pair(v, other), 3 * f + k);
        if (!fresh) parent[find(3 * f + k)] = find(it->second);
      }
    }
  std::vector<Eigen::Index> fan_of_vertex(static_cast<std::size_t>(mesh.V.rows()), -1);
  std::vector<char> counted(static_cast<std::size_t>(mesh.V.rows()), 0);
  std::size_t contacts = 0;
  for (Eigen::Index f = 0; f < m; ++f)
    for (int k = 0; k < 3; ++k) {
      const auto v = static_cast<std::size_t>(mesh.F(f, k));
      const Eigen::Index fan = find(3 * f + k);
      if (fan_of_vertex[v] < 0) fan_of_vertex[v] = fan;
      if (fan_of_vertex[v] != fan && !counted[v]) {
        counted[v] = 1;
        ++contacts;
      }
    }
  return contacts;
}

// Struts whose boxes overlap go to different batches, so that no batch holds
// two struts that may cross: each batch is one Boolean, which cuts the
// struts against the lattice but not against each other. Greedy, in strut
// order.
std::vector<std::vector<std::size_t>> StrutBatches(const std::vector<IglMesh>& struts) {
  std::vector<Eigen::RowVector3d> lo(struts.size()), hi(struts.size());
  for (std::size_t i = 0; i < struts.size(); ++i) {
    lo[i] = struts[i].V.colwise().minCoeff();
    hi[i] = struts[i].V.colwise().maxCoeff();
  }
  const auto overlap = [&](std::size_t a, std::size_t b) {
    return (lo[a].array() <= hi[b].array()).all() && (lo[b].array() <= hi[a].array()).all();
  };
  std::vector<std::vector<std::size_t>> batches;
  for (std::size_t i = 0; i < struts.size(); ++i) {
    bool placed = false;
    for (auto& batch : batches) {
      if (std::none_of(batch.begin(), batch.end(), [&](std::size_t j) { return overlap(i, j); })) {
        batch.push_back(i);
        placed = true;
        break;
      }
    }
    if (!placed) batches.push_back({i});
  }
  return batches;
}

// Joins the struts to the wall and lattice in `out` (faces towards the void):
// the void, as a solid (the faces reversed), minus every strut, reversed
// back. Strut parts that reach into the wall or the lattice fall away, and
// the result is one surface free of crossings, or the Boolean's failure.
CrystalError JoinStruts(IglMesh& out, const std::vector<IglMesh>& struts) {
  if (struts.empty()) return CrystalError::kOk;
  IglMesh voids = out;
  voids.F.col(1).swap(voids.F.col(2));
  for (const std::vector<std::size_t>& batch : StrutBatches(struts)) {
    IglMesh B;
    for (std::size_t i : batch) AppendIglMesh(B, struts[i].V, struts[i].F);
    model_ops::FastWindingNumberBVH void_tree, strut_tree;
    IglMesh joined;
    if (const model_ops::BooleanError error = model_ops::SlBooleanNoMatrix(
            voids.V, voids.F, B.V, B.F, model_ops::Difference, joined.V, joined.F, void_tree, strut_tree);
        error != model_ops::BooleanError::kOk) {
      vx_logger::LogError("CrystalFilling: the struts could not be joined to the lattice: " +
                          std::to_string(static_cast<int>(error)));
      return CrystalError::kBooleanFailed;
    }
    model_ops::MergeDuplicateVertices(joined, 0.0);
    voids = std::move(joined);
  }
  voids.F.col(1).swap(voids.F.col(2));
  out = std::move(voids);
  return CrystalError::kOk;
}

CrystalError AddStruts(const IglMesh& cavity, IglMesh& out, const model_ops::FastWindingNumberBVH& cavity_tree,
                       const double lo[3], const double hi[3], const double e[3], float c, float supportInterval,
                       float supportAngle, float supportMaxSlope, float supportRadius, float supportPeakRadius,
                       float supportPeakLength) {
  const Eigen::MatrixXd n_cav = FaceNormals(cavity.V, cavity.F);
  const Eigen::MatrixXd n_out = FaceNormals(out.V, out.F);
  model_ops::FastWindingNumberBVH out_tree;
  model_ops::BuildWindingTree(out.V, out.F, 2, out_tree);
  vx_logger::LogInfo("CrystalFilling: add support with interval = " + Decimal(supportInterval) +
                     ", angle = " + Decimal(supportAngle));
  const double box[6] = {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
  const Eigen::RowVector3d down(0, 0, -1);
  std::vector<IglMesh> interval_struts, lowest_struts;
  // A ray through an edge or corner of the ceiling meets the same point in
  // every face there, and a lowest point may lie on an interval column: one
  // strut per ceiling point, or the copies would coincide face for face.
  std::set<std::array<std::int64_t, 3>> ceiling_points;
  const auto ceiling_key = [&](const Eigen::RowVector3d& origin, float t) {
    const Eigen::RowVector3d p = origin + static_cast<double>(t) * down;
    return std::array<std::int64_t, 3>{std::llround(p.x() / kSameCeilingPoint),
                                       std::llround(p.y() / kSameCeilingPoint),
                                       std::llround(p.z() / kSameCeilingPoint)};
  };

  const double mx_d = std::floor(e[0] / supportInterval), my_d = std::floor(e[1] / supportInterval);
  const std::int64_t mx = mx_d > 1e6 ? 0 : static_cast<std::int64_t>(mx_d);
  const std::int64_t my = my_d > 1e6 ? 0 : static_cast<std::int64_t>(my_d);
  const double cos_a = std::cos(static_cast<double>(supportAngle) * M_PI / 180.0);
  std::vector<model_ops::WindingTreeHit> hits;
  if (mx >= 1 && my >= 1) {
    for (std::int64_t i = 0; i < mx; ++i)
      for (std::int64_t j = 0; j < my; ++j) {
        const Eigen::RowVector3d origin(lo[0] + static_cast<double>(static_cast<float>(i) * supportInterval),
                                        lo[1] + static_cast<double>(static_cast<float>(j) * supportInterval),
                                        hi[2] + 0.01);
        model_ops::WindingTreeRayHits(cavity_tree, origin, down, hits);
        if (hits.size() < 2) continue;
        for (std::size_t k = 0; k < hits.size(); ++k) {
          const Eigen::RowVector3d n = n_cav.row(hits[k].id);
          const double nn = n.norm();
          if (!(nn > 0) || n.dot(down) / nn < cos_a) continue;
          const auto key = ceiling_key(origin, hits[k].t);
          if (ceiling_points.count(key) != 0) continue;
          IglMesh strut;
          BuildCrystalSupport(strut, out, n_out, origin, down, hits, static_cast<int>(k), box, out_tree, c,
                              supportMaxSlope, supportRadius, supportPeakRadius, supportPeakLength);
          if (strut.F.rows() > 0) {
            ceiling_points.insert(key);
            interval_struts.push_back(std::move(strut));
          }
        }
      }
  }

  // Lowest points of the ceiling: vertices whose faces (up to the first
  // upward one) all rise away from them.
  std::vector<std::vector<int>> vertex_faces(static_cast<std::size_t>(cavity.V.rows()));
  for (int f = 0; f < cavity.F.rows(); ++f)
    for (int k = 0; k < 3; ++k) vertex_faces[cavity.F(f, k)].push_back(f);
  std::vector<Eigen::RowVector3d> candidates;
  for (Eigen::Index v = 0; v < cavity.V.rows(); ++v) {
    const auto& faces = vertex_faces[static_cast<std::size_t>(v)];
    if (faces.empty()) continue;
    int above = 0, below = 0;
    for (int f : faces) {
      if (n_cav(f, 2) >= 0) break;
      for (int k = 0; k < 3; ++k) {
        const double delta = cavity.V(v, 2) - cavity.V(cavity.F(f, k), 2);
        if (delta < -0.01) {
          ++above;
        } else if (delta > 0) {
          ++below;
        }
      }
      if (below > 0) break;
    }
    if (above > 0 && below == 0) candidates.push_back(cavity.V.row(v));
  }
  const double r = 1.5 * supportRadius;
  std::vector<Eigen::RowVector3d> kept;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    bool near_later = false;
    for (std::size_t j = i + 1; j < candidates.size() && !near_later; ++j)
      near_later = (candidates[j] - candidates[i]).norm() < r;
    if (!near_later) kept.push_back(candidates[i]);
  }
  if (!kept.empty()) {
    int count = 0;
    for (const auto& p : kept) {
      const Eigen::RowVector3d origin(p.x(), p.y(), p.z() + 0.01);
      model_ops::WindingTreeRayHits(cavity_tree, origin, down, hits);
      if (hits.size() < 2 || ceiling_points.count(ceiling_key(origin, hits[0].t)) != 0) continue;
      IglMesh strut;
      BuildCrystalSupport(strut, out, n_out, origin, down, hits, 0, box, out_tree, c, supportMaxSlope,
                          supportRadius, supportPeakRadius, supportPeakLength);
      if (strut.F.rows() > 0) {
        ceiling_points.insert(ceiling_key(origin, hits[0].t));
        lowest_struts.push_back(std::move(strut));
      }
      ++count;
    }
    vx_logger::LogInfo("CrystalFilling: lowest support = " + std::to_string(count));
  }
  std::vector<IglMesh> struts = std::move(interval_struts);
  for (IglMesh& strut : lowest_struts) struts.push_back(std::move(strut));
  return JoinStruts(out, struts);
}

}  // namespace

model_ops::Status ToStatus(CrystalError error) {
  switch (error) {
    case CrystalError::kOk:
      return model_ops::kOk;
    case CrystalError::kBadMatrix:
      return model_ops::kBadModelMatrix;
    case CrystalError::kBadDensity:
    case CrystalError::kBadSettings:
      return model_ops::kIllegalInput;
    case CrystalError::kBooleanFailed:
      return model_ops::kBooleanFailed;
  }
  return model_ops::kFailed;
}

void AppendIglMesh(IglMesh& mesh, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  if (F.rows() == 0) return;
  const Eigen::Index n = mesh.V.rows(), m = mesh.F.rows();
  mesh.V.conservativeResize(n + V.rows(), 3);
  mesh.F.conservativeResize(m + F.rows(), 3);
  mesh.V.bottomRows(V.rows()) = V;
  mesh.F.bottomRows(F.rows()) = F.array() + static_cast<int>(n);
}

CrystalError FillCrystalGrid(const IglMesh& cavity, IglMesh& out, const Eigen::MatrixXd& V_cell,
                             const Eigen::MatrixXi& F_cell, float cell, float supportInterval, float supportAngle,
                             float supportMaxSlope, float supportRadius, float supportPeakRadius,
                             float supportPeakLength) {
  out = IglMesh();
  if (cavity.V.rows() == 0 || cavity.F.rows() == 0 || !(cell > 0) || !std::isfinite(cell)) {
    vx_logger::LogError("CrystalFilling: no lattice for cell size " + Decimal(cell));
    return CrystalError::kBadSettings;
  }
  const double c = cell;
  double lo[3], hi[3], e[3];
  std::int64_t n[3];
  vx_logger::LogInfo("CrystalFilling: crystal_size = " + Decimal(cell));
  for (int a = 0; a < 3; ++a) {
    lo[a] = cavity.V.col(a).minCoeff();
    hi[a] = cavity.V.col(a).maxCoeff();
    e[a] = hi[a] - lo[a];
    const double count = std::ceil(e[a] / c);
    if (!(count >= 0) || count > 1e6) {
      vx_logger::LogError("CrystalFilling: lattice grid too large for cell size " + Decimal(cell));
      return CrystalError::kBadSettings;
    }
    n[a] = static_cast<std::int64_t>(count);
    const double grow = (static_cast<double>(n[a]) * c - e[a]) / 2;
    lo[a] -= grow;
    hi[a] += grow;
    e[a] = static_cast<double>(n[a]) * c;
  }
  const std::int64_t px = n[0] + 1, py = n[1] + 1, pz = n[2] + 1;
  if (px * py * pz > kMaxCrystalGridPoints) {
    vx_logger::LogError("CrystalFilling: lattice grid too large for cell size " + Decimal(cell));
    return CrystalError::kBadSettings;
  }
  // The strut columns are counted before anything is built: a fine interval
  // would otherwise run for hours.
  if (supportInterval > 0) {
    const double columns = std::floor(e[0] / supportInterval) * std::floor(e[1] / supportInterval);
    if (!(columns <= static_cast<double>(kMaxStrutColumns))) {
      vx_logger::LogError(FormatString("CrystalFilling: supportInterval %g gives %.0f strut columns, more than %lld",
                                       supportInterval, columns, kMaxStrutColumns));
      return CrystalError::kBadSettings;
    }
  }
  Eigen::MatrixXd GV(px * py * pz, 3);
  for (std::int64_t k = 0; k < pz; ++k)
    for (std::int64_t j = 0; j < py; ++j)
      for (std::int64_t i = 0; i < px; ++i)
        GV.row(i + px * (j + py * k)) << lo[0] + static_cast<double>(static_cast<float>(i) * cell),
            lo[1] + static_cast<double>(static_cast<float>(j) * cell),
            lo[2] + static_cast<double>(static_cast<float>(k) * cell);

  vx_logger::LogInfo("CrystalFilling: process FWN of grid");
  model_ops::FastWindingNumberBVH tree;
  model_ops::BuildWindingTree(cavity.V, cavity.F, 2, tree);
  Eigen::VectorXd W;
  model_ops::FastWindingNumber(tree, 2.0f, GV, W);

  vx_logger::LogInfo("CrystalFilling: check grid position");
  std::vector<std::array<int, 3>> inside, boundary;
  std::vector<model_ops::WindingTreeHit> hits;
  auto point = [&](std::int64_t i, std::int64_t j, std::int64_t k) { return i + px * (j + py * k); };
  for (std::int64_t k = 0; k < n[2]; ++k)
    for (std::int64_t j = 0; j < n[1]; ++j)
      for (std::int64_t i = 0; i < n[0]; ++i) {
        int in = 0;
        for (int corner = 0; corner < 8; ++corner)
          in += std::fabs(W(point(i + (corner & 1), j + ((corner >> 1) & 1), k + ((corner >> 2) & 1)))) > 0.5;
        const std::array<int, 3> id = {int(i), int(j), int(k)};
        if (in == 8) {
          inside.push_back(id);
          continue;
        }
        if (in > 0) {
          boundary.push_back(id);
          continue;
        }
        // Every corner outside: the wall may still pass through the cell.
        const std::int64_t diagonals[4][2] = {{point(i, j, k), point(i + 1, j + 1, k + 1)},
                                              {point(i + 1, j, k), point(i, j + 1, k + 1)},
                                              {point(i + 1, j + 1, k), point(i, j, k + 1)},
                                              {point(i, j + 1, k), point(i + 1, j, k + 1)}};
        for (const auto& d : diagonals) {
          const Eigen::RowVector3d from = GV.row(d[0]);
          const Eigen::RowVector3d D = GV.row(d[1]) - from;
          model_ops::WindingTreeRayHits(tree, from, D, hits);
          // t counts in multiples of D but is compared with |D|: crossings
          // up to |D| diagonals away also mark the cell; the clip removes the
          // excess lattice.
          if (!hits.empty() && static_cast<double>(hits.front().t) < D.norm()) {
            boundary.push_back(id);
            break;
          }
        }
      }
  vx_logger::Log(spdlog::level::debug, "CrystalFilling: intersect grid = " + std::to_string(boundary.size()));

  IglMesh inside_lattice, boundary_lattice;
  const Eigen::MatrixXd V_snapped = SnapToCellFaces(V_cell);
  const Eigen::MatrixXi F_tiling = MatchOppositeCellFaces(V_snapped, F_cell);
  if (!BuildLattice(inside, V_snapped, F_tiling, c, lo, inside_lattice) ||
      !BuildLattice(boundary, V_snapped, F_tiling, c, lo, boundary_lattice)) {
    vx_logger::LogError("CrystalFilling: lattice too large for cell size " + Decimal(cell));
    return CrystalError::kBadSettings;
  }
  vx_logger::LogInfo("CrystalFilling: construct intersect grids");
  if (boundary_lattice.F.rows() > 0) {
    Eigen::MatrixXd VA = cavity.V;
    model_ops::FastWindingNumberBVH lattice_tree;
    // Without the clipped wall the lattice would float in an open cavity.
    if (const model_ops::BooleanError error = model_ops::SlBooleanNoMatrix(
            VA, cavity.F, boundary_lattice.V, boundary_lattice.F, 3, out.V, out.F, tree, lattice_tree);
        error != model_ops::BooleanError::kOk) {
      vx_logger::LogError("CrystalFilling: clipping the lattice at the wall failed: " +
                          std::to_string(static_cast<int>(error)));
      out = IglMesh();
      return CrystalError::kBooleanFailed;
    }
  } else {
    out = cavity;  // nothing to clip: every cavity face lies outside
  }

  vx_logger::LogInfo("CrystalFilling: merge grids");
  AppendIglMesh(out, inside_lattice.V, inside_lattice.F);
  // Exactly: the lattice copies share their corners to the bit, and the cut
  // pieces share the points of one remeshing. A tolerance would also fuse the
  // wall's small triangles and the cut points next to its vertices.
  model_ops::MergeDuplicateVertices(out, 0.0);
  model_ops::ResolveDuplicateFaces(out);

  if (supportInterval > 0) {
    if (const CrystalError error = AddStruts(cavity, out, tree, lo, hi, e, cell, supportInterval, supportAngle,
                                             supportMaxSlope, supportRadius, supportPeakRadius, supportPeakLength);
        error != CrystalError::kOk) {
      out = IglMesh();
      return error;
    }
  }
  model_ops::ResolveDuplicateFaces(out);
  if (const std::size_t contacts = PointContacts(out); contacts > 0) {
    vx_logger::LogError(FormatString("CrystalFilling: the lattice's cells touch each other or the wall at %zu single "
                                     "points; a cell whose copies meet their neighbours in whole faces makes a "
                                     "lattice",
                                     contacts));
    out = IglMesh();
    return CrystalError::kBadSettings;
  }
  return CrystalError::kOk;
}

CrystalError CrystalFilling(const Eigen::MatrixXd& V_in, const Eigen::MatrixXi& F_in, const Eigen::MatrixXd& V_cell,
                            const Eigen::MatrixXi& F_cell, Eigen::MatrixXd& V_out, Eigen::MatrixXi& F_out,
                            float minCrystalSize, float supportInterval, float supportAngle, float supportMaxSlope,
                            float supportRadius, float supportPeakRadius, float supportPeakLength,
                            int crystalDensity) {
  if (crystalDensity < 1 || crystalDensity > 10) return CrystalError::kBadDensity;
  vx_logger::LogInfo("CrystalFilling: algorithm begins");
  IglMesh work(V_in, F_in);
  double E = 0;
  for (int a = 0; a < 3 && work.V.rows() > 0; ++a) E = std::max(E, work.V.col(a).maxCoeff() - work.V.col(a).minCoeff());
  const double s = E > 220 ? 220 / E : 1.0;
  work.V *= s;

  const std::vector<IglMesh> pieces = model_ops::SplitConnectedPieces(work, 0);
  vx_logger::LogInfo("CrystalFilling: detect components = " + std::to_string(pieces.size()));
  double volume = 0, smallest = 1e8;
  for (const IglMesh& piece : pieces) {
    const Eigen::RowVector3d extent = piece.V.colwise().maxCoeff() - piece.V.colwise().minCoeff();
    const double v = extent.prod();
    if (v > volume) {
      volume = v;
      smallest = std::min(1e8, extent.minCoeff());
    }
  }
  double c = std::cbrt(volume) / crystalDensity / 0.999;
  if (c > smallest) c = smallest / 0.999;
  if (minCrystalSize > c) c = minCrystalSize / 0.999;

  IglMesh out;
  if (const CrystalError error = FillCrystalGrid(work, out, V_cell, F_cell, static_cast<float>(c), supportInterval,
                                                 supportAngle, supportMaxSlope, supportRadius, supportPeakRadius,
                                                 supportPeakLength);
      error != CrystalError::kOk) {
    return error;
  }
  V_out = out.V / s;
  F_out = out.F;
  vx_logger::LogInfo("CrystalFilling: end of algorithm");
  return CrystalError::kOk;
}

CrystalError CrystalFillingWithMatrix(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                                      const Eigen::MatrixXd& V_cell, const Eigen::MatrixXi& F_cell,
                                      Eigen::MatrixXd& V_out, Eigen::MatrixXi& F_out, float minCrystalSize,
                                      float supportInterval, float supportAngle, const std::vector<double>& matrix,
                                      int crystalDensity) {
  if (matrix.size() != 16) return CrystalError::kBadMatrix;
  if (crystalDensity < 1 || crystalDensity > 10) return CrystalError::kBadDensity;
  Eigen::MatrixXi reversed = F;
  reversed.col(1).swap(reversed.col(2));
  return CrystalFilling(V, reversed, V_cell, F_cell, V_out, F_out, minCrystalSize, supportInterval, supportAngle,
                        40.0f, 0.5f, 0.2f, 0.5f, crystalDensity);
}

model_ops::Status CrystalFillingFiles(const std::string& wall_path, const std::string& cell_path,
                                      const std::string& out_path, const std::vector<double>& matrix,
                                      int crystalDensity, float minCrystalSize, float supportInterval,
                                      float supportAngle) {
  if (matrix.size() != 16) return ToStatus(CrystalError::kBadMatrix);
  if (crystalDensity < 1 || crystalDensity > 10) return ToStatus(CrystalError::kBadDensity);
  ModelConvert::VertexMatrix V, Vc, Vo;
  ModelConvert::FaceMatrix F, Fc, Fo;
  if (const model_ops::Status status = model_ops::ReadModelFile(wall_path, V, F, true, false)) return status;
  if (const model_ops::Status status = model_ops::ReadModelFile(cell_path, Vc, Fc, true, false)) return status;
  if (const CrystalError error = CrystalFillingWithMatrix(V, F, Vc, Fc, Vo, Fo, minCrystalSize, supportInterval,
                                                          supportAngle, matrix, crystalDensity);
      error != CrystalError::kOk) {
    return ToStatus(error);
  }
  return model_ops::WriteModelFileKeepingSolid(out_path, Vo, Fo, "", 1, 6, 22);
}

}  // namespace hollow_ops
