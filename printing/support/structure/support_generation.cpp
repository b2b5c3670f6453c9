// Generator state, set-up and the per-model path grid.
#include "printing/support/structure/support_generation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/base/parallel.h"
#include "core/mesh/primitive_shapes.h"
#include "core/math/geometry_helpers.h"
#include "ldni/ldni.h"
#include "core/io/mesh_weld.h"

namespace {

using V3 = core::_Vector3<double>;
using V2 = core::_Vector2<double>;

constexpr double kPi = 3.1415926535897;
constexpr double kTwoPi = 6.2831853071794;
constexpr double kWeldTolerance = 1.1920928955078125e-07;  // 2^-23

}  // namespace

uint8_t GridNode::FlagByte(int32_t k) const {
  if (k >= 0 && k < 4) return blocked[k];
  if (k >= 4 && k < 8) return braceUp[k - 4];
  if (k == 8) return pillarUp;
  if (k >= 9 && k < 13) return braceDown[k - 9];
  if (k == 13) return pillarDown;
  return 0;
}

SupportGeneration::SupportGeneration() {
  // Axis directions exact; the others from the generator's pi.
  for (int k = 0; k < 6; ++k) {
    const double a = k * 30.0 * kPi / 180.0;
    circle12[static_cast<std::size_t>(k)] = V2(std::cos(a), std::sin(a));
    const double b = (15.0 + k * 30.0) * kPi / 180.0;
    circle12Offset[static_cast<std::size_t>(k)] = V2(std::cos(b), std::sin(b));
  }
  circle12[0] = V2(1, 0);
  circle12[3] = V2(0, 1);
  for (std::size_t k = 0; k < 6; ++k) {
    circle12[k + 6] = -circle12[k];
    circle12Offset[k + 6] = -circle12Offset[k];
  }
  for (std::size_t j = 0; j < 6; ++j) circle6[j] = circle12[2 * j];
  directionTable.assign(circle12.begin(), circle12.end());
  directionTable.insert(directionTable.end(), circle6.begin(), circle6.end());
  directionTable.insert(directionTable.end(), circle12Offset.begin(), circle12Offset.end());

  rotZ90 = RotationBetweenVectors(V3(1, 0, 0), V3(0, 1, 0));
  rotZMinus90 = RotationBetweenVectors(V3(1, 0, 0), V3(0, -1, 0));
  rotZ180 = RotationBetweenVectors(V3(1, 0, 0), V3(-1, 0, 0));
  const double s = std::sin(kPi);
  flipX = core::_Matrix4<double>();
  flipX(1, 1) = -1;
  flipX(2, 1) = s;
  flipX(1, 2) = -s;
  flipX(2, 2) = -1;
  InitSupportGeneration(SupportGenerationParams());
}

SupportGeneration::~SupportGeneration() = default;

