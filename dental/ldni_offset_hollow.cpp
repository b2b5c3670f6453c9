/*
 * Hollows a solid kept as vertical runs per pixel by subtracting a shrunken copy of it, after
 * layer statistics have located its base. Each hollowing routine finds a base layer, stretches the
 * runs at that layer downwards in a temporary copy, runs the offset on the copy and subtracts the
 * result from the untouched original, so the cavity can reach into the base. Layer searches
 * rebuild the pixel lists of the grid they are given, and the open-run counts depend on those
 * lists. Grids may have different lattice offsets, so layers and pixels are converted by offset
 * differences before two grids are combined.
 */
#include "dental/ldni_offset_hollow.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/image/image.h"
#include "core/mesh/mesh.h"
#include "dental/base_bottom.h"
#include "render/rasterizer.h"

namespace {

using core::LDNI;

std::size_t LayerCount(const LDNI& l) { return l.sizeZ > 0 ? static_cast<std::size_t>(l.sizeZ) : 0; }

// Returns the head of the column's list, which callers treat as its lowest run, or null for an
// empty pixel. There is no bounds check, so x and y must lie inside the grid.
const LDNI::RangeElement* LowestRun(const LDNI& l, int x, int y) {
  return l.elements[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * l.sizeX];
}

// Whole-column runs (default attributes) under every pixel where `like` has runs.
void ColumnsUnderRuns(const LDNI& like, LDNI& columns, int top) {
  // The grid needs top + 1 layers, because the runs created below end at layer top inclusive.
  columns.SetSize(like.sizeX, like.sizeY, std::max(like.sizeZ, top + 1));
  columns.SetOffset(like.offsetX, like.offsetY, like.offsetZ);
  for (std::size_t i = 0; i < like.elements.size(); ++i) {
    if (like.elements[i]) columns.elements[i] = LDNI::RangeElement::Create(0, top);
  }
}

void SubtractInner(LDNI& ldni, const LDNI& inner) {
  LDNI::SubtractAt(ldni, ldni.sizeX, ldni.sizeY, inner, inner.sizeX, inner.sizeY, inner.offsetX - ldni.offsetX,
                   inner.offsetY - ldni.offsetY, inner.offsetZ - ldni.offsetZ);
}

}  // namespace

int FindBaseStartLayer(LDNI& ldni) {
  ldni.BuildLayerPixelLists();
  const std::size_t layers = LayerCount(ldni);
  if (layers == 0) return 0;
  // A 100 by 50 grid needs 500 run starts. With fewer than 10 pixels the threshold is 0 and layer
  // 0 is returned. The product is formed in 64 bits so large grids do not overflow it.
  const long long threshold = static_cast<long long>(ldni.sizeX) * ldni.sizeY / 10;
  for (std::size_t i = 0; i < layers; ++i) {
    if (static_cast<long long>(ldni.layerStartPixels[i].size()) >= threshold) return static_cast<int>(i);
  }
  // No layer reached the threshold. The strict comparison keeps the lowest layer on a tie, and a
  // grid without runs gives 0.
  std::size_t best = 0, most = 0;
  for (std::size_t i = 0; i < layers; ++i) {
    if (ldni.layerStartPixels[i].size() > most) {
      most = ldni.layerStartPixels[i].size();
      best = i;
    }
  }
  return static_cast<int>(best);
}

namespace {

// open(i): runs starting at or below layer i and ending above it.
std::vector<long long> OpenCounts(const LDNI& ldni, std::size_t count) {
  std::vector<long long> open(count, 0);
  long long running = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Starts of 100, 20, 0 and ends of 0, 5, 30 give open counts of 100, 115, 85. A run that
    // starts and ends in the same layer adds nothing. The pixel lists must be current before this
    // runs.
    running += static_cast<long long>(ldni.layerStartPixels[i].size()) - static_cast<long long>(ldni.layerEndPixels[i].size());
    open[i] = running;
  }
  return open;
}

}  // namespace

