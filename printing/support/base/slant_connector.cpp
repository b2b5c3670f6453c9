/*
 * Braces upright posts, given as plan positions with a top and a bottom height, by appending
 * slanted struts to the caller's mesh. Connect splits the posts by top height; ConnectGroup then
 * triangulates each group in plan, walks down the chosen triangle edges placing struts, and
 * retries the posts left bare. SetModel or SetDetector, called beforehand, installs the detector
 * that vetoes colliding struts; with none installed, no strut is tested. Connecting is const and
 * writes only to the output mesh and the optional records.
 */
#include "printing/support/base/slant_connector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include "core/math/geometry_helpers.h"
#include "ldni/voxel_object.h"
#include "printing/support/base/cd_wrapper.h"
#include "render/rasterizer.h"

namespace printing {

using V3 = core::_Vector3<double>;

// The columns are pointers to the LDNI's range lists, which Solid follows later, so the LDNI must
// outlive this detector. SetModel keeps the one it builds for a mesh in modelLdni; for a voxel
// object the lists remain the model's.
void SlantConnector::ldni_collision_detector::attach(const core::LDNI& ldni, const V3& voxel) {
  columns = ldni.elements;
  sizeX = ldni.sizeX;
  sizeY = ldni.sizeY;
  sizeZ = ldni.sizeZ;
  for (int a = 0; a < 3; ++a) {
    voxelSize[a] = static_cast<float>(voxel[a]);
    origin[a] = static_cast<float>(ldni.origin[a]);
  }
}

bool SlantConnector::ldni_collision_detector::Solid(int32_t x, int32_t y, int32_t z) const {
  if (x < 0 || y < 0 || z < 0 || x >= sizeX || y >= sizeY || z >= sizeZ) return false;
  const std::size_t i = static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * sizeX;
  if (i >= columns.size()) return false;
  // Ranges include both ends and must be sorted by start, because the search stops at the first
  // range that begins above z. With ranges 2-5 and 9-12, z = 5 is solid and z = 7 ends the search
  // at 9.
  for (const core::LDNI::RangeElement* r = columns[i]; r && r->start <= z; r = r->next)
    if (r->end >= z) return true;
  return false;
}

bool SlantConnector::ldni_collision_detector::collides(const V3& a, const V3& b) const {
  if (columns.empty()) return false;
  int32_t pa[3], pb[3];
  for (int k = 0; k < 3; ++k) {
    const double vs = voxelSize[k], o = origin[k];
    if (!(vs > 0.0)) return false;
    const double ia = (a[k] - o) / vs, ib = (b[k] - o) / vs;
    // Positions beyond the int32 range cannot be walked; keep the walk bounded.
    if (!(std::fabs(ia) < 1e9) || !(std::fabs(ib) < 1e9)) return false;
    pa[k] = static_cast<int32_t>(ia);
    pb[k] = static_cast<int32_t>(ib);
  }
  return collides_voxel_line(pa[0], pa[1], pa[2], pb[0], pb[1], pb[2]);
}

// Integer line walk along the longest axis D, with an error term for each of the other two. It
// tests after every single-axis step, so consecutive tested voxels share a face and the line
// cannot slip diagonally between solid ones. From (0,0,0) to (4,2,0) it tests, in x and y, (0,0),
// (1,0), (1,1), (2,1), (3,1), (3,2), (4,2).
bool SlantConnector::ldni_collision_detector::collides_voxel_line(int32_t x0, int32_t y0,
                                                                  int32_t z0, int32_t x1,
                                                                  int32_t y1, int32_t z1) const {
  int64_t p[3] = {x0, y0, z0};
  const int64_t d[3] = {int64_t(x1) - x0, int64_t(y1) - y0, int64_t(z1) - z0};
  const int64_t a[3] = {std::llabs(d[0]), std::llabs(d[1]), std::llabs(d[2])};
  const int64_t s[3] = {d[0] < 0 ? -1 : 1, d[1] < 0 ? -1 : 1, d[2] < 0 ? -1 : 1};
  int D, S1, S2;
  if (a[0] >= a[1] && a[0] >= a[2]) {
    D = 0; S1 = 1; S2 = 2;
  } else if (a[1] >= a[0] && a[1] >= a[2]) {
    D = 1; S1 = 0; S2 = 2;
  } else {
    D = 2; S1 = 1; S2 = 0;
  }
  auto test = [&] {
    return Solid(static_cast<int32_t>(p[0]), static_cast<int32_t>(p[1]), static_cast<int32_t>(p[2]));
  };
  if (d[D] != 0) {
    int64_t e1 = 2 * a[S1] - a[D], e2 = 2 * a[S2] - a[D];
    for (int64_t i = 0; i < a[D]; ++i) {
      if (test()) return true;
      if (e1 > 0) {
        p[S1] += s[S1];
        e1 -= 2 * a[D];
        if (test()) return true;
      }
      if (e2 > 0) {
        p[S2] += s[S2];
        e2 -= 2 * a[D];
        if (test()) return true;
      }
      e1 += 2 * a[S1];
      e2 += 2 * a[S2];
      p[D] += s[D];
    }
  }
  return test();
}

// A null model changes nothing. A model that is neither a mesh nor a voxel object sets the flag
// but leaves the current detector in place.
void SlantConnector::SetModel(const core::Entity* model) {
  if (model == nullptr) return;
  initialised = true;
  if (model->GetType() == core::kEntityMesh) {
    modelLdni = std::make_unique<core::LDNI>();
    // If the rasterizer cannot start or the conversion fails, the detector is still installed but
    // has no columns, so collides answers false for every strut.
    auto det = std::make_unique<ldni_collision_detector>();
    core::Rasterizer rasterizer;
    if (rasterizer.EnsureInit(false, true)) {
      core::Mesh copy(*static_cast<const core::Mesh*>(model));
      const V3 voxel(0.1, 0.1, 0.1);
      if (rasterizer.GenerateLDNI(copy, *modelLdni, voxel, core::_Matrix4<double>(), 1, 1.0, true,
                                  nullptr, nullptr, nullptr, 0))
        det->attach(*modelLdni, voxel);
      else
        modelLdni->Clear();
    }
    detector = std::move(det);
  } else if (model->GetType() == core::kEntityVoxelObject) {
    auto det = std::make_unique<ldni_collision_detector>();
    const auto* vo = static_cast<const core::VoxelObject*>(model);
    if (vo->GetLDNI() && vo->GetLDNI()->IsValid()) det->attach(*vo->GetLDNI(), vo->GetVoxelSize());
    detector = std::move(det);
  }
}

// Takes ownership of d and destroys the detector held before; null removes collision testing.
void SlantConnector::SetDetector(line_collision_detector* d) { detector.reset(d); }

// Closed 12-sided prism of radius r from z = -1 to 1. Even vertices are on the top ring and the
// odd one after each is directly below it; ConnectGroup relies on the sign of z to stretch the two
// ends apart.
core::Mesh SlantConnector::StrutPrototype(double r) {
  core::Mesh m;
  const double pi = 3.141592653589793;
  for (int k = 0; k < 12; ++k) {
    const double t = k * 30.0 * pi / 180.0;
    m.AddVertex(r * std::cos(t), r * std::sin(t), 1.0);
    m.AddVertex(r * std::cos(t), r * std::sin(t), -1.0);
  }
  for (int i = 0; i <= 22; i += 2) {
    const int p = i == 0 ? 22 : i - 2;
    m.AddFace(p, i + 1, i);
    m.AddFace(i + 1, p, p + 1);
  }
  // Each cap is a fan of ten triangles from the last vertex of its ring, 22 on top and 23 below.
  // The two fans run in opposite order so that both caps face outwards.
  for (int k = 1; k <= 10; ++k) {
    m.AddFace(22, 2 * k - 2, 2 * k);
    m.AddFace(23, 2 * k + 1, 2 * k - 1);
  }
  return m;
}

bool SlantConnector::Connect(const std::vector<std::pair<double, double>>& plan,
                             const std::vector<std::pair<double, double>>& heights, core::Mesh& out,
                             const SlantConnectorParams& params,
                             std::vector<SlantConnectorRecord>* records,
                             const std::vector<int32_t>& ids) const {
  const std::size_t n = std::min(plan.size(), heights.size());
  if (ids.size() < n) throw std::out_of_range("slant connector: identifier list too short");
  double minTop = std::numeric_limits<double>::max();
  for (std::size_t i = 0; i < n; ++i) minTop = std::min(minTop, heights[i].first);
  std::vector<std::pair<double, double>> lp, lh, hp, hh;
  std::vector<int32_t> lid, hid;
  for (std::size_t i = 0; i < n; ++i) {
    // Posts whose top is within 1.0 of the lowest form the low group. Tops 10, 10.8 and 14 split
    // into {10, 10.8} and {14}; no strut joins the two groups, and a group of fewer than three
    // posts gets none.
    const bool low = heights[i].first - minTop <= 1.0;
    (low ? lp : hp).push_back(plan[i]);
    (low ? lh : hh).push_back(heights[i]);
    (low ? lid : hid).push_back(ids[i]);
  }
  const bool a = ConnectGroup(lp, lh, out, params, records, lid, 0);
  const bool b = ConnectGroup(hp, hh, out, params, records, hid, 0);
  return a || b;
}

bool SlantConnector::ConnectGroup(const std::vector<std::pair<double, double>>& P,
                                  const std::vector<std::pair<double, double>>& H,
                                  core::Mesh& out, const SlantConnectorParams& prm,
                                  std::vector<SlantConnectorRecord>* records,
                                  const std::vector<int32_t>& ids, int32_t depth) const {
  const std::size_t n = std::min(P.size(), H.size());
  if (n < 3) return false;
  const double tanA = std::tan(prm.angle * 3.1415926535897 / 180.0);
  std::vector<float> pts;
  for (std::size_t i = 0; i < n; ++i) {
    pts.push_back(static_cast<float>(P[i].first));
    pts.push_back(static_cast<float>(P[i].second));
  }
  std::vector<int32_t> tri;
  int32_t count = 0;
  CDWrapper* kernel = CDWrapper::create();
  CDWrapper::Run(kernel, pts.data(), static_cast<int32_t>(n), 2, 1, count, 1.0f, tri);
  CDWrapper::Free(kernel);
  if (count <= 0) return false;
  count = std::min<int32_t>(count, static_cast<int32_t>(tri.size()));

  // The larger index goes in the high half, so edges (3,7) and (7,3) share one key and an edge
  // common to two triangles is handled once.
  auto key = [](uint32_t a, uint32_t b) {
    return (uint64_t(std::max(a, b)) << 32) | uint64_t(std::min(a, b));
  };
  auto top = [&](std::size_t i) { return H[i].first; };
  auto bottom = [&](std::size_t i) { return H[i].second; };
  auto dist = [&](std::size_t a, std::size_t b) {
    return std::hypot(P[a].first - P[b].first, P[a].second - P[b].second);
  };
  struct Strut {
    V3 A, B;
    int32_t ia, ib;
  };
  std::vector<Strut> struts;
  // Struts actually placed at each post, not edges tried; a post still at zero after the walks
  // goes into the retry below.
  std::vector<int32_t> conn(n, 0);
  const bool allEdges = prm.maxConnections <= 0;
  bool stuck = false;  // a pair whose height walk cannot step down

  // Zigzags down the post with the lower top, s, trying both directions. With d = 10 at 45
  // degrees, h and vStep are 10; for all edges, tops 40 and 41, bottoms 0, radius 0.5 and a drop
  // of 5, the struts run 40 to 30, 30 to 40, 15 to 5 and 5 to 15, and the walk then stops below
  // the foot of s.
  auto walk = [&](std::size_t u, std::size_t v) {
    const double d = dist(u, v);
    if (d > prm.maxDistance) return;
    const std::size_t s = top(v) < top(u) ? v : u, t = s == u ? v : u;
    const double h = d * tanA;
    // On close posts h becomes tiny and would stack struts densely, so below half of heightStep
    // the full heightStep is used instead: with heightStep 4, h = 1 steps by 4 but h = 3 steps by
    // 3.
    const double vStep = h < prm.heightStep / 2 ? prm.heightStep : h;
    // Without a positive step the walk could never end.
    if (!(vStep > 0.0) || !std::isfinite(vStep)) {
      stuck = true;
      return;
    }
    const bool firstDown = allEdges ? top(s) + h > top(t) : top(s) + h <= top(t);
    bool down = firstDown;
    double z = top(s);
    std::size_t mark = struts.size();
    while (z > bottom(s) + prm.radius) {
      const double end = down ? z - h : z + h;
      if (bottom(t) <= end && end <= top(t)) {
        const V3 A(P[s].first, P[s].second, z), B(P[t].first, P[t].second, end);
        if (detector && detector->collides(A, B)) {
          // A blocked strut moves the start down and keeps the direction, so the same slant is
          // tried again lower.
          z -= vStep;
          continue;
        }
        // The identifiers follow the pair order u, v, whereas A is on the post with the lower top,
        // so ia need not belong to end A.
        struts.push_back({A, B, ids.at(u), ids.at(v)});
        ++conn[u];
        ++conn[v];
      }
      if (down == firstDown) {
        down = !firstDown;
        z -= vStep;
      } else {
        down = firstDown;
        // The extra drop applies only if this down-and-up pair placed a strut; otherwise z stays
        // and the first direction, tried next, lowers it.
        if (struts.size() != mark) {
          z -= prm.dropAfterConnect + vStep;
          mark = struts.size();
        }
      }
    }
  };

  std::set<uint64_t> keys;
  const int32_t idxCount = count - count % 3;
  if (allEdges) {
    for (int32_t k = 0; k < idxCount; k += 3) {
      const int32_t t0 = tri[k], t1 = tri[k + 1], t2 = tri[k + 2];
      const int32_t e[3][2] = {{t2, t0}, {t0, t1}, {t1, t2}};
      for (const auto& ed : e)
        if (keys.insert(key(ed[0], ed[1])).second) walk(ed[0], ed[1]);
    }
  } else {
    std::vector<std::vector<std::pair<int32_t, float>>> nb(n);
    for (int32_t k = 0; k < idxCount; k += 3) {
      const int32_t t0 = tri[k], t1 = tri[k + 1], t2 = tri[k + 2];
      const int32_t e[3][2] = {{t2, t0}, {t0, t1}, {t1, t2}};
      for (const auto& ed : e)
        if (keys.insert(key(ed[0], ed[1])).second) {
          const float d = static_cast<float>(dist(ed[0], ed[1]));
          nb[ed[0]].push_back({ed[1], d});
          nb[ed[1]].push_back({ed[0], d});
        }
    }
    keys.clear();
    std::vector<int32_t> sel(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      if (nb[i].empty()) continue;
      // Stable: equal distances keep the order found, so runs repeat exactly.
      std::stable_sort(nb[i].begin(), nb[i].end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
      // The nearest neighbour is taken without checking the limit, so each post that has an edge
      // gets at least one candidate; a popular post can therefore exceed maxConnections. Only the
      // farther neighbours below respect the limit at both ends.
      const int32_t j = nb[i][0].first;
      keys.insert(key(static_cast<uint32_t>(i), j));
      ++sel[i];
      ++sel[j];
      for (std::size_t q = 1; q < nb[i].size() && sel[i] < prm.maxConnections; ++q) {
        const int32_t o = nb[i][q].first;
        if (sel[o] >= prm.maxConnections) continue;
        keys.insert(key(static_cast<uint32_t>(i), o));
        ++sel[i];
        ++sel[o];
      }
    }
    // The set iterates in key order, by larger index and then smaller, which fixes the order of
    // the struts.
    for (uint64_t k : keys) walk(static_cast<std::size_t>(k >> 32), static_cast<std::size_t>(k & 0xffffffffu));
  }

  std::vector<std::pair<double, double>> rp, rh;
  std::vector<int32_t> rid;
  for (std::size_t i = 0; i < n; ++i)
    if (conn[i] == 0) {
      rp.push_back(P[i]);
      rh.push_back(H[i]);
      rid.push_back(ids.at(i));
    }
  // Bare posts are triangulated again among themselves, which gives them new neighbours, for at
  // most two further rounds. Their struts reach the mesh and records before this round's, and the
  // result of the retry does not affect the return value.
  if (depth <= 1 && rp.size() >= 3) ConnectGroup(rp, rh, out, prm, records, rid, depth + 1);

  const core::Mesh proto = StrutPrototype(prm.radius);
  for (const Strut& st : struts) {
    const V3 dv = st.B - st.A;
    const double L = dv.Length();
    if (L < 2.220446049250313e-16) continue;
    // Moves each end from 1 to just under L / 2: for L = 10, e is about 4 and the ends lie near -5
    // and 5. For L below 2, e is negative and shortens the prism.
    const double e = L / 2 - 1.1920928955078125e-06 - 1;
    const core::_Matrix4<double> R = ::RotationBetweenVectors(V3(0, 0, 1), dv / L);
    const V3 mid = (st.A + st.B) * 0.5;
    // Recorded before the vertices are added, so the vertex count stored is the index of the
    // strut's first vertex.
    if (records)
      records->push_back({static_cast<int32_t>(records->size()), out.GetVertexCount(), st.ia, st.ib});
    const int32_t base = out.GetVertexCount();
    for (const V3& p0 : proto.GetVertices()) {
      V3 p = p0;
      p.z += p.z > 0 ? e : -e;
      out.AddVertex(core::TransformPoint(R, p) + mid);
    }
    const auto& F = proto.GetFaces();
    for (std::size_t f = 0; f + 2 < F.size(); f += 3)
      out.AddFace(base + F[f], base + F[f + 1], base + F[f + 2]);
  }
  // True means the group was triangulated and no walk got stuck; it does not promise that a strut
  // was placed.
  return !stuck;
}

}  // namespace printing
