// Lowering of sampled points onto the part or the platform: trunk top and
// enhancement points, region centres, ring points around lowest features and
// the lowest region check of the lowest-point trunks.
#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>

#include "printing/support/points/parallel_bodies.h"
#include "printing/support/points/support_area.h"
#include "printing/support/points/support_internal.h"

namespace printing {

namespace {

// A vertical cast through the tree, hits by increasing distance with exact
// repeats dropped. False when nothing was hit.
bool SortedCast(const core::MeshRayTree* tree, const Point3& origin, double dirZ, double minDistance,
                std::vector<double>& distances, std::vector<int32_t>& faces) {
  distances.clear();
  faces.clear();
  // Without a tree the result is the same as a cast that hits nothing, and LowerPoint then puts
  // the foot on the platform.
  if (!tree) return false;
  tree->RayCastAll(origin, Point3(0, 0, dirZ), distances, faces, minDistance);
  // Sorting an index list instead of the distances keeps each distance paired with its face. The
  // stable sort leaves equal distances in the order the cast reported them, so the repeat check
  // below keeps the first reported face.
  std::vector<std::size_t> order(distances.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return distances[a] < distances[b]; });
  std::vector<double> d;
  std::vector<int32_t> f;
  for (std::size_t i : order) {
    // Only exactly equal distances merge: 2, 2, 5 becomes 2, 5, while 2 and 2.0000001 both stay.
    if (!d.empty() && distances[i] == d.back()) continue;
    d.push_back(distances[i]);
    f.push_back(faces[i]);
  }
  distances.swap(d);
  faces.swap(f);
  return !distances.empty();
}

// An index without a stored normal gives 0. The callers test strictly above or strictly below 0,
// so such a face counts as neither upward nor downward and is rejected, just like a vertical one.
double NormalZ(const core::Mesh& m, int face) {
  const auto& n = m.GetFaceNormals();
  return face >= 0 && static_cast<std::size_t>(face) < n.size() ? n[face].z : 0.0;
}

// Where a vertical support from p rests: the nearest surface below when it
// faces up, the platform when nothing is below. False when the nearest face
// below faces down (the line runs inside the part).
bool LowerPoint(const core::MeshRayTree* tree, const core::Mesh& m, const Point3& p, Point3& foot) {
  std::vector<double> d;
  std::vector<int32_t> f;
  if (!SortedCast(tree, p, -1.0, 0.01, d, f)) {
    foot = Point3(p.x, p.y, 0.0);
    return true;
  }
  if (!(NormalZ(m, f[0]) > 0.0)) return false;
  // The cast runs straight down with a unit direction, so the hit distance is also the height
  // difference: p.z 12 with a hit at 4.5 gives a foot at 7.5.
  foot = Point3(p.x, p.y, p.z - d[0]);
  return true;
}

}  // namespace