void SupportGeneration::InitSupportGeneration(const SupportGenerationParams& p) {
  params = p;
  cellSize = V3(params.pwfResolutionXY, params.pwfResolutionXY, params.pwfResolutionZ);
  topEnclosure = params.supportTopEnclosure;
  topEnclosureRadius = params.supportTopEnclosureRadius;
  topLength = params.supportTopLength;
  topRatio = params.supportTopRatio;
  topCompensation = params.supportTopCompensation;
  topConnectToleranceRatio = params.supportTopConnectToleranceRatio;
  topConnectLength = params.supportTopConnectLength;
  shapeFindIntervalAngle = params.shapeFindIntervalAngle;
  shapeFindMaxAngle = params.shapeFindMaxAngle;
  shapeAngleLimitCos = params.shapeAngleLimitCos;
  simplifyRootPart = params.simplifyRootPart;
  maxFlowingTime = params.maxFlowingTime;
  maxFirstFlowingLayerCount = params.maxFirstFlowingLayerCount;
  baseBoundaryOffsetUp = params.baseBoundaryOffsetUp;
  baseBoundaryOffsetDown = params.baseBoundaryOffsetDown;
  baseSampleType = params.baseSampleType;
  baseSampleRadius = params.baseSampleRadius;
  baseSampleInterval = params.baseSampleInterval;
  baseHeight = params.baseHeight;
  footSplitLength = 4.0 * params.pwfResolutionZ;
  if (std::isnan(params.pwfResolutionXY)) cellSize.x = cellSize.y = 0.2;

  const double q = 0.25 * cellSize.x;
  const double m = 0.05 * q;
  supportRadius = std::min(params.supportWidth, q + m);
  quarterSegments = 3;

  // The tip: a cone from supportRadius at distance L from the anchor down to
  // supportRadius x t at the anchor, extended by c past it.
  const double L = topLength, t = topRatio, R = topEnclosureRadius;
  const double a = std::max(0.2 - L, -R);
  double c = std::max(a, topCompensation);
  if ((1 - t) * c / L >= t) c = std::max(a, t * L / (1 - t) - 0.1);
  topCompensation = c;
  tipEndRatio = t - (1 - t) / L * c;

  jointTemplates.clear();
  const double d = 2 * (m + supportRadius);
  const double dz = (cellSize.z / cellSize.x) * d;
  templateStep = V3(d, d, dz);
  BuildJointTemplates();
  BuildRodTemplate();
  BuildTubeTemplate();
  if (topEnclosure > 0) {
    ballTemplate.Clear();
    core::MakeSphereMesh(V3(0, 0, 0), 1.0, ballTemplate, 20, 16);
    ballTemplate.ComputeFaceNormals(true, false);
  }
}

void SupportGeneration::BuildRodTemplate() {
  const double r = supportRadius;
  core::Mesh cap;
  cap.AddVertex(0, 0, r);
  for (int k = 1; k <= 7; ++k) {
    const double polar = 12.0 * k * kPi / 180.0;
    for (int j = 0; j < 36; ++j) {
      const double psi = j * kTwoPi / 36.0;
      cap.AddVertex(r * std::sin(polar) * std::cos(psi), r * std::sin(polar) * std::sin(psi), r * std::cos(polar));
    }
  }
  auto ring = [](int k, int j) { return 1 + (k - 1) * 36 + (j % 36); };
  for (int j = 0; j < 36; ++j) cap.AddFace(0, ring(1, j), ring(1, j + 1));
  for (int k = 1; k < 7; ++k)
    for (int j = 0; j < 36; ++j) {
      cap.AddFace(ring(k, j), ring(k + 1, j), ring(k + 1, j + 1));
      cap.AddFace(ring(k, j), ring(k + 1, j + 1), ring(k, j + 1));
    }
  cap.Translate(V3(0, 0, 1));
  rodTemplate.Clear();
  rodTemplate.AppendNoReserve(cap);
  core::Mesh lower(cap);
  lower.Transform(flipX);
  rodTemplate.AppendNoReserve(lower);
  // The lower cap's ring point j lies at azimuth -psi_j.
  const int n = cap.GetVertexCount();
  auto upper7 = [&](int j) { return ring(7, j); };
  auto lower7 = [&](int j) { return n + ring(7, (36 - (j % 36)) % 36); };
  for (int j = 0; j < 36; ++j) {
    rodTemplate.AddFace(upper7(j), lower7(j), lower7(j + 1));
    rodTemplate.AddFace(upper7(j), lower7(j + 1), upper7(j + 1));
  }
  rodTemplate.ComputeFaceNormals(true, false);
}

