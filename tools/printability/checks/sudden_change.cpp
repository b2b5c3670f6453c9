/*
 * Slices a part into horizontal sections and reports regions that grow abruptly over the section
 * below, and large solid bodies followed upwards through overlapping regions. Batches of sections
 * are built, compared with the section below and capped in parallel, then handed to the tracker
 * one by one from the bottom up, since its changes, body ids and merges depend on the previous
 * section. Within a section, boundaries, hole lists, areas, boxes and body ids share one index. At
 * the end the changes and bodies become JSON texts and two mesh scenes.
 */
#include "tools/printability/checks/sudden_change.h"

#include <CGAL/Boolean_set_operations_2.h>
#include <CGAL/Polygon_mesh_processing/bbox.h>
#include <CGAL/box_intersection_d.h>
#include <CGAL/boost/graph/helpers.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <iterator>
#include <map>
#include <numeric>

#include "core/base/parallel.h"
#include "framework/signal_jump_guard.h"
#include "framework/tool_logger.h"
#include "tools/model_ops/status.h"
#include "tools/printability/checks/level_slicer.h"
#include "tools/printability/checks/placement.h"
#include "tools/printability/checks/section_meshes.h"
#include "tools/model_ops/files/cgal_mesh_loader.h"

namespace printability {
namespace {

namespace PMP = CGAL::Polygon_mesh_processing;

// The exact signed area of a polygon, as a double.
double SignedArea(const ExactPolygon& polygon) { return CGAL::to_double(polygon.area()); }

// |A(outer) + Σ A(hole)|: holes are clockwise, so this is the area net of holes.
double NetArea(const ExactPolygon& outer, const std::vector<ExactPolygon>& holes) {
  double area = SignedArea(outer);
  for (const auto& h : holes) area += SignedArea(h);
  return std::fabs(area);
}

std::vector<ExactPolygon> OuterAndHoles(const ExactPolygon& outer, const std::vector<ExactPolygon>& holes) {
  std::vector<ExactPolygon> all{outer};
  all.insert(all.end(), holes.begin(), holes.end());
  return all;
}

std::vector<ExactPolygon> OuterAndHoles(const ExactPolygonWithHoles& piece) {
  return OuterAndHoles(piece.outer_boundary(),
                       std::vector<ExactPolygon>(piece.holes_begin(), piece.holes_end()));
}

ExactPolygonWithHoles WithHoles(const ExactPolygon& outer, const std::vector<ExactPolygon>& holes) {
  return ExactPolygonWithHoles(outer, holes.begin(), holes.end());
}

// Appends the faces of `from` as a separate component. Bodies grow by one cap
// per section, so the cost must not depend on what `to` holds already
// (copy_face_graph walks every vertex of the target). `from` is a mesh built
// face by face, so adding its faces in index order succeeds as it did there.
void AppendMesh(const SurfaceMesh& from, SurfaceMesh& to) {
  if (to.is_empty()) {
    to = from;
    return;
  }
  std::vector<SurfaceMesh::Vertex_index> added(from.number_of_vertices() + from.number_of_removed_vertices());
  for (auto v : from.vertices()) added[size_t(v)] = to.add_vertex(from.point(v));
  std::vector<SurfaceMesh::Vertex_index> corners;
  for (auto f : from.faces()) {
    corners.clear();
    for (auto v : from.vertices_around_face(from.halfedge(f))) corners.push_back(added[size_t(v)]);
    to.add_face(corners);
  }
}

// Needs a mesh with vertices: the box of an empty one runs from +infinity to -infinity and its
// centre would be NaN.
std::array<double, 3> BoxCentre(const SurfaceMesh& mesh) {
  const CGAL::Bbox_3 box = PMP::bbox(mesh);
  return {(box.xmin() + box.xmax()) * 0.5, (box.ymin() + box.ymax()) * 0.5, (box.zmin() + box.zmax()) * 0.5};
}

}  // namespace

void SectionState::Clear() {
  outers.clear();
  holesOf.clear();
  areas.clear();
  bodyIds.clear();
  prepared = false;
  boxes.clear();
  usable.clear();
  caps.clear();
  capBuilt.clear();
  below.clear();
}

// Sorts contours by direction: counter-clockwise ones become region boundaries, clockwise ones
// holes, and collinear ones go into neither list. One contour that stays non-simple after
// simplification rejects the whole section, with state still empty, because nothing is written to
// it before all contours have passed.
SectionKind BuildSectionState(const std::vector<std::vector<ModelConvert::Point>>& polylines, SectionState& state) {
  state.Clear();
  std::vector<SectionPolygon> outerContours, holeContours;
  for (const auto& line : polylines) {
    if (line.size() < 3) continue;
    SectionPolygon contour;
    // The last point is left out: a closed line repeats its first point there, and a repeated
    // vertex would make the polygon non-simple.
    for (size_t i = 0; i + 1 < line.size(); ++i) contour.push_back(Epick::Point_2(line[i].x(), line[i].y()));
    if (!contour.is_simple()) {
      contour = SimplifySectionPolygon(contour);
      if (contour.size() < 3 || !contour.is_simple()) return SectionKind::kNotSimple;
    }
    const CGAL::Orientation orientation = contour.orientation();
    if (orientation == CGAL::COUNTERCLOCKWISE) {
      outerContours.push_back(std::move(contour));
    } else if (orientation == CGAL::CLOCKWISE) {
      // Holes are turned counter-clockwise because CollectRegionHoles looks for polygons inside
      // the outer one, and a clockwise polygon never counts as contained. It hands them back
      // clockwise.
      contour.reverse_orientation();  // CGAL keeps the first vertex in place
      holeContours.push_back(std::move(contour));
    }
  }
  if (outerContours.empty()) return SectionKind::kNoRegion;
  std::vector<ExactPolygon> holes;
  ContoursToExact(outerContours, state.outers);
  ContoursToExact(holeContours, holes);
  state.holesOf.resize(state.outers.size());
  for (size_t k = 0; k < state.outers.size(); ++k) {
    // Every region is offered all holes of the section and keeps those inside it. Clockwise holes
    // carry negative area, so a 10 x 10 boundary with a 4 x 4 hole is stored as 100 - 16 = 84.
    CollectRegionHoles(state.outers[k], holes, state.holesOf[k]);
    state.areas.push_back(NetArea(state.outers[k], state.holesOf[k]));
  }
  // Runs after the areas are known, since they decide which region of a pair can contain the
  // other, and before bodyIds is sized, so that the ids match the regions that remain.
  FilterContainedRegions(state.outers, state.holesOf, state.areas);
  state.bodyIds.assign(state.outers.size(), -1);
  return SectionKind::kRegions;
}

// ---- Section loop ----

void SectionTracker::AddSection(SectionKind kind, SectionState current, double z) {
  // A section without regions makes the next one start afresh, as if it were the lowest. After a
  // section that could not be made simple, the next one is neither tested nor given bodies; it
  // only becomes the reference for the one above it, so a failed cut does not show up as a sudden
  // change.
  if (kind != SectionKind::kRegions) {
    previous_.Clear();
    previousSkipped_ = kind == SectionKind::kNotSimple;
    return;
  }
  if (!current.prepared) Prepare(current);
  if (!previousSkipped_) {
    if (previous_.Empty()) {
      for (size_t k = 0; k < current.outers.size(); ++k) TestFirst(current, k, z);
      for (size_t k = 0; k < current.outers.size(); ++k) BodyFirst(current, k, z);
    } else {
      for (size_t k = 0; k < current.outers.size(); ++k) BodyCompare(current, k, z, TestCompare(current, k, z));
    }
  }
  // Only the regions, boxes and checks are read once this is the section below.
  current.caps.clear();
  current.capBuilt.clear();
  current.below.clear();
  previous_ = std::move(current);
  previousSkipped_ = false;
}

void SectionTracker::Prepare(SectionState& state) const {
  const size_t n = state.outers.size();
  state.boxes.clear();
  state.usable.assign(n, 0);
  for (size_t k = 0; k < n; ++k) {
    state.boxes.push_back(state.outers[k].bbox());
    state.usable[k] = IsUsablePolygonWithHoles(WithHoles(state.outers[k], state.holesOf[k])) ? 1 : 0;
  }
  state.prepared = true;
}

void SectionTracker::BuildCap(SectionState& state, size_t k, double z) const {
  BuildRegionsCap(OuterAndHoles(state.outers[k], state.holesOf[k]), state.caps[k], z);
  state.capBuilt[k] = 1;
}

void SectionTracker::ShareBelow(const SectionState& below, SectionState& current, size_t k) const {
  // One exact intersection per candidate both decides whether the region
  // stands on that region below (the pieces are not empty exactly when the
  // two overlap in an area, with or without holes) and gives the shared
  // pieces: the same result as an overlap test followed by the intersection,
  // for one Boolean operation instead of two or three. Each region was
  // checked once when prepared; an unusable one shares nothing.
  SharedBelow& shared = current.below[k];
  shared.accepted.clear();
  shared.pieces.clear();
  const ExactPolygonWithHoles region = WithHoles(current.outers[k], current.holesOf[k]);
  // Candidates in the order CGAL's box search reports them (the boxes below as
  // the first sequence, the region's box as the second): the first accepted
  // body survives a merge, and this order, unlike the regions' list order,
  // follows the geometry.
  std::vector<SectionBox> boxes;
  // box_intersection_d reorders the boxes it is given, so a box's place in the list no longer
  // tells its region afterwards. Its id does, through this map.
  std::map<std::size_t, size_t> regionOfBox;
  boxes.reserve(below.boxes.size());
  for (size_t j = 0; j < below.boxes.size(); ++j) {
    boxes.emplace_back(below.boxes[j]);
    regionOfBox[boxes.back().id()] = j;
  }
  std::vector<SectionBox> query{SectionBox(current.boxes[k])};
  std::vector<size_t> candidates;
  CGAL::box_intersection_d(boxes.begin(), boxes.end(), query.begin(), query.end(),
                           [&](const SectionBox& a, const SectionBox& b) {
                             const std::size_t id = a.id() == query.front().id() ? b.id() : a.id();
                             candidates.push_back(regionOfBox.at(id));
                           });
  for (size_t j : candidates) {
    if (!current.usable[k] || !below.usable[j]) {
      vx_logger::LogWarn("getIntersection: unusable section polygon left out");
      continue;
    }
    std::vector<ExactPolygonWithHoles> pieces;
    const bool done = SignalJumpGuard::Run([&] {
      CGAL::intersection(region, WithHoles(below.outers[j], below.holesOf[j]), std::back_inserter(pieces));
      return true;
    });
    // Boxes that only touch are candidates too; their regions give no piece, since the
    // intersection is regularized, and the region below is not accepted. A failed operation is
    // treated the same way.
    if (!done || pieces.empty()) continue;
    shared.accepted.push_back(int32_t(j));
    std::move(pieces.begin(), pieces.end(), std::back_inserter(shared.pieces));
  }
}

SurfaceMesh SectionTracker::TakeCap(SectionState& cur, size_t k, double z) const {
  // A cap built ahead is moved out and its flag cleared, so a second call would build the cap
  // again instead of returning the emptied mesh. When no cap was built ahead, it is made here.
  if (k < cur.capBuilt.size() && cur.capBuilt[k]) {
    cur.capBuilt[k] = 0;
    return std::move(cur.caps[k]);
  }
  SurfaceMesh cap;
  BuildRegionsCap(OuterAndHoles(cur.outers[k], cur.holesOf[k]), cap, z);
  return cap;
}

// ---- Sudden changes ----

void SectionTracker::TestFirst(const SectionState& cur, size_t k, double z) {
  if (!(cur.areas[k] > mutationDelta_)) return;
  const CGAL::Bbox_2 box = cur.outers[k].bbox();
  const std::array<double, 3> centre{(box.xmin() + box.xmax()) * 0.5, (box.ymin() + box.ymax()) * 0.5,
                                     z + stepZ_ * 0.5};
  // Changes are stored in pairs, base then added, and ChangeReport relies on that by reading
  // entries 2m and 2m+1. With nothing underneath, the base is the marker mesh with area 0, so the
  // reported difference is the region's full area.
  changes_.push_back({ChangeMarkerMesh(), 0.0, centre});
  ChangeMesh added{SurfaceMesh(), cur.areas[k], centre};
  BuildRegionsSlab(OuterAndHoles(cur.outers[k], cur.holesOf[k]), added.mesh, +1, z, stepZ_);
  changes_.push_back(std::move(added));
}

std::vector<int32_t> SectionTracker::TestCompare(SectionState& cur, size_t k, double z) {
  // The batch loop fills below ahead of time, one entry per region. If the sizes differ, the
  // entries for all regions are made at once, so later calls for this section skip the work.
  if (cur.below.size() != cur.outers.size()) {
    cur.below.assign(cur.outers.size(), SharedBelow());
    for (size_t r = 0; r < cur.outers.size(); ++r) ShareBelow(previous_, cur, r);
  }
  std::vector<int32_t> accepted = std::move(cur.below[k].accepted);
  const std::vector<ExactPolygonWithHoles> intersections = std::move(cur.below[k].pieces);
  const ExactPolygonWithHoles region = WithHoles(cur.outers[k], cur.holesOf[k]);
  double shared = 0;
  for (const auto& piece : intersections) {
    shared += SignedArea(piece.outer_boundary());
    for (auto h = piece.holes_begin(); h != piece.holes_end(); ++h) shared += SignedArea(*h);
  }
  shared = std::fabs(shared);
  // One-sided test: only area not supported by the section below counts. With a delta of 30, a
  // region of 100 sharing 60 is reported (40 > 30), while a region of 50 standing wholly on one of
  // 100 gives 50 - 50 = 0 and is not.
  if (!(cur.areas[k] - shared > mutationDelta_)) return accepted;

  const CGAL::Bbox_2 box = cur.outers[k].bbox();
  const std::array<double, 3> centre{(box.xmin() + box.xmax()) * 0.5, (box.ymin() + box.ymax()) * 0.5,
                                     z + stepZ_ * 0.5};
  ChangeMesh base{SurfaceMesh(), shared, centre};
  for (const auto& piece : intersections) {
    SurfaceMesh slab;
    BuildRegionsSlab(OuterAndHoles(piece), slab, -1, z - stepZ_, stepZ_);
    AppendMesh(slab, base.mesh);
  }
  if (base.mesh.is_empty()) base.mesh = ChangeMarkerMesh();
  changes_.push_back(std::move(base));

  std::vector<ExactPolygonWithHoles> differences;
  if (intersections.empty()) {
    differences.push_back(region);
  } else {
    // Subtracting the shared pieces gives the same as subtracting the regions below, and they are
    // already at hand. On failure the list stays empty, which leads to the warning and an added
    // mesh without faces.
    getDifference(region, intersections, differences);
  }
  if (differences.empty()) vx_logger::LogWarn("error when generate sudden change meshes");
  std::vector<ExactPolygon> polygons;
  for (const auto& piece : differences) {
    // Leaves small pieces out of the mesh, judged by the outer boundary alone without its holes:
    // 0.15 is dropped, 0.25 kept. The area stored with the mesh is the whole region's, so the
    // reported figure does not change.
    if (!(SignedArea(piece.outer_boundary()) > 0.2)) continue;
    const auto all = OuterAndHoles(piece);
    polygons.insert(polygons.end(), all.begin(), all.end());
  }
  ChangeMesh added{SurfaceMesh(), cur.areas[k], centre};
  if (!polygons.empty()) BuildRegionsSlab(polygons, added.mesh, +1, z, stepZ_);
  changes_.push_back(std::move(added));
  return accepted;
}

nlohmann::json SectionTracker::ChangeReport(std::vector<SurfaceMesh>& meshes) const {
  const size_t pairs = changes_.size() / 2;
  std::vector<double> d(pairs);
  for (size_t m = 0; m < pairs; ++m) d[m] = std::fabs(changes_[2 * m].area - changes_[2 * m + 1].area);
  std::vector<size_t> order(pairs);
  std::iota(order.begin(), order.end(), size_t(0));
  // Stable, so equal differences stay in the order found, from the lowest section up. Meshes are
  // appended in this order too, base before added, which keeps them in step with the list.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return d[a] > d[b]; });
  nlohmann::json list;  // null without a pair
  for (size_t m : order) {
    const ChangeMesh& added = changes_[2 * m + 1];
    const std::array<double, 3> pos =
        added.mesh.number_of_faces() > 0 ? BoxCentre(added.mesh) : added.emptyPosition;
    nlohmann::json element = nlohmann::json::object();
    element["Area"] = d[m];
    element["Pos"] = nlohmann::json::array({pos[0], pos[1], pos[2]});
    list.push_back(std::move(element));
    meshes.push_back(changes_[2 * m].mesh);
    meshes.push_back(added.mesh);
  }
  return list;
}

// ---- Super-solid bodies ----

int32_t SectionTracker::Survivor(int32_t id) const {
  while (mergedInto_[size_t(id)] != id) id = mergedInto_[size_t(id)];
  // A body that was not merged away points to itself, which ends the walk. If 3 went into 1 and 1
  // later into 0, asking for 3 gives 0.
  return id;
}

void SectionTracker::NewBody(SectionState& cur, size_t k, double z) {
  SolidBody body;
  body.areas.push_back(cur.areas[k]);
  body.mesh = TakeCap(cur, k, z);
  const CGAL::Bbox_2 box = cur.outers[k].bbox();
  body.startX = (box.xmin() + box.xmax()) * 0.5;
  body.startY = (box.ymin() + box.ymax()) * 0.5;
  body.startZ = z;
  // The id is the body's index, so mergedInto_ has to grow together with bodies_. Merged bodies
  // are emptied, not erased, which keeps the ids held by regions valid.
  const int32_t id = int32_t(bodies_.size());
  bodies_.push_back(std::move(body));
  mergedInto_.push_back(id);
  cur.bodyIds[k] = id;
}

void SectionTracker::BodyFirst(SectionState& cur, size_t k, double z) {
  if (cur.areas[k] - solidDelta_ >= 0) NewBody(cur, k, z);
}

void SectionTracker::BodyCompare(SectionState& cur, size_t k, double z, const std::vector<int32_t>& accepted) {
  // Allows a shortfall of up to 0.1, unlike BodyFirst: with a solid delta of 100, a region of
  // 99.95 still continues or starts a body here, but would not start one in a first section.
  if (cur.areas[k] - solidDelta_ < -0.1) return;
  int32_t current = -1;
  for (int32_t j : accepted) {
    int32_t id = previous_.bodyIds[size_t(j)];
    if (id < 0) continue;
    // A body merged away earlier (in this section or below) lives on in its survivor.
    id = Survivor(id);
    if (current < 0) {
      current = id;
    } else if (id != current) {
      // The region bridges two bodies. The first accepted one survives with its start position and
      // takes over the other's mesh and section areas, so areas [5, 5] and [3] become [5, 5, 3]
      // before this region's own area is added. The other is listed in removed_, which BodyReport
      // skips.
      SolidBody& from = bodies_[size_t(id)];
      SolidBody& into = bodies_[size_t(current)];
      AppendMesh(from.mesh, into.mesh);
      into.areas.insert(into.areas.end(), from.areas.begin(), from.areas.end());
      removed_.insert(id);
      previous_.bodyIds[size_t(j)] = -1;
      from.mesh.clear();
      from.areas.clear();
      mergedInto_[size_t(id)] = current;
    }
  }
  if (current < 0) {
    NewBody(cur, k, z);
    return;
  }
  const SurfaceMesh cap = TakeCap(cur, k, z);
  SolidBody& body = bodies_[size_t(current)];
  AppendMesh(cap, body.mesh);
  body.areas.push_back(cur.areas[k]);
  cur.bodyIds[k] = current;
}

nlohmann::json SectionTracker::BodyReport(std::vector<SurfaceMesh>& meshes) const {
  std::vector<size_t> kept;
  std::vector<double> volume(bodies_.size(), 0.0);
  for (size_t b = 0; b < bodies_.size(); ++b) {
    if (removed_.count(int32_t(b))) continue;
    // Each section stands for one step of height: three sections of 100 at a step of 0.5 give 150.
    // After a merge the list holds the areas of both bodies.
    for (double area : bodies_[b].areas) volume[b] += area * stepZ_;
    kept.push_back(b);
  }
  std::stable_sort(kept.begin(), kept.end(), [&](size_t a, size_t b) { return volume[a] > volume[b]; });
  nlohmann::json list;  // null without a body
  for (size_t b : kept) {
    const SolidBody& body = bodies_[b];
    double height = 0;
    if (body.mesh.number_of_faces() > 0) {
      const CGAL::Bbox_3 box = PMP::bbox(body.mesh);
      height = box.zmax() - box.zmin();
    }
    nlohmann::json element = nlohmann::json::object();
    element["height"] = height;
    element["pos"] = nlohmann::json::array({body.startX, body.startY, body.startZ});
    element["volume"] = volume[b];
    list.push_back(std::move(element));
    meshes.push_back(body.mesh);
  }
  return list;
}

// ---- Entries ----

int64_t SectionCount(double zmin, double zmax, double stepZ) {
  // The fraction is cut off, and the caller cuts at zmin + i * stepZ for i from 1 up to the count
  // less one. From 0 to 10 with step 3 this gives 4.33, so 4, and cuts at 3, 6 and just under 9. A
  // count of 1, for a part lower than one step, means no cut at all.
  const double n = (zmax - zmin) / stepZ + 1.0;
  if (!std::isfinite(n) || n > double(kMaxSections) || n < 0) return model_ops::kNotFound;
  return int64_t(n);
}

int DetectSuddenChangeCore(const SurfaceMesh& mesh, const std::string& mutationMeshPath, std::string& mutationJson,
                           const std::string& solidMeshPath, std::string& solidJson, double stepZ,
                           double mutationDelta, double solidDelta) {
  if (!(stepZ > 0) || !std::isfinite(stepZ) || !std::isfinite(mutationDelta) || !std::isfinite(solidDelta)) {
    vx_logger::LogError("detectSuddenChange, input params are not illegal");
    return model_ops::kIllegalInput;
  }
  SignalJumpGuard::InstallHandler(SIGSEGV);
  if (CGAL::is_empty(mesh) || mesh.number_of_faces() == 0) return model_ops::kFailed;
  if (!CGAL::is_triangle_mesh(mesh)) return model_ops::kFailed;
  const CGAL::Bbox_3 box = PMP::bbox(mesh);
  const int64_t n = SectionCount(box.zmin(), box.zmax(), stepZ);
  if (n < 0) {
    vx_logger::LogError("detectSuddenChange: too many sections for the step");
    return model_ops::kIllegalInput;
  }

  SectionTracker tracker(stepZ, mutationDelta, solidDelta);
  if (n >= 2) {
    // Sections are cut in order by one sweep, then a batch of them is built
    // and compared with the section below in parallel, each task writing
    // only its own section's slots; the tracker then takes the batch in
    // order, so the result is the same at any thread count.
    // A batch ends early once its cuts hold kBatchPoints points, which bounds
    // the memory of the sections and caps held at once.
    constexpr size_t kBatch = 64;
    constexpr size_t kBatchPoints = size_t(1) << 21;
    LevelSlicer slicer(mesh);
    SectionState carried;  // the last section of the previous batch (regions, boxes, checks)
    SectionKind carriedKind = SectionKind::kNoRegion;
    std::vector<std::vector<std::vector<ModelConvert::Point>>> polylines(kBatch);
    std::vector<double> heights(kBatch);
    // Advances by the number of sections really cut, since the point limit can end a batch early.
    // That limit is tested before each cut, so a batch holds at least one section and the loop
    // moves on.
    for (int64_t first = 1; first < n; first += int64_t(heights.size())) {
      heights.clear();
      size_t points = 0;
      while (heights.size() < kBatch && first + int64_t(heights.size()) < n && points < kBatchPoints) {
        const int64_t i = first + int64_t(heights.size());
        double z = box.zmin() + double(i) * stepZ;
        if (i == n - 1) z -= 0.0002;  // so that a top plane at a whole number of steps still cuts
        auto& lines = polylines[heights.size()];
        slicer.Cut(z, lines);
        for (const auto& line : lines) points += line.size();
        heights.push_back(z);
      }
      const size_t count = heights.size();
      std::vector<SectionState> states(count);
      std::vector<SectionKind> kinds(count);
      // First pass, by section. It has to finish before the second, because comparing section c
      // reads the regions, boxes and checks of section c - 1.
      core::ParallelFor(
          count, 1,
          [&](size_t begin, size_t end) {
            for (size_t c = begin; c < end; ++c) {
              kinds[c] = BuildSectionState(polylines[c], states[c]);
              if (kinds[c] == SectionKind::kRegions) tracker.Prepare(states[c]);
            }
          },
          2);
      // Region by region: what it shares with the section below, and its cap.
      struct RegionJob {
        size_t section, region;
        bool cap;
      };
      std::vector<RegionJob> jobs;
      for (size_t c = 0; c < count; ++c) {
        if (kinds[c] != SectionKind::kRegions) continue;
        SectionState& state = states[c];
        const size_t regions = state.outers.size();
        const SectionKind belowKind = c == 0 ? carriedKind : kinds[c - 1];
        if (belowKind == SectionKind::kRegions) {
          state.below.resize(regions);
          for (size_t k = 0; k < regions; ++k) jobs.push_back({c, k, false});
        }
        // The lists are sized before the parallel pass, so that the jobs fill existing slots and
        // no list grows while another job uses it.
        state.caps.resize(regions);
        state.capBuilt.assign(regions, 0);
        for (size_t k = 0; k < regions; ++k) {
          if (tracker.NeedsCap(state, k)) jobs.push_back({c, k, true});
        }
      }
      core::ParallelFor(
          jobs.size(), 1,
          [&](size_t begin, size_t end) {
            for (size_t j = begin; j < end; ++j) {
              const RegionJob& job = jobs[j];
              if (job.cap) {
                tracker.BuildCap(states[job.section], job.region, heights[job.section]);
              } else {
                tracker.ShareBelow(job.section == 0 ? carried : states[job.section - 1], states[job.section],
                                   job.region);
              }
            }
          },
          2);
      carriedKind = kinds[count - 1];
      // Copied before the states are moved into the tracker. ShareBelow needs just these four
      // lists of the section beneath; the body ids stay with the tracker.
      carried.Clear();
      if (carriedKind == SectionKind::kRegions) {
        const SectionState& last = states[count - 1];
        carried.outers = last.outers;
        carried.holesOf = last.holesOf;
        carried.boxes = last.boxes;
        carried.usable = last.usable;
      }
      for (size_t c = 0; c < count; ++c) tracker.AddSection(kinds[c], std::move(states[c]), heights[c]);
    }
  }

  std::vector<SurfaceMesh> meshes;
  const nlohmann::json changes = tracker.ChangeReport(meshes);
  const std::string mutationText = nlohmann::json{{"sdChange", changes}}.dump();
  // Without a change no file is written and the text holds null as its list. The output string is
  // set only after a successful write; if the second scene then fails, the first result is already
  // in place.
  if (!meshes.empty()) {
    const int status = ModelConvert::WriteScene(mutationMeshPath, meshes, mutationText, true, 6, 22);
    if (status < 0) return model_ops::kStreamError;  // the file could not be written
  }
  vx_logger::LogInfo("detected sdChange number is: " + std::to_string(changes.size()));
  mutationJson = mutationText;

  meshes.clear();
  const nlohmann::json bodies = tracker.BodyReport(meshes);
  const std::string solidText = nlohmann::json{{"superSolid", bodies}}.dump();
  if (!meshes.empty()) {
    const int status = ModelConvert::WriteScene(solidMeshPath, meshes, solidText, true, 6, 22);
    if (status < 0) return model_ops::kStreamError;  // the file could not be written
  }
  vx_logger::LogInfo("detected super solid number is: " + std::to_string(bodies.size()));
  solidJson = solidText;
  return 0;
}

int detectSuddenChange(const std::string& meshPath, const std::string& mutationMeshPath, std::string& mutationJson,
                       const AffineMatrix12& matrix, const std::string& solidMeshPath, std::string& solidJson,
                       double stepZ, double mutationDelta, double solidDelta) {
  if (!(solidDelta > 0) || !(mutationDelta > 0) || !(stepZ > 0) || meshPath.empty() || !IsPlacementMatrix(matrix)) {
    vx_logger::LogError("detectSuddenChange, input params are not illegal");
    return model_ops::kIllegalInput;
  }
  SurfaceMesh part;
  if (model_ops::LoadCgalMesh(meshPath, part) < 0) return model_ops::kFailed;
  // Cleared only once the mesh has loaded, so illegal input or a failed load leaves the caller's
  // strings as they were.
  mutationJson.clear();
  solidJson.clear();
  PlaceMesh(matrix, part);
  return DetectSuddenChangeCore(part, mutationMeshPath, mutationJson, solidMeshPath, solidJson, stepZ, mutationDelta,
                                solidDelta);
}

}  // namespace printability