// Walks breadth first over face neighbours from each region. An emptied region is the only result,
// and LowerSupportPoints reads it as the order to drop the trunk.
void ParallelLowerSupportPoints::operator()(const core::IndexRange<int>& range) const {
  const core::Mesh& m = *mesh;
  const int nf = static_cast<int>(m.GetFaceCount());
  const int nv = m.GetVertexCount();
  const auto& faces = m.GetFaces();
  // These flags span the whole mesh but are allocated once per index range. The touched lists
  // record which entries were set, so the next region resets just those and its cost follows the
  // size of the walk, not of the mesh.
  std::vector<std::uint8_t> faceSeen(static_cast<std::size_t>(nf), 0), vertexSeen(static_cast<std::size_t>(nv), 0);
  std::vector<int> touchedFaces, touchedVertices;
  std::vector<int32_t> neighbours;
  std::deque<int> queue;
  const double T = layerThickness;
  for (int i = range.begin(); i != range.end(); ++i) {
    IndexList& region = (*regions)[i];
    if (region.empty()) continue;
    for (int f : touchedFaces) faceSeen[f] = 0;
    for (int v : touchedVertices) vertexSeen[v] = 0;
    touchedFaces.clear();
    touchedVertices.clear();
    queue.clear();
    double lowest = 1000000.0;
    for (int f : region) {
      if (f < 0 || f >= nf) continue;
      queue.push_back(f);
      // A face listed twice in the region is queued twice but recorded once for the reset.
      if (!faceSeen[f]) touchedFaces.push_back(f);
      faceSeen[f] = 1;
      for (int k = 0; k < 3; ++k) {
        const int v = faces[3 * f + k];
        if (!vertexSeen[v]) touchedVertices.push_back(v);
        vertexSeen[v] = 1;
        lowest = std::min(lowest, m.GetVertex(v).z);
      }
    }
    // A region holding nothing but out-of-range faces has no floor to compare with and is left as
    // it is.
    if (queue.empty()) continue;
    // With T 0.2 and a lowest corner at 1.27, the quotient 6.35 is cut to 6, so floor is 1.2 and
    // reach is 1.6.
    const double floor = detail::TruncInt(lowest / T) * T;
    const double reach = floor + 2 * T;
    bool lower = false;
    while (!queue.empty() && !lower) {
      const int f = queue.front();
      queue.pop_front();
      m.GetFaceNeighbours(f, neighbours);
      for (int g : neighbours) {
        if (g < 0 || g >= nf || faceSeen[g]) continue;
        faceSeen[g] = 1;
        touchedFaces.push_back(g);
        // Only corners not seen before enter hi and lo. A face whose corners were all seen keeps
        // these start values, so it can't count as lower and is still walked through while reach
        // is not negative.
        double hi = 0.0, lo = 1000000.0;
        for (int k = 0; k < 3; ++k) {
          const int v = faces[3 * g + k];
          if (vertexSeen[v]) continue;
          vertexSeen[v] = 1;
          touchedVertices.push_back(v);
          hi = std::max(hi, m.GetVertex(v).z);
          lo = std::min(lo, m.GetVertex(v).z);
        }
        // With floor 1.2 a corner at 1.199 ends the walk, while one at 1.1995 is within the
        // tolerance. This comes before the reach test so that a face which dips below the floor
        // counts even when it also rises above reach.
        if (lo - floor < -0.0009) {
          lower = true;
          break;
        }
        // The face stays marked as seen but is not queued, so the walk does not spread beyond it.
        if (hi > reach) continue;
        queue.push_back(g);
      }
    }
    if (lower) region.clear();
  }
}

// Appends one point list and one direction list for each vertex at the lowest height of its vertex
// list. Several vertices can share that height, so the position in the output does not tell which
// input list it came from.
void SupportArea::SpecialProjectionPoints(const std::vector<IndexList>& vertexLists,
                                          const std::vector<IndexList>& faceLists, std::vector<PointList>& points,
                                          std::vector<PointList>& normals) const {
  if (!mesh) return;
  const core::Mesh& m = *mesh;
  for (std::size_t i = 0; i < vertexLists.size(); ++i) {
    const IndexList& verts = vertexLists[i];
    if (verts.empty()) continue;
    double low = 1000000.0;
    for (int v : verts) low = std::min(low, m.GetVertex(v).z);
    // A missing face list (shorter set) matches no face.
    static const IndexList kNone;
    const IndexList& regionFaces = i < faceLists.size() ? faceLists[i] : kNone;
    for (int v : verts) {
      const Point3 p = m.GetVertex(v);
      // The exact comparison works because low was read from these same vertices.
      if (p.z != low) continue;
      IndexList around;
      for (int f : regionFaces)
        for (int k = 0; k < 3; ++k) {
          const Point3& c = m.GetCorner(f, k);
          // Faces are matched by corner position rather than vertex index, so faces that meet at
          // this place through separate vertices with equal coordinates are found too.
          if (c.x == p.x && c.y == p.y && c.z == p.z) {
            around.push_back(f);
            break;
          }
        }
      SortUniqueIndices(around);
      PointList pts, dirs;
      PointsAroundCircleCenter(m, pts, dirs, around, p, lowestPointEnhancementSpacing, lowestPointEnhancementHeight);
      points.push_back(std::move(pts));
      normals.push_back(std::move(dirs));
    }
  }
  DebugWritePointLists(points, "SpecialProjectionPointList");
}

