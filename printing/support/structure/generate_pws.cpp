// The structure generator's main pass: per part the voxel model, the path
// grid, the anchor connection, the scaffold, the mesh and the base.
#include <algorithm>
#include <chrono>
#include <cfloat>
#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include "core/base/logger.h"
#include "core/base/parallel.h"
#include "core/base/singleton.h"
#include "core/mesh/solid_check.h"
#include "core/spatial/mesh_ray_tree.h"
#include "core/spatial/solid_point_query.h"
#include "ldni/ldni.h"
#include "ldni/voxel_object.h"
#include "core/io/mesh_weld.h"
#include "printing/support/structure/floating_shells.h"
#include "printing/support/structure/grid_index.h"
#include "printing/support/structure/support_generation.h"
#include "render/rasterizer.h"

namespace {

using V3 = core::_Vector3<double>;
using V2 = core::_Vector2<double>;

constexpr double kTiny = 1.1920928955078125e-07;  // 2^-23
constexpr double kPi = 3.14159265358979323846;
constexpr const char* kTag = "SupportGeneration::GeneratePWS";
// Node records of one path grid (28 bytes each); a part that would need more
// is skipped instead of exhausting memory.
constexpr double kMaxGridNodes = 64.0 * 1024 * 1024;

// NaN fails the finite test and infinity does too, so a value that passes can be divided by or
// used to size an allocation.
bool Positive(double v) { return std::isfinite(v) && v > 0; }

void LogLine(const std::string& message) { core::Singleton<core::Logger>::Instance().Log(kTag, message); }

// Arm offset of direction k (0 +x, 1 +y, 2 -x, 3 -y) from a node to its joint's rim.
V3 ArmOffset(const V3& step, int k) {
  // The z part is the same for the four directions, so an offset points upward from its node. An
  // arm from a lower to an upper node therefore runs from lower + offset to upper - offset with
  // the same k at both ends. With step (1, 1, 2), k = 2 gives (-1, 0, 2).
  static const int dx[4] = {1, 0, -1, 0}, dy[4] = {0, 1, 0, -1};
  return V3(dx[k] * step.x, dy[k] * step.y, step.z);
}

// Same direction order as in ArmOffset; the opposite of direction k is (k + 2) % 4, which the
// bracing code relies on for its braceUp and braceDown flags.
const int kDirX[4] = {1, 0, -1, 0};
const int kDirY[4] = {0, 1, 0, -1};

class StageClock {
 public:
  explicit StageClock(bool on) : on_(on), start_(std::chrono::steady_clock::now()) {}
  // Elapsed milliseconds, then restarts.
  long long Lap() {
    // One reading of the clock serves as the end of this lap and the start of the next, so
    // consecutive laps add up to the whole time.
    const auto now = std::chrono::steady_clock::now();
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
    start_ = now;
    return ms;
  }
  void Report(const std::string& label) {
    // With reporting off the clock is not restarted either, because Lap runs only while the
    // message is being built.
    if (!on_) return;
    LogLine(label + " " + std::to_string(Lap()) + " ms");
  }