void SupportGeneration::BuildTubeTemplate() {
  tubeTemplate.Clear();
  for (int k = 0; k < 12; ++k) {
    const V2& c = circle12[static_cast<std::size_t>(k)];
    tubeTemplate.AddVertex(c.x, c.y, -1);
    tubeTemplate.AddVertex(c.x, c.y, 1);
  }
  tubeTemplate.AddVertex(0, 0, -1);
  tubeTemplate.AddVertex(0, 0, 1);
  for (int k = 0; k < 12; ++k) {
    const int p = (k + 11) % 12;
    tubeTemplate.AddFace(2 * p, 2 * k, 2 * k + 1);
    tubeTemplate.AddFace(2 * p, 2 * k + 1, 2 * p + 1);
    tubeTemplate.AddFace(24, 2 * k, 2 * p);
    tubeTemplate.AddFace(25, 2 * p + 1, 2 * k + 1);
  }
  tubeTemplate.ComputeFaceNormals(true, false);
}

void SupportGeneration::BuildJointTemplates() {
  // Arm centre directions per template (the vertical arm is (0, 0)); order of
  // the library: 0 +x+y, 1 +y-y, 2 +x+y-y, 3 all four, 4 up+y, 5 up+y-y,
  // 6 up+x+y, 7 up+x+y-y, 8 up and all four.
  const V2 px(1, 0), py(0, 1), nx(-1, 0), ny(0, -1), up(0, 0);
  const std::vector<std::vector<V2>> library = {
      {px, py}, {py, ny}, {px, py, ny}, {px, py, nx, ny}, {up, py},
      {up, py, ny}, {up, px, py}, {up, px, py, ny}, {up, px, py, nx, ny}};
  const double r = supportRadius, d = templateStep.x, dz = templateStep.z;
  const double s = dz / d;
  for (const auto& arms : library) {
    core::Mesh m;
    std::array<int32_t, 12> bottom{};
    for (int k = 0; k < 12; ++k) {
      const V2& u = circle12[static_cast<std::size_t>(k)];
      bottom[static_cast<std::size_t>(k)] = m.GetVertexCount();
      m.AddVertex(r * u.x, r * u.y, 0);
    }
    for (std::size_t j = 0; j < arms.size(); ++j) {
      const V2 cj = arms[j];
      std::array<int32_t, 12> top{}, outline{};
      for (int k = 0; k < 12; ++k) {
        const V2& u = circle12[static_cast<std::size_t>(k)];
        top[static_cast<std::size_t>(k)] = m.GetVertexCount();
        m.AddVertex(cj.x * d + r * u.x, cj.y * d + r * u.y, dz);
        // The generator at angle k runs inside arm i from the bottom circle
        // up to the height where it leaves it; it leaves the union at the
        // largest of those heights.
        double zLeave = 0;
        for (std::size_t i = 0; i < arms.size(); ++i) {
          if (i == j) continue;
          const V2 delta = cj - arms[i];
          const double ud = u.x * delta.x + u.y * delta.y;
          if (ud < -1e-12) zLeave = std::max(zLeave, -2 * s * r * ud / delta.SquaredLength());
        }
        if (zLeave > 0) {
          outline[static_cast<std::size_t>(k)] = m.GetVertexCount();
          m.AddVertex(r * u.x + cj.x * zLeave / s, r * u.y + cj.y * zLeave / s, zLeave);
        } else {
          outline[static_cast<std::size_t>(k)] = bottom[static_cast<std::size_t>(k)];
        }
      }
      for (std::size_t k = 0; k < 12; ++k) {
        const std::size_t p = (k + 11) % 12;
        m.AddFace(outline[p], outline[k], top[k]);
        m.AddFace(outline[p], top[k], top[p]);
      }
    }
    core::WeldOptions weld(core::WeldMode::kWithinTolerance, kWeldTolerance);
    weld.freshMesh = true;
    core::WeldVertices(m, weld);

    // Close the gaps the bands leave where seams end: every open chain
    // a -> b -> c through a seam point becomes the triangle (a, c, b).
    const auto& verts = m.GetVertices();
    auto isSeam = [&](int32_t v) { return verts[v].z > 1e-12 && verts[v].z < dz - 1e-9; };
    std::set<std::pair<int32_t, int32_t>> edges;
    const auto& f = m.GetFaces();
    for (std::size_t t = 0; t < f.size(); t += 3)
      for (int e = 0; e < 3; ++e) edges.insert({f[t + e], f[t + (e + 1) % 3]});
    std::vector<std::pair<int32_t, int32_t>> open;
    for (const auto& e : edges)
      if (!edges.count({e.second, e.first}) && (isSeam(e.first) || isSeam(e.second))) open.push_back(e);
    std::set<std::pair<int32_t, int32_t>> used;
    std::vector<std::array<int32_t, 3>> gaps;
    for (const auto& ab : open) {
      if (used.count(ab) || !isSeam(ab.second)) continue;
      for (const auto& bc : open) {
        if (bc.first != ab.second || used.count(bc)) continue;
        gaps.push_back({ab.first, bc.second, ab.second});
        used.insert(ab);
        used.insert(bc);
        used.insert({bc.second, ab.first});
        break;
      }
    }
    for (const auto& g : gaps) m.AddFace(g[0], g[1], g[2]);
    m.ComputeFaceNormals(true, false);
    jointTemplates.push_back(std::move(m));
  }
}