// Takes at most the clusters with the smallest first face from each face list, and builds ring
// points around the lowest part of those with an area of 1.0 or less.
void SupportArea::SmallRegionProjectionPoints(const std::vector<IndexList>& clusters,
                                              const std::vector<IndexList>& faceLists,
                                              std::vector<PointList>& points, std::vector<PointList>& normals) const {
  if (!mesh) return;
  const core::Mesh& m = *mesh;
  std::vector<std::vector<const IndexList*>> groups(faceLists.size());
  for (const IndexList& c : clusters) {
    if (c.empty()) continue;
    // A cluster is represented by its first face and joins the first list that contains it, so it
    // can't be used twice. A cluster whose first face is in no list is ignored.
    for (std::size_t r = 0; r < faceLists.size(); ++r)
      if (std::find(faceLists[r].begin(), faceLists[r].end(), c.front()) != faceLists[r].end()) {
        groups[r].push_back(&c);
        break;
      }
  }
  const auto& areas = m.GetFaceAreas();
  for (const auto& group : groups) {
    if (group.empty()) continue;
    int first = group[0]->front();
    for (const IndexList* c : group) first = std::min(first, c->front());
    for (const IndexList* c : group) {
      // For clusters starting with faces 12, 7 and 30, only the one starting with 7 goes on. The
      // order of faces within a cluster therefore matters.
      if (c->front() != first) continue;
      double area = 0.0;
      for (int f : *c) area += static_cast<std::size_t>(f) < areas.size() ? areas[f] : FaceArea(m, f);
      if (area > 1.0) continue;
      double low = 1000000.0;
      // Corner 0 stands for the height of the whole face, here and in the selection below. At
      // least one face matches low, so the division by lowest.size() has a count of one or more.
      for (int f : *c) low = std::min(low, m.GetCorner(f, 0).z);
      IndexList lowest;
      Point3 centre(0, 0, 0);
      for (int f : *c)
        if (m.GetCorner(f, 0).z == low) {
          lowest.push_back(f);
          centre = centre + (m.GetCorner(f, 0) + m.GetCorner(f, 1) + m.GetCorner(f, 2)) / 3.0;
        }
      centre = centre / static_cast<double>(lowest.size());
      PointList pts, dirs;
      PointsAroundCircleCenter(m, pts, dirs, lowest, centre, lowestPointEnhancementSpacing,
                               lowestPointEnhancementHeight);
      points.push_back(std::move(pts));
      normals.push_back(std::move(dirs));
    }
  }
}

// The region check runs on copies of the face lists of the type 0 trunks, and its verdicts are
// carried back through owner afterwards. Trunks of other types pass through unchanged.
void SupportArea::LowerSupportPoints(const PointList& existing) {
  AddTrunkEnhancementPoints(existing, lowestPointEnhancementSpacing);
  auto work = std::make_shared<std::vector<IndexList>>();
  std::vector<std::size_t> owner;
  for (std::size_t i = 0; i < lowestPointTrunks.size(); ++i)
    if (lowestPointTrunks[i].type == 0) {
      work->push_back(lowestPointTrunks[i].faces);
      owner.push_back(i);
    }
  // The body divides by the layer thickness, so it must be positive. The other branch still sets
  // the parallelism limit, as RunParallelBody would have done.
  if (mesh && layerThickness > 0.0) {
    ParallelLowerSupportPoints body(mesh, work, layerThickness);
    RunParallelBody(*this, static_cast<int>(work->size()), body);
  } else {
    core::SetMaxParallelism(parallelTimes);
  }
  for (std::size_t k = 0; k < work->size(); ++k)
    if ((*work)[k].empty()) lowestPointTrunks[owner[k]].faces.clear();
  std::vector<bool> drop(lowestPointTrunks.size(), false);
  // A type 0 trunk that had no faces from the start is removed here as well, not just those the
  // check emptied.
  for (std::size_t i = 0; i < lowestPointTrunks.size(); ++i)
    drop[i] = lowestPointTrunks[i].type == 0 && lowestPointTrunks[i].faces.empty();
  detail::RemoveFlagged(lowestPointTrunks, drop);
}