 private:
  bool on_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

// Stores the voxel size beside the result so that GeneratePWS can tell whether a model prepared
// ahead still fits the current settings. Failure is not thrown but left in `made`; the caller
// tests that, the pointer and IsValid before it uses the model.
SupportGeneration::VoxelModel SupportGeneration::MakeVoxelModel(core::Mesh& mesh, const V3& voxelSize) {
  VoxelModel model;
  model.voxelSize = voxelSize;
  model.ldni = std::make_shared<core::LDNI>();
  auto& rasterizer = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  model.made = rasterizer.GenerateLDNI(mesh, *model.ldni, voxelSize, core::_Matrix4<double>(), 1, 1.0, true, nullptr,
                                       nullptr, nullptr, 0);
  return model;
}

// Returns false for an uninitialised rasterizer, a wrong anchor list or bad parameters. Trouble
// with a single part is written to the per-part lists and the loop goes on, so true does not mean
// that each part got a support. The anchor lists are changed in place: sorted by height, partly
// moved onto the part, given tip directions and, on request, thinned out.
bool SupportGeneration::GeneratePWS(std::vector<core::Entity*>& models, std::vector<std::shared_ptr<core::Mesh>>& out,
                                    std::vector<std::vector<printing::AnchorPoint>>* anchors) {
  auto& rasterizer = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  if (!rasterizer.IsReady() && !rasterizer.EnsureInit(false, true)) {
    LogLine("fail to init rasterizer!");
    return false;
  }
  // There must be one anchor list per model, in the same order, because the loop below indexes
  // both with i.
  if (!anchors || anchors->size() != models.size()) {
    LogLine("worng anchor points input!");
    return false;
  }
  // Values that size the grid, the mask and the tip: zero, negative or NaN
  // values would divide by zero or allocate without bound.
  if (!Positive(params.pwfResolutionXY) || !Positive(params.pwfResolutionZ) || !Positive(params.supportWidth) ||
      !Positive(params.supportTopLength) || !std::isfinite(params.supportTopRatio) || params.supportTopRatio < 0 ||
      params.supportTopRatio >= 1 || !Positive(params.ldniVoxelSizeX) || !Positive(params.ldniVoxelSizeY) ||
      !Positive(params.ldniVoxelSizeZ) || !std::isfinite(params.supportAwayDisFromWall) ||
      params.supportAwayDisFromWall < 0 || !std::isfinite(params.baseHeight) || !Positive(cellSize.x) ||
      !Positive(cellSize.z) || !Positive(supportRadius)) {
    LogLine("invalid support generation parameters!");
    return false;
  }
  // Results of an earlier run are cleared only past the checks above, so a call that returns false
  // there leaves them as they were. The three lists get one entry per model up front, which lets
  // skipped parts be written by index as well.
  shellPoints.clear();
  baseMeshes.clear();
  baseFailed = false;
  supportMeshes.clear();
  supportPaths.clear();
  failedAnchorLists.assign(models.size(), {});
  skippedAnchorLists.assign(models.size(), {});
  unsupportedReasonLists.assign(models.size(), {});
  if (models.empty()) return true;
  // The contact is at least as wide as the enclosure radius. With a width of 2, a top ratio of 0.3
  // and an enclosure radius of 0.4 it becomes max(0.4, 0.6) = 0.6.
  contactRadius = std::max(params.supportTopEnclosureRadius, params.supportWidth * params.supportTopRatio);

  V3 voxelSize(params.ldniVoxelSizeX, params.ldniVoxelSizeY, params.ldniVoxelSizeZ);
  std::vector<VoxelModel> ahead;
  // Swapping empties the member, so models voxelized ahead serve this one call and cannot be taken
  // for the geometry of a later one.
  ahead.swap(voxelModelsAhead);
  for (std::size_t i = 0; i < models.size(); ++i) {
    core::Entity* entity = models[i];
    auto& partAnchors = (*anchors)[i];
    // Marks each anchor of the part as failed with the same reason. It runs before the anchors are
    // sorted, which does no harm since the whole index range is entered.
    auto skip = [&](const std::string& why) {
      LogLine("part " + std::to_string(i) + " skipped: " + why);
      for (std::size_t a = 0; a < partAnchors.size(); ++a) {
        failedAnchorLists[i].insert(static_cast<int32_t>(a));
        unsupportedReasonLists[i][static_cast<int32_t>(a)] = "part skipped: " + why;
      }
    };
    if (!entity) continue;
    PartStructure part;
    StageClock clock(verbose);
    const int32_t type = entity->GetType();
    if (type == core::kEntityMesh) {
      auto* mesh = static_cast<core::Mesh*>(entity);
      part.box = mesh->GetBoundingBox();
      part.surface = mesh;
      VoxelModel voxels;
      // A model made ahead is used only when its voxel size equals the current one; the grid and
      // the anchor cells are computed from voxelSize and would not match it otherwise.
      if (i < ahead.size() && ahead[i].voxelSize == voxelSize) voxels = std::move(ahead[i]);
      else voxels = MakeVoxelModel(*mesh, voxelSize);
      part.ldni = std::move(voxels.ldni);
      if (!voxels.made || !part.ldni || !part.ldni->IsValid()) {
        skip("no voxel model");
        continue;
      }
      clock.Report("rasterize");
    } else if (type == core::kEntityVoxelObject) {
      auto* object = static_cast<core::VoxelObject*>(entity);
      part.box = object->GetBoundingBox();
      if (!object->GetLDNI() || !object->GetLDNI()->IsValid() || !Positive(object->GetVoxelSize().x) ||
          !Positive(object->GetVoxelSize().y) || !Positive(object->GetVoxelSize().z)) {
        skip("no voxel model");
        continue;
      }
      // The object keeps owning its voxel model.
      part.ldni = std::shared_ptr<core::LDNI>(object->GetLDNI(), [](core::LDNI*) {});
      voxelSize = object->GetVoxelSize();
    } else if (type == core::kEntityMeshInstance) {
      skip("mesh instance has no voxel model");
      continue;
    } else {
      continue;
    }
    part.voxelSize = voxelSize;
    // The grid needs layers above the base and a bounded node count.
    const core::LDNI& ldni = *part.ldni;
    // Height above the base counted in voxels, divided by the voxels per grid layer. With offset
    // 0, 400 voxels of 0.05, a base height of 1 and cells 2 high this is (400 - 20) / 40 = 9.5,
    // rounded up to 10 layers.
    const double layers =
        std::ceil((ldni.GetOffsetZ() + ldni.GetSizeZ() - std::ceil(baseHeight / voxelSize.z)) /
                  (cellSize.z / voxelSize.z));
    // Estimated in double, so that an enormous grid gives a large number to compare instead of an
    // integer overflow. A part 1000 x 1000 voxels of 0.05 wide with cells of 5 needs (10 + 3) *
    // (10 + 3) nodes per layer, and with 10 layers 169 * 11 = 1859 nodes.
    const double nodes = (std::ceil(ldni.GetSizeX() * voxelSize.x / cellSize.x) + 3) *
                         (std::ceil(ldni.GetSizeY() * voxelSize.y / cellSize.y) + 3) * (layers + 1);
    // Both limits are written as negated comparisons so that a NaN, for which any comparison is
    // false, also skips the part.
    if (!(layers >= 1)) {
      skip("model top below the base height");
      continue;
    }
    if (!(nodes <= kMaxGridNodes)) {
      skip("path grid too large");
      continue;
    }
    clock.Report("checks");
    // The path grid and the collider are used as members of the generator rather than through
    // `part`. They describe one part at a time, so connecting, completing, meshing and the base
    // must be finished for this part before the loop moves on.
    PrepareModelGrid(cellSize, voxelSize, part.ldni, V3(supportRadius, supportRadius, supportRadius));
    clock.Report("grid");
    // ConnectAnchors works through the list in this order, so lower anchors build scaffold that
    // higher ones can join. Equal heights keep the caller's order, which keeps the result
    // repeatable. From here on an anchor index means a place in the sorted list.
    std::stable_sort(partAnchors.begin(), partAnchors.end(),
                     [](const printing::AnchorPoint& a, const printing::AnchorPoint& b) {
                       // NaN heights sort last; a plain < would break the ordering.
                       const double za = std::isnan(a.Position().z) ? HUGE_VAL : a.Position().z;
                       const double zb = std::isnan(b.Position().z) ? HUGE_VAL : b.Position().z;
                       return za < zb;
                     });
    // Restarts the clock so that the sort is not counted as connection time.
    clock.Lap();
    ConnectAnchors(part, partAnchors);
    clock.Report("connect");
    CompleteScaffold(part);
    clock.Report("complete");
    // In export mode no mesh is built for the part, so nothing is appended to `out` or
    // supportMeshes, and the floating piece test does not run.
    if (params.exportSupportPaths) {
      ExportSupportPaths(part);
    } else {
      // Only the open tubes and joint halves are welded: every other part is
      // closed on its own, and merging it with a neighbour that happens to
      // touch it could make edges with more than two faces.
      std::vector<uint8_t> seams;
      core::Mesh mesh = BuildStructureMesh(part, &seams);
      clock.Report("generate");
      core::WeldOptions weld(core::WeldMode::kWithinTolerance, kTiny);
      // The weld options hold a pointer to `seams`, filled by BuildStructureMesh for this very
      // mesh, so the vector must stay alive and unchanged until WeldVertices is done.
      weld.only = &seams;
      weld.freshMesh = true;
      core::WeldVertices(mesh, weld);
      clock.Report("weld");
      // Must come after the weld, because shells are found through shared vertices and unwelded
      // tubes would fall apart into separate ones. It must also come before the failed lists are
      // copied below, since it can add failures of its own.
      DropFloatingPieces(part, partAnchors, mesh);
      clock.Report("floating");
      mesh.UpdateBoundingBox(true);
      // An open mesh is reported in the log but still handed out; it does not change the return
      // value.
      if (!core::CheckSolid(mesh).IsSolidOrEmpty()) LogLine("support mesh of part " + std::to_string(i) + " is not closed");
      clock.Report("check");
      if (verbose) LogLine("Construct " + std::to_string(clock.Lap()) + " ms, " + std::to_string(mesh.GetVertexCount()) + " vertices");
      auto shared = std::make_shared<core::Mesh>(std::move(mesh));
      // `out` and supportMeshes share the same mesh object, so a change made through one is seen
      // through the other.
      out.push_back(shared);
      supportMeshes.push_back(std::move(shared));
    }
    failedAnchorLists[i] = part.failedAnchors;
    skippedAnchorLists[i] = part.skippedAnchors;
    unsupportedReasonLists[i] = part.unsupportedReasons;
    // Only failed anchors are removed; skipped ones stay. The lists stored above keep the
    // numbering from before the removal: with anchor 1 of three failed, the old anchors 0 and 2
    // become 0 and 1 in the caller's list, while the failed list still says 1.
    if (params.supportRemoveDeletedPoint && !part.failedAnchors.empty()) {
      std::vector<printing::AnchorPoint> kept;
      for (std::size_t a = 0; a < partAnchors.size(); ++a)
        if (!part.failedAnchors.count(static_cast<int32_t>(a))) kept.push_back(partAnchors[a]);
      partAnchors.swap(kept);
    }
    core::Mesh base;
    // Runs even when no base mesh is wanted; baseGeneration only decides whether the result is
    // kept. A failure sets baseFailed and the loop carries on with the next part.
    if (!GenerateBaseInPWS(*this, base, voxelSize, part.surface)) {
      LogLine("base of part " + std::to_string(i) + " could not be built");
      baseFailed = true;
    }
    clock.Report("base");
    if (params.baseGeneration) {
      base.UpdateBoundingBox(true);
      baseMeshes.push_back(std::move(base));
    }
  }
  return true;
}

// Where each listed free tip (pair index) ends on the part's surface below
// it: a fan of casts down from its lower end, within the support's shape
// angle of straight down and no farther than a tip length, takes the nearest
// hit on a face that looks up (a support stands on the part, not under a
// ledge of it). When none does, as beside the sharp crest of a thread, the
// casts start again from points higher up the tip (down to half its length),
// which shortens the tip. The result maps the pair to (new lower end of the
// tip, landing); the landing is pressed into the part along the cast by the
// contact depth when that point lies inside it. Tips with no hit get none.
std::map<std::size_t, SupportGeneration::Segment> SupportGeneration::SurfaceBelowTips(
    const PartStructure& part, const std::vector<std::size_t>& pairs) const {
  std::map<std::size_t, Segment> out;
  if (!part.surface || pairs.empty()) return out;
  const double reach = topLength;
  // Only faces within reach of a tip can be hit: the tree is built over those.
  std::vector<core::BoundingBox> zones;
  core::BoundingBox all;
  for (std::size_t r : pairs) {
    const Segment& top = part.bodySegments[2 * r];
    core::BoundingBox zone;
    // The zone covers the whole tip, not just its lower end, because later casts start from points
    // higher up the same tip.
    for (const V3& p : {top.a, top.b}) {
      zone.Grow(p - V3(reach, reach, reach));
      zone.Grow(p + V3(reach, reach, reach));
    }
    zones.push_back(zone);
    all.Union(zone);
  }
  // The comparisons include equality, so a flat face whose box has no thickness, or one that just
  // touches the zone, is still taken.
  auto meets = [](const core::BoundingBox& z, const V3& lo, const V3& hi) {
    return lo.x <= z.max.x && hi.x >= z.min.x && lo.y <= z.max.y && hi.y >= z.min.y && lo.z <= z.max.z &&
           hi.z >= z.min.z;
  };
  const auto& v = part.surface->GetVertices();
  const auto& f = part.surface->GetFaces();
  core::Mesh local;
  // The full vertex list is copied although few faces follow, so that the face indices can be
  // taken over without renumbering.
  local.GetVertices() = v;
  for (std::size_t k = 0; k + 2 < f.size(); k += 3) {
    const V3 &a = v[static_cast<std::size_t>(f[k])], &b = v[static_cast<std::size_t>(f[k + 1])],
             &c = v[static_cast<std::size_t>(f[k + 2])];
    const V3 lo(std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::min({a.z, b.z, c.z}));
    const V3 hi(std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}), std::max({a.z, b.z, c.z}));
    // The box around all zones rejects distant faces with one test before the separate zones are
    // tried.
    if (meets(all, lo, hi) &&
        std::any_of(zones.begin(), zones.end(), [&](const core::BoundingBox& z) { return meets(z, lo, hi); })) local.GetFaces().insert(local.GetFaces().end(), {f[k], f[k + 1], f[k + 2]});
  }
  if (local.GetFaces().empty()) return out;
  core::MeshRayTree tree;
  tree.Build(local);
  // The face number returned by a cast counts the faces in the tree's mesh. That holds a subset of
  // the part's faces, so looking the number up in part.surface would give a different triangle.
  const auto& tv = tree.GetMesh().GetVertices();
  const auto& tf = tree.GetMesh().GetFaces();
  // The fan: straight down, then rings every 5 degrees out to the shape
  // angle limit, 10 degrees apart around.
  const double limit = std::acos(std::clamp(shapeAngleLimitCos, 0.0, 1.0));
  const int rings = static_cast<int>(std::ceil(limit / (5 * kPi / 180)));
  std::vector<V3> fan{V3(0, 0, -1)};
  for (int i = 1; i <= rings; ++i) {
    const double t = limit * i / rings;
    for (int j = 0; j < 36; ++j) {
      const double a = 2 * kPi * j / 36;
      fan.emplace_back(std::sin(t) * std::cos(a), std::sin(t) * std::sin(a), -std::cos(t));
    }
  }
  std::vector<std::size_t> landed;
  std::vector<V3> ends, hits, pressed;
  for (std::size_t r : pairs) {
    const Segment& top = part.bodySegments[2 * r];  // (lower end, anchor)
    // Starts at the lower end and moves toward the anchor in tenths of the tip, stopping at the
    // first start that has a usable hit, so the tip loses as little length as possible. Step 7,
    // for example, starts at 0.7 of the length from the anchor.
    for (int step = 10; step >= 5; --step) {
      const V3 from = step == 10 ? top.a : top.b + (top.a - top.b) * (step / 10.0);
      double best = reach;
      V3 bestDir;
      bool found = false;
      for (const V3& d : fan) {
        double t = DBL_MAX;
        int32_t face = -1;
        // The fan directions have unit length, so t is a distance and can be compared with reach.
        // A hit farther away than the best so far is of no use.
        if (!tree.RayCastFirst(from, d, t, face, 0) || t > best) continue;
        const std::size_t k = 3 * static_cast<std::size_t>(face);
        const V3& a = tv[static_cast<std::size_t>(tf[k])];
        const V3 n = (tv[static_cast<std::size_t>(tf[k + 1])] - a).Cross(tv[static_cast<std::size_t>(tf[k + 2])] - a);
        // The first condition takes faces that look up; the second demands that the cast meets the
        // front of the face. A degenerate face has a zero normal and fails both.
        if (!(n.z > 0) || !(n.Dot(d) < 0)) continue;
        // The !found case lets a first hit at exactly `reach` set the direction. After that an
        // equal distance keeps the earlier direction, which is the one closer to vertical because
        // the fan is ordered from straight down outward.
        if (t < best || !found) bestDir = d;
        best = t;
        found = true;
      }
      if (!found) continue;
      landed.push_back(r);
      ends.push_back(from);
      hits.push_back(from + bestDir * best);
      // `landed`, `ends`, `hits` and `pressed` grow together, one entry per landed tip. With a
      // ratio of 0.5 and a contact radius of 0.4 the pressed point lies 0.2 beyond the hit.
      pressed.push_back(from + bestDir * (best + part.bodyRatios[r].first * contactRadius));
      break;
    }
  }
  // The pressed points are tested in one call against the complete part, not the local faces,
  // which form no closed body. Where the part is thinner than the depth the pressed point comes
  // out on the other side, and the plain hit is used instead.
  const std::vector<uint8_t> inside = core::InsideOrNear(*part.surface, pressed, 0);
  for (std::size_t i = 0; i < landed.size(); ++i) out[landed[i]] = {ends[i], inside[i] ? pressed[i] : hits[i]};
  return out;
}

