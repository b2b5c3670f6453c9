/*
 * Packs objects into the cell grids of one or more areas and writes a transform for each object it
 * can put down. PlaceObjects derives the grid, occupies the fixed objects, rasterizes new objects
 * in parallel, and then places the records one by one, each search seeing what earlier ones
 * occupied. Later passes build on that state: a repack may replace the packing, filler copies take
 * free space, layers may be evened and a corner start is centred. Leftovers go to the overflow
 * area last, so centring does not move them. The helpers share options, grid, areas and result
 * through RunState.
 */
#include "tools/place/placer/placer.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <mutex>
#include <random>

#include "core/base/parallel.h"
#include "core/image/image_object.h"
#include "core/mesh/mesh_instance.h"
#include "printing/place/grid_steps.h"
#include "printing/place/platform_2d_bounding_box.h"
#include "printing/place/post_processor.h"
#include "printing/place/rasterized_mesh_3d.h"
#include "printing/place/rasterized_mesh_box.h"
#include "tools/place/placer/exact_fit.h"

namespace printing {

namespace {

// Item keys of filler copies: their index in fillerTransforms with this bit.
constexpr int32_t kFillerKeyBit = 0x8000000;

// Cell position -> translation (mm) of the object placed there.
class TransformMaker : public ITransformMaker {
 public:
  // Both branches turn a local cell into mm, but with different offsets: either the area's own
  // origin and base offsets, or the platform's grid origin and the area's grid offset. In the
  // second, x = 10 with offset 4, 0.5 mm cells and an origin of 1.5 gives 14 * 0.5 + 1.5 = 8.5 mm.
  // extraZCells lifts by whole cells, extraZ by mm.
  core::Vector3d MakeTranslation(int x, int y, int z, int extraZCells, double extraZ,
                                 const IRasterizedPlatform& p) const override {
    if (useAreaOrigin) {
      const double* o = p.Origin();
      return core::Vector3d((x + p.BaseGridOffsetX()) * cellSize[0] + o[0] + marginOffset[0],
                            (y + p.BaseGridOffsetY()) * cellSize[1] + o[1] + marginOffset[1],
                            ((z + extraZCells + p.BaseGridOffsetZ()) * cellSize[2] + extraZ) + o[2] +
                                marginOffset[2]);
    }
    return core::Vector3d((x + p.GridOffsetX()) * cellSize[0] + gridOrigin[0],
                          (y + p.GridOffsetY()) * cellSize[1] + gridOrigin[1],
                          (z + extraZCells + p.GridOffsetZ()) * cellSize[2] + (extraZ + gridOrigin[2]));
  }

