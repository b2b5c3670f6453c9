// Placement engine benchmarks: footprint throughput on a dense tooth mesh, and
// the automatic-placement strategies (8, 0, 5, 10) against libnest2d nesting the
// same outlines with the same spacing in the same bin. Counters: time ratio
// (libnest2d time / ours) and density ratio (ours / libnest2d), density being
// the part areas over the rectangle enclosing the placed parts.
#include <benchmark/benchmark.h>

// libnest2d uses std::cout without including <iostream>.
#include <iostream>
#define LIBNEST2D_GEOMETRIES_clipper
#define LIBNEST2D_OPTIMIZER_nlopt
#define LIBNEST2D_THREADING_std
#include <libnest2d/libnest2d.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <openvdb/openvdb.h>
#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/tools/Morphology.h>

#include "core/base/core_settings.h"
#include "core/mesh/mesh.h"
#include "core/mesh/primitive_shapes.h"
#include "printing/place/platform_2d_alternate.h"
#include "printing/place/platform_2d_center.h"
#include "printing/place/platform_2d_group.h"
#include "printing/place/platform_2d_minimize_area.h"
#include "printing/place/platform_2d_minimize_x.h"
#include "printing/place/platform_2d_minimize_x_right.h"
#include "printing/place/platform_3d.h"
#include "printing/place/platform_3d_bounding_box.h"
#include "printing/place/rasterized_mesh_2d.h"
#include "printing/place/rasterized_mesh_3d.h"

namespace {

using Outline = std::vector<std::pair<double, double>>;  // counter-clockwise, mm

// Shoelace sum, positive for counter-clockwise outlines. A clockwise one would come out negative
// and lower the density sums that add it up.
double OutlineArea(const Outline& o) {
  double a = 0;
  for (size_t i = 0; i < o.size(); ++i) {
    const auto& p = o[i];
    const auto& q = o[(i + 1) % o.size()];
    a += p.first * q.second - q.first * p.second;
  }
  return a / 2;
}

// Prism over a polygon star-shaped from its first-vertex-free centre.
void AddPrism(core::Mesh& mesh, const Outline& polygon, double cx, double cy, double height) {
  // Vertices are appended after those already in the mesh: n bottom corners, n top corners, then
  // the two centres. For n = 32 in an empty mesh the centres are 64 and 65.
  const int base = mesh.GetVertexCount();
  const int n = static_cast<int>(polygon.size());
  for (const auto& p : polygon) mesh.AddVertex(p.first, p.second, 0);
  for (const auto& p : polygon) mesh.AddVertex(p.first, p.second, height);
  mesh.AddVertex(cx, cy, 0);
  mesh.AddVertex(cx, cy, height);
  const int cb = base + 2 * n, ct = cb + 1;
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    // The bottom fan runs backwards so that it faces down, while the top fan runs forwards. The
    // next two faces split each side wall, so a prism has 4 * n faces.
    mesh.AddFace(cb, base + j, base + i);
    mesh.AddFace(ct, base + n + i, base + n + j);
    mesh.AddFace(base + i, base + j, base + n + j);
    mesh.AddFace(base + i, base + n + j, base + n + i);
  }
}

// The centre lies at (r, r), so the outline touches both axes and its minimum corner is the
// origin, like the mesh it goes with. This holds for the multiples of four used here.
Outline CircleOutline(double r, int n) {
  Outline o;
  for (int i = 0; i < n; ++i) o.push_back({r + r * std::cos(2 * M_PI * i / n), r + r * std::sin(2 * M_PI * i / n)});
  return o;
}

// A crown: a sphere squashed to a dome-like height, minimum corner at the origin.
core::Mesh Crown(double r, int slices, int stacks) {
  core::Mesh m;
  core::MakeSphereMesh(core::_Vector3<double>(r, r, r), r, m, slices, stacks);
  // Adds up a . (b x c) over the faces, which is six times the signed volume. Only the sign is
  // used, so the factor is never divided out.
  double volume = 0;
  for (size_t f = 0; f < m.GetFaceCount(); ++f) {
    const auto& a = m.GetCorner(f, 0);
    const auto& b = m.GetCorner(f, 1);
    const auto& c = m.GetCorner(f, 2);
    volume += a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x);
  }
  // A negative sum means the faces wind inward. Swapping the last two corners of each triple turns
  // them all outward.
  if (volume < 0) {
    auto& faces = m.GetFaces();
    for (size_t f = 0; f + 2 < faces.size(); f += 3) std::swap(faces[f + 1], faces[f + 2]);
  }
  m.InvalidateTopology();
  return m;
}