// A piece of the structure that neither stands on the base nor ends on the
// part would print as loose resin: it is left out, and the anchors it was to
// hold count as failed. A free tip carried on to a landing on the part may
// instead hang beside it with its lower end (between the turns of a thread,
// beside the crest of the turn below): such tips are ended on the part's
// surface below them and the structure is built again.
void SupportGeneration::DropFloatingPieces(PartStructure& part, const std::vector<printing::AnchorPoint>& anchors,
                                           core::Mesh& mesh) {
  // Computed anew for each filter pass, since the tips may be changed between the two. It relies
  // on the layout that ConnectAnchors keeps: the odd body segment of a pair and the odd narrow top
  // segment end on the part. A segment of zero length stands for a grid node or the base plane and
  // is no landing.
  auto landingsOf = [&]() {
    std::vector<V3> landings;
    for (std::size_t r = 0; r + 1 < part.bodySegments.size(); r += 2) {
      const Segment& lower = part.bodySegments[r + 1];
      if (!((lower.a - lower.b).SquaredLength() == 0)) landings.push_back(lower.b);
    }
    for (std::size_t r = 1; r < part.narrowTopSegments.size(); r += 2) landings.push_back(part.narrowTopSegments[r].b);
    for (const Segment& foot : part.modelFootSegments)
      if ((foot.a - foot.b).SquaredLength() > 0) landings.push_back(foot.b);
    return landings;
  };
  // The filter answers with positions in `held`, and heldIndex leads back to anchor indices. With
  // anchor 1 of four failed, held contains anchors 0, 2 and 3, so a cut entry of 1 means anchor 2.
  std::vector<V3> held;
  std::vector<int32_t> heldIndex;
  for (std::size_t a = 0; a < anchors.size(); ++a) {
    const int32_t index = static_cast<int32_t>(a);
    if (part.failedAnchors.count(index) || part.skippedAnchors.count(index)) continue;
    held.push_back(anchors[a].Position());
    heldIndex.push_back(index);
  }
  // One voxel height of play for resting on the base and for overlapping boxes, with a lower bound
  // of 0.001 for very fine voxels.
  const double tolerance = std::max(part.voxelSize.z, 1e-3);
  // Landings are found on the voxel model, which may stand off the surface;
  // a foot counts as standing on the part only this close to the mesh itself.
  const double touch = std::max(0.5 * std::min({part.voxelSize.x, part.voxelSize.y, part.voxelSize.z}), 1e-3);
  // Removes faces from `mesh` itself and reads the landings at the time of the call, so the same
  // lambda works again once the tips and the mesh have been replaced.
  auto filter = [&]() {
    return printing::DropFloatingShells(mesh, gridOrigin.z, part.surface, touch, landingsOf(), held,
                                        contactRadius + topLength, tolerance);
  };
  printing::FloatingShellResult dropped = filter();
  if (dropped.droppedShells == 0) return;
  std::set<int32_t> cut;
  for (std::size_t h : dropped.cutAnchors) cut.insert(heldIndex[h]);
  std::vector<std::size_t> hanging;
  std::map<std::size_t, double> widths;
  // Only tips that were carried on to a landing can be ended elsewhere. Other cut anchors are left
  // to the second pass and fail there if their piece is dropped again.
  for (const PartStructure::TipLanding& t : part.tipLandings)
    if (cut.count(t.anchor)) {
      hanging.push_back(t.pair);
      widths[t.pair] = t.width;
    }
  const std::map<std::size_t, Segment> surface = SurfaceBelowTips(part, hanging);
  if (!surface.empty()) {
    // Pair r owns body segments 2r and 2r + 1, trunk r and ratio r, and these must change
    // together. The upper segment now stops at the new lower end, the lower one runs from there to
    // the surface, and the trunk shrinks to a point because nothing is left between them.
    for (const auto& [r, ends] : surface) {
      part.bodySegments[2 * r].a = ends.a;
      part.bodySegments[2 * r + 1] = ends;
      part.trunkSegments[r] = {ends.a, ends.a};
      // The build narrowed the pair for its old trunk; it narrows it afresh.
      part.bodyRatios[r].first = widths[r];
    }
    LogLine("ended " + std::to_string(surface.size()) + " tips hanging beside the part on its surface");
    std::vector<uint8_t> seams;
    // The structure is built again as a whole, since the first pass has already cut faces out of
    // the old mesh. This brings back the dropped pieces too, so the filter must run once more.
    mesh = BuildStructureMesh(part, &seams);
    core::WeldOptions weld(core::WeldMode::kWithinTolerance, kTiny);
    weld.only = &seams;
    weld.freshMesh = true;
    core::WeldVertices(mesh, weld);
    // Replaces the first result, so an anchor whose tip now holds is not entered as failed below.
    dropped = filter();
    if (dropped.droppedShells == 0) return;
  }
  LogLine("dropped " + std::to_string(dropped.droppedShells) + " support pieces that reach neither the base nor the part");
  for (std::size_t h : dropped.cutAnchors) {
    part.failedAnchors.insert(heldIndex[h]);
    part.unsupportedReasons[heldIndex[h]] = "its support reaches neither the base nor the part";
  }
}

