/*
 * Cuts a placed mesh into horizontal levels and follows its cavity contours upward to find the
 * ones that stand on material. DetectBasinTrap keeps two levels at a time and hands each
 * neighbouring pair to ProcessLevel, which lets a pocket start a cup, join the cup beneath it,
 * fuse several cups or stay without one. Cups and pocket copies name each other by position in two
 * growing vectors, so entries are appended and flagged but not erased. Levels must be processed
 * bottom to top, because a pocket's fate depends on the cup index of the pockets under it.
 * Volumes, sorting, JSON and the optional mesh come afterwards.
 */
#include "tools/printability/checks/basin_trap.h"

#include <CGAL/Aff_transformation_3.h>
#include <CGAL/Boolean_set_operations_2.h>
#include <CGAL/Polygon_mesh_processing/bbox.h>
#include <CGAL/Polygon_mesh_processing/transform.h>
#include <CGAL/boost/graph/helpers.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csignal>
#include <iterator>
#include <numeric>
#include <optional>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "framework/signal_jump_guard.h"
#include "framework/tool_logger.h"
#include "tools/model_ops/status.h"
#include "tools/printability/checks/level_slicer.h"
#include "tools/model_ops/files/cgal_mesh_loader.h"

namespace printability {
namespace {

using Polyline = LevelSlicer::Polyline;

// A pocket's region (contour minus islands) in exact form, checked once.
struct ExactRegion {
  ExactPolygonWithHoles region;
  bool usable = false;
};

// The sections of one level.
struct Level {
  std::vector<SectionPolygon> outlines;
  std::vector<PocketSection> pockets;
  std::vector<std::optional<ExactRegion>> regions;  // by pocket, built on demand
};

// Cuts the mesh at z: anticlockwise contours are outlines, clockwise ones
// pockets (stored anticlockwise); contours that are not simple or have no
// orientation are dropped.
void CutLevel(LevelSlicer& slicer, double z, std::vector<Polyline>& polylines, Level& level) {
  // All three lists are emptied first because the caller reuses the two Level objects in turn; a
  // region left over from an earlier cut would otherwise be served for a new pocket at the same
  // position.
  level.outlines.clear();
  level.pockets.clear();
  level.regions.clear();
  slicer.Cut(z, polylines);
  std::vector<Epick::Point_2> points;
  for (const Polyline& polyline : polylines) {
    // A closed triangle arrives as four points, the first one repeated, so anything shorter cannot
    // enclose an area.
    if (polyline.size() < 4) continue;
    points.clear();
    // The last point repeats the first on a closed polyline; it is dropped on
    // an open one too.
    for (size_t k = 0; k + 1 < polyline.size(); ++k) points.emplace_back(polyline[k].x(), polyline[k].y());
    SectionPolygon polygon(points.begin(), points.end());
    if (!polygon.is_simple()) continue;
    const CGAL::Orientation orientation = polygon.orientation();
    // Every kept contour passes the exact tests' input check here, once.
    if (orientation == CGAL::COLLINEAR || !IsUsablePolygon(polygon, orientation)) continue;
    if (orientation == CGAL::COUNTERCLOCKWISE) {
      level.outlines.push_back(std::move(polygon));
    } else {
      // Pockets are turned anticlockwise so that PolygonArea gives them a positive area and they
      // can serve as the outer boundary of an exact region, whose holes must run the other way.
      polygon.reverse_orientation();
      PocketSection pocket;
      pocket.contour = std::move(polygon);
      pocket.z = z;
      level.pockets.push_back(std::move(pocket));
    }
  }
  // One empty slot per pocket, so RegionOf can index by pocket position. The pocket list must not
  // change after this until the next cut.
  level.regions.resize(level.pockets.size());
}

// Both lists count, since a single island is kept by index and several are normally kept as a
// union. Before findPocketIslands has run both are empty, so the answer means something only after
// that call.
bool HasIslands(const PocketSection& section) {
  return !section.islandIndices.empty() || !section.unitedIslands.empty();
}

std::vector<ExactPolygon> ExactHoles(const PocketSection& section, const std::vector<SectionPolygon>& outlines);

// The exact region of pocket k of `level`, its islands found first.
const ExactRegion& RegionOf(Level& level, size_t k) {
  // The slot is filled on the first request, whether or not the region turns out usable. A refused
  // region is therefore checked and logged once per pocket, however many neighbours it is compared
  // with. The returned reference lasts until the level is cut again.
  std::optional<ExactRegion>& cached = level.regions[k];
  if (!cached) {
    PocketSection& pocket = level.pockets[k];
    findPocketIslands(pocket, level.outlines);
    ExactPolygon outer;
    toEpeckPolygon(pocket.contour, outer);
    const std::vector<ExactPolygon> holes = ExactHoles(pocket, level.outlines);
    cached = ExactRegion{ExactPolygonWithHoles(outer, holes.begin(), holes.end()), false};
    cached->usable = IsUsablePolygonWithHoles(cached->region);
    if (!cached->usable) {
      vx_logger::LogWarn("[Printability] basintrap: pocket region refused (islands not inside or overlapping)",
                         "Printability");
    }
  }
  return *cached;
}

// The islands of a section as exact clockwise holes.
std::vector<ExactPolygon> ExactHoles(const PocketSection& section, const std::vector<SectionPolygon>& outlines) {
  std::vector<ExactPolygon> holes;
  if (!section.unitedIslands.empty()) {
    // A copy, so the reversal below leaves the section's own united islands anticlockwise for
    // PocketIslands.
    holes = section.unitedIslands;
  } else {
    for (int32_t index : section.islandIndices) {
      holes.emplace_back();
      toEpeckPolygon(outlines[static_cast<size_t>(index)], holes.back());
    }
  }
  for (ExactPolygon& hole : holes) hole.reverse_orientation();
  return holes;
}

// Signed area by the fan from the first vertex.
double PolygonArea(const SectionPolygon& polygon) {
  const size_t m = polygon.size();
  if (m < 3) return 0.0;
  const double x0 = polygon[0].x(), y0 = polygon[0].y();
  double area = 0.0;
  for (size_t t = 1; t + 1 < m; ++t) {
    // Each term is the signed area of triangle (0, t, t+1), positive when anticlockwise. For the
    // unit square the two triangles give 0.5 + 0.5 = 1. Coordinates are taken relative to the
    // first vertex, which limits cancellation for a part placed far from the origin.
    area += 0.5 * ((polygon[t].x() - x0) * (polygon[t + 1].y() - y0) - (polygon[t + 1].x() - x0) * (polygon[t].y() - y0));
  }
  return area;
}

// Where merged cups went: a cup merged into another answers for its survivor.
class CupSurvivors {
 public:
  // Follows the chain to its end: after 2 was merged into 5 and 5 into 1, Resolve(2) gives 1. A
  // negative index (no cup) and a cup that was never merged come back unchanged. The loop ends
  // because ProcessLevel merges only cups that are already resolved and differ from their target,
  // so no cycle can form.
  int32_t Resolve(int32_t cup) const {
    while (cup >= 0 && static_cast<size_t>(cup) < into_.size() && into_[static_cast<size_t>(cup)] >= 0) {
      cup = into_[static_cast<size_t>(cup)];
    }
    return cup;
  }
  void Merge(int32_t cup, int32_t survivor) {
    if (into_.size() <= static_cast<size_t>(cup)) into_.resize(static_cast<size_t>(cup) + 1, -1);
    into_[static_cast<size_t>(cup)] = survivor;
  }