// The same part in two forms: our placer rasterizes the mesh, while libnest2d nests the outline.
// Both densities rest on outline areas, so a change to one form must be made in the other as well.
struct Part {
  core::Mesh mesh;
  Outline outline;
};

std::vector<Part> MakeParts(int count) {
  // The fixed seed repeats the same sizes on every run. Parts are drawn in order, so the set of 50
  // is also the first half of the set of 100.
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> size(4.0, 14.0);
  std::vector<Part> parts;
  for (int i = 0; i < count; ++i) {
    Part p;
    // The kinds take turns: a sphere, a round prism and an L-shaped prism. A hundred parts come to
    // 34, 33 and 33.
    switch (i % 3) {
      case 0: {
        const double r = size(rng) / 2;
        p.mesh = Crown(r, 24, 12);
        p.outline = CircleOutline(r, 24);
        break;
      }
      case 1: {
        const double r = size(rng) / 2;
        p.outline = CircleOutline(r, 32);
        AddPrism(p.mesh, p.outline, r, r, 8);
        break;
      }
      default: {
        // The arms of the L are a third of its shorter side wide. For a = 6 and b = 9, t is 2 and
        // the area is 26.
        const double a = size(rng), b = size(rng), t = std::min(a, b) / 3;
        p.outline = {{0, 0}, {a, 0}, {a, t}, {t, t}, {t, b}, {0, b}};
        // The fan centre must see every edge of the outline. The middle of the corner square does,
        // whereas the centre of the bounding box can lie outside the L.
        AddPrism(p.mesh, p.outline, t / 2, t / 2, 6);
      }
    }
    parts.push_back(std::move(p));
  }
  return parts;
}

// Both are in millimetres. Half the spacing is exactly one cell, which is the margin PlaceOurs
// gives each footprint.
constexpr double kCell = 0.5;
constexpr double kSpacing = 1.0;

// Square bin side (mm) that holds all parts with their spacing comfortably.
double BinSide(const std::vector<Part>& parts) {
  double area = 0;
  for (const Part& p : parts) {
    const auto& b = p.mesh.GetBoundingBox();
    // Bounding boxes are summed, not outlines, so the notches of the L shapes are counted as used
    // area.
    area += (b.max.x - b.min.x + kSpacing) * (b.max.y - b.min.y + kSpacing);
  }
  // Boxes summing to 10,000 square mm give sqrt(16,000) = 126.5, rounded up to 127.
  return std::ceil(std::sqrt(area * 1.6));
}

std::unique_ptr<printing::IRasterizedPlatform> MakeStrategy(int id) {
  switch (id) {
    case 8: return std::make_unique<printing::RasterizedPlatform2D_MINIMIZE_AREA>();
    case 0: return std::make_unique<printing::RasterizedPlatform2D_MINIMIZE_X>();
    case 5: return std::make_unique<printing::RasterizedPlatform2D_MINIMIZE_X_RIGHT_BOTTOM>();
    case 9: return std::make_unique<printing::RasterizedPlatform2D_ALTERNATE_X>();
    case 3: return std::make_unique<printing::RasterizedPlatform2D_CENTER_MINIMIZE_Y>();
    case 4: return std::make_unique<printing::RasterizedPlatform2D_CENTER_MINIMIZE_X>();
    case 500: return std::make_unique<printing::RasterizedPlatform2D_MINIMIZE_X_GROUP>();
    case 105: return std::make_unique<printing::RasterizedPlatform2D_TEST>();
    // Code 10 arrives here, and so does any code without a case, so a mistyped number runs this
    // strategy without an error.
    default: return std::make_unique<printing::RasterizedPlatform2D_MINIMIZE_AREA_RIGHT>();
  }
}

struct Layout {
  double seconds = 0;
  double density = 0;
  int placed = 0;
};