// ---------------------------------------------------------------------------
// Anchor connection

void SupportGeneration::AddFootBelow(PartStructure& part, int32_t x, int32_t y, int32_t z) {
  const V3 S = NodePosition(x, y, z);
  double ratio = 1;
  double radiusRatio = 0;
  V3 L, n;
  // Return code 3 means that a landing on the part was found; landFromTip tests for the same code.
  // Otherwise the column straight down to the floor is checked, and if that is free as well the
  // foot stands on the base.
  bool landed = FindModelConnection(S, V3(0, 0, 1), ratio, radiusRatio, L, n) == 3;
  if (!landed) {
    V3 hit, dir;
    if (SegmentHitsModel(modelCollider, S, V3(S.x, S.y, gridOrigin.z), &hit, &dir, nullptr)) {
      L = hit;
      n = dir;
      landed = true;
    }
  }
  if (landed) {
    V3 offset;
    ContactEmbedOffset(offset, *part.ldni, part.voxelSize, L, contactRadius / 2);
    L += offset;
    const V3 F = L + n * topLength;
    // There must be room for two tip lengths between the node and the top of the foot. With
    // topLength 2, a node at 10 and F at 7, 4 > 3 holds, so the foot runs from just below the node
    // directly to the landing. With F at 5 the regular foot fits. Either way foot and branch share
    // a point, so the column has no gap.
    if (2 * topLength > S.z - F.z) {
      const V3 below = S - V3(0, 0, 0.2);
      part.modelFootSegments.push_back({below, L});
      part.branchSegments.push_back({below, S});
    } else {
      part.modelFootSegments.push_back({F, L});
      part.branchSegments.push_back({F, S});
    }
    return;
  }
  const V3 B(S.x, S.y, gridOrigin.z);
  // Zero length marks a foot on the base plane; DropFloatingPieces leaves such feet out of the
  // landings on the part.
  part.modelFootSegments.push_back({B, B});
  part.branchSegments.push_back({B, S});
  footPoints.push_back(V2(S.x, S.y));
}