 private:
  // Indexed by cup; -1 means not merged. It grows only as far as the highest merged cup, hence the
  // size test in Resolve.
  std::vector<int32_t> into_;
};

using JoinMap = std::map<int32_t, std::vector<int32_t>>;

// Merges cup `from` into `target`: levels aligned from the top, islands of
// new keys copied. Sections of the current level that joined `from` earlier
// in this level move to `target` with their join entries.
void MergeCup(std::vector<CupInfo>& cups, int32_t from, int32_t target, JoinMap& joinMap,
              std::vector<PocketSection>& currentPockets, std::vector<PocketSection>& allPockets,
              CupSurvivors& survivors) {
  // Both references stay valid because nothing here appends to cups. The two indices must differ,
  // otherwise a level would be inserted into itself.
  CupInfo& source = cups[static_cast<size_t>(from)];
  CupInfo& into = cups[static_cast<size_t>(target)];
  // Both cups have their newest entry at the level below the current one, so pairing from the back
  // matches equal heights. With 5 target levels and 3 source levels, source entries 2, 1, 0 go
  // into target entries 4, 3, 2. The caller picks the cup with the most levels as target, so no
  // source level is left over.
  auto src = source.levels.rbegin();
  for (auto dst = into.levels.rbegin(); dst != into.levels.rend() && src != source.levels.rend(); ++dst, ++src) {
    dst->insert(dst->end(), src->begin(), src->end());
  }
  for (auto& [key, islands] : source.islands) into.islands.emplace(key, islands);
  source.merged = true;
  // The source keeps its level lists, but the merged flag takes it out of the volume pass.
  source.islands.clear();
  survivors.Merge(from, target);
  const auto joined = joinMap.find(from);
  if (joined != joinMap.end()) {
    // This may insert a new key while `joined` is still in use; std::map keeps its iterators valid
    // on insertion.
    std::vector<int32_t>& entry = joinMap[target];
    for (int32_t s : joined->second) {
      entry.push_back(s);
      allPockets[static_cast<size_t>(s)].cupIndex = target;
    }
    joinMap.erase(from);
  }
  for (PocketSection& pocket : currentPockets) {
    if (pocket.cupIndex == from) pocket.cupIndex = target;
  }
}

// One level i >= 1 against the level below.
void ProcessLevel(Level& below, Level& here, std::vector<CupInfo>& cups, std::vector<PocketSection>& allPockets,
                  CupSurvivors& survivors) {
  if (here.pockets.empty()) return;
  // With no cavity beneath, every pocket here can only start a new cup; -1 asks for all of them in
  // one call.
  if (below.pockets.empty()) {
    startCupsAtLevel(cups, allPockets, here.pockets, below.outlines, here.outlines, -1);
    return;
  }
  std::vector<CGAL::Bbox_2> belowBoxes;
  belowBoxes.reserve(below.pockets.size());
  for (const PocketSection& pocket : below.pockets) belowBoxes.push_back(BoxOf(pocket.contour));
  // Sections joining at this level are collected per cup and appended after the loop. Until then
  // each cup's last entry is still the level below, which both the comparison of level counts and
  // the alignment in MergeCup rely on.
  JoinMap joinMap;
  for (size_t j = 0; j < here.pockets.size(); ++j) {
    PocketSection& pocket = here.pockets[j];
    std::vector<size_t> overlaps;
    for (const auto& pair : OverlappingBoxPairs({BoxOf(pocket.contour)}, belowBoxes)) {
      // The box pairs are only a cheap preselection; the contours themselves decide.
      if (OutlinesOverlapChecked(pocket.contour, below.pockets[pair.second].contour)) overlaps.push_back(pair.second);
    }
    if (overlaps.empty()) {
      startCupsAtLevel(cups, allPockets, here.pockets, below.outlines, here.outlines, static_cast<int32_t>(j));
      continue;
    }
    findPocketIslands(pocket, here.outlines);
    std::vector<int32_t> cupList;
    bool touchesNoCup = false;
    for (size_t k : overlaps) {
      PocketSection& other = below.pockets[k];
      // The pockets below keep the index they were given, even when their cup was merged while an
      // earlier pocket of this level was handled, so the index has to be resolved before use.
      const int32_t c = survivors.Resolve(other.cupIndex);
      findPocketIslands(other, below.outlines);
      bool regionsOverlap = true;
      // Without islands on either side the contours are the whole regions, and their overlap is
      // already established. With islands the contours can overlap while the open areas do not,
      // for example when a small pocket sits entirely above an island of the one below.
      if (HasIslands(pocket) || HasIslands(other)) {
        const ExactRegion& mine = RegionOf(here, j);
        const ExactRegion& theirs = RegionOf(below, k);
        // A region that fails the input check answers as a caught fault: no overlap.
        regionsOverlap = mine.usable && theirs.usable && RegionsOverlapChecked(mine.region, theirs.region);
      }
      if (!regionsOverlap) continue;
      if (c < 0) {
        // Resin here drains into a pocket that no floor holds.
        touchesNoCup = true;
        break;
      }
      cupList.push_back(c);
    }
    // The pocket keeps cupIndex -1, so pockets above that overlap it are excluded in the same way.
    // Cups found before the break are left as they were, since merging starts only further down.
    if (touchesNoCup) continue;
    // Every overlap turned out to be with material, so the pocket may rest on a floor of its own.
    if (cupList.empty()) {
      startCupsAtLevel(cups, allPockets, here.pockets, below.outlines, here.outlines, static_cast<int32_t>(j));
      continue;
    }
    // The cup with the most levels survives; on a tie the first in the list does. Level counts of
    // 3, 5 and 5 select the second cup. Since all these cups reach the level below, the longest
    // also starts lowest, so its zmin holds for the fused cup.
    int32_t target = cupList.front();
    for (int32_t c : cupList) {
      if (cups[static_cast<size_t>(c)].levels.size() > cups[static_cast<size_t>(target)].levels.size()) target = c;
    }
    std::vector<int32_t> mergedAlready;
    for (int32_t c : cupList) {
      // Two pockets below can belong to the same cup, which then appears twice in the list.
      // Merging it twice would insert its sections twice and inflate the volume.
      if (c == target || std::find(mergedAlready.begin(), mergedAlready.end(), c) != mergedAlready.end()) continue;
      mergedAlready.push_back(c);
      MergeCup(cups, c, target, joinMap, here.pockets, allPockets, survivors);
    }
    // Set before the copy is stored, so the copy in allPockets carries the cup index too.
    pocket.cupIndex = target;
    const int32_t s = static_cast<int32_t>(allPockets.size());
    allPockets.push_back(pocket);
    joinMap[target].push_back(s);
    CupInfo& cup = cups[static_cast<size_t>(target)];
    cup.zmax = pocket.z;
    if (HasIslands(pocket)) cup.islands.emplace(s, PocketIslands(pocket, here.outlines));
  }
  // Each cup gains one entry per level, however many pockets joined it there.
  for (auto& [cup, positions] : joinMap) cups[static_cast<size_t>(cup)].levels.push_back(std::move(positions));
}

}  // namespace

// ---- Steps ----

void addCup(std::vector<CupInfo>& cups, PocketSection& section, int32_t sectionIndex) {
  CupInfo cup;
  cup.zmin = section.z;
  cup.zmax = section.z;
  // The new cup already owns its first level, so it must not be entered in the join map of that
  // level as well.
  cup.levels.push_back({sectionIndex});
  section.cupIndex = static_cast<int32_t>(cups.size());
  cups.push_back(std::move(cup));
}

void findPocketIslands(PocketSection& section, const std::vector<SectionPolygon>& outlines) {
  if (section.islandsDone) return;
  // Set at once, so a pocket without islands is not searched again either.
  section.islandsDone = true;
  std::vector<CGAL::Bbox_2> boxes;
  boxes.reserve(outlines.size());
  for (const SectionPolygon& outline : outlines) boxes.push_back(BoxOf(outline));
  std::vector<int32_t> islands;
  for (const auto& pair : OverlappingBoxPairs({BoxOf(section.contour)}, boxes)) {
    if (isAContainsB(section.contour, outlines[pair.second])) islands.push_back(static_cast<int32_t>(pair.second));
  }
  if (islands.size() >= 2) {
    std::vector<ExactPolygon> exact;
    for (int32_t index : islands) {
      exact.emplace_back();
      toEpeckPolygon(outlines[static_cast<size_t>(index)], exact.back());
    }
    std::vector<ExactPolygonWithHoles> united;
    // The islands passed the containment checks; an exception in the union
    // keeps them as separate islands.
    SignalJumpGuard::Run([&] {
      CGAL::join(exact.begin(), exact.end(), std::back_inserter(united), CGAL::Tag_false(), 5u);
      return true;
    });
    // Only outer boundaries are kept: a gap enclosed by the united islands counts as island.
    for (const ExactPolygonWithHoles& piece : united) section.unitedIslands.push_back(piece.outer_boundary());
    // Clearing the indices keeps one representation filled at a time, which PocketIslands and
    // ExactHoles depend on when they choose between the two lists.
    if (!section.unitedIslands.empty()) islands.clear();
  }
  section.islandIndices = std::move(islands);
}

std::vector<SectionPolygon> PocketIslands(const PocketSection& section, const std::vector<SectionPolygon>& outlines) {
  std::vector<SectionPolygon> islands;
  if (!section.islandIndices.empty()) {
    for (int32_t index : section.islandIndices) islands.push_back(outlines[static_cast<size_t>(index)]);
  } else {
    toEpickPolygons(section.unitedIslands, islands);
  }
  return islands;
}

void tryStartCup(bool& found, const SectionPolygon& below, const std::vector<SectionPolygon>& outlinesHere,
                 PocketSection& pocket, std::vector<PocketSection>& allPockets, std::vector<CupInfo>& cups) {
  if (found) return;
  if (!isAContainsB(below, pocket.contour)) return;
  // This position is the section's identity from here on: it is listed in the cup's levels and is
  // the key of its islands.
  const int32_t l = static_cast<int32_t>(allPockets.size());
  allPockets.push_back(pocket);
  addCup(cups, pocket, l);
  found = true;
  findPocketIslands(pocket, outlinesHere);
  std::vector<SectionPolygon> islands = PocketIslands(pocket, outlinesHere);
  // Taken after addCup, because appending to cups may move its elements.
  CupInfo& cup = cups.back();
  if (islands.empty()) {
    BasinTrapSectionDistance(pocket.contour, nullptr, 256, cup.x, cup.y);
  } else {
    std::vector<SectionPolygon>& stored = cup.islands[l];
    stored = std::move(islands);
    BasinTrapSectionDistance(pocket.contour, &stored, 512, cup.x, cup.y);
  }
}

void startCupsAtLevel(std::vector<CupInfo>& cups, std::vector<PocketSection>& allPockets,
                      std::vector<PocketSection>& pockets, const std::vector<SectionPolygon>& outlinesBelow,
                      const std::vector<SectionPolygon>& outlinesHere, int32_t pocketIndex) {
  // Without any outline below there is no material that could act as a floor.
  if (outlinesBelow.empty()) return;
  std::vector<CGAL::Bbox_2> boxes;
  boxes.reserve(outlinesBelow.size());
  for (const SectionPolygon& outline : outlinesBelow) boxes.push_back(BoxOf(outline));
  size_t first = 0, last = pockets.size();
  if (pocketIndex >= 0) {
    if (static_cast<size_t>(pocketIndex) >= pockets.size()) return;
    first = static_cast<size_t>(pocketIndex);
    last = first + 1;
  }
  for (size_t p = first; p < last; ++p) {
    bool found = false;
    for (const auto& pair : OverlappingBoxPairs({BoxOf(pockets[p].contour)}, boxes)) {
      tryStartCup(found, outlinesBelow[pair.second], outlinesHere, pockets[p], allPockets, cups);
      // The first outline that contains the pocket settles it, so a pocket starts at most one cup.
      if (found) break;
    }
  }
}

void BasinTrapSectionDistance(const SectionPolygon& contour, const std::vector<SectionPolygon>* holes,
                              int32_t resolution, double& x, double& y) {
  if (contour.is_empty()) return;
  const CGAL::Bbox_2 box = contour.bbox();
  const double x0 = box.xmin(), y0 = box.ymin();
  const double w = box.xmax() - box.xmin(), h = box.ymax() - box.ymin();
  // The first vertex is the fallback for each early return below. An empty contour has returned
  // already and leaves x and y as the caller set them.
  x = contour[0].x();
  y = contour[0].y();
  if (!(w > 0.0) || !(h > 0.0) || !std::isfinite(w) || !std::isfinite(h) || resolution <= 0) return;
  // The longer side gets the full resolution and the other is scaled to match: a 20 by 10 box at
  // 256 gives 256 by 128 pixels, in an image of 264 by 136. A very thin box can round down to 0
  // pixels, for example 1 by 300 at 256, and then keeps the first vertex.
  int32_t nx = resolution, ny = resolution;
  if (w >= h) {
    ny = static_cast<int32_t>(resolution * h / w);
  } else {
    nx = static_cast<int32_t>(resolution * w / h);
  }
  if (nx == 0 || ny == 0) return;
  // The 4-pixel border stays zero around the shape. The distance transform measures to the nearest
  // zero pixel, so the border makes the edges of the box count as boundary.
  cv::Mat image = cv::Mat::zeros(ny + 8, nx + 8, CV_8UC1);
  auto pixels = [&](const SectionPolygon& polygon) {
    std::vector<cv::Point> out;
    out.reserve(polygon.size());
    for (auto it = polygon.vertices_begin(); it != polygon.vertices_end(); ++it) {
      out.emplace_back(static_cast<int>((it->x() - x0) * nx / w + 4), static_cast<int>((it->y() - y0) * ny / h + 4));
    }
    return out;
  };
  const std::vector<std::vector<cv::Point>> outer = {pixels(contour)};
  cv::drawContours(image, outer, -1, cv::Scalar(255), -1, cv::LINE_8, cv::noArray(), INT_MAX);
  if (holes != nullptr && !holes->empty()) {
    std::vector<std::vector<cv::Point>> inner;
    for (const SectionPolygon& hole : *holes) {
      // A hole is drawn inside the raster only; a vertex outside the contour's
      // box would fall outside it.
      std::vector<cv::Point> p = pixels(hole);
      for (cv::Point& q : p) {
        q.x = std::clamp(q.x, 0, nx + 7);
        q.y = std::clamp(q.y, 0, ny + 7);
      }
      inner.push_back(std::move(p));
    }
    // Islands are painted after the contour, because they have to erase pixels it has filled.
    cv::drawContours(image, inner, -1, cv::Scalar(0), -1, cv::LINE_8, cv::noArray(), INT_MAX);
  }
  cv::Mat distance;
  cv::distanceTransform(image, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);
  cv::Point best;
  cv::minMaxLoc(distance, nullptr, nullptr, nullptr, &best);
  // Inverse of the mapping in `pixels`. In a box 20 wide at 256 pixels, an offset of 10 maps to
  // column 10 * 256 / 20 + 4 = 132, and (132 - 4) * 20 / 256 gives 10 back. Truncation to whole
  // pixels limits the accuracy to about one pixel.
  x = (best.x - 4) * w / nx + x0;
  y = y0 + h * (best.y - 4) / ny;
}

// ---- The detector ----

int32_t DetectBasinTrap(const SurfaceMesh& mesh, const std::string& cupMeshPath, std::string& jsonText, double stepZ,
                        double filter) {
  SignalJumpGuard::InstallHandler(SIGSEGV);
  if (CGAL::is_empty(mesh)) return model_ops::kFailed;
  // The slicer needs triangles; anything else is no usable mesh either.
  if (!CGAL::is_triangle_mesh(mesh)) return model_ops::kFailed;
  const CGAL::Bbox_3 box = CGAL::Polygon_mesh_processing::bbox(mesh);
  const double zmin = box.zmin(), zmax = box.zmax();
  if (!std::isfinite(stepZ) || !(stepZ > 0.0)) return model_ops::kIllegalInput;
  if (mesh.number_of_vertices() > 0 && (!std::isfinite(zmin) || !std::isfinite(zmax) || !std::isfinite(box.xmin()) ||
                                        !std::isfinite(box.xmax()) || !std::isfinite(box.ymin()) ||
                                        !std::isfinite(box.ymax()))) {
    return model_ops::kIllegalInput;
  }
  const double levelCount = mesh.number_of_vertices() > 0 ? (zmax - zmin) / stepZ + 1.0 : 1.0;
  // Tested as a double, before the conversion to int32_t, which a huge quotient would overflow.
  // The negated comparison also refuses NaN.
  if (!(levelCount <= kMaxBasinTrapLevels)) return model_ops::kIllegalInput;
  jsonText.clear();
  // The fraction is cut off: a height of 10 with step 3 gives 4.33, so 4 levels at 0.01, 3.01,
  // 6.01 and 9.01 above zmin.
  const int32_t n = static_cast<int32_t>(levelCount);

  std::vector<CupInfo> cups;
  std::vector<PocketSection> allPockets;
  CupSurvivors survivors;
  // A cup needs a level beneath it, so a single level cannot produce one.
  if (n >= 2 && !CGAL::is_empty(mesh) && mesh.number_of_faces() > 0) {
    LevelSlicer slicer(mesh);
    std::vector<Polyline> polylines;
    Level below, here;
    // Pockets of the lowest level are only ever used as `below`. They never get a cup, so whatever
    // opens into them counts as drained.
    CutLevel(slicer, zmin + 0.01, polylines, below);
    for (int32_t i = 1; i < n; ++i) {
      CutLevel(slicer, i * stepZ + zmin + 0.01, polylines, here);
      ProcessLevel(below, here, cups, allPockets, survivors);
      // The level just handled becomes the lower one, with its cup indices, islands and cached
      // regions intact; the other object is overwritten by the next cut.
      std::swap(below, here);
    }
  }

  std::vector<size_t> candidates;
  for (size_t c = 0; c < cups.size(); ++c) {
    CupInfo& cup = cups[c];
    // Merged cups are skipped because their sections now count in the survivor. A cup seen on one
    // level only is not reported.
    if (cup.merged || cup.levels.size() < 2) continue;
    double sum = 0.0;
    for (const std::vector<int32_t>& level : cup.levels) {
      double area = 0.0;
      for (int32_t s : level) {
        area += PolygonArea(allPockets[static_cast<size_t>(s)].contour);
        const auto islands = cup.islands.find(s);
        // Only sections with islands have an entry, so a missing key means the whole contour is
        // open area.
        if (islands == cup.islands.end()) continue;
        for (const SectionPolygon& island : islands->second) area -= PolygonArea(island);
      }
      // Each level counts as a slab one step thick: two levels of open area 4 at step 0.5 give 2 +
      // 2 = 4.
      sum += area * stepZ;
    }
    cup.volume = std::fabs(sum);
    if (cup.volume >= filter) candidates.push_back(c);
  }
  // Largest volume first; cups of equal volume stay in the order in which they started.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](size_t a, size_t b) { return cups[a].volume > cups[b].volume; });

  std::vector<CupInfo> reported;
  if (!cups.empty()) {
    nlohmann::json list = nlohmann::json::array();
    for (size_t c : candidates) {
      const CupInfo& cup = cups[c];
      list.push_back({{"height", cup.zmax - cup.zmin}, {"point", {cup.x, cup.y, cup.zmin}}, {"volume", cup.volume}});
      // A copy, so saveCupMeshes, which takes its cups by non-const reference, works on the
      // reported cups in the same order as the JSON list.
      reported.push_back(cup);
    }
    nlohmann::json root;
    // Cups that all fell below the filter give null here, while a run that started no cup leaves
    // the text empty.
    root["cupsInfo"] = candidates.empty() ? nlohmann::json() : std::move(list);
    jsonText = root.dump();
  }
  if (!cupMeshPath.empty() && !reported.empty()) {
    if (saveCupMeshes(cupMeshPath, reported, allPockets, jsonText) < 0) return model_ops::kStreamError;
  }
  return static_cast<int32_t>(reported.size());
}

int32_t DetectBasinTrapFile(const std::string& meshPath, const std::array<double, 12>& matrix,
                            const std::string& cupMeshPath, std::string& jsonText, double stepZ, double filter) {
  SurfaceMesh mesh;
  if (model_ops::LoadCgalMesh(meshPath, mesh) < 0) return model_ops::kFailed;
  // Entries 3, 7 and 11 are the translation; the final 1.0 is the common divisor of the
  // homogeneous form, so the matrix is applied unscaled.
  const CGAL::Aff_transformation_3<Epick> placement(matrix[0], matrix[1], matrix[2], matrix[3], matrix[4], matrix[5],
                                                    matrix[6], matrix[7], matrix[8], matrix[9], matrix[10],
                                                    matrix[11], 1.0);
  CGAL::Polygon_mesh_processing::transform(placement, mesh);
  return DetectBasinTrap(mesh, cupMeshPath, jsonText, stepZ, filter);
}

}  // namespace printability