  bool useAreaOrigin = false;
  double cellSize[3] = {0.5, 0.5, 0.5};
  double marginOffset[3] = {0, 0, 0};
  double gridOrigin[3] = {0, 0, 0};
};

// Guards the process-wide count of prepared objects and the progress calls.
std::mutex& PreparedMutex() {
  static std::mutex m;
  return m;
}
int64_t g_prepared = 0;

// Seeded once per process and never reseeded: the first shuffle is repeatable, and a later run in
// the same process goes on with the sequence instead of starting it again.
std::mt19937& OrderRandom() {
  static std::mt19937 engine(20240601u);
  return engine;
}

// The returned predicate refers to the area, so it must not be kept longer than the area lives.
auto AcceptedBy(const IRasterizedPlatform& p) {
  return [&p](int kind) { return p.AcceptsMeshKind(kind); };
}

// A fresh record for entity i with `candidates` orientations.
ObjectToPlace NewRecord(int32_t index, int candidates, const PlaceAreas& areas, const std::vector<double>* extra) {
  // Creates empty footprints only; they stay not ready until PrepareObjectToPlace has filled them.
  // `extra` is indexed without a check, so it must have an element for `index`; the filler, whose
  // index is -1, therefore passes null.
  ObjectToPlace r;
  r.entityIndex = index;
  for (int k = 0; k < candidates; ++k) {
    OrientationCandidate c;
    for (const auto& rep : areas.representatives) {
      std::shared_ptr<IRasterizedMesh> fp(rep->CreateRasterizedMesh());
      if (extra) fp->SetExtraHeight((*extra)[static_cast<size_t>(index)]);
      c.footprints.push_back({fp, false});
    }
    r.candidates.push_back(std::move(c));
  }
  return r;
}

// A reused record: same transforms, footprints taken (or derived) per kind.
ObjectToPlace ReuseRecord(ObjectToPlace& old, const PlaceAreas& areas, const std::vector<double>* extra) {
  // The entity index is the one of the earlier run, not the position in the present list. Extra
  // heights are looked up by it, hence the range check below.
  ObjectToPlace r;
  r.sizeKey = old.sizeKey;
  r.height = old.height;
  r.footprintArea = old.footprintArea;
  r.entityIndex = old.entityIndex;
  for (OrientationCandidate& oc : old.candidates) {
    OrientationCandidate c;
    c.transform = oc.transform;
    c.outline = oc.outline;
    c.pieces = oc.pieces;
    for (const auto& rep : areas.representatives) {
      std::shared_ptr<IRasterizedMesh> take;
      for (const FootprintSlot& s : oc.footprints)
        if (s.ready && s.footprint && rep->AcceptsMeshKind(s.footprint->MeshKind())) {
          take = s.footprint;
          break;
        }
      if (!take) {
        // No stored footprint suits this kind, so one is converted from a ready one instead of
        // rasterizing the object again.
        for (const FootprintSlot& s : oc.footprints) {
          if (!s.ready || !s.footprint) continue;
          if (IRasterizedMesh* derived = s.footprint->ConvertTo(rep->PreferredMeshKind())) {
            take.reset(derived);
            // The old record keeps the converted footprint too, so a later run finds it ready.
            // Growing the list invalidates the loop's iterators, so the loop has to end right
            // here.
            oc.footprints.push_back({take, true});
            break;
          }
        }
      }
      // The slot is left out when nothing can be converted. FirstReady then returns null for areas
      // that take only this kind, and they are passed over for this candidate.
      if (!take) continue;
      if (extra && r.entityIndex >= 0 && static_cast<size_t>(r.entityIndex) < extra->size())
        take->SetExtraHeight((*extra)[static_cast<size_t>(r.entityIndex)]);
      c.footprints.push_back({take, true});
    }
    r.candidates.push_back(std::move(c));
  }
  return r;
}

// The sorts are stable, so objects with equal keys stay in input order and the packing is
// repeatable.
void OrderRecords(std::vector<ObjectToPlace>& records, int32_t order) {
  switch (order) {
    case 0:
      std::stable_sort(records.begin(), records.end(),
                       [](const ObjectToPlace& a, const ObjectToPlace& b) { return a.sizeKey > b.sizeKey; });
      break;
    case 1:
      std::stable_sort(records.begin(), records.end(),
                       [](const ObjectToPlace& a, const ObjectToPlace& b) { return a.height > b.height; });
      break;
    case 2: {
      const size_t n = records.size();
      // Shuffles from the front: position i swaps with one drawn from itself and those after it.
      // With n = 4, i = 0 draws 0 to 3 and i = 2 draws 0 to 1; the last position needs no draw.
      // The test i + 1 < n also keeps n - 1 - i from wrapping on an empty list.
      for (size_t i = 0; i + 1 < n; ++i) {
        std::uniform_int_distribution<size_t> draw(0, n - 1 - i);
        const size_t d = draw(OrderRandom());
        if (d != 0) std::swap(records[i], records[i + d]);
      }
      break;
    }
    case 3:
      std::stable_sort(records.begin(), records.end(), [](const ObjectToPlace& a, const ObjectToPlace& b) {
        return a.footprintArea < b.footprintArea;
      });
      break;
    default:
      break;
  }
}

// Holds references, so it must not outlive the run. `maker` starts with defaults and gives valid
// positions only once PlaceObjects has set its origin and margins, after the fixed objects and
// before the first transform.
struct RunState {
  const PlaceOptions& o;
  const PlaceGrid& g;
  PlaceAreas& areas;
  PlacementResult& result;
  TransformMaker maker;
  double cells[3];
};

// Filled with what the 3D post-processing needs to rebuild a transform.
using DetailMap = std::map<int32_t, PlacedObjectRecord>;

// Combines the candidate's orientation with the translation of its cell. withExtras adds the
// footprint's extra height and layer lift; filler copies go without them. When `details` is given,
// the parts are stored under `key`, so that post-processing can rebuild the transform for another
// cell.
core::_Matrix4<double> MakeTransform(const RunState& st, const GridPosition& pos, const ObjectToPlace& rec,
                                     size_t candidate, const IRasterizedPlatform& area, bool withExtras,
                                     DetailMap* details = nullptr, int32_t key = 0,
                                     core::Vector3d* translation = nullptr) {
  int extraZ = 0;
  double footprintHeight = 0;
  if (withExtras) {
    const IRasterizedMesh* first = rec.FirstReady(candidate, [](int) { return true; });
    if (first) {
      footprintHeight = first->ExtraHeight();
      if (first->MeshKind() == kMeshKind3D) {
        if (auto* fp3 = dynamic_cast<const IRasterizedMesh3D*>(first)) {
          const std::vector<int32_t>* table = fp3->LayerTable();
          // The lift depends on the x cell: table offset 5 and x = 3 read entry 8. An index
          // outside the table leaves the lift at 0.
          const int64_t at = int64_t(fp3->LayerTableOffset()) + pos.x;
          if (table && at >= 0 && at < static_cast<int64_t>(table->size())) extraZ = (*table)[static_cast<size_t>(at)];
        }
      }
    }
  }
  const core::Vector3d t = st.maker.MakeTranslation(pos.x, pos.y, pos.z, extraZ, footprintHeight, area);
  if (translation) *translation = t;
  if (details) {
    PlacedObjectRecord& d = (*details)[key];
    for (int i = 0; i < 16; ++i) d.baseTransform[i] = rec.candidates[candidate].transform.m[i];
    d.intParameter = extraZ;
    d.doubleParameter = footprintHeight;
    d.objectId = rec.entityIndex;
  }
  // The orientation applies first and the translation second. Since the candidate has its box
  // minimum at the origin, the translation is where that corner lands.
  return core::_Matrix4<double>::Translation(t.x, t.y, t.z) * rec.candidates[candidate].transform;
}

// Occupies the record's chosen candidate at global `cell` on every area with a priority.
void OccupyEverywhere(const RunState& st, const ObjectToPlace& rec, const int32_t cell[3], int id) {
  // Each area gets the footprint of its own kind, at its own local cell: global 12 in an area with
  // offset 7 is local 5. Marking every area keeps overlapping areas from giving the same space
  // away twice.
  for (const auto& p : st.areas.platforms) {
    if (!p || !p->HasPriority()) continue;
    const IRasterizedMesh* fp = rec.FirstReady(static_cast<size_t>(rec.chosenCandidate), AcceptedBy(*p));
    if (!fp) continue;
    p->Occupy(fp, cell[0] - p->GridOffsetX(), cell[1] - p->GridOffsetY(), cell[2] - p->GridOffsetZ(), false, id);
  }
}

// Occupies the fixed objects; returns whether any lies on the platform.
bool OccupyFixedObjects(const RunState& st, const std::vector<core::Entity*>& fixed,
                        std::vector<ObjectToPlace>* outFixed, double step) {
  const PlaceOptions& o = st.o;
  const PlaceGrid& g = st.g;
  // The platform widened by the fit tolerance. An object that sticks out by no more than this
  // still counts as inside.
  core::BoundingBox E = o.platformBox;
  E.min = core::Vector3d(E.min.x - o.fitTolerance, E.min.y - o.fitTolerance, E.min.z - o.fitTolerance);
  E.max = core::Vector3d(E.max.x + o.fitTolerance, E.max.y + o.fitTolerance, E.max.z + o.fitTolerance);
  const double clip[6] = {E.min.x, E.min.y, E.min.z, E.max.x, E.max.y, E.max.z};
  std::vector<std::vector<std::shared_ptr<IRasterizedMesh>>> kept;
  auto overlaps = [&](const core::BoundingBox& b) {
    // The comparisons are strict, so a box that only touches the widened platform counts as
    // overlapping.
    return !(b.max.x < E.min.x || b.min.x > E.max.x || b.max.y < E.min.y || b.min.y > E.max.y ||
             b.max.z < E.min.z || b.min.z > E.max.z);
  };
  auto inside = [&](const core::BoundingBox& b) {
    return b.min.x >= E.min.x && b.max.x <= E.max.x && b.min.y >= E.min.y && b.max.y <= E.max.y &&
           b.min.z >= E.min.z && b.max.z <= E.max.z;
  };
  // Footprints of fixed objects start at absolute cells. Taking off the platform's first cell and
  // the area's offset makes them local: start 30, origin 20 and offset 7 give cell 3.
  auto occupyAreas = [&](IRasterizedMesh* fp, int32_t cx, int32_t cy, int32_t cz) {
    for (const auto& p : st.areas.platforms)
      if (p && p->AcceptsMeshKind(fp->MeshKind()))
        p->Occupy(fp, cx - p->GridOffsetX() - g.origin[0], cy - p->GridOffsetY() - g.origin[1],
                  cz - p->GridOffsetZ() - g.origin[2], true, 0);
  };
  // The footprints of the fixed meshes are rasterized side by side (the costly
  // part: a layout's leftovers meet every part placed before them); they are
  // occupied afterwards in list order, as one by one.
  struct FixedMesh {
    // Null means that the entity is not a mesh or has none; both loops skip it.
    const core::Mesh* mesh = nullptr;
    core::_Matrix4<double> m;
    core::BoundingBox b;
    std::vector<std::shared_ptr<IRasterizedMesh>> fps;  // per representative; null where it failed
  };
  // Sized once and never grown, since the workers hold references to its elements.
  std::vector<FixedMesh> meshes(fixed.size());
  std::vector<size_t> toRasterize;
  for (size_t i = 0; i < fixed.size(); ++i) {
    core::Entity* e = fixed[i];
    const int type = e ? e->GetType() : 0;
    if (type != core::kEntityMesh && type != core::kEntityMeshInstance) continue;
    FixedMesh& f = meshes[i];
    if (type == core::kEntityMesh) {
      f.mesh = static_cast<core::Mesh*>(e);
    } else {
      auto* inst = static_cast<core::MeshInstance*>(e);
      f.mesh = inst->GetMesh();
      f.m = inst->GetTransform();
    }
    if (!f.mesh) continue;
    f.b = f.mesh->GetBoundingBox();
    if (overlaps(f.b)) toRasterize.push_back(i);
  }
  // Each worker writes only its own FixedMesh and reads the shared options, so no lock is needed.
  // Occupying changes the areas and therefore waits for the serial loop below.
  core::ParallelForEach(toRasterize.size(), [&](size_t k) {
    FixedMesh& f = meshes[toRasterize[k]];
    const double lo[3] = {f.b.min.x, f.b.min.y, f.b.min.z}, hi[3] = {f.b.max.x, f.b.max.y, f.b.max.z};
    for (const auto& rep : st.areas.representatives) {
      std::shared_ptr<IRasterizedMesh> fp(rep->CreateRasterizedMesh());
      if (!fp->Rasterize(*f.mesh, f.m, lo, hi, st.cells, o.partSpacing * 0.5, g.halfVerticalSpacing, o.roundSpacing,
                         clip, o.fillHoles))
        fp.reset();
      f.fps.push_back(std::move(fp));
    }
  });
  for (size_t i = 0; i < fixed.size(); ++i) {
    if (st.result.progress) st.result.progress->Report(double(i) * step);
    core::Entity* e = fixed[i];
    if (!e) continue;
    const int type = e->GetType();
    if (type == core::kEntityMesh || type == core::kEntityMeshInstance) {
      FixedMesh& f = meshes[i];
      if (!f.mesh) continue;
      const core::Mesh* mesh = f.mesh;
      const core::_Matrix4<double>& m = f.m;
      const core::BoundingBox& b = f.b;
      const double lo[3] = {b.min.x, b.min.y, b.min.z}, hi[3] = {b.max.x, b.max.y, b.max.z};
      if (overlaps(b)) {
        std::vector<std::shared_ptr<IRasterizedMesh>> fps;
        for (std::shared_ptr<IRasterizedMesh>& fp : f.fps) {
          if (!fp) continue;
          // The layer values list the fixed objects first: with 2 of them and k = 100, fixed
          // object 1 starts at value 100 and the first input entity at 200. They are set before
          // occupying so that the areas meet a complete footprint.
          if (o.layerValues && g.valuesPerObject > 0 && o.layerAreaMode != 1)
            if (auto* fp3 = dynamic_cast<IRasterizedMesh3D*>(fp.get()))
              fp3->SetLayerAreas(*o.layerValues, static_cast<int>(i) * g.valuesPerObject, g.valuesPerObject, g.v);
          occupyAreas(fp.get(), fp->StartX(), fp->StartY(), fp->StartZ());
          fp->SetActive(inside(b));
          fps.push_back(fp);
        }
        // Added even when no footprint could be made: an overlapping mesh counts as lying on the
        // platform for the return value.
        kept.push_back(std::move(fps));
      } else if (b.min.x <= o.platformBox.max.x && b.max.x >= o.platformBox.min.x &&
                 b.max.y >= o.platformBox.max.y && b.max.z >= o.platformBox.min.z) {
        // The mesh misses the platform but lies beyond its far y side within the x range, where
        // leftovers are put. It is entered on the overflow area alone and not added to `kept`, so
        // it does not rule out a corner start or the repack.
        RasterizedMesh2D_BOUNDINGBOX_Y box;
        if (box.Rasterize(*mesh, m, lo, hi, st.cells, o.partSpacing * 0.5, g.halfVerticalSpacing, o.roundSpacing,
                          nullptr, o.fillHoles)) {
          IRasterizedPlatform& ov = *st.areas.overflow;
          ov.Occupy(&box, box.StartX() - ov.GridOffsetX(), box.StartY() - ov.GridOffsetY(),
                    box.StartZ() - ov.GridOffsetZ(), true, 0);
        }
      }
    } else if (type == core::kEntityImageObject) {
      const auto* image = static_cast<const core::ImageObject*>(e);
      const core::BoundingBox& b = image->box;
      if (!overlaps(b)) continue;
      const double lo[3] = {b.min.x, b.min.y, b.min.z}, hi[3] = {b.max.x, b.max.y, b.max.z};
      std::vector<std::shared_ptr<IRasterizedMesh>> fps;
      for (const auto& rep : st.areas.representatives) {
        std::shared_ptr<IRasterizedMesh> fp(rep->CreateRasterizedMesh());
        if (!fp->RasterizeImageObject(image, lo, hi, st.cells, o.roundSpacing, o.partSpacing * 0.5, nullptr))
          continue;
        occupyAreas(fp.get(), fp->StartX(), fp->StartY(), fp->StartZ());
        fp->SetActive(inside(b));
        fps.push_back(fp);
      }
      // The objects put beyond the platform avoid the part of it that reaches there.
      IRasterizedPlatform& ov = *st.areas.overflow;
      // One accepted footprint is enough here; without the break the same object would be entered
      // once per suitable kind.
      for (const auto& fp : fps)
        if (ov.AcceptsMeshKind(fp->MeshKind())) {
          ov.Occupy(fp.get(), fp->StartX() - ov.GridOffsetX(), fp->StartY() - ov.GridOffsetY(),
                    fp->StartZ() - ov.GridOffsetZ(), true, 0);
          break;
        }
      kept.push_back(std::move(fps));
    } else if (type == kEntityObjectToPlace) {
      // A record from an earlier run brings its footprints and its cell along, so nothing is
      // rasterized. Its chosen candidate decides which footprints count.
      auto* rec = static_cast<ObjectToPlace*>(e);
      const size_t k = static_cast<size_t>(rec->chosenCandidate);
      // A negative choice turns into a huge index here and is skipped like one that is too large.
      if (k >= rec->candidates.size()) continue;
      std::vector<std::shared_ptr<IRasterizedMesh>> fps;
      for (const auto& p : st.areas.platforms) {
        if (!p) continue;
        std::shared_ptr<IRasterizedMesh> take;
        for (const FootprintSlot& s : rec->candidates[k].footprints)
          if (s.footprint && p->AcceptsMeshKind(s.footprint->MeshKind())) {
            take = s.footprint;
            break;
          }
        if (!take) {
          for (const FootprintSlot& s : rec->candidates[k].footprints) {
            if (!s.footprint) continue;
            if (IRasterizedMesh* d = s.footprint->ConvertTo(p->PreferredMeshKind())) {
              take.reset(d);
              // Stored in the record as well, so the next area of this kind finds it. As the list
              // may move when it grows, the loop ends at once.
              rec->candidates[k].footprints.push_back({take, true});
              break;
            }
          }
        }
        if (!take) continue;
        p->Occupy(take.get(), rec->placedCell[0] + take->StartX() - p->GridOffsetX() - g.origin[0],
                  rec->placedCell[1] + take->StartY() - p->GridOffsetY() - g.origin[1],
                  rec->placedCell[2] + take->StartZ() - p->GridOffsetZ() - g.origin[2], true, 0);
        fps.push_back(take);
      }
      if (!fps.empty()) kept.push_back(std::move(fps));
    }
  }
  // The caller's list is replaced only when something was kept; otherwise it stays as it was. The
  // records carry footprints alone: no orientation, no outline, and entityIndex stays -1.
  if (outFixed && !kept.empty()) {
    outFixed->clear();
    for (auto& fps : kept) {
      ObjectToPlace r;
      OrientationCandidate c;
      for (auto& fp : fps) c.footprints.push_back({fp, true});
      r.candidates.push_back(std::move(c));
      outFixed->push_back(std::move(r));
    }
  }
  return !kept.empty();
}

}  // namespace

// Returns how many input objects found a place on the platform. Leftovers get transforms too but
// are not counted: with 10 objects of which 8 fit, the result is 8, `placed` is false for two, and
// up to 10 transforms are written. Filler copies are counted nowhere but in their own list.
int32_t PlaceObjects(PlacementResult& result, const std::vector<core::Entity*>& objects,
                     const std::vector<core::Entity*>& fixedObjects, const PlaceOptions& o,
                     std::vector<ObjectToPlace>* outObjects, std::vector<ObjectToPlace>* outFixedObjects) {
  const int32_t n = static_cast<int32_t>(objects.size());
  const int32_t m = static_cast<int32_t>(fixedObjects.size());
  PlacementProgress* progress = result.progress;
  const double total = double(n + m + (result.fillerMesh ? 1 : 0));
  // Reading, preparing and placing each advance by this step. With 2 fixed objects, 7 inputs and a
  // filler it is 0.05: the fixed objects end at 0.1, preparation at 0.45, and the search runs from
  // 0.5 to 0.85. An empty run gets 0 instead of a division by zero.
  const double step = total > 0 ? 0.5 / total : 0;
  if (progress) {
    progress->Begin(objects, fixedObjects, o.areaLayout, outObjects, outFixedObjects, o.areaGap);
    progress->Report(0);
  }

  const PlaceGrid g = ComputePlaceGrid(o, objects.size(), fixedObjects.size());
  const int areaCount = AreaCountOfLayout(o.areaLayout);
  if (static_cast<int>(result.areas.size()) != areaCount) result.areas.resize(static_cast<size_t>(areaCount));
  const bool cornerAtCreation = IsCornerStart(o, !fixedObjects.empty());
  PlaceAreas areas = SetUpAreas(o, g, cornerAtCreation, result.areas);

  RunState st{o, g, areas, result, {}, {g.c, g.c, g.c}};
  const bool fixedInside = OccupyFixedObjects(st, fixedObjects, outFixedObjects, step);
  if (progress) progress->Report(m * step);

  // Corner-variant switch once the fixed objects are known.
  bool cornerSwitched = false;
  const int s = o.strategy;
  if (!cornerAtCreation && o.twoPhase && o.areaLayout == 0 &&
      (s == 2 || s == 3 || s == 4 || s == 1000 || s == 10001) && !fixedInside && areas.platforms.size() == 1 &&
      areas.platforms[0]) {
    // IsCornerStart refuses as soon as there are fixed objects. Here it is known that none lies on
    // the platform, so the single area can still be exchanged for its corner variant. The new grid
    // starts empty, which is right only because nothing was on the old one.
    PlaceOptions corner = o;
    corner.cornerStart = true;
    std::vector<core::BoundingBox> boxes(1);
    PlaceAreas replaced = SetUpAreas(corner, g, true, boxes);
    // st.areas refers to this same object, so the helpers see the new platforms. The overflow area
    // is not exchanged, because fixed objects may already occupy it.
    areas.platforms = replaced.platforms;
    areas.representatives = replaced.representatives;
    areas.kinds = replaced.kinds;
    cornerSwitched = true;
  }

  result.placed.assign(static_cast<size_t>(n), false);
  result.extraValues.clear();
  // A list whose length differs from the number of objects is ignored as a whole.
  const std::vector<double>* extra =
      (o.extraHeights && o.extraHeights->size() == objects.size()) ? o.extraHeights : nullptr;
  // Fewer than two steps leave nothing to choose from, so the object keeps a single orientation.
  const bool rotate = o.zRotation && o.rotationSteps >= 2;
  const int candidates = rotate ? o.rotationSteps : 1;

  std::vector<ObjectToPlace> records;
  records.reserve(static_cast<size_t>(n));
  bool anyNew = false;
  for (int32_t i = 0; i < n; ++i) {
    // A null entity still gets a record, which keeps list positions and indices in step. It is
    // never prepared, so no search finds a ready footprint for it and it ends without a transform.
    core::Entity* e = objects[static_cast<size_t>(i)];
    if (e && e->GetType() == kEntityObjectToPlace) {
      records.push_back(ReuseRecord(*static_cast<ObjectToPlace*>(e), areas, extra));
    } else {
      records.push_back(NewRecord(i, candidates, areas, extra));
      anyNew = true;
    }
  }

  if (anyNew) {
    const std::vector<double>* layerValues = o.layerAreaMode != 1 ? o.layerValues : nullptr;
    {
      // Reset before the workers start. The count feeds only the progress fraction, not the
      // placement.
      std::lock_guard<std::mutex> lock(PreparedMutex());
      g_prepared = 0;
    }
    core::ParallelScope scope;
    // Each index writes its own record and the vector does not grow meanwhile, so only the counter
    // and the progress call need the lock.
    core::ParallelForInScope(static_cast<size_t>(std::max(n, 0)), 1, [&](size_t begin, size_t end) {
      for (int i = static_cast<int>(begin); i < static_cast<int>(end); ++i) {
        core::Entity* e = objects[static_cast<size_t>(i)];
        // In a mixed list reused records come through here as well. PrepareObjectToPlace leaves
        // their entity type untouched, so their ready footprints stay.
        if (e)
          PrepareObjectToPlace(*e, st.cells, o.alignPrincipalAxis, o.roundSpacing, records[static_cast<size_t>(i)],
                               layerValues, o.partSpacing * 0.5, g.halfVerticalSpacing, g.largest[0], g.largest[1],
                               g.largest[2], m + i, g.valuesPerObject, g.v, o.fillHoles, o.exactFit);
        std::lock_guard<std::mutex> lock(PreparedMutex());
        const int64_t c = ++g_prepared;
        if (progress) progress->Report(double(c) * step + m * step);
      }
    });
  }

  ObjectToPlace filler;
  bool haveFiller = false;
  if (result.fillerMesh) {
    // Index -1 marks an object that is not in the input. No convex pieces are asked for, because
    // the exact fit is off whenever there is a filler.
    filler = NewRecord(-1, candidates, areas, nullptr);
    PrepareObjectToPlace(*result.fillerMesh, st.cells, o.alignPrincipalAxis, o.roundSpacing, filler, nullptr,
                         o.partSpacing * 0.5, g.halfVerticalSpacing, g.largest[0], g.largest[1], g.largest[2], 0, 0,
                         g.v, o.fillHoles);
    haveFiller = !filler.candidates.empty();
  }
  // A list made only of earlier records keeps the caller's order; objectOrder is not applied to
  // it.
  if (anyNew) OrderRecords(records, o.objectOrder);

  st.maker.useAreaOrigin = areas.useAreaOrigin;
  for (int a = 0; a < 3; ++a) st.maker.cellSize[a] = g.c;
  // The part of the margin that the reduced cell margin leaves over. An edge distance of 5.2 mm at
  // 0.5 mm cells with s = 3 gives ex = 10 - 3 = 7, so the offset is 5.2 - 3.5 = 1.7 mm: 1.5 for
  // the spacing cells and 0.2 lost in rounding.
  st.maker.marginOffset[0] = o.edgeDistance[0] - g.ex * g.c;
  st.maker.marginOffset[1] = o.edgeDistance[1] - g.ey * g.c;
  st.maker.marginOffset[2] = o.edgeDistance[2] - (g.b - g.v) * g.c;
  st.maker.gridOrigin[0] = o.platformBox.min.x + st.maker.marginOffset[0];
  st.maker.gridOrigin[1] = o.platformBox.min.y + st.maker.marginOffset[1];
  st.maker.gridOrigin[2] = o.platformBox.min.z + st.maker.marginOffset[2];

  result.transforms.clear();
  // Room for all objects up front, so that adding transforms does not move the ones whose
  // addresses the listener has received.
  result.transforms.reserve(static_cast<size_t>(n));
  result.areaOfTransform.clear();
  result.transformOfEntity.clear();
  result.fillerTransforms.clear();

  auto& P = areas.platforms;
  std::vector<PlacementScore> scores(P.size());
  // The 3D detail map is kept only for a post-processing step of layout 0.
  DetailMap details;
  DetailMap* detailsOrNull = (o.postProcessor != -1 && o.areaLayout == 0) ? &details : nullptr;
  std::vector<ObjectToPlace> unplaced;
  int32_t count = 0;
  auto cancelled = [&] { return progress && progress->cancelled.load(); };
  // Every area's score slot to its worst value; search limits recomputed.
  auto resetScores = [&] {
    for (size_t a = 0; a < P.size(); ++a)
      if (P[a]) {
        scores[a] = P[a]->InitialScore();
        P[a]->InvalidateLimit();
      }
  };

  // Exact fits by outline for what the grid turns away: one 2D area over the
  // whole platform, no fixed objects and no pass that moves the placed objects
  // afterwards. The outlines of everything placed are kept for the search.
  bool exact = o.exactFit && o.areaLayout == 0 && !o.twoPhase && !result.fillerMesh && o.postProcessor == -1 &&
               !areas.useAreaOrigin && P.size() == 1 && P[0] && P[0]->HasPriority() &&
               IsPlatform2DStrategy(P[0]->PreferredMeshKind());
  // The rectangle the outlines keep inside, mm (x0, y0, x1, y1).
  const double usable[4] = {o.platformBox.min.x + o.edgeDistance[0], o.platformBox.min.y + o.edgeDistance[1],
                            o.platformBox.max.x - o.edgeDistance[0] + o.fitTolerance,
                            o.platformBox.max.y - o.edgeDistance[1] + o.fitTolerance};
  const double usableHeight = (o.platformBox.max.z - o.platformBox.min.z) - o.edgeDistance[2] -
                              (o.topDistance >= 0 ? o.topDistance : o.edgeDistance[2]) + o.fitTolerance;
  std::vector<PlacedOutline> outlines;
  // Fixed objects stand by the convex pieces of their top views; any other
  // kind of fixed object has no outline to keep away from.
  std::vector<std::pair<const core::Mesh*, core::_Matrix4<double>>> fixedMeshes;
  for (core::Entity* e : fixedObjects) {
    if (!exact) break;
    const int type = e ? e->GetType() : -1;
    const core::Mesh* mesh = nullptr;
    core::_Matrix4<double> m;
    if (type == core::kEntityMesh) {
      mesh = static_cast<const core::Mesh*>(e);
    } else if (type == core::kEntityMeshInstance) {
      mesh = static_cast<const core::MeshInstance*>(e)->GetMesh();
      m = static_cast<const core::MeshInstance*>(e)->GetTransform();
    }
    if (!mesh) {
      exact = false;
      break;
    }
    fixedMeshes.emplace_back(mesh, m);
  }
  if (exact) {
    std::vector<std::vector<ConvexOutline>> fixedPieces(fixedMeshes.size());
    // Each index fills only its own slot. The pieces are joined in list order afterwards, so the
    // order of the outlines does not depend on the threads.
    core::ParallelFor(
        fixedMeshes.size(), 1,
        [&](size_t begin, size_t end) {
          for (size_t i = begin; i < end; ++i) {
            const auto& [mesh, m] = fixedMeshes[i];
            std::vector<core::Vector2d> corners;
            corners.reserve(mesh->GetFaces().size());
            // Walks the face list rather than the vertices: a vertex that no face uses stays out,
            // and a shared one enters once per face.
            for (int32_t k : mesh->GetFaces()) {
              const core::Vector3d p = core::TransformPoint(m, mesh->GetVertices()[static_cast<size_t>(k)]);
              corners.emplace_back(p.x, p.y);
            }
            fixedPieces[i] = ConvexPiecesOfTopView(corners);
          }
        },
        2);
    // The corners were already transformed to platform position, so the pieces are not shifted.
    for (const auto& pieces : fixedPieces)
      for (const ConvexOutline& piece : pieces) outlines.push_back(PlaceOutline(piece, 0, 0));
  }
  // Must run for each object put on the platform, whichever way it was placed, because the exact
  // search knows only these outlines. One object without pieces turns the exact fit off for the
  // rest of the run.
  auto keepOutline = [&](const ObjectToPlace& rec, size_t c, const core::Vector3d& t) {
    const PieceOutlines& pieces = rec.candidates[c].pieces;
    // An object without an outline cannot be avoided exactly.
    if (pieces.empty()) exact = false;
    if (exact)
      for (const ConvexOutline& piece : pieces) outlines.push_back(PlaceOutline(piece, t.x, t.y));
  };
  // Places the record by its outline; false when no outline fits either.
  auto placeExactly = [&](ObjectToPlace& rec) {
    IRasterizedPlatform& A = *P[0];
    // One entry per candidate, so that the index found is the candidate's own. Null excludes an
    // orientation: no footprint for this area, no pieces, or too tall. Height has to be tested
    // here because outlines are flat.
    std::vector<const PieceOutlines*> fits(rec.candidates.size(), nullptr);
    for (size_t c = 0; c < rec.candidates.size(); ++c) {
      const IRasterizedMesh* fp = rec.FirstReady(c, AcceptedBy(A));
      if (fp && !rec.candidates[c].pieces.empty() && rec.height + fp->ExtraHeight() <= usableHeight)
        fits[c] = &rec.candidates[c].pieces;
    }
    ExactFit fit;
    // Returning here leaves record, area and result unchanged, so the caller can still treat the
    // object as unplaced.
    if (!FindExactFit(fits, usable, outlines, o.partSpacing, g.c, &fit)) return false;
    const size_t c = fit.candidate;
    const IRasterizedMesh* fp = rec.FirstReady(c, AcceptedBy(A));
    rec.chosenCandidate = static_cast<int64_t>(c);
    const int32_t index = static_cast<int32_t>(result.transforms.size());
    core::Vector3d t;
    // Called for its translation only: cell zero supplies z with the extra height, and x and y are
    // then replaced by the fitted position.
    MakeTransform(st, GridPosition{}, rec, c, A, true, nullptr, 0, &t);
    t.x = fit.x;
    t.y = fit.y;
    result.transforms.push_back(core::_Matrix4<double>::Translation(t.x, t.y, t.z) * rec.candidates[c].transform);
    result.areaOfTransform.push_back(areas.originalIndex[0]);
    result.transformOfEntity.emplace(rec.entityIndex, index);
    // The footprint's cells hold the outline when the object's corner lies on
    // a cell corner; between corners the footprint at the cell below and the
    // one above in each axis together hold it.
    const double u[2] = {(t.x - st.maker.gridOrigin[0]) / g.c - A.GridOffsetX(),
                         (t.y - st.maker.gridOrigin[1]) / g.c - A.GridOffsetY()};
    const int32_t cell[2] = {static_cast<int32_t>(std::floor(u[0])), static_cast<int32_t>(std::floor(u[1]))};
    const int32_t more[2] = {u[0] > cell[0] ? 1 : 0, u[1] > cell[1] ? 1 : 0};
    for (int32_t dy = 0; dy <= more[1]; ++dy)
      for (int32_t dx = 0; dx <= more[0]; ++dx) A.Occupy(fp, cell[0] + dx, cell[1] + dy, 0, false, index);
    rec.placedCell[0] = cell[0] + A.GridOffsetX();
    rec.placedCell[1] = cell[1] + A.GridOffsetY();
    rec.placedCell[2] = A.GridOffsetZ();
    keepOutline(rec, c, t);
    if (result.listener) result.listener->OnObjectPlaced(rec.entityIndex, &result.transforms.back());
    if (rec.entityIndex >= 0 && rec.entityIndex < n) result.placed[static_cast<size_t>(rec.entityIndex)] = true;
    ++count;
    return true;
  };

  for (size_t k = 0; k < records.size(); ++k) {
    ObjectToPlace& rec = records[k];
    if (progress) progress->Report(0.5 + double(k) * step);
    // After a cancel the remaining objects are not searched, but they join the leftovers and still
    // get a position on the overflow area.
    if (cancelled()) {
      unplaced.push_back(rec);
      continue;
    }
    // The slots are kept across the candidates of one object, so that its orientations compete.
    // Without the reset the next object would have to compete with this one's scores.
    resetScores();
    int best = -1;
    GridPosition bestPos;
    for (size_t c = 0; c < rec.candidates.size(); ++c) {
      for (size_t a = 0; a < P.size(); ++a) {
        IRasterizedPlatform* area = P[a].get();
        if (!area || !area->HasPriority()) continue;
        // Areas are tried in list order, which ranks them. Once a best exists, a later area is
        // compared only if it shares priority and strategy, as scores mean the same only then;
        // otherwise the candidate's scan ends. An area before the best one replaces it without
        // comparison: with best = 1, a fit in area 0 wins.
        const bool bestBefore = best >= 0 && static_cast<size_t>(best) < a;
        if (bestBefore && (area->Priority() != P[static_cast<size_t>(best)]->Priority() ||
                           !P[static_cast<size_t>(best)]->IsSameStrategy(area)))
          break;
        const IRasterizedMesh* fp = rec.FirstReady(c, AcceptedBy(*area));
        if (!fp) continue;
        GridPosition pos;
        if (!area->PlaceObject(fp, st.cells, &pos, &scores[a], o.searchFlag ? 1 : 0)) continue;
        if (bestBefore && !area->CompareScore(scores[a], scores[static_cast<size_t>(best)])) continue;
        best = static_cast<int>(a);
        rec.chosenCandidate = static_cast<int64_t>(c);
        bestPos = pos;
      }
    }
    if (best < 0) {
      if (rec.entityIndex >= 0 && rec.entityIndex < n) result.placed[static_cast<size_t>(rec.entityIndex)] = false;
      // The grid found nothing, but whole cells round the shape up, so the outline may still fit.
      // On success the function has done all the bookkeeping itself.
      if (exact && placeExactly(rec)) continue;
      unplaced.push_back(rec);
      continue;
    }
    IRasterizedPlatform& A = *P[static_cast<size_t>(best)];
    const int32_t index = static_cast<int32_t>(result.transforms.size());
    core::Vector3d moved;
    // The key is the index that the transform is about to get, so it has to be taken before the
    // push below.
    const core::_Matrix4<double> t = MakeTransform(st, bestPos, rec, static_cast<size_t>(rec.chosenCandidate), A,
                                                   true, detailsOrNull, index, &moved);
    // Needs the translation just computed in `moved`, extra height included.
    keepOutline(rec, static_cast<size_t>(rec.chosenCandidate), moved);
    result.transforms.push_back(t);
    result.areaOfTransform.push_back(areas.originalIndex[static_cast<size_t>(best)]);
    // The first entry for an entity stays: emplace does not replace it when two records carry the
    // same index.
    result.transformOfEntity.emplace(rec.entityIndex, index);
    // Kept relative to the platform grid, not the area, so that OccupyEverywhere can convert it
    // for each area.
    rec.placedCell[0] = bestPos.x + A.GridOffsetX();
    rec.placedCell[1] = bestPos.y + A.GridOffsetY();
    rec.placedCell[2] = bestPos.z + A.GridOffsetZ();
    OccupyEverywhere(st, rec, rec.placedCell, index);
    if (result.listener) result.listener->OnObjectPlaced(rec.entityIndex, &result.transforms.back());
    if (rec.entityIndex >= 0 && rec.entityIndex < n) result.placed[static_cast<size_t>(rec.entityIndex)] = true;
    ++count;
  }

  const bool corner = cornerAtCreation || cornerSwitched;

  // The passes after the search share what is left of the run's fraction: the
  // repack the first part (all of it without a filler), the filler the rest.
  const double tailStart = std::min(1.0, 0.5 + double(n) * step);
  const double tailSpan = 1.0 - tailStart;
  const double repackSpan = haveFiller ? tailSpan * 0.5 : tailSpan;

  // Two-phase repack by bounding boxes when the first packing left objects out.
  bool flat2D = false;
  if (o.areaStrategies && static_cast<int>(o.areaStrategies->size()) == areaCount) {
    // With a strategy per area, all ids must be 2D and at least one must be something other than a
    // bounding-box strategy. A single strategy qualifies by its range, 0 to 99.
    flat2D = !AllBoundingBoxStrategies(*o.areaStrategies);
    for (int id : *o.areaStrategies) flat2D = flat2D && IsPlatform2DStrategy(id);
  } else {
    flat2D = o.strategy >= 0 && o.strategy <= 99;
  }
  bool anyArea = false;
  for (const auto& p : P) anyArea = anyArea || p != nullptr;
  // A run whose areas all lack a platform class places nothing, repack included.
  if (o.twoPhase && anyArea && !unplaced.empty() && !cancelled() && o.areaLayout == 0 && !fixedInside && flat2D) {
    // Reorders the records themselves. `saved` and `kept` refer to positions in this new order, so
    // they must be filled after it, and the caller's outObjects receive this order too.
    OrderByFootprintWidth(records);
    // A separate, empty area: the first packing stays untouched on the platforms until the repack
    // has proved better. Starting empty is allowed because no fixed object lies on the platform.
    RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_Y local;
    local.Init(g.usable[0], INT_MAX, INT_MAX);
    local.Init(g.usable[0], g.usable[1], g.usable[2]);
    // Init clears the offset: set it after the final Init.
    local.SetGridOffset(g.ex, g.ey, g.b - g.v);
    local.SetAreaRemainder(g.slack[0], g.slack[1], g.slack[2]);
    std::vector<core::_Matrix4<double>> transforms;
    std::map<int32_t, int32_t> ofEntity;
    DetailMap newDetails;
    std::vector<bool> placed(static_cast<size_t>(n), false);
    std::vector<ObjectToPlace> left;
    struct Kept { size_t record; int32_t cell[3]; int64_t candidate; };
    std::vector<Kept> kept;
    // The trial overwrites each record's chosen candidate and cell, so both are saved to be put
    // back if it is rejected.
    std::vector<std::pair<int64_t, std::array<int32_t, 3>>> saved;
    for (const ObjectToPlace& r : records)
      saved.push_back({r.chosenCandidate, {r.placedCell[0], r.placedCell[1], r.placedCell[2]}});
    int32_t newCount = 0;
    bool stopped = false;
    for (size_t k = 0; k < records.size(); ++k) {
      if (progress) progress->Report(tailStart + repackSpan * double(k) / double(records.size()));
      if (cancelled()) {
        stopped = true;
        break;
      }
      ObjectToPlace& rec = records[k];
      PlacementScore score = local.InitialScore();
      local.InvalidateLimit();
      bool done = false;
      // Takes the first orientation that fits, unlike the search above, which compares all of
      // them.
      for (size_t c = 0; c < rec.candidates.size() && !done; ++c) {
        const IRasterizedMesh* fp = rec.FirstReady(c, AcceptedBy(local));
        GridPosition pos;
        if (!fp || !local.PlaceObject(fp, st.cells, &pos, &score, o.searchFlag ? 1 : 0)) continue;
        rec.chosenCandidate = static_cast<int64_t>(c);
        const int32_t index = static_cast<int32_t>(transforms.size());
        local.Occupy(fp, pos.x, pos.y, pos.z, false, index);
        transforms.push_back(
            MakeTransform(st, pos, rec, c, local, true, detailsOrNull ? &newDetails : nullptr, index));
        ofEntity.emplace(rec.entityIndex, index);
        rec.placedCell[0] = pos.x + local.GridOffsetX();
        rec.placedCell[1] = pos.y + local.GridOffsetY();
        rec.placedCell[2] = pos.z + local.GridOffsetZ();
        kept.push_back({k, {rec.placedCell[0], rec.placedCell[1], rec.placedCell[2]}, rec.chosenCandidate});
        if (rec.entityIndex >= 0 && rec.entityIndex < n) placed[static_cast<size_t>(rec.entityIndex)] = true;
        ++newCount;
        done = true;
      }
      if (!done) left.push_back(rec);
    }
    // Only a strictly larger count replaces the first packing: 8 of 10 against 8 of 10 changes
    // nothing. A cancelled trial is dropped even if it was ahead, since it has not seen all the
    // records.
    if (!stopped && newCount > count) {
      result.transforms = std::move(transforms);
      result.transformOfEntity = std::move(ofEntity);
      result.placed = std::move(placed);
      // The keys are transform indices, so details and transforms have to be exchanged together.
      details = std::move(newDetails);
      unplaced = std::move(left);
      count = newCount;
      // Every transform of the repack lies in the one area.
      result.areaOfTransform.assign(result.transforms.size(), 0);
      // The platforms still hold the first packing. They are rebuilt only when a later pass reads
      // them: centring measures the placed items, and the filler looks for free cells.
      if (corner || haveFiller) {
        for (auto& p : P)
          if (p) p->ResetGrid();
        for (const Kept& kk : kept) OccupyEverywhere(st, records[kk.record], kk.cell, static_cast<int>(kk.record));
      }
    } else {
      // The first packing stays: so do the records' chosen candidates and cells.
      for (size_t k = 0; k < records.size(); ++k) {
        records[k].chosenCandidate = saved[k].first;
        for (int a = 0; a < 3; ++a) records[k].placedCell[a] = saved[k].second[static_cast<size_t>(a)];
      }
    }
  }

  // Filler copies in the free space.
  if (haveFiller && !cancelled()) {
    // The number of copies is not known ahead: each copy takes half of the
    // filler's remaining fraction.
    double fillerDone = tailStart + repackSpan;
    for (;;) {
      if (progress) progress->Report(fillerDone);
      // From 0.9 the reports go on to 0.95, 0.975 and so forth, each nearer to 1 however many
      // copies follow.
      fillerDone += (1.0 - fillerDone) * 0.5;
      if (cancelled()) break;
      resetScores();
      int best = -1;
      GridPosition bestPos;
      for (size_t c = 0; c < filler.candidates.size(); ++c) {
        // The first orientation that fits settles on the earliest area that takes it. Later
        // orientations are tried only up to that area: with best = 1, areas 0 and 1 are looked at
        // and area 2 is not.
        const size_t limit = best >= 0 ? static_cast<size_t>(best) + 1 : P.size();
        for (size_t a = 0; a < limit; ++a) {
          IRasterizedPlatform* area = P[a].get();
          if (!area || !area->HasPriority()) continue;
          const IRasterizedMesh* fp = filler.FirstReady(c, AcceptedBy(*area));
          GridPosition pos;
          if (!fp || !area->PlaceObject(fp, st.cells, &pos, &scores[a], o.searchFlag ? 1 : 0)) continue;
          best = static_cast<int>(a);
          bestPos = pos;
          filler.chosenCandidate = static_cast<int64_t>(c);
          break;
        }
      }
      // The loop's normal end: every copy occupies cells, until no orientation finds room in an
      // area.
      if (best < 0) break;
      IRasterizedPlatform& A = *P[static_cast<size_t>(best)];
      // Copy 3 gets 0x8000003, which keeps it apart from input transform 3 in the details map and
      // in the areas' items.
      const int id = static_cast<int>(result.fillerTransforms.size()) | kFillerKeyBit;
      const core::_Matrix4<double> t =
          MakeTransform(st, bestPos, filler, static_cast<size_t>(filler.chosenCandidate), A, false, detailsOrNull, id);
      result.fillerTransforms.push_back(t);
      const int32_t cell[3] = {bestPos.x + A.GridOffsetX(), bestPos.y + A.GridOffsetY(), bestPos.z + A.GridOffsetZ()};
      OccupyEverywhere(st, filler, cell, id);
      // Index -1 tells the listener that this is a copy. The address holds only until the next
      // copy is added, since this list may move as it grows.
      if (result.listener) result.listener->OnObjectPlaced(-1, &result.fillerTransforms.back());
    }
  }

  // 3D post-processing: even the per-layer area within the used height.
  if (detailsOrNull && o.postProcessor == 1000) {
    // Without layer values the tolerance is the area of one cell, 0.25 mm² at 0.5 mm.
    const double unit = (o.layerAreaMode == 2 && o.layerValues) ? 0.001 : g.c * g.c;
    for (auto& p : P) {
      if (!p) continue;
      PlatformPostProcessor3D_EvenAreaWithinHeight post;
      post.SetCheckEnclosure(o.searchFlag ? 1 : 0);
      post.SetMarginLayers(g.v);
      post.SetAreaTolerance(unit);
      std::map<int32_t, GridPosition> moves;
      // Yields new cells for items by key. Areas for which it reports nothing done keep their
      // transforms.
      if (!post.Process(p.get(), st.cells, nullptr, &st.maker, &details, nullptr, moves)) continue;
      for (const auto& [key, cell] : moves) {
        const auto d = details.find(key);
        if (d == details.end()) continue;
        // The lift and extra height come from the stored details, so the moved object keeps the
        // values it was placed with; only its cell changes.
        const core::Vector3d t = st.maker.MakeTranslation(cell.x, cell.y, cell.z, d->second.intParameter,
                                                          d->second.doubleParameter, *p);
        const core::_Matrix4<double> m =
            core::_Matrix4<double>::Translation(t.x, t.y, t.z) * core::_Matrix4<double>(d->second.baseTransform);
        const bool isFiller = (key & kFillerKeyBit) != 0;
        // Clearing the bit gives back the list position: 0x8000003 is filler copy 3, while plain 3
        // is the transform at index 3.
        const size_t at = static_cast<size_t>(key & ~kFillerKeyBit);
        std::vector<core::_Matrix4<double>>& list = isFiller ? result.fillerTransforms : result.transforms;
        if (at < list.size()) list[at] = m;
      }
    }
  }

  // Centring of a corner start: the packed group moves to the middle.
  if (corner) {
    const double c = g.c;
    if (o.areaLayout == 5) {
      // In this layout each area's group moves to that area's own target, independently of the
      // others.
      for (size_t a = 0; a < P.size(); ++a) {
        if (!P[a]) continue;
        const IRasterizedPlatform& p = *P[a];
        const core::Vector3d q = p.OccupiedCentre(st.cells);
        const core::Vector3d& target = areas.targets[a];
        // A group that reaches the last or next to last column has no room to move and stays in
        // this axis: with 100 columns, a MaxX of 98 or 99 gives 0.
        const double sx = p.MaxX() >= p.GridSizeX() - 1
                              ? 0
                              : g.s * c + (p.AreaRemainderX() - o.fitTolerance - p.ExtentRemainderX()) * 0.5 +
                                    (target.x - q.x);
        const double sy = p.MaxY() >= p.GridSizeY() - 1
                              ? 0
                              : g.s * c + (p.AreaRemainderY() - o.fitTolerance - p.ExtentRemainderY()) * 0.5 +
                                    (target.y - q.y);
        // Transforms are labelled with the original area number, which may differ from the
        // position in P.
        const int32_t original = areas.originalIndex[a];
        for (size_t t = 0; t < result.areaOfTransform.size() && t < result.transforms.size(); ++t)
          if (result.areaOfTransform[t] == original)
            result.transforms[t] = core::_Matrix4<double>::Translation(sx, sy, 0) * result.transforms[t];
      }
    } else if (!P.empty() && P[0]) {
      // The extent of the objects placed on area 0 (spacing margins included,
      // which are symmetric) moves so that its middle is the middle of the
      // platform box. Measured from the placed items, so that corner and
      // far-side strategies centre alike; the rest of the outermost footprint
      // corrects the whole-cell extent.
      const IRasterizedPlatform& p = *P[0];
      const core::BoundingBox& box = o.platformBox;
      // Starts inverted, so that the first item sets both ends. If no item counts, hi stays below
      // lo and the shift remains zero.
      int64_t lo[2] = {INT64_MAX, INT64_MAX}, hi[2] = {INT64_MIN, INT64_MIN};
      double rest[2] = {0, 0};
      for (const PlacedItem& item : p.Items()) {
        if (item.fixed || !item.footprint) continue;
        const int64_t x0 = item.x, y0 = item.y;
        const int64_t x1 = x0 + item.footprint->SizeX(), y1 = y0 + item.footprint->SizeY();
        lo[0] = std::min(lo[0], x0);
        lo[1] = std::min(lo[1], y0);
        // The rest belongs to the footprint that forms the far edge, so it changes only together
        // with that edge.
        if (x1 > hi[0]) hi[0] = x1, rest[0] = item.footprint->RestX();
        if (y1 > hi[1]) hi[1] = y1, rest[1] = item.footprint->RestY();
      }
      double sx = 0, sy = 0;
      if (hi[0] > lo[0]) {
        // The mm position of the area's cell 0. A footprint begins s cells before its object
        // because of the spacing, so those cells are taken off.
        const double areaX = st.maker.gridOrigin[0] + (p.GridOffsetX() - g.s) * c;
        const double areaY = st.maker.gridOrigin[1] + (p.GridOffsetY() - g.s) * c;
        // A group that fills all but at most one cell stays. Otherwise the middles are aligned:
        // items over cells 0 to 40 at 0.5 mm, from areaX = 0 and with no rest, have their middle
        // at 10 mm; on a platform from 0 to 100 the shift is 40.
        if (hi[0] - lo[0] < p.GridSizeX() - 1)
          sx = (box.min.x + box.max.x) * 0.5 - (areaX + ((lo[0] + hi[0]) * c + rest[0]) * 0.5);
        if (hi[1] - lo[1] < p.GridSizeY() - 1)
          sy = (box.min.y + box.max.y) * 0.5 - (areaY + ((lo[1] + hi[1]) * c + rest[1]) * 0.5);
      }
      // The shift keeps every outline inside the usable rectangle: an object
      // placed by its outline may stand closer to the edge than whole cells tell.
      if (exact && !outlines.empty()) {
        // These bounds are in mm and hide the cell bounds of the same name above.
        double lo[2] = {outlines[0].lo[0], outlines[0].lo[1]}, hi[2] = {outlines[0].hi[0], outlines[0].hi[1]};
        for (const PlacedOutline& p : outlines)
          for (int a = 0; a < 2; ++a) lo[a] = std::min(lo[a], p.lo[a]), hi[a] = std::max(hi[a], p.hi[a]);
        double* shiftOf[2] = {&sx, &sy};
        for (int a = 0; a < 2; ++a) {
          // The range of shifts that keeps the group inside. With a rectangle from 5 to 195 and
          // outlines from 6 to 100 it is -1 to 95, so a wanted shift of 120 becomes 95. If the
          // group is wider than the rectangle the range is empty and the shift is left alone.
          const double least = usable[a] - lo[a], most = usable[a + 2] - hi[a];
          if (least > most) continue;
          if (*shiftOf[a] < least) *shiftOf[a] = least;
          if (*shiftOf[a] > most) *shiftOf[a] = most;
        }
      }
      // One shift for all objects and copies, so the distances between them stay as packed.
      const core::_Matrix4<double> shift = core::_Matrix4<double>::Translation(sx, sy, 0);
      for (auto& t : result.transforms) t = shift * t;
      for (auto& t : result.fillerTransforms) t = shift * t;
    }
  }

  // Written only when something was newly prepared; a run on earlier records alone leaves the
  // caller's list as it is. The copies share their footprints with the run's records. What the
  // overflow pass chooses below is not seen here, because it works on copies in `unplaced`.
  if (outObjects && anyNew) *outObjects = records;

  // Objects that found no place go beyond the far y edge.
  OrderByFootprintWidth(unplaced);
  IRasterizedPlatform& ov = *areas.overflow;
  for (ObjectToPlace& rec : unplaced) {
    PlacementScore score = ov.InitialScore();
    ov.InvalidateLimit();
    // The first orientation that fits is taken. An object without a footprint for this area gets
    // no transform at all.
    for (size_t c = 0; c < rec.candidates.size(); ++c) {
      const IRasterizedMesh* fp = rec.FirstReady(c, AcceptedBy(ov));
      GridPosition pos;
      if (!fp || !ov.PlaceObject(fp, st.cells, &pos, &score, 0)) continue;
      ov.Occupy(fp, pos.x, pos.y, pos.z, false, 0);
      // Computed from the platform's grid origin directly, without the maker's area origin or any
      // extra height.
      const core::Vector3d t(st.maker.gridOrigin[0] + (ov.GridOffsetX() + pos.x) * g.c,
                             st.maker.gridOrigin[1] + (ov.GridOffsetY() + pos.y) * g.c,
                             st.maker.gridOrigin[2] + (ov.GridOffsetZ() + pos.z) * g.c);
      // No entry is added to areaOfTransform, so that list ends before the transforms of the
      // leftovers.
      result.transforms.push_back(core::_Matrix4<double>::Translation(t.x, t.y, t.z) * rec.candidates[c].transform);
      result.transformOfEntity.emplace(rec.entityIndex, static_cast<int32_t>(result.transforms.size() - 1));
      rec.chosenCandidate = static_cast<int64_t>(c);
      break;
    }
  }

  // Reached after a cancel as well, so each Begin is matched by an End.
  if (progress) {
    progress->Report(1);
    progress->End();
  }
  return count;
}

}  // namespace printing