// Footprints in two orientations, then the placer loop on one platform.
Layout PlaceOurs(const std::vector<Part>& parts, int strategy, double side) {
  // The clock starts before the platform is built, so our time includes rasterizing as well as
  // searching. The libnest2d function likewise counts the building of its items.
  const auto t0 = std::chrono::steady_clock::now();
  auto platform = MakeStrategy(strategy);
  // The side is a whole number of millimetres, so dividing by 0.5 is exact and the cast loses
  // nothing: 127 mm become 254 cells.
  const int cells = static_cast<int>(side / kCell);
  platform->Init(cells, cells, 1000);
  platform->SetLimitFactor(0.05);
  const double cell[3] = {kCell, kCell, kCell};
  // Owns the footprints until the function returns. winner is a bare pointer into one of them, and
  // moving the unique_ptr into this vector does not move the object it points to.
  std::vector<std::unique_ptr<printing::IRasterizedMesh>> keep;
  struct Placed {
    double x0, y0, x1, y1;
  };
  std::vector<Placed> boxes;
  double partArea = 0;
  for (const Part& part : parts) {
    // One score serves both orientations of a part. A later success replaces the winner, so this
    // relies on PlaceObject returning true only when it improves on the score passed in.
    printing::PlacementScore score = platform->InitialScore();
    platform->InvalidateLimit();
    printing::IRasterizedMesh* winner = nullptr;
    printing::GridPosition at;
    double extent[2] = {0, 0};
    for (bool rotate : {false, true}) {
      core::_Matrix4<double> t;
      if (rotate) {
        // A quarter turn: x becomes -y and y becomes x, so the point (4, 2) goes to (-2, 4).
        t.m[0] = 0, t.m[1] = 1, t.m[4] = -1, t.m[5] = 0;
      }
      const core::BoundingBox b = part.mesh.GetBoundingBox(t);
      // The box is measured after the rotation and before the shift. The shift then brings the
      // turned part's minimum corner to the origin, which lo and hi take for granted.
      t.m[12] = -b.min.x, t.m[13] = -b.min.y, t.m[14] = -b.min.z;
      const double lo[3] = {0, 0, 0}, hi[3] = {b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z};
      std::unique_ptr<printing::IRasterizedMesh> fp(platform->CreateRasterizedMesh());
      // Each footprint carries half the spacing, so two neighbours together keep the full
      // distance. If rasterizing fails, only this orientation is skipped.
      if (!fp->Rasterize(part.mesh, t, lo, hi, cell, kSpacing / 2, 0, true, nullptr, true)) continue;
      printing::GridPosition pos;
      if (platform->PlaceObject(fp.get(), cell, &pos, &score, 0)) {
        winner = fp.get();
        at = pos;
        extent[0] = hi[0];
        extent[1] = hi[1];
      }
      keep.push_back(std::move(fp));
    }
    // A part that fits in neither orientation is left out, which shows as a placed count below the
    // part count.
    if (!winner) continue;
    // The id passed is the index this part gets in boxes, so the push must stay after this call.
    platform->Occupy(winner, at.x, at.y, 0, false, static_cast<int>(boxes.size()));
    // The part's minimum corner sits margin cells inside the footprint.
    const double x0 = (at.x - winner->StartX()) * kCell, y0 = (at.y - winner->StartY()) * kCell;
    // The extent is the bare part without its margin, so the enclosing rectangle excludes the
    // outer spacing just as it does for the peer.
    boxes.push_back({x0, y0, x0 + extent[0], y0 + extent[1]});
    partArea += OutlineArea(part.outline);
  }
  Layout out;
  // Stopped before the density is worked out, so that evaluation is not charged to the placer.
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  out.placed = static_cast<int>(boxes.size());
  if (!boxes.empty()) {
    // Starts as an inverted box, so the first part sets all four sides.
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const Placed& p : boxes) {
      x0 = std::min(x0, p.x0), y0 = std::min(y0, p.y0), x1 = std::max(x1, p.x1), y1 = std::max(y1, p.y1);
    }
    out.density = partArea / ((x1 - x0) * (y1 - y0));
  }
  return out;
}