// Works in two modes. With lowerOwnPoint it sets the foot of each trunk, records heights and
// erases trunks that can't be lowered. Otherwise it leaves the existing trunks and heights alone
// and appends type 7 trunks built from the enhancement points.
void SupportArea::LowerTrunkPoints(std::vector<double>& heights, bool lowerOwnPoint) {
  if (!mesh) return;
  const core::Mesh& m = *mesh;
  std::vector<SupportTrunk> made;
  PointList centres, used;
  std::vector<double> d;
  std::vector<int32_t> f;
  const double edgeClearance = 0.9 * boundaryOffset;
  auto nearBoundaryEdge = [&](const Point3& p) {
    for (const core::Mesh::Edge& e : boundaryEdges) {
      Point3 P = p, A = m.GetVertex(e.first), B = m.GetVertex(e.second);
      if (PointSegmentDistance(P, A, B, 0) < edgeClearance) return true;
    }
    return false;
  };
  // The loop has no increment of its own, because erasing moves the next trunk into slot S. Each
  // path that keeps the trunk must advance S itself.
  for (std::size_t S = 0; S < lowestPointTrunks.size();) {
    SupportTrunk& t = lowestPointTrunks[S];
    const int type = t.type;
    if (!(type == 0 || type == 1 || type == 2 || type == 3 || type == 6 || type == 7)) {
      ++S;
      continue;
    }
    if (lowerOwnPoint) {
      const Point3 P = t.topPoint;
      if (P.x == 0 && P.y == 0 && P.z == 0) {
        heights.push_back(0.0);
        lowestPointTrunks.erase(lowestPointTrunks.begin() + static_cast<std::ptrdiff_t>(S));
        continue;
      }
      Point3 F;
      if (!LowerPoint(rayTree, m, P, F)) {
        lowestPointTrunks.erase(lowestPointTrunks.begin() + static_cast<std::ptrdiff_t>(S));
        continue;
      }
      if ((P - F).Length() <= 0.001) {
        heights.push_back(0.0);
        ++S;
        continue;
      }
      const double h = std::fabs(P.z - F.z);
      heights.push_back(h);
      t.footPoint = F;
      t.direction = Point3(0, 0, -1);
      // The enhancement mode reads this height as its length limit, so the stored value decides
      // which points it accepts.
      t.extraValue1 = h;
      ++S;
      continue;
    }
    DebugWritePointList(t.enhancementPoints, "centersList");
    centres.insert(centres.end(), t.enhancementPoints.begin(), t.enhancementPoints.end());
    for (const Point3& C : t.enhancementPoints) {
      if (!SortedCast(rayTree, C, 1.0, -0.001, d, f)) continue;
      std::size_t k = 0;
      // With enhancement faces given, hits on other faces are passed over until one of them is
      // found. An empty list accepts the nearest hit.
      if (!t.enhancementFaces.empty()) {
        while (k < f.size() &&
               std::find(t.enhancementFaces.begin(), t.enhancementFaces.end(), f[k]) == t.enhancementFaces.end())
          ++k;
        if (k == f.size()) continue;
      }
      // The normal test also guards the lookup below: an index without a normal gives 0 and is
      // skipped here.
      if (d[k] > lowestPointEnhancementHeight || !(NormalZ(m, f[k]) < 0.0)) continue;
      const Point3 P(C.x, C.y, C.z + d[k]);
      const Point3 dir = m.GetFaceNormals()[f[k]];
      Point3 F;
      if (!LowerPoint(rayTree, m, P, F) || (P - F).Length() <= 0.001) continue;
      // A trunk with extraValue1 of 3 accepts lines up to 30 long. Zero or a negative value
      // rejects them all.
      if (std::fabs(P.z - F.z) > 10.0 * t.extraValue1) continue;
      if (!boundaryEdges.empty() && nearBoundaryEdge(P)) {
        DebugWritePointList(t.enhancementPoints, "centersList");
        continue;
      }
      SupportTrunk n;
      n.topPoint = P;
      n.footPoint = F;
      n.direction = dir;
      n.type = 7;
      n.faces = t.faces;
      n.enhancementPoints = t.enhancementPoints;
      n.enhancementFeet = t.enhancementFeet;
      n.enhancementDirections = t.enhancementDirections;
      n.enhancementHeight = t.enhancementHeight;
      // The enhancement points are copied along, but with -1 the limit above becomes -10, so an
      // enhancement pass creates nothing from this trunk while the value stands.
      n.extraValue1 = -1.0;
      n.extraValue2 = t.extraValue2;
      // New trunks wait in made because growing lowestPointTrunks here could invalidate t, and the
      // loop would also visit them.
      made.push_back(std::move(n));
      used.push_back(C);
    }
    ++S;
  }
  DebugWritePointList(centres, "centersList2");
  if (!lowerOwnPoint) DebugWritePointList(centres, "pList");
  lowestPointTrunks.insert(lowestPointTrunks.end(), made.begin(), made.end());
  if (!lowerOwnPoint) DebugWritePointList(used, "pList2");
}