// Connects the anchors one after another, each using grid nodes that earlier ones have marked.
// After each anchor the lists must agree: two body segments, one trunk and one ratio per support,
// at matching indices. Code that gives up on a support has to take its entries back, because the
// later steps find everything by pair number.
void SupportGeneration::ConnectAnchors(PartStructure& part, std::vector<printing::AnchorPoint>& anchors) {
  const core::LDNI& ldni = *part.ldni;
  const V3& vox = part.voxelSize;
  const V3 ldniOrigin(ldni.origin[0], ldni.origin[1], ldni.origin[2]);
  const int32_t sizes[3] = {ldni.GetSizeX(), ldni.GetSizeY(), ldni.GetSizeZ()};
  const double smallestNarrow = params.supportSmallestNarrowLength;
  const double widthSmallest = params.supportWidthSmallestRatio;
  // Comparing these counts before and after an anchor shows whether it received any structure,
  // without a flag in each branch.
  auto listSizes = [&]() {
    return std::array<std::size_t, 6>{part.bodySegments.size(), part.trunkSegments.size(),
                                      part.narrowTopSegments.size(), part.modelFootSegments.size(),
                                      part.branchSegments.size(), part.bodyRatios.size()};
  };
  // Undoes a free top of which only the upper body segment and the ratio have been added. It must
  // be called before the lower segment and the trunk are pushed, or it would remove the wrong
  // half.
  auto takeBackTop = [&]() {
    part.bodySegments.pop_back();
    part.bodyRatios.pop_back();
  };
  auto embed = [&](V3& p, double depth) {
    V3 offset;
    ContactEmbedOffset(offset, ldni, vox, p, depth);
    p += offset;
  };

  // What each anchor starts from: its position moved onto the part's box or
  // snapped to the model, and the first tip direction search. That reads the
  // anchor, its support point and the model only, never what the anchors
  // before it built, so the searches of all anchors run side by side before
  // the anchors are connected one by one. Anchors that share a support point
  // (whose direction an earlier anchor may set) are searched in order.
  struct Start {
    enum Kind { kSearched, kNotFinite, kOutsideBox } kind = kSearched;
    V3 anchor, dir, u, landing, landingNormal;
    Cell cell{};
    double q = 0;
    bool found = false;
  };
  // May run for several anchors at once, so it must write nothing but its own anchor and its own
  // Start. An outcome that ends the anchor is stored in `kind` and handled later in the serial
  // loop, where the shared lists may be changed.
  auto startOf = [&](printing::AnchorPoint& ap, Start& st) {
    const printing::SupportPoint& sp = *ap.GetSupportPointRaw();
    const bool plain = sp.type == 0 || sp.type == 2 || sp.type == 4 || sp.type == 6;
    V3 anchor = ap.Position();
    if (!std::isfinite(anchor.x) || !std::isfinite(anchor.y) || !std::isfinite(anchor.z)) {
      st.kind = Start::kNotFinite;
      return;
    }
    std::array<int32_t, 3>& cell = st.cell;
    bool inside = true;
    for (int a = 0; a < 3; ++a) {
      // Rounding up puts an anchor between two voxel planes into the upper cell: 0.12 above the
      // origin with voxels of 0.05 is 2.4, hence cell 3. The box test is strict, so an anchor
      // lying exactly on a face of the box also goes through the correction below.
      cell[static_cast<std::size_t>(a)] = printing::GridIndex(std::ceil((anchor[a] - ldniOrigin[a]) / vox[a]));
      inside = inside && anchor[a] > part.box.min[a] && anchor[a] < part.box.max[a] &&
               cell[static_cast<std::size_t>(a)] >= 0 && cell[static_cast<std::size_t>(a)] < sizes[a];
    }
    bool skipAnchor = false;
    if (!inside) {
      bool moved = false;
      for (int a = 0; a < 3; ++a) {
        int32_t& c = cell[static_cast<std::size_t>(a)];
        // An anchor slightly outside is pulled onto the box and its cell is clamped to the grid.
        // With voxels of 0.05 and both box and voxel origin at 0, -0.12 is less than three voxels
        // out and moves to 0, while -0.2 is too far.
        if (c == -1 || c == -2 || (anchor[a] <= part.box.min[a] && part.box.min[a] - anchor[a] < 3 * vox[a])) {
          anchor[a] = part.box.min[a];
          c = 0;
          moved = true;
        } else if ((c >= sizes[a] && c < sizes[a] + 3) ||
                   (anchor[a] >= part.box.max[a] && anchor[a] - part.box.max[a] < 3 * vox[a])) {
          anchor[a] = part.box.max[a];
          c = sizes[a] - 1;
          moved = true;
        }
      }
      if (moved) ap.SetPosition(anchor);
      else skipAnchor = true;
    }
    // Looks through the solid ranges of the anchor's voxel column. A range that contains the
    // anchor's cell wins at once; otherwise the one whose start is nearest is taken.
    if (!skipAnchor && params.snapAnchorsToModel && cell[0] >= 0 && cell[1] >= 0 && cell[0] < sizes[0] &&
        cell[1] < sizes[1]) {
      int32_t s = 0;
      int32_t bestGap = -1;
      for (const core::LDNI::RangeElement* e = ldni.GetElements()[static_cast<std::size_t>(cell[1]) * sizes[0] + cell[0]];
           e; e = e->next) {
        if (e->start <= cell[2] && cell[2] <= e->end) {
          s = e->start;
          bestGap = 0;
          break;
        }
        const int32_t gap = std::abs(e->start - cell[2]);
        if (bestGap < 0 || gap < bestGap) {
          bestGap = gap;
          s = e->start;
        }
      }
      // Places the anchor one voxel below the start of the range: start 40 with voxels of 0.05 and
      // origin 0 gives 1.95. A result at or below the grid floor leaves no height for a support,
      // so the anchor is skipped.
      anchor.z = (s - 1) * vox.z + ldniOrigin.z;
      if (!(anchor.z > gridOrigin.z)) skipAnchor = true;
      else ap.SetPosition(anchor);
    }
    if (skipAnchor) {
      st.kind = Start::kOutsideBox;
      return;
    }
    V3 dir = !plain && sp.use_custom_direction ? sp.custom_direction : V3(0, 0, 1);
    V3 second = sp.use_custom_direction ? NearbyMaterialDirection(cell, ldni, false) : V3(0, 0, 1);
    // Falls back from the custom direction to the material direction and then to vertical. This
    // must come before Normalize, as a zero vector has no direction to keep.
    if (dir.SquaredLength() <= kTiny) dir = second.SquaredLength() <= kTiny ? V3(0, 0, 1) : second;
    dir.Normalize();
    st.found = FindTipDirection(anchor, dir, st.u, st.landing, st.landingNormal, 3 * vox.z, st.q, false);
    if (st.u.SquaredLength() == 0) {
      // No tip direction around the start axis (a steep wall beside the
      // anchor): search again around the direction toward the material
      // above, which leans the tip away from the wall.
      const V3 lean = NearbyMaterialDirection(cell, ldni, false);
      // The second search is worth its cost only if the lean differs from the axis already tried.
      if (lean.SquaredLength() > kTiny && (lean - dir).SquaredLength() > kTiny) {
        dir = lean;
        st.found = FindTipDirection(anchor, dir, st.u, st.landing, st.landingNormal, 3 * vox.z, st.q, false);
      }
    }
    st.anchor = anchor;
    st.dir = dir;
  };
  std::vector<Start> starts(anchors.size());
  // The pointers are sorted just to find anchors that share a support point. The serial loop
  // writes tip directions into these points, so a shared one makes the start of a later anchor
  // depend on an earlier one, and the searches then run inside that loop.
  std::vector<const printing::SupportPoint*> points(anchors.size());
  for (std::size_t j = 0; j < anchors.size(); ++j) points[j] = anchors[j].GetSupportPointRaw();
  std::sort(points.begin(), points.end());
  const bool ownPoints = std::adjacent_find(points.begin(), points.end()) == points.end() &&
                         (points.empty() || points.front() != nullptr);
  if (ownPoints) {
    core::ParallelFor(anchors.size(), 1, [&](std::size_t b, std::size_t e) {
      for (std::size_t j = b; j < e; ++j) startOf(anchors[j], starts[j]);
    }, 2);
  }

  for (std::size_t j = 0; j < anchors.size(); ++j) {
    printing::AnchorPoint& ap = anchors[j];
    printing::SupportPoint& sp = *ap.GetSupportPoint();
    const auto sizesBefore = listSizes();
    const bool plain = sp.type == 0 || sp.type == 2 || sp.type == 4 || sp.type == 6;
    // A retained anchor passes the minimum width and length tests that would otherwise drop its
    // support.
    const bool retained = params.supportCriticalRetain && plain;
    const int32_t index = static_cast<int32_t>(j);
    Start& st = starts[j];
    if (!ownPoints) startOf(ap, st);
    if (st.kind == Start::kNotFinite) {
      part.failedAnchors.insert(index);
      part.unsupportedReasons[index] = "position is not finite";
      continue;
    }
    if (st.kind == Start::kOutsideBox) {
      // Too far outside the part's box to belong to it: left alone, and kept
      // in the caller's list, since nothing was tried for it.
      part.skippedAnchors.insert(index);
      part.unsupportedReasons[index] = "outside the part's box";
      continue;
    }
    // Why the anchor gets nothing, should it end without structure.
    const char* why = "no tip direction is free of the part";
    const V3 anchor = st.anchor;
    V3 dir = st.dir;
    const double e = params.supportTopRatio;
    V3 u = st.u, landing = st.landing, landingNormal = st.landingNormal;
    double q = st.q;
    bool found = st.found;
    bool topGiven = false;
    V3 topDirection;
    // Remembers the free top even after takeBackTop has removed it from the lists, so that the
    // last resort at the end of the loop can use it. A q of -1 means that there was none.
    struct FreeTop {
      V3 tip, u;
      double q = -1;
    } freeTop;

    // Landing handling: the model lies right at the anchor (step 6).
    auto landOnModel = [&]() {
      u.Normalize();
      if (u.SquaredLength() == 0) return;  // no candidate direction at all: failed
      V3 L = landing;
      const V3 toL = L - anchor;
      const double D = toL.Length();
      // Close means that the landing lies less than a tip length away and within about 18 degrees
      // of the tip axis (cosine 0.95), or nearer than the threshold in any direction. D > 0 is
      // tested first because toL is divided by it.
      const bool close = (D > 0 && std::fabs(u.Dot(toL / D)) > 0.95 && D < topLength) ||
                         D < params.supportNarrowRegionDistanceThreshold;
      if (close) {
        // Keeps the gap as it was before embedding, so the length and width limits below judge the
        // free space and not the depth pressed into the part.
        const V3 v = toL;
        embed(L, q * contactRadius);
        why = "the part lies right below the point, leaving no room for a tip";
        if (std::fabs(L.z - anchor.z) <= vox.z) return;
        // Long enough gaps need a height of at least the smallest width ratio in tip lengths;
        // shorter ones pass only when retained. A gap 0.6 high with topLength 2 gives 0.3, which
        // is enough for a limit of 0.25.
        const bool accept = v.Length() >= smallestNarrow
                                ? (std::fabs(v.z) / topLength >= widthSmallest || retained)
                                : retained;
        if (!accept) return;
        // Two segments meet in the middle, one toward the anchor and one toward the landing. The
        // landing must be pushed second, as DropFloatingPieces reads the odd entries as landings.
        const V3 m = (anchor + L) * 0.5;
        part.narrowTopSegments.push_back({m, anchor});
        part.narrowTopSegments.push_back({m, L});
        topDirection = v.z > 0 ? v : -v;
        topGiven = true;
        return;
      }
      embed(L, q * contactRadius);
      why = "the part below the point is too close or leaves too narrow a gap for a support";
      if (((L - anchor).Length() < smallestNarrow || q < widthSmallest) && !retained) return;
      const double wz = std::fabs(u.z) + std::fabs(landingNormal.z);
      // The tip height is a weighted mean of anchor and landing, each weighted by how vertical its
      // direction is. With the anchor at 10, the landing at 6, |u.z| = 1 and a normal z of 0.5 it
      // is (10 + 3) / 1.5 = 8.67, nearer the anchor. When both weights are zero the plain middle
      // avoids a division by zero.
      V3 tip(anchor.x - topLength * q * u.x, anchor.y - topLength * q * u.y,
             wz > 0 ? (anchor.z * std::fabs(u.z) + L.z * std::fabs(landingNormal.z)) / wz : (anchor.z + L.z) / 2);
      // A retained anchor with no clearance still gets a body of the smallest
      // width; a negative or zero ratio would turn the body inside out.
      const double width = std::max(q, widthSmallest > 0 ? widthSmallest : 0.2);
      part.bodyRatios.push_back({width, e});
      part.bodySegments.push_back({tip, anchor});
      part.bodySegments.push_back({tip, L});
      part.trunkSegments.push_back({tip, tip});
      topDirection = u;
      topGiven = true;
    };

    if (!found || q < params.minClearanceRatio) {
      landOnModel();
    } else {
      why = "the free tip is narrower than the smallest support width";
      if (q >= widthSmallest || retained) {
        const bool droppable = !retained;
        const V3 tip = anchor - u * (topLength * q);
        freeTop = {tip, u, q};
        double topEnd = e;
        if (params.useTopRegionFloor) MeasureTopRegion(modelCollider, anchor, topEnd);
        part.bodyRatios.push_back({q, topEnd});
        part.bodySegments.push_back({tip, anchor});
        // Where the part is thin just above the contact, the support narrows.
        if (params.thinContactScaling != 0) ThinContactScale(modelCollider, anchor, part.bodyRatios.back().first);
        topDirection = u;
        topGiven = true;
        const double fx = (tip.x - gridOrigin.x) / cellSize.x, fy = (tip.y - gridOrigin.y) / cellSize.y;
        const int32_t x = printing::GridIndex(std::floor(fx)), y = printing::GridIndex(std::floor(fy));
        const double h = (tip.z - gridOrigin.z) / cellSize.z;
        // The largest horizontal distance, in cells, from the tip to the four grid columns around
        // it. In the middle of a cell it is 0.71, so a height fraction of 0.8 gives 1.13 and
        // raises the layer by one, while 0.6 gives 0.85 and does not. Above a column it is 1.41,
        // which a fraction below 1 cannot exceed.
        double m = 0;
        for (int cx = 0; cx <= 1; ++cx)
          for (int cy = 0; cy <= 1; ++cy) m = std::max(m, std::hypot(fx - (x + cx), fy - (y + cy)));
        int32_t k = printing::GridIndex(std::floor(h));
        if (m > 0 && (h - std::floor(h)) / m > 1) ++k;
        k = std::min(k, gridCountZ);
        // Refers to the ratio just pushed, so it is valid only until takeBackTop removes that
        // entry or the vector grows. The code below uses it only in branches where the top is
        // still in place.
        double& widthRatio = part.bodyRatios.back().first;

        // Landing from the tip when the scaffold cannot take the support (step 8.4).
        auto landFromTip = [&]() {
          double ratio = q, c = 0;
          V3 L, n;
          const int result = FindModelConnection(anchor, u, ratio, c, L, n);
          // A landing counts if it is near enough and has the least clearance. Should it then
          // prove too narrow or too short, a droppable top is taken back and the anchor ends here
          // without trying the other ways.
          if (result == 3 && (L - anchor).Length() <= params.maxLandingDistance && c >= params.minClearanceRatio) {
            if ((c < widthSmallest || (L - anchor).Length() < smallestNarrow) && droppable) {
              takeBackTop();
              topGiven = false;
              return;
            }
            widthRatio = std::min(widthRatio, c);
            embed(L, c * contactRadius);
            const V3 K = L + n * (topLength * ratio);
            // The last ratio belongs to this support, so its index is the pair number. The width
            // stays 0 for now and is filled in once the ratio for the support type has been
            // applied.
            part.tipLandings.push_back({index, part.bodyRatios.size() - 1, 0});
            part.bodySegments.push_back({K, L});
            part.trunkSegments.push_back({tip, K});
            return;
          }
          // The free top has to go before anything else is tried, because both the narrow pair and
          // landOnModel add complete entries of their own.
          takeBackTop();
          topGiven = false;
          if (result == 2) {
            embed(L, q * contactRadius);
            const V3 R = anchor - dir * (topLength * topConnectToleranceRatio);
            const double dz = std::fabs(L.z - R.z);
            // A height of one voxel or less is refused even for a retained anchor. Otherwise a
            // droppable one needs both the least length and the least height ratio.
            if (dz <= vox.z ||
                (droppable && !((L - R).Length() >= smallestNarrow && dz / topLength >= widthSmallest)))
              return;
            const V3 mid = (anchor + L) * 0.5;
            part.narrowTopSegments.push_back({mid, anchor});
            part.narrowTopSegments.push_back({mid, L});
            return;
          }
          // A longer top that only finds the model: land on it (step 6).
          found = FindTipDirection(anchor, dir, u, landing, landingNormal, 3 * vox.z, q, true);
          if (!found) landOnModel();
        };

        why = "no free way from the tip to the base, the scaffold or the part";
        // The upper limits exclude gridCountX and gridCountY themselves because the columns at x +
        // 1 and y + 1 are used as well.
        if (x < 0 || y < 0 || x >= gridCountX || y >= gridCountY) {
          why = "the tip lies outside the path grid";
          takeBackTop();
          topGiven = false;
        } else if (k <= 1) {
          // Straight down to the base (step 9).
          const V3 B(tip.x, tip.y, gridOrigin.z);
          V3 hit;
          double d = 0;
          const double clearance = supportRadius + params.supportAwayDisFromWall;
          const bool hits = SegmentHitsModel(modelCollider, tip, B, &hit, nullptr, &d);
          // The clearance ratio is the distance to the part over the distance wanted. With a
          // support radius of 1, a wall distance of 0.5 and the part 0.6 away it is 0.4; an
          // undisturbed drop counts as 1.
          const double c = hits ? d / clearance : 1.0;
          if (hits && c < params.minClearanceRatio) {
            landFromTip();
          } else if (((B - anchor).Length() < smallestNarrow || c < widthSmallest) && droppable) {
            takeBackTop();
            topGiven = false;
          } else {
            if (c < 1) widthRatio = std::max(c, widthSmallest > 0 ? widthSmallest : 0.2);
            part.bodySegments.push_back({B, B});
            part.trunkSegments.push_back({B, tip});
            footPoints.push_back(V2(B.x, B.y));
          }
        } else {
          bool done = false;
          // Joining an existing column is tried before a new path is searched. The first of the
          // four corners that is used strongly enough and has a free line from the tip is taken,
          // not the nearest.
          const int32_t corners[4][2] = {{x, y}, {x + 1, y}, {x, y + 1}, {x + 1, y + 1}};
          for (const auto& c : corners) {
            if (!InGrid(c[0], c[1], k) || Node(c[0], c[1], k).usage <= 2) continue;
            const V3 P = NodePosition(c[0], c[1], k);
            V3 hit;
            if (SegmentHitsModel(modelCollider, tip, P, &hit, nullptr, nullptr)) continue;
            part.bodySegments.push_back({P, P});
            part.trunkSegments.push_back({P, tip});
            done = true;
            break;
          }
          if (!done) {
            std::vector<LatticeStep> path;
            const LatticeStep start{x, y, k, 0, 0, -1};
            // There are three outcomes: true with steps is a path that is complete, false with
            // steps is one that stops early and needs feet on the way, and an empty path means
            // that the tip must land by itself.
            const bool complete =
                FindFlowPath(start, tip, path, widthRatio, maxFlowingTime, false, maxFirstFlowingLayerCount);
            if (complete && !path.empty()) {
              if (path.size() > 2) {
                // Searches again with fewer and fewer flows and keeps the last path that worked.
                // With 6 steps and a maximum of 4 the first limit is min(4, 3) - 1 = 2, then 1;
                // the first failure ends the search.
                for (int32_t limit = std::min(maxFlowingTime, int32_t(path.size() / 2)) - 1; limit >= 1; --limit) {
                  std::vector<LatticeStep> shorter;
                  if (!FindFlowPath(start, tip, shorter, widthRatio, limit, false, 1)) break;
                  path.swap(shorter);
                }
              }
              const LatticeStep& first = path.front();
              const V3 P = NodePosition(first.x, first.y, first.layer);
              part.bodySegments.push_back({P, P});
              part.trunkSegments.push_back({P, tip});
              // A first node already in use belongs to an existing column, so the trunk joins it
              // and no codes are written again.
              if (Node(first.x, first.y, first.layer).usage == 0) {
                if (path.size() == 2) {
                  MarkPillarCodes(first.x, first.y, first.layer, first.slot, 0, 0, 1);
                } else {
                  // The steps come in pairs, the upper and the lower end of one pillar. Each
                  // pillar is marked down to the layer above its lower step, but not below layer
                  // 0.
                  for (std::size_t r = 0; r + 1 < path.size(); r += 2)
                    MarkPillarCodes(path[r].x, path[r].y, path[r].layer, path[r].slot,
                                    std::max(path[r + 1].layer - 1, 0), 0, 2);
                }
              }
            } else if (!path.empty()) {
              if (path.size() == 2 && std::abs(path[0].layer - path[1].layer) <= 1) path.resize(1);
              const LatticeStep first = path.front();
              const LatticeStep last = path.back();
              const V3 P = NodePosition(first.x, first.y, first.layer);
              part.bodySegments.push_back({P, P});
              part.trunkSegments.push_back({P, tip});
              // The feet depend on nodes with usage 0, so these tests read the grid before
              // MarkPillarCodes is called for this path.
              if (path.size() == 2 && InGrid(last.x, last.y, last.layer) &&
                  Node(last.x, last.y, last.layer).usage == 0)
                AddFootBelow(part, last.x, last.y, last.layer);
              // The slot tells on which side of the last node the other three nodes of the cell
              // lie: 0 is (+x, +y), 1 is (-x, +y), 2 is (-x, -y) and 3 is (+x, -y).
              const int32_t sx = last.slot == 0 || last.slot == 3 ? 1 : -1;
              const int32_t sy = last.slot == 0 || last.slot == 1 ? 1 : -1;
              const int32_t around[3][2] = {{last.x + sx, last.y}, {last.x, last.y + sy}, {last.x + sx, last.y + sy}};
              for (const auto& nb : around)
                if (InGrid(nb[0], nb[1], last.layer) && Node(nb[0], nb[1], last.layer).usage == 0)
                  AddFootBelow(part, nb[0], nb[1], last.layer);
              MarkPillarCodes(first.x, first.y, first.layer, first.slot, last.layer, 1, 1);
            } else {
              landFromTip();
            }
          }
        }
      }
    }
    // Per-class width ratios on a pair that was completed here.
    if (params.useTypeWidthRatios && sp.type >= 0 && !part.bodyRatios.empty() &&
        part.bodyRatios.size() > sizesBefore[5])
      part.bodyRatios.back().first = std::min(part.bodyRatios.back().first, params.GetBendRatio(sp.type));
    // Recorded after the type ratio has been applied and before any mesh is built, so
    // DropFloatingPieces can put this width back when it builds the structure again.
    if (!part.tipLandings.empty() && part.tipLandings.back().anchor == index)
      part.tipLandings.back().width = part.bodyRatios[part.tipLandings.back().pair].first;
    // The direction is written to the support point itself. Later anchors that share the point and
    // are not of a plain type start their search from it.
    if (topGiven && topDirection.SquaredLength() > 0) {
      sp.use_custom_direction = true;
      sp.custom_direction = topDirection.Normalized();
    }
    // Last resort for a free top that neither the scaffold nor the part can
    // take: a trunk straight down to the floor, narrowed (as a straight drop
    // is) to the clearance the column below the tip leaves.
    if (listSizes() == sizesBefore && freeTop.q > 0 && freeTop.tip.z > gridOrigin.z) {
      const V3 B(freeTop.tip.x, freeTop.tip.y, gridOrigin.z);
      V3 hit;
      double d = 0;
      const double c = SegmentHitsModel(modelCollider, freeTop.tip, B, &hit, nullptr, &d)
                           ? d / (supportRadius + params.supportAwayDisFromWall)
                           : 1.0;
      // Demands a ratio of at least 0.1 even if the smallest width is set to 0, so no support
      // shrinks to a thread. With q = 0.8 and a clearance ratio of 0.6 the support gets 0.6.
      if (c >= std::max(widthSmallest, 0.1)) {
        part.bodyRatios.push_back({std::min(freeTop.q, c), e});
        part.bodySegments.push_back({freeTop.tip, anchor});
        part.bodySegments.push_back({B, B});
        part.trunkSegments.push_back({B, freeTop.tip});
        footPoints.push_back(V2(B.x, B.y));
        sp.use_custom_direction = true;
        sp.custom_direction = freeTop.u.Normalized();
      }
    }
    if (listSizes() == sizesBefore) {
      part.failedAnchors.insert(index);
      part.unsupportedReasons[index] = why;
    }
  }
}