bool SupportGeneration::IsColumnClearBelow(int32_t x, int32_t y, int32_t startLayer, int32_t flag,
                                           int32_t* foundLayer) const {
  if (x < 0 || y < 0 || x >= nodeCountX || y >= nodeCountY || startLayer < 0 ||
      startLayer >= static_cast<int32_t>(gridNodes.size()))
    return false;
  int32_t layer = startLayer;
  while (layer >= 1) {
    if (Node(x, y, layer).FlagByte(flag) != 0) break;
    --layer;
  }
  if (foundLayer) *foundLayer = layer;
  return layer == 0;
}

void SupportGeneration::PrepareModelGrid(const V3& cell, const V3& voxel, const std::shared_ptr<core::LDNI>& model,
                                         const V3& extent) {
  const double margin = params.supportAwayDisFromWall;
  cellSize = cell;
  gridNodes.clear();

  const int32_t hx = static_cast<int32_t>(std::ceil((margin + extent.x) / voxel.x));
  const int32_t hy = static_cast<int32_t>(std::ceil((margin + extent.y) / voxel.y));
  supportMaskWidth = 2 * hx + 1;
  supportMaskHeight = 2 * hy + 1;
  supportMask.assign(static_cast<std::size_t>(supportMaskWidth) * supportMaskHeight, 0);
  const double limit = std::min(hx, hy);
  for (int32_t row = 0; row < supportMaskHeight; ++row)
    for (int32_t c = 0; c < supportMaskWidth; ++c)
      if (std::sqrt(double(c - hx) * (c - hx) + double(row - hy) * (row - hy)) < limit)
        supportMask[static_cast<std::size_t>(row) * supportMaskWidth + c] = 1;

  const core::LDNI& ldni = *model;
  const int32_t sx = ldni.GetSizeX(), sy = ldni.GetSizeY(), sz = ldni.GetSizeZ();
  const int32_t ox = ldni.GetOffsetX(), oy = ldni.GetOffsetY(), oz = ldni.GetOffsetZ();
  const double rx = cellSize.x / voxel.x, ry = cellSize.y / voxel.y, rz = cellSize.z / voxel.z;

  gridCountX = static_cast<int32_t>(std::ceil(sx / rx)) + 2;
  gridCountY = static_cast<int32_t>(std::ceil(sy / ry)) + 2;
  baseLayerCount = static_cast<int32_t>(std::ceil(baseHeight / voxel.z));
  gridCountZ = static_cast<int32_t>(std::ceil((oz + sz - baseLayerCount) / rz));
  gridOrigin = V3(ldni.origin[0] - 0.5 * (gridCountX * cellSize.x - voxel.x * sx),
                  ldni.origin[1] - 0.5 * (gridCountY * cellSize.y - voxel.y * sy), baseHeight);
  gridLatticeOffsetX = ox - static_cast<int32_t>(std::ceil(0.5 * (gridCountX * rx - sx)));
  gridLatticeOffsetY = oy - static_cast<int32_t>(std::ceil(0.5 * (gridCountY * ry - sy)));
  nodeCountX = gridCountX + 1;
  nodeCountY = gridCountY + 1;
  nodeCountZ = gridCountZ + 1;
  gridNodes.resize(static_cast<std::size_t>(nodeCountZ));
  const int32_t pz = static_cast<int32_t>(std::ceil((margin + extent.z) / voxel.z));

  // A cell (i, j) looks for material in the columns [x0(i), x1(i)] x
  // [y0(j), y1(j)]: its own span widened by the mask's half sizes, clipped to
  // the model (empty when x0 > x1 or y0 > y1). The spans of neighbouring
  // cells overlap by the mask width, so the columns are not scanned per cell:
  // each layer marks once which columns hold a run meeting its height range,
  // then which rows hold a mark in each cell's x span, and a cell ORs the
  // rows of its y span.
  const std::size_t cellsX = static_cast<std::size_t>(std::max(gridCountX, 0));
  std::vector<int32_t> spanX0(cellsX), spanX1(cellsX), spanY0(static_cast<std::size_t>(std::max(gridCountY, 0))),
      spanY1(spanY0.size());
  for (int32_t i = 0; i < gridCountX; ++i) {
    spanX0[i] = std::max(0, static_cast<int32_t>(std::floor(rx * i + gridLatticeOffsetX)) - ox - hx);
    spanX1[i] = std::min(sx - 1, static_cast<int32_t>(std::ceil(rx * (i + 1) + gridLatticeOffsetX)) - ox + hx);
  }
  for (int32_t j = 0; j < gridCountY; ++j) {
    spanY0[j] = std::max(0, static_cast<int32_t>(std::floor(ry * j + gridLatticeOffsetY)) - oy - hy);
    spanY1[j] = std::min(sy - 1, static_cast<int32_t>(std::ceil(ry * (j + 1) + gridLatticeOffsetY)) - oy + hy);
  }

  // Every layer tests every column, so the columns' runs are read out of
  // their lists once, into one array in column order.
  const auto& elements = ldni.GetElements();
  const std::size_t columns = elements.size();
  std::vector<std::size_t> runBegin(columns + 1, 0);
  std::vector<std::array<int32_t, 2>> runs;  // (start, end) layers, inclusive
  for (std::size_t c = 0; c < columns; ++c) {
    for (const core::LDNI::RangeElement* e = elements[c]; e; e = e->next) runs.push_back({e->start, e->end});
    runBegin[c + 1] = runs.size();
  }

  // Layers are independent (a node marks only nodes of its own layer): each
  // is allocated and filled on its own.
  auto fillLayer = [&](int32_t k) {
    gridNodes[static_cast<std::size_t>(k)].assign(static_cast<std::size_t>(nodeCountX) * nodeCountY, GridNode());
    const int32_t zHi = static_cast<int32_t>(std::ceil(rz * k + baseLayerCount)) - oz + pz;
    const int32_t zLo = static_cast<int32_t>(std::floor(rz * (k - 1) + baseLayerCount)) - oz - pz;
    // rowHits[py * cellsX + i]: row py has a marked column in cell i's x span.
    std::vector<uint8_t> rowHits;
    if (k > 0 && zHi >= 0 && cellsX > 0 && sx > 0 && sy > 0 && columns >= static_cast<std::size_t>(sx) * sy) {
      rowHits.assign(static_cast<std::size_t>(sy) * cellsX, 0);
      std::vector<int32_t> marked(static_cast<std::size_t>(sx) + 1, 0);  // marked columns left of px
      for (int32_t py = 0; py < sy; ++py) {
        const std::size_t* begin = runBegin.data() + static_cast<std::size_t>(py) * sx;
        for (int32_t px = 0; px < sx; ++px) {
          int32_t meets = 0;
          for (std::size_t r = begin[px]; r < begin[px + 1]; ++r)
            if (runs[r][1] >= zLo && runs[r][0] <= zHi) {
              meets = 1;
              break;
            }
          marked[px + 1] = marked[px] + meets;
        }
        uint8_t* row = rowHits.data() + static_cast<std::size_t>(py) * cellsX;
        for (std::size_t i = 0; i < cellsX; ++i)
          row[i] = spanX0[i] <= spanX1[i] && marked[spanX1[i] + 1] > marked[spanX0[i]];
      }
    }
    std::vector<uint8_t> cellHits(cellsX, 0);  // of the cell row j, OR of its window's rows
    for (int32_t j = 0; j <= gridCountY; ++j) {
      if (!rowHits.empty() && j < gridCountY) {
        std::fill(cellHits.begin(), cellHits.end(), uint8_t{0});
        for (int32_t py = spanY0[j]; py <= spanY1[j]; ++py) {
          const uint8_t* row = rowHits.data() + static_cast<std::size_t>(py) * cellsX;
          for (std::size_t i = 0; i < cellsX; ++i) cellHits[i] |= row[i];
        }
      }
      for (int32_t i = 0; i <= gridCountX; ++i) {
        GridNode& n = Node(i, j, k);
        if (k == 0) {
          n.blocked[0] = n.blocked[1] = n.blocked[2] = n.blocked[3] = 1;
          continue;
        }
        if (i == 0) n.blocked[1] = n.blocked[2] = 1;
        if (j == 0) n.blocked[2] = n.blocked[3] = 1;
        if (i == gridCountX) {
          n.blocked[0] = n.blocked[3] = 1;
          if (j == gridCountY) n.blocked[0] = n.blocked[1] = 1;
          continue;
        }
        if (j == gridCountY) {
          n.blocked[0] = n.blocked[1] = 1;
          continue;
        }
        if (rowHits.empty() || !cellHits[static_cast<std::size_t>(i)]) continue;
        n.blocked[0] = 1;
        Node(i + 1, j, k).blocked[1] = 1;
        Node(i + 1, j + 1, k).blocked[2] = 1;
        Node(i, j + 1, k).blocked[3] = 1;
      }
    }
  };
  // A small grid is filled on the calling thread: waking the workers would
  // cost more than the fill, which visits every node and every column once a
  // layer.
  const std::size_t layers = static_cast<std::size_t>(nodeCountZ);
  const double layerWork = static_cast<double>(nodeCountX) * nodeCountY + static_cast<double>(columns);
  const bool small = layerWork * nodeCountZ < 262144;
  core::ParallelFor(layers, 1, [&](std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k) fillLayer(static_cast<int32_t>(k));
  }, small ? layers + 1 : 2);

  searchDirections.clear();
  searchDirections.push_back(V3(0, 0, 1));
  // A non-positive interval would never end the cone loop.
  for (double a = shapeFindIntervalAngle; shapeFindIntervalAngle > 0 && a <= shapeFindMaxAngle;
       a += shapeFindIntervalAngle) {
    const double h = 1.0 / std::tan(a * kPi / 180.0);
    for (const V2& c : circle12) searchDirections.push_back(V3(c.x, c.y, h).Normalized());
  }

  modelCollider.model = model;
  modelCollider.voxelSize = voxel;
  modelCollider.mask = supportMask;
  modelCollider.maskWidth = supportMaskWidth;
  modelCollider.maskHeight = supportMaskHeight;
  modelCollider.BuildWindowBounds();
  modelCollider.tipMaskWidth = static_cast<int32_t>(supportMaskWidth * topRatio);
  modelCollider.tipLayerCount = static_cast<int32_t>(std::ceil(topCompensation / voxel.z) + 1);
  modelCollider.topConnectToleranceRatio = topConnectToleranceRatio;
  modelCollider.topLength = topLength;
}