int FindBaseGrowthEndLayer(LDNI& ldni, int maxLayers) {
  const int b = FindBaseStartLayer(ldni);
  const std::size_t layers = LayerCount(ldni);
  if (layers == 0) return b;
  const std::vector<long long> open = OpenCounts(ldni, layers);
  double c = static_cast<double>(open[static_cast<std::size_t>(b)]);
  const long long limit = std::min<long long>(static_cast<long long>(b) + std::max(0, maxLayers), ldni.sizeZ);
  // Compares each layer with the one below it. Counts of 100, 120, 125 from the base start give
  // ratios 0.2 and about 0.04, so the search stops at the third layer and returns the second.
  for (long long e = b + 1; e < limit; ++e) {
    const double g = c - static_cast<double>(ldni.layerEndPixels[static_cast<std::size_t>(e)].size()) +
                     static_cast<double>(ldni.layerStartPixels[static_cast<std::size_t>(e)].size());
    // From zero open runs: growth counts as +inf, no change as NaN, a drop as -inf.
    double ratio;
    if (c != 0) {
      ratio = (g - c) / c;
    } else if (g > 0) {
      ratio = std::numeric_limits<double>::infinity();
    } else if (g < 0) {
      ratio = -std::numeric_limits<double>::infinity();
    } else {
      ratio = std::numeric_limits<double>::quiet_NaN();
    }
    // NaN fails this comparison, so layers that stay at zero open runs are passed over instead of
    // ending the search.
    if (ratio < 0.1) return static_cast<int>(e - 1);
    c = g;
  }
  return b;
}

int FindBaseBoardLayer(LDNI& ldni, int count) {
  ldni.BuildLayerPixelLists();
  // The lists are indexed by layer, so the count must not exceed the grid's height. A negative
  // count becomes 0 and yields layer 0.
  const std::size_t n = static_cast<std::size_t>(std::clamp(count, 0, std::max(0, ldni.sizeZ)));
  if (n == 0) return 0;
  const std::vector<long long> open = OpenCounts(ldni, n);
  std::size_t b = 0;
  long long best = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (open[i] > best) {
      best = open[i];
      b = i;
    }
  }
  // Counts of 50, 95, 100 start at layer 2. The step to 95 changes by 0.05, the step from 95 to 50
  // by about 0.47, so layer 1 is returned. The divisor stays positive: the walk starts at a
  // positive maximum and goes on only after a change of at most a fifth.
  for (std::size_t i = b; i > 0; --i) {
    const float change = std::fabs(static_cast<float>(open[i] - open[i - 1])) / static_cast<float>(open[i]);
    if (change > 0.2f) return static_cast<int>(i);
  }
  return 0;
}

int ExtendBaseColumnsDown(const LDNI& source, LDNI& destination, int baseLayer, double voxelZ, double height) {
  const double layers = voxelZ > 0 ? std::ceil(height / voxelZ) : 0.0;
  // The bounds keep the cast in range. A zero, non-finite or huge layer count becomes 0, which
  // still leaves a shift of one layer. A height of 2 with voxelZ 0.5 gives k = 4 and shift = 5.
  const int k = layers > 0 && layers < 1e6 ? static_cast<int>(layers) : 0;
  const int shift = k + 1;
  destination.SetSize(source.sizeX, source.sizeY, source.sizeZ + shift);
  // Offset and origin move down by the same number of layers that the runs move up, so unextended
  // runs stay where they were in space.
  destination.SetOffset(source.offsetX, source.offsetY, source.offsetZ - shift);
  destination.origin[0] = source.origin[0];
  destination.origin[1] = source.origin[1];
  destination.origin[2] = source.origin[2] - shift * voxelZ;
  std::int64_t voxels = 0;
  LDNI::CopyElements(source.elements, destination.elements, voxels);
  for (LDNI::RangeElement* head : destination.elements) {
    for (LDNI::RangeElement* r = head; r; r = r->next) {
      // With shift 5 and baseLayer 3, a run 0 to 20 becomes 0 to 25 and so gains five layers
      // below, while a run 10 to 20 becomes 15 to 25.
      r->end += shift;
      if (r->start > baseLayer) r->start += shift;
    }
  }
  return shift;
}