// ---------------------------------------------------------------------------
// Scaffold completion

void SupportGeneration::CompleteScaffold(PartStructure& part) {
  const V3& step = templateStep;
  const V3 vertical(0, 0, step.z);
  auto used = [&](int32_t x, int32_t y, int32_t z) { return InGrid(x, y, z) && Node(x, y, z).usage >= 1; };
  auto free = [&](const V3& a, const V3& b) {
    V3 hit;
    return !SegmentHitsModel(modelCollider, a, b, &hit, nullptr, nullptr);
  };

  // 1. Root simplification: thin out every other centre node near the floor.
  if (simplifyRootPart == 2 && gridCountZ >= 2) {
    // Layer z + 2 is read in the body, so the loop stops while that layer still exists; layer 0 is
    // covered by the gridCountZ >= 2 test above.
    for (int32_t z = 0; z == 0 || z + 1 < gridCountZ - 1; ++z) {
      for (int32_t j = 0; 2 * j + 2 <= gridCountY; ++j)
        for (int32_t i = 0; 2 * i + 2 <= gridCountX; ++i) {
          const int32_t cx = 2 * i + 1, cy = 2 * j + 1;
          const int32_t axis[4][2] = {{cx - 1, cy}, {cx + 1, cy}, {cx, cy - 1}, {cx, cy + 1}};
          const int32_t corner[4][2] = {{cx - 1, cy - 1}, {cx + 1, cy - 1}, {cx + 1, cy + 1}, {cx - 1, cy + 1}};
          bool allHigh = true;
          // Four heavily used neighbours two layers up mean that the centre is left as it is.
          for (const auto& a : axis) allHigh = allHigh && Node(a[0], a[1], z + 2).usage >= 3;
          if (allHigh) continue;
          auto cornersUsed = [&](int32_t layer) {
            for (const auto& c : corner)
              if (Node(c[0], c[1], layer).usage < 1) return false;
            return true;
          };
          GridNode& C = Node(cx, cy, z);
          // A lightly used centre can go when its four corners are used both here and two layers
          // up. The counts of the axis nodes are raised although no brace is added, and step 4
          // reads them: a node of usage 1 or 2 with more than two gets no pillar from it.
          if (C.usage == 1 && Node(cx, cy, z + 2).usage <= 2 && cornersUsed(z) && cornersUsed(z + 2)) {
            C.usage = 0;
            for (const auto& a : axis) ++Node(a[0], a[1], z + 1).braceCount;
          } else if (C.usage == 0 && cornersUsed(z + 1)) {
            for (const auto& a : axis) {
              ++Node(a[0], a[1], z + 2).braceCount;
              if (z == 0) ++Node(a[0], a[1], 0).braceCount;
            }
          }
        }
    }
  }

  // 2. Bracing between used nodes of consecutive layers.
  const int32_t quadrantPairs[4][2] = {{0, 1}, {1, 2}, {2, 3}, {0, 3}};
  for (int32_t z = 0; z < gridCountZ; ++z)
    for (int32_t x = 1; x <= gridCountX; ++x)
      for (int32_t y = 0; y < gridCountY; ++y) {
        // The corners go counterclockwise around the cell, so the side from corner k - 1 to corner
        // k points in direction t. For k = 1 that is from (x - 1, y) to (x, y), direction 0 or +x.
        // Neighbouring cells share a side and both visit it; the brace flags keep the second visit
        // from adding the same bar.
        const int32_t c[4][2] = {{x - 1, y}, {x, y}, {x, y + 1}, {x - 1, y + 1}};
        for (int k = 0; k < 4; ++k) {
          const auto& from = c[(k + 3) % 4];
          const auto& to = c[k];
          const int t = (k + 3) % 4, tOpp = (t + 2) % 4;
          const GridNode& guard = Node(to[0], to[1], z + 1);
          // When neither quadrant is marked as blocked the ray test is left out; otherwise each
          // diagonal is tested on its own.
          const bool open = !guard.blocked[quadrantPairs[k][0]] && !guard.blocked[quadrantPairs[k][1]];
          // Rising: from (from, z) to (to, z + 1) in direction t.
          bool rising = false, falling = false;
          {
            GridNode& lo = Node(from[0], from[1], z);
            GridNode& hi = Node(to[0], to[1], z + 1);
            if (lo.usage >= 1 && hi.usage >= 1 && !lo.braceUp[t] && !hi.braceDown[tOpp] &&
                (open || free(NodePosition(from[0], from[1], z), NodePosition(to[0], to[1], z + 1)))) {
              // A brace is noted at both ends, upward on the lower node and downward on the upper
              // one. Setting just one would let a later visit add it again or make the upper node
              // look unsupported in step 3.
              lo.braceUp[t] = hi.braceDown[tOpp] = 1;
              ++hi.braceCount;
              // The count normally covers braces that arrive from below. Nodes on layer 0 have
              // none, so the braces that leave them upward are counted instead.
              if (z == 0) ++lo.braceCount;
              rising = true;
            }
          }
          {
            GridNode& lo = Node(to[0], to[1], z);
            GridNode& hi = Node(from[0], from[1], z + 1);
            if (lo.usage >= 1 && hi.usage >= 1 && !lo.braceUp[tOpp] && !hi.braceDown[t] &&
                (open || free(NodePosition(to[0], to[1], z), NodePosition(from[0], from[1], z + 1)))) {
              lo.braceUp[tOpp] = hi.braceDown[t] = 1;
              ++hi.braceCount;
              if (z == 0) ++lo.braceCount;
              falling = true;
            }
          }
          const V3 fromLo = NodePosition(from[0], from[1], z), toHi = NodePosition(to[0], to[1], z + 1);
          const V3 toLo = NodePosition(to[0], to[1], z), fromHi = NodePosition(from[0], from[1], z + 1);
          // Two braces on the same side cross in the middle, where a joint takes their place. Each
          // is split into two halves that stop at the joint's rim, and the joint opens up and down
          // in both directions to receive all four.
          if (rising && falling) {
            const V3 centre = (fromLo + toHi) * 0.5;
            CrossJoint joint;
            joint.position = centre;
            joint.up[static_cast<std::size_t>(t)] = joint.up[static_cast<std::size_t>(tOpp)] = true;
            joint.down[static_cast<std::size_t>(t)] = joint.down[static_cast<std::size_t>(tOpp)] = true;
            part.crossJoints.push_back(joint);
            part.latticeSegments.push_back({fromLo + ArmOffset(step, t), centre - ArmOffset(step, t)});
            part.latticeSegments.push_back({centre + ArmOffset(step, t), toHi - ArmOffset(step, t)});
            part.latticeSegments.push_back({toLo + ArmOffset(step, tOpp), centre - ArmOffset(step, tOpp)});
            part.latticeSegments.push_back({centre + ArmOffset(step, tOpp), fromHi - ArmOffset(step, tOpp)});
          } else if (rising) {
            part.latticeSegments.push_back({fromLo + ArmOffset(step, t), toHi - ArmOffset(step, t)});
          } else if (falling) {
            part.latticeSegments.push_back({toLo + ArmOffset(step, tOpp), fromHi - ArmOffset(step, tOpp)});
          }
        }
      }

  // 3. Floating nodes: brace them from neighbour columns one layer down.
  for (int32_t z = 1; z <= gridCountZ; ++z)
    for (int32_t y = 0; y <= gridCountY; ++y)
      for (int32_t x = 0; x <= gridCountX; ++x) {
        GridNode& node = Node(x, y, z);
        // Such a node has arms but none from below, so it would begin in mid-air. Usage 10 is
        // exempt.
        if (!node.HasArm() || node.HasLowerArm() || node.usage == 10) continue;
        std::ostringstream line;
        line << "On air: " << x << " " << y << " " << z << " ";
        LogLine(line.str());
        // A neighbour column can carry the node if it is inside the grid and has an arm two layers
        // further down; near the floor, for z below 2, being inside is enough.
        auto taken = [&](int32_t cx, int32_t cy) {
          if (cx < 0 || cy < 0 || cx > gridCountX || cy > gridCountY) return false;
          return z < 2 || Node(cx, cy, z - 2).HasArm();
        };
        std::vector<int> dirs;  // directions from the neighbour column toward the node
        if (taken(x - 1, y)) dirs.push_back(0);
        // The +y neighbour is considered only if the -y one cannot carry the node, so at most
        // three braces are added.
        if (y >= 1 && taken(x, y - 1)) dirs.push_back(1);
        else if (y + 1 <= gridCountY && taken(x, y + 1)) dirs.push_back(3);
        if (taken(x + 1, y)) dirs.push_back(2);
        for (int d : dirs) {
          const int32_t mx = x - kDirX[d], my = y - kDirY[d];
          GridNode& M = Node(mx, my, z - 1);
          const int opp = (d + 2) % 4;
          const V3 a = NodePosition(mx, my, z - 1) + ArmOffset(step, d);
          const V3 b = NodePosition(x, y, z) - ArmOffset(step, d);
          if (!M.braceUp[d] && !node.braceDown[opp] && free(a, b)) {
            part.latticeSegments.push_back({a, b});
            M.braceUp[d] = node.braceDown[opp] = 1;
          }
          // From layer 3 up the neighbour node is also tied to the one below it by a pillar, so
          // that the new brace does not itself start from a node with nothing underneath.
          if (z >= 3) {
            GridNode& below = Node(mx, my, z - 2);
            const V3 pa = NodePosition(mx, my, z - 2) + vertical, pb = NodePosition(mx, my, z - 1) - vertical;
            if (!M.pillarDown && !below.pillarUp && free(pa, pb)) {
              part.latticeSegments.push_back({pa, pb});
              M.pillarDown = below.pillarUp = 1;
            }
          }
          // Counting the neighbour as used lets the pillar step below find it.
          M.usage = 1;
        }
      }

  // 4. Pillar runs.
  auto addRun = [&](int32_t x, int32_t y, int32_t b, int32_t t) {
    GridNode& lower = Node(x, y, b);
    GridNode& upper = Node(x, y, t);
    if (lower.pillarUp && upper.pillarDown) return;  // already built from the other end
    const V3 pa = NodePosition(x, y, b) + vertical, pb = NodePosition(x, y, t) - vertical;
    if (!free(pa, pb)) return;
    part.latticeSegments.push_back({pa, pb});
    upper.pillarDown = lower.pillarUp = 1;
    // With exported paths the nodes passed over are marked as well, so the run can be followed
    // layer by layer.
    if (params.exportSupportPaths)
      for (int32_t m = b + 1; m < t; ++m) Node(x, y, m).pillarUp = Node(x, y, m).pillarDown = 1;
  };
  for (int32_t z = 0; z <= gridCountZ; ++z)
    for (int32_t y = 0; y <= gridCountY; ++y)
      for (int32_t x = 0; x <= gridCountX; ++x) {
        const GridNode& node = Node(x, y, z);
        const int32_t u = node.usage;
        if (z >= 1 && (u == 1 || u == 2 || u == 3) && (node.braceCount <= 2 || u == 3)) {
          int32_t b = -1;
          // Looks for the nearest used node below, leaving out layer 0. A node at z = 5 is tied to
          // one at layer 3, but not to one at layer 2, which is more than two layers away. If
          // there is none at all, nodes on layers 1 and 2 go down to layer 0.
          for (int32_t m = z - 1; m >= 1; --m)
            if (used(x, y, m)) {
              b = m;
              break;
            }
          if (b >= 1 && z - b <= 2) addRun(x, y, b, z);
          else if (b < 0 && z <= 2) addRun(x, y, 0, z);
        }
        // Usage 5 builds upward to the next used node. A node in the top layer ends the search
        // without a pillar.
        if (z >= 1 && u == 5) {
          for (int32_t m = z + 1; m <= gridCountZ; ++m)
            if (used(x, y, m)) {
              if (m < gridCountZ) addRun(x, y, z, m);
              break;
            }
        }
        // Floor nodes with few braces are tied to the first used node above them, however high,
        // short of the top layer. If that node has already built the run downward, addRun finds
        // both flags set and returns.
        if (z == 0 && u >= 1 && (u == 3 || ((u == 1 || u == 2) && node.braceCount < 3))) {
          for (int32_t m = 1; m <= gridCountZ - 1; ++m)
            if (used(x, y, m)) {
              addRun(x, y, 0, m);
              break;
            }
        }
      }
}