Layout NestWithLibnest2d(const std::vector<Part>& parts, double side) {
  using namespace libnest2d;
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<Item> items;
  double partArea = 0;
  for (const Part& part : parts) {
    // libnest2d's clipper backend takes clockwise, closed contours.
    PathImpl path;
    // The outlines are counter-clockwise, so they are walked backwards. Coordinates become
    // integers in millionths of a millimetre: 4.0 turns into 4,000,000.
    for (auto it = part.outline.rbegin(); it != part.outline.rend(); ++it)
      path.push_back({static_cast<ClipperLib::cInt>(std::llround(it->first * 1e6)),
                      static_cast<ClipperLib::cInt>(std::llround(it->second * 1e6))});
    path.push_back(path.front());
    items.emplace_back(path);
    partArea += OutlineArea(part.outline);
  }
  NestConfig<NfpPlacer, FirstFitSelection> cfg;
  // The same two orientations that our placer tries.
  cfg.placer_config.rotations = {0.0, Pi / 2.0};
  const Coord s = static_cast<Coord>(side * 1e6);
  // The box is given by width, height and centre, so half the side as the centre puts the minimum
  // corner at the origin.
  const Box bin(s, s, {s / 2, s / 2});
  nest(items, bin, static_cast<Coord>(kSpacing * 1e6), cfg);
  Layout out;
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  double placedArea = 0;
  for (const Item& item : items) {
    // libnest2d opens further bins when the first is full, whereas our placer has one platform.
    // Only bin 0 is counted, to compare like with like.
    if (item.binId() != 0) continue;
    ++out.placed;
    // The area is in squared millionths, so dividing by 1e12 gives square millimetres. fabs
    // removes the sign that comes from the winding.
    placedArea += std::fabs(item.area()) / 1e12;
    const auto box = sl::boundingBox(item.transformedShape());
    x0 = std::min(x0, getX(box.minCorner()) / 1e6), y0 = std::min(y0, getY(box.minCorner()) / 1e6);
    x1 = std::max(x1, getX(box.maxCorner()) / 1e6), y1 = std::max(y1, getY(box.maxCorner()) / 1e6);
  }
  (void)partArea;
  // With nothing placed the box is still inverted, so the density stays at 0.
  if (out.placed > 0) out.density = placedArea / ((x1 - x0) * (y1 - y0));
  return out;
}