bool OpenHollowBottom(LDNI& ldni, LDNI& inner, const core::Image* footprint, int shift) {
  const int e = FindBaseStartLayer(inner);
  const int dx = inner.offsetX - ldni.offsetX, dy = inner.offsetY - ldni.offsetY, dz = inner.offsetZ - ldni.offsetZ;
  core::Image everywhere;
  if (!footprint) {
    everywhere.Resize(std::max(0, ldni.sizeX), std::max(0, ldni.sizeY), 1);
    if (everywhere.GetData()) std::fill_n(everywhere.GetData(), static_cast<std::size_t>(ldni.sizeX) * ldni.sizeY, 255);
    footprint = &everywhere;
  }
  // With shift 5, e = 3 and dz = -5, top is 3 and the cut covers layers 0 to 2 of ldni. A result
  // of 0 or less leaves nothing to cut and counts as success.
  const int top = shift + e + dz;  // column height in ldni layers
  if (top <= 0) return true;
  LDNI columns(inner.sizeX, inner.sizeY, top);
  const int w = footprint->GetWidth(), h = footprint->GetHeight();
  auto set = [&](int x, int y) { return *footprint->At(x, y) != 0; };
  for (int j = 1; j < inner.sizeY - 1; ++j) {
    for (int i = 1; i < inner.sizeX - 1; ++i) {
      const LDNI::RangeElement* lowest = LowestRun(inner, i, j);
      if (!lowest || lowest->start != e) continue;
      const int x = i + dx, y = j + dy;
      // Keeps the four neighbours read next inside the footprint image. Requiring all of them to
      // be set holds the opening one pixel inside the footprint's edge.
      if (!(0 < x && x < w - 1 && 0 < y && y < h - 1)) continue;
      if (!(set(x, y) && set(x - 1, y) && set(x, y - 1) && set(x, y + 1) && set(x + 1, y))) continue;
      // The run's end is converted to ldni layers and capped below top. A negative end means the
      // run lies wholly beneath ldni's layer 0.
      const int end = std::min(lowest->end + dz, top - 1);
      if (end < 0) continue;
      columns.SetPixelElements(i, j, LDNI::RangeElement::Create(0, end));
    }
  }
  // The columns use inner's pixel grid but already count layers as ldni does, hence dx and dy with
  // a z offset of 0.
  LDNI::SubtractAt(ldni, ldni.sizeX, ldni.sizeY, columns, columns.sizeX, columns.sizeY, dx, dy, 0);
  return true;
}

bool LDNIOffsetHollow(LDNI& ldni, const LDNIOffsetParams& params, bool openBottom, core::Mesh* mesh,
                      std::vector<int>* baseFaces) {
  const int a = FindBaseStartLayer(ldni);
  const double voxelZ = params.voxelSize.z;
  core::Image footprint;
  bool haveFootprint = false;
  if (openBottom && mesh) {
    std::vector<int> found;
    std::vector<int>& faces = baseFaces ? *baseFaces : found;
    if (!baseFaces) FindBaseBottomFaces(*mesh, found, 0.94, 0.001);
    // Without base faces there is no base height to anchor the grid to.
    if (faces.empty()) return false;
    const auto& v = mesh->GetVertices();
    const auto& f = mesh->GetFaces();
    double sum = 0;
    for (int face : faces) {
      // Checks the face's three indices before they are read, since the list may come from the
      // caller.
      if (face < 0 || static_cast<std::size_t>(face) * 3 + 2 >= f.size()) return false;
      for (int k = 0; k < 3; ++k) sum += v[f[static_cast<std::size_t>(face) * 3 + k]].z;
    }
    // The base faces anchor the grid's height: they must lie at the layer
    // where the solid starts. Side faces taken for a base (a model without a
    // flat bottom) would move the cavity off the model.
    const double baseZ = sum / (3.0 * static_cast<double>(faces.size()));
    // Written as a negated test so that a NaN height is rejected too. With origin z 0, a = 2 and
    // voxelZ 0.1 the solid starts at 0.2: a base at 0.25 passes, one at 0.35 fails.
    if (!(std::fabs(baseZ - (ldni.origin[2] + a * voxelZ)) <= voxelZ)) {
      core::Singleton<core::Logger>::Instance().Logf(
          "LDNIOffsetHollow: base faces at z %f, solid starts at z %f", baseZ, ldni.origin[2] + a * voxelZ);
      return false;
    }
    // Puts layer a exactly at the base height. In the example above the origin moves from 0 to
    // 0.05.
    ldni.origin[2] = baseZ - a * voxelZ;
    core::Rasterizer& rasterizer = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
    if (!rasterizer.IsReady() && !rasterizer.EnsureInit(false, true)) return false;
    if (!rasterizer.GenerateLDNI(*mesh, footprint, params.voxelSize, &faces, core::Matrix4d())) return false;
    haveFootprint = true;
  }

  LDNI inner;
  int shift = 0;
  if (openBottom) {
    LDNI extended;
    shift = ExtendBaseColumnsDown(ldni, extended, a, voxelZ, std::fabs(params.distance));
    if (!LDNIOffset(&extended, params).Run(inner)) return false;
    LDNI columns;
    // Clears layers 0 to shift + 1 of the inner solid, the part reaching into the added columns,
    // so the remaining runs cut by this start at one common layer that OpenHollowBottom can find.
    ColumnsUnderRuns(inner, columns, shift + 1);
    LDNI::SubtractAt(inner, inner.sizeX, inner.sizeY, columns, columns.sizeX, columns.sizeY, 0, 0, 0);
  } else if (!LDNIOffset(&ldni, params).Run(inner)) {
    return false;
  }
  SubtractInner(ldni, inner);
  if (openBottom) OpenHollowBottom(ldni, inner, haveFootprint ? &footprint : nullptr, shift);
  return true;
}