// A centre adds its point, foot and direction together or nothing at all, so the three output
// lists grow in step.
void SupportArea::LowerCenterPoints(const std::vector<PointList>& centres, const std::vector<PointList>& directions,
                                    PointList& points, PointList& feet, PointList& outDirections,
                                    bool liftToSurface) const {
  if (!mesh) return;
  const core::Mesh& m = *mesh;
  PointList C, D;
  for (std::size_t i = 0; i < centres.size(); ++i)
    for (std::size_t j = 0; j < centres[i].size(); ++j) {
      const Point3& p = centres[i][j];
      // A centre lying exactly on a surface starts just below it, so the upward cast can meet that
      // surface.
      C.emplace_back(p.x, p.y, p.z - 1e-6);
      const bool has = i < directions.size() && j < directions[i].size();
      D.push_back(has ? directions[i][j] : Point3(0, 0, 0));
    }
  std::vector<bool> drop(C.size(), false);
  for (std::size_t i = 0; i < C.size(); ++i) {
    if (drop[i]) continue;
    for (std::size_t j = i + 1; j < C.size(); ++j)
      if (!drop[j] && (C[j] - C[i]).Length() < 1e-6) drop[j] = true;
  }
  // Both lists are filtered with the same flags to keep each direction with its centre. Among
  // near-identical centres the earliest one stays.
  detail::RemoveFlagged(C, drop);
  detail::RemoveFlagged(D, drop);
  DebugWritePointList(C, "centersList");
  std::vector<double> d;
  std::vector<int32_t> f;
  for (std::size_t i = 0; i < C.size(); ++i) {
    Point3 P = C[i], dir = D[i];
    if (liftToSurface) {
      if (!SortedCast(rayTree, C[i], 1.0, 0.0, d, f)) continue;
      // If the nearest surface above does not face down, the centre is dropped and hits further up
      // are not tried.
      if (!(NormalZ(m, f[0]) < 0.0)) continue;
      P = Point3(C[i].x, C[i].y, C[i].z + d[0]);
      dir = m.GetFaceNormals()[f[0]];
    }
    if (P.x == 0 && P.y == 0 && P.z == 0) continue;
    Point3 F;
    if (!LowerPoint(rayTree, m, P, F)) continue;
    points.push_back(P);
    feet.push_back(F);
    outDirections.push_back(dir);
  }
}

// The first set takes precedence: points of the second set, and those already in the output, give
// way wherever a point of the first set lies closer than s.
void SupportArea::MergeCenterPoints(const std::vector<PointList>& first, const std::vector<PointList>& firstDirections,
                                    const std::vector<PointList>& second,
                                    const std::vector<PointList>& secondDirections, PointList& points,
                                    PointList& directions) const {
  // An internal spacing of 5 gives a merge distance of 1.
  const double s = 0.2 * internalSupportSpacing;
  // Distance ignores z, since the merged points all end at height 0.
  auto flat = [](const Point3& p, const Point3& q) {
    const double dx = p.x - q.x, dy = p.y - q.y;
    return std::sqrt(dx * dx + dy * dy);
  };
  auto append = [](const std::vector<PointList>& lists, const std::vector<PointList>& dirs, PointList& pts,
                   PointList& out) {
    for (std::size_t i = 0; i < lists.size(); ++i)
      for (std::size_t j = 0; j < lists[i].size(); ++j) {
        pts.push_back(lists[i][j]);
        out.push_back(i < dirs.size() && j < dirs[i].size() ? dirs[i][j] : Point3(0, 0, 0));
      }
  };
  // Directions follow their points; a shorter direction list is padded.
  directions.resize(points.size(), Point3(0, 0, 0));
  append(second, secondDirections, points, directions);
  PointList work, workDirs;
  append(first, firstDirections, work, workDirs);
  auto thin = [&](PointList& pts, PointList& dirs) {
    std::vector<bool> drop(pts.size(), false);
    for (std::size_t i = 0; i < pts.size(); ++i) {
      if (drop[i]) continue;
      // A dropped point removes no others: with s 1, points at x 0, 0.8 and 1.6 leave 0 and 1.6.
      for (std::size_t j = i + 1; j < pts.size(); ++j)
        if (!drop[j] && flat(pts[i], pts[j]) < s) drop[j] = true;
    }
    detail::RemoveFlagged(pts, drop);
    detail::RemoveFlagged(dirs, drop);
  };
  // Thinning must come before the comparison of the two sets. Otherwise a point about to be
  // thinned out could still remove its neighbours from the other set.
  thin(work, workDirs);
  thin(points, directions);
  std::vector<bool> drop(points.size(), false);
  for (const Point3& w : work)
    for (std::size_t i = 0; i < points.size(); ++i)
      if (!drop[i] && flat(w, points[i]) < s) drop[i] = true;
  detail::RemoveFlagged(points, drop);
  detail::RemoveFlagged(directions, drop);
  points.insert(points.end(), work.begin(), work.end());
  directions.insert(directions.end(), workDirs.begin(), workDirs.end());
  for (Point3& p : points) p.z = 0.0;
}

}  // namespace printing