void BM_FootprintTooth(benchmark::State& state) {
  const core::Mesh tooth = Crown(5.0, 320, 320);
  const core::BoundingBox& b = tooth.GetBoundingBox();
  // With the identity transform the region is the mesh's own bounding box, so no shift to the
  // origin is needed.
  const double lo[3] = {b.min.x, b.min.y, b.min.z}, hi[3] = {b.max.x, b.max.y, b.max.z};
  const double cell[3] = {0.5, 0.5, 0.5};
  const core::_Matrix4<double> identity;
  for (auto _ : state) {
    printing::RasterizedMesh2D_X fp;
    if (!fp.Rasterize(tooth, identity, lo, hi, cell, 0.5, 0, true, nullptr, true)) {
      state.SkipWithError("footprint failed");
      // SkipWithError only marks the run as failed, so the break is needed to avoid using the
      // footprint.
      break;
    }
    benchmark::DoNotOptimize(fp.CellCount());
  }
  state.counters["faces"] = static_cast<double>(tooth.GetFaceCount());
  state.counters["faces/s"] =
      benchmark::Counter(static_cast<double>(tooth.GetFaceCount()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FootprintTooth)->Unit(benchmark::kMillisecond);

// Arguments: part count, strategy code.
void BM_PlaceVsLibnest2d(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int strategy = static_cast<int>(state.range(1));
  // Kept across calls, so all strategies with the same part count see the same parts and the same
  // libnest2d layout. The peer is therefore timed once per count. References into a std::map stay
  // valid when later counts are inserted.
  static std::map<int, std::vector<Part>> partSets;
  static std::map<int, Layout> nested;
  if (!partSets.count(count)) partSets[count] = MakeParts(count);
  const std::vector<Part>& parts = partSets[count];
  const double side = BinSide(parts);
  if (!nested.count(count)) nested[count] = NestWithLibnest2d(parts, side);
  const Layout& peer = nested[count];
  Layout ours;
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    ours = PlaceOurs(parts, strategy, side);
    total += ours.seconds;
    ++runs;
  }
  // The max avoids a division by zero if the loop never ran.
  const double mean = total / std::max(1, runs);
  state.counters["placed"] = ours.placed;
  state.counters["nest2d_placed"] = peer.placed;
  state.counters["ours_ms"] = mean * 1e3;
  state.counters["nest2d_ms"] = peer.seconds * 1e3;
  // Above 1 means that our placer was faster.
  state.counters["time_ratio"] = peer.seconds / mean;
  state.counters["density"] = ours.density;
  state.counters["nest2d_density"] = peer.density;
  state.counters["density_ratio"] = peer.density > 0 ? ours.density / peer.density : 0;
}
BENCHMARK(BM_PlaceVsLibnest2d)
    ->ArgsProduct({{50, 100, 200}, {8, 0, 5, 10}})
    ->Unit(benchmark::kMillisecond);

// The 2D strategies off the automatic road against the same libnest2d layout.
BENCHMARK(BM_PlaceVsLibnest2d)
    ->ArgsProduct({{100}, {9, 3, 4, 500, 105}})
    ->Unit(benchmark::kMillisecond);

// Height-aware footprint of a ~200k-face tooth with 1 mm spacing, against
// OpenVDB voxelising the same mesh (interior filled) and dilating its active
// voxels by the same radius. range(0): cell size in 1/100 mm.
void BM_Footprint3DTooth(benchmark::State& state) {
  // Nothing in this function turns the GPU back on, so the setting remains when it returns.
  core::SetGpuEnabled(false);
  const double cellMm = static_cast<double>(state.range(0)) / 100.0;
  const core::Mesh tooth = Crown(5.0, 320, 320);
  const core::BoundingBox& b = tooth.GetBoundingBox();
  const double lo[3] = {b.min.x, b.min.y, b.min.z}, hi[3] = {b.max.x, b.max.y, b.max.z};
  const double cell[3] = {cellMm, cellMm, cellMm};
  const double spacing = 1.0;
  // Rounded up so that the dilation covers at least the spacing: 2 cells at 0.5 mm and 4 cells at
  // 0.25 mm.
  const int radius = static_cast<int>(std::ceil(spacing / cellMm));
  const core::_Matrix4<double> identity;
  double ours = 0;
  int runs = 0;
  int64_t cells = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    printing::RasterizedMesh3D fp;
    if (!fp.Rasterize(tooth, identity, lo, hi, cell, spacing, 0, true, nullptr, false)) {
      state.SkipWithError("footprint failed");
      break;
    }
    // Read while fp is still alive, so freeing the footprint is not counted.
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++runs;
    cells = fp.CellCount();
  }
  // The peer, timed once per benchmark run.
  openvdb::initialize();
  // The conversion to OpenVDB's types ends before the peer's clock starts.
  std::vector<openvdb::Vec3s> points;
  std::vector<openvdb::Vec3I> triangles;
  for (int v = 0; v < tooth.GetVertexCount(); ++v) {
    const auto& p = tooth.GetVertex(v);
    points.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
  }
  const auto& faces = tooth.GetFaces();
  for (size_t f = 0; f + 2 < faces.size(); f += 3)
    triangles.emplace_back(static_cast<uint32_t>(faces[f]), static_cast<uint32_t>(faces[f + 1]),
                           static_cast<uint32_t>(faces[f + 2]));
  const auto t0 = std::chrono::steady_clock::now();
  const auto xf = openvdb::math::Transform::createLinearTransform(cellMm);
  std::vector<openvdb::Vec4I> quads;
  openvdb::tools::QuadAndTriangleDataAdapter<openvdb::Vec3s, openvdb::Vec3I> mesh(points, triangles);
  // The exterior band is one voxel. The unlimited interior band makes every voxel inside the mesh
  // active, which gives the filled solid that the dilation needs.
  openvdb::FloatGrid::Ptr grid = openvdb::tools::meshToVolume<openvdb::FloatGrid>(
      mesh, *xf, 1.0f, std::numeric_limits<float>::max());
  // Grows the active set radius times through face and edge neighbours. The values of the new
  // voxels do not matter here, only that they are active.
  openvdb::tools::dilateActiveValues(grid->tree(), radius, openvdb::tools::NN_FACE_EDGE,
                                     openvdb::tools::EXPAND_TILES);
  const double peer = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["faces"] = static_cast<double>(tooth.GetFaceCount());
  state.counters["solid_cells"] = static_cast<double>(cells);
  state.counters["ours_ms"] = ours / std::max(1, runs) * 1e3;
  state.counters["openvdb_ms"] = peer * 1e3;
  state.counters["time_ratio"] = peer / (ours / std::max(1, runs));
}
BENCHMARK(BM_Footprint3DTooth)->Arg(50)->Arg(25)->Unit(benchmark::kMillisecond);