bool LDNIOffsetHollow3(LDNI& ldni, const LDNIOffsetParams& params, bool* notHollowed, double baseHeight,
                       double minTouchRate) {
  const double voxelZ = params.voxelSize.z;
  const double layers = voxelZ > 0 ? baseHeight / voxelZ : 0.0;
  const int count = layers > 0 ? static_cast<int>(std::min(layers, 1e9)) : 0;
  const int b = FindBaseBoardLayer(ldni, count);
  LDNI extended, inner;
  ExtendBaseColumnsDown(ldni, extended, b, voxelZ, 2 * std::fabs(params.distance));
  if (!LDNIOffset(&extended, params).Run(inner)) return false;
  long long n = 0, m = 0;
  for (int y = 0; y < ldni.sizeY; ++y) {
    for (int x = 0; x < ldni.sizeX; ++x) {
      const LDNI::RangeElement* r = LowestRun(ldni, x, y);
      if (r && r->start <= b) ++n;
    }
  }
  // Expresses the board layer in inner's layers. With b = 4, inner.offsetZ = -6 and ldni.offsetZ =
  // 0 it is 10.
  const int innerBoard = b - (inner.offsetZ - ldni.offsetZ);
  for (int y = 0; y < inner.sizeY; ++y) {
    for (int x = 0; x < inner.sizeX; ++x) {
      const LDNI::RangeElement* r = LowestRun(inner, x, y);
      if (r && r->start <= innerBoard) ++m;
    }
  }
  // 350 inner pixels over 1000 base pixels give 0.35. The fallback to 1 avoids dividing by zero
  // when no column reaches the board.
  const double rate = static_cast<double>(m) / static_cast<double>(n >= 2 ? n : 1);
  if (rate > minTouchRate) {
    SubtractInner(ldni, inner);
    return true;
  }
  // Written on this path alone, so the caller must initialise the flag. The return value stays
  // true because the offset itself succeeded.
  if (notHollowed) *notHollowed = true;
  core::Singleton<core::Logger>::Instance().Logf(
      "LDNIOffsetHollow3 not hollow for mismatch touch-base-rate ( %f | %f )", rate, minTouchRate);
  return true;
}

bool LDNIOffsetHollowByBaseFaces(LDNI& ldni, const LDNIOffsetParams& params, const std::vector<int>& faces) {
  const std::set<int> listed(faces.begin(), faces.end());
  // Takes the highest start among the matching first runs, so every one of them is extended.
  // Without a match the value stays below any layer and no run is stretched.
  int base = -9999999;
  for (const LDNI::RangeElement* head : ldni.elements) {
    if (head && listed.count(head->faceIn)) base = std::max(base, head->start);
  }
  LDNI extended, inner;
  ExtendBaseColumnsDown(ldni, extended, base, params.voxelSize.z, 2 * std::fabs(params.distance));
  if (!LDNIOffset(&extended, params).Run(inner)) return false;
  SubtractInner(ldni, inner);
  return true;
}