// 100 parts placed on a 200 x 200 x 400-cell grid (0.5 mm cells) by the CENTER
// (1000), CORNER (1001) and box (10000) searches at 1 and 16 workers.
// range(0): strategy code.
void BM_Place3D(benchmark::State& state) {
  core::SetGpuEnabled(false);
  const int strategy = static_cast<int>(state.range(0));
  // Built on the first call and shared by the three strategies.
  static std::vector<Part> parts = MakeParts(100);
  // A new platform is made for each pass, because the parts placed by an earlier one would still
  // occupy its cells.
  auto make = [&]() -> std::unique_ptr<printing::IRasterizedPlatform> {
    if (strategy == 1000) return std::make_unique<printing::RasterizedPlatform3D_CENTER>();
    if (strategy == 1001) return std::make_unique<printing::RasterizedPlatform3D_CORNER>();
    return std::make_unique<printing::RasterizedPlatform3D_BOUNDINGBOX_MINIMIZE_Z>();
  };
  const double cell[3] = {kCell, kCell, kCell};
  std::vector<std::unique_ptr<printing::IRasterizedMesh>> footprints;
  {
    // This platform only supplies the matching footprint type. The footprints outlive it and are
    // reused by each later pass, so rasterizing is not part of the timed search.
    auto platform = make();
    for (const Part& part : parts) {
      const core::BoundingBox& b = part.mesh.GetBoundingBox();
      core::_Matrix4<double> t;
      t.m[12] = -b.min.x, t.m[13] = -b.min.y, t.m[14] = -b.min.z;
      const double lo[3] = {0, 0, 0}, hi[3] = {b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z};
      std::unique_ptr<printing::IRasterizedMesh> fp(platform->CreateRasterizedMesh());
      if (fp->Rasterize(part.mesh, t, lo, hi, cell, kSpacing / 2, 0, true, nullptr, false))
        footprints.push_back(std::move(fp));
    }
  }
  // The parallelism limit is changed inside the loop and put back at the end, so that later
  // benchmarks are not left with 16 workers.
  const int saved = core::GetMaxParallelism();
  double seconds[2] = {0, 0}, cpu[2] = {0, 0};
  int placed = 0, runs = 0;
  // FNV-1a over the found positions per thread count: the search must give
  // the same answer at any thread count.
  uint64_t hash[2] = {0, 0};
  for (auto _ : state) {
    for (int t = 0; t < 2; ++t) {
      core::SetMaxParallelism(t == 0 ? 1 : 16);
      auto platform = make();
      platform->Init(200, 200, 400);
      // Reset for each worker count, so the value left after the loop belongs to the 16-worker
      // pass.
      placed = 0;
      uint64_t h = 1469598103934665603ull;
      timespec c0{}, c1{};
      // This clock adds up the CPU time of all threads in the process, unlike the wall clock read
      // next.
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
      const auto t0 = std::chrono::steady_clock::now();
      for (const auto& fp : footprints) {
        printing::PlacementScore score = platform->InitialScore();
        printing::GridPosition pos;
        // A part that finds no place adds nothing to the hash or the count, and the search goes on
        // with the next one.
        if (!platform->PlaceObject(fp.get(), cell, &pos, &score, 0)) continue;
        platform->Occupy(fp.get(), pos.x, pos.y, pos.z, false, placed++);
        // Mixes in one whole 32-bit coordinate per step. The result depends on the order, so the
        // same positions given to different parts normally yield another hash.
        for (int32_t v : {pos.x, pos.y, pos.z}) h = (h ^ static_cast<uint32_t>(v)) * 1099511628211ull;
      }
      seconds[t] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
      // The nanosecond difference may be negative and the sum is still right: from 1.9 s to 2.1 s
      // it is 1 - 0.8 = 0.2.
      cpu[t] += (c1.tv_sec - c0.tv_sec) + 1e-9 * (c1.tv_nsec - c0.tv_nsec);
      hash[t] = h;
    }
    ++runs;
  }
  state.counters["same_positions_1_16"] = hash[0] == hash[1] ? 1 : 0;
  // The low 32 bits, to compare runs of different builds.
  state.counters["positions_hash"] = static_cast<double>(hash[0] & 0xFFFFFFFFu);
  core::SetMaxParallelism(saved);
  state.counters["placed"] = placed;
  // Both rates use the count from the 16-worker pass, so they are comparable when
  // same_positions_1_16 is 1.
  state.counters["positions_per_s_1"] = placed * runs / seconds[0];
  state.counters["positions_per_s_16"] = placed * runs / seconds[1];
  state.counters["speedup_16"] = seconds[0] / seconds[1];
  // Process CPU time of the 16-worker run over the 1-worker run: near 1 with a
  // low speed-up means the workers did not get the cores (a loaded machine).
  state.counters["cpu_ratio_16"] = cpu[1] / cpu[0];
}
BENCHMARK(BM_Place3D)->Arg(1000)->Arg(1001)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
