#include "render/cpu_project_image.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "core/base/logger.h"
#include "core/base/parallel.h"
#include "core/base/uninitialised_allocator.h"
#include "render/cpu_render_mesh.h"
#include "render/triangle_coverage.h"
#include "render/view_math.h"

namespace core {

namespace {

// Images of 2^31 bytes or more are outside the image type's design.
constexpr double kMaxPixels = 2147483647.0;
// Triangles are set up in parallel and drawn in parallel bands of rows only
// for this many triangles or more; at most this many bands (and no more than
// the threads allowed, since every band scans every triangle's rows), each of
// at least this many rows.
constexpr std::size_t kBandTriangles = 4096;
constexpr int kMaxBands = 8;
constexpr int kMinBandRows = 32;

using view_math::LookAt;
using view_math::Mat4f;
using view_math::Multiply;

// Orthographic matrix; only the x and y rows matter for a silhouette.
Mat4f Ortho(float left, float right, float bottom, float top) {
  return view_math::Ortho(left, right, bottom, top, -1.0f, 1.0f);
}

// Nearest lattice index of v, an exact half going up.
long long SnapMin(double v) { return std::ceil(v) - v > 0.5 ? static_cast<long long>(std::floor(v)) : static_cast<long long>(std::ceil(v)); }
long long SnapMax(double v) {
  const double f = std::floor(v);
  return v - f < 0.5 ? static_cast<long long>(f) : static_cast<long long>(f) + 1;
}

bool IsIdentity(const _Matrix4<double>& m) {
  const _Matrix4<double> id;
  for (int k = 0; k < 16; ++k)
    if (m.m[k] != id.m[k]) return false;
  return true;
}

void Refuse(Image& image, const wchar_t* message) {
  Singleton<Logger>::Instance().Log("CpuProjectImage::Do", std::wstring(message));
  image.Resize(0, 0, 1);
}

}  // namespace

bool CpuProjectImage::Do(Image& image, Opt& options, Mesh& mesh, const _Matrix4<double>& transform,
                         const BoundingBox* box, const std::vector<int>* faces) {
  BoundingBox work;
  if (options.useBounds && box) {
    work = *box;
  } else {
    work = mesh.GetBoundingBox(transform);
    if (box) {
      work.min.x = std::max(work.min.x, box->min.x);
      work.min.y = std::max(work.min.y, box->min.y);
      work.max.x = std::min(work.max.x, box->max.x);
      work.max.y = std::min(work.max.y, box->max.y);
    }
  }
  if (work.max.x < work.min.x || work.max.y < work.min.y || work.min.z > work.max.z ||
      (options.useBounds && !box)) {
    Refuse(image, L"bound empty");
    return false;
  }
  const double cx = options.cellSize.x, cy = options.cellSize.y, cz = options.cellSize.z;
  if (!(cx > 0.0) || !(cy > 0.0) || !std::isfinite(cx) || !std::isfinite(cy) ||
      (options.snapToGrid && !(cz > 0.0))) {
    Refuse(image, L"invalid cell size");
    return false;
  }

  options.clippedBelow = options.lowerZ > work.min.z;
  options.clippedAbove = work.max.z > options.higherZ;
  const bool clipped = options.clippedBelow || options.clippedAbove;

  // Grid, image size and camera.
  double w, h;
  float eye[3], target[3];
  float halfX, halfY;
  if (options.snapToGrid) {
    const long long minCellX = SnapMin(work.min.x / cx), minCellY = SnapMin(work.min.y / cy);
    const long long maxCellX = SnapMax(work.max.x / cx), maxCellY = SnapMax(work.max.y / cy);
    w = static_cast<double>(maxCellX - minCellX);
    h = static_cast<double>(maxCellY - minCellY);
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    const double q = work.max.z / cz;
    const double zTop = (q - std::floor(q) < DBL_EPSILON ? std::floor(q) : std::floor(q) + 1.0) * cz;
    eye[0] = static_cast<float>((static_cast<double>(minCellX) + w / 2.0) * cx);
    eye[1] = static_cast<float>((static_cast<double>(minCellY) + h / 2.0) * cy);
    eye[2] = static_cast<float>(zTop);
    target[0] = eye[0];
    target[1] = eye[1];
    target[2] = eye[2] - 1.0f;
    halfX = static_cast<float>(w * cx / 2.0);
    halfY = static_cast<float>(h * cy / 2.0);
  } else {
    const double c = cx;
    const double sx = work.max.x - work.min.x, sy = work.max.y - work.min.y;
    w = std::floor((sx + c) / c);
    h = std::floor((sy + c) / c);
    eye[0] = static_cast<float>(work.min.x + (sx - c) / 2.0);
    eye[1] = static_cast<float>(work.min.y + (sy - c) / 2.0);
    eye[2] = static_cast<float>(work.min.z);
    target[0] = eye[0];
    target[1] = eye[1];
    target[2] = eye[2] + 1.0f;
    halfX = static_cast<float>(sx / 2.0);
    halfY = static_cast<float>(sy / 2.0);
  }
  if (!(w * h <= kMaxPixels)) {
    Refuse(image, L"image too large");
    return false;
  }
  const int width = static_cast<int>(w), height = static_cast<int>(h);

  const float up[3] = {0.0f, 1.0f, 0.0f};
  const Mat4f view = LookAt(eye, target, up);
  const Mat4f projection = Ortho(-halfX, halfX, -halfY, halfY);
  Mat4f model{};
  const _Matrix4<double>* loadTransform = nullptr;
  if (!clipped) {
    for (int k = 0; k < 16; ++k) model.m[k] = static_cast<float>(transform.m[k]);
  } else {
    for (int k = 0; k < 16; ++k) model.m[k] = (k % 5 == 0) ? 1.0f : 0.0f;
    if (!IsIdentity(transform)) loadTransform = &transform;
  }
  const Mat4f mvp = Multiply(Multiply(projection, view), model);

  image.Resize(width, height, 1);
  image.SetZero();
  if (width <= 0 || height <= 0) return true;

  const float lowerZ = static_cast<float>(options.lowerZ);
  const float higherZ = static_cast<float>(options.higherZ);
  const bool testBelow = options.clippedBelow, testAbove = options.clippedAbove;
  const float fw = static_cast<float>(width), fh = static_cast<float>(height);
  unsigned char* pixels = image.GetData();

  // A triangle on screen, with the rows and columns its box covers (rows
  // ys > ye: nothing to draw).
  struct Corner {
    float x, y;
  };
  struct Screen {
    Corner s[3];
    float invArea, za, zb, zc;
    int xs, xe, ys, ye;
  };
  auto prepare = [&](const CpuRenderMesh::Float3* const* p, Screen& t) {
    t.ys = 0;
    t.ye = -1;
    Corner* s = t.s;
    for (int k = 0; k < 3; ++k) {
      const raster::ScreenVertex v = raster::ProjectVertex(mvp.m, &p[k]->x, fw, fh);
      s[k] = {v.x, v.y};
    }
    const float area = (s[2].x - s[0].x) * (s[1].y - s[0].y) - (s[2].y - s[0].y) * (s[1].x - s[0].x);
    if (area == 0.0f || !(area == area)) return;
    t.invArea = 1.0f / area;
    const float minX = std::fmin(s[0].x, std::fmin(s[1].x, s[2].x));
    const float maxX = std::fmax(s[0].x, std::fmax(s[1].x, s[2].x));
    const float minY = std::fmin(s[0].y, std::fmin(s[1].y, s[2].y));
    const float maxY = std::fmax(s[0].y, std::fmax(s[1].y, s[2].y));
    if (!(maxX >= 0.0f) || !(minX < fw) || !(maxY >= 0.0f) || !(minY < fh)) return;
    t.xs = minX <= 0.0f ? 0 : static_cast<int>(minX);
    t.xe = maxX >= fw - 1.0f ? width - 1 : std::min(width - 1, static_cast<int>(std::ceil(maxX)));
    t.ys = minY <= 0.0f ? 0 : static_cast<int>(minY);
    t.ye = maxY >= fh - 1.0f ? height - 1 : std::min(height - 1, static_cast<int>(std::ceil(maxY)));
    t.za = p[0]->z;
    t.zb = p[1]->z;
    t.zc = p[2]->z;
  };
  // Fills a prepared triangle's pixels in the rows [rowBegin, rowEnd).
  auto fill = [&](const Screen& t, int rowBegin, int rowEnd) {
    const Corner* s = t.s;
    const int ys = std::max(rowBegin, t.ys), ye = std::min(rowEnd - 1, t.ye);
    for (int y = ys; y <= ye; ++y) {
      const float py = static_cast<float>(y) + 0.5f;
      unsigned char* row = pixels + static_cast<std::size_t>(y) * width;
      for (int x = t.xs; x <= t.xe; ++x) {
        const float px = static_cast<float>(x) + 0.5f;
        const float l0 = ((px - s[1].x) * (s[2].y - s[1].y) - (py - s[1].y) * (s[2].x - s[1].x)) * t.invArea;
        const float l1 = ((px - s[2].x) * (s[0].y - s[2].y) - (py - s[2].y) * (s[0].x - s[2].x)) * t.invArea;
        const float l2 = ((px - s[0].x) * (s[1].y - s[0].y) - (py - s[0].y) * (s[1].x - s[0].x)) * t.invArea;
        if (!(l0 >= 0.0f && l1 >= 0.0f && l2 >= 0.0f)) continue;
        if (testBelow && !(l0 * (t.za - lowerZ) + l1 * (t.zb - lowerZ) + l2 * (t.zc - lowerZ) > 0.0f)) continue;
        if (testAbove && !(l0 * (higherZ - t.za) + l1 * (higherZ - t.zb) + l2 * (higherZ - t.zc) > 0.0f))
          continue;
        row[x] = 255;
      }
    }
  };
  // Draws one triangle into the rows [rowBegin, rowEnd).
  auto draw = [&](const CpuRenderMesh::Float3* const* p, int rowBegin, int rowEnd) {
    Screen t;
    prepare(p, t);
    fill(t, rowBegin, rowEnd);
  };

  if (!loadTransform) {
    // The corners are read straight from the mesh (as single precision, as a
    // render mesh holds them): a face list of one region then costs its own
    // faces, not a pass over every vertex of the mesh.
    const auto& meshVertices = mesh.GetVertices();
    const auto& meshFaces = mesh.GetFaces();
    const std::size_t faceCount = meshFaces.size() / 3;
    // The corners of face f, as single precision.
    auto corners = [&](std::size_t f, CpuRenderMesh::Float3 c[3]) {
      for (int k = 0; k < 3; ++k) {
        const auto& v = meshVertices[static_cast<std::size_t>(meshFaces[3 * f + k])];
        c[k] = {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
      }
    };
    // A face number outside the mesh names no triangle.
    auto named = [&](int f) { return f >= 0 && static_cast<std::size_t>(f) < faceCount; };
    const std::size_t triangles = faces ? faces->size() : faceCount;
    const int bands = std::max(1, std::min({kMaxBands, GetMaxParallelism(), height / kMinBandRows}));
    if (triangles < kBandTriangles) {
      for (std::size_t i = 0; i < triangles; ++i) {
        const std::size_t f = faces ? static_cast<std::size_t>((*faces)[i]) : i;
        if (faces && !named((*faces)[i])) continue;
        CpuRenderMesh::Float3 c[3];
        const CpuRenderMesh::Float3* p[3] = {&c[0], &c[1], &c[2]};
        corners(f, c);
        draw(p, 0, height);
      }
      return true;
    }
    // Many triangles: each is put on screen once, in parallel; then bands of
    // rows (on large images) are filled in parallel, each from the triangles
    // whose box meets its rows and writing only those rows. A pixel's value
    // does not depend on the order of the triangles. The arrays are written
    // whole before they are read (not zeroed first); the bands scan only the
    // compact row spans.
    struct RowSpan {
      int first, last;
    };
    std::vector<Screen, UninitialisedAllocator<Screen>> screen(triangles);
    std::vector<RowSpan, UninitialisedAllocator<RowSpan>> rowSpan(triangles);
    ParallelFor(triangles, 1024, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        Screen& t = screen[i];
        t.ys = 0;
        t.ye = -1;
        if (!faces || named((*faces)[i])) {
          CpuRenderMesh::Float3 c[3];
          const CpuRenderMesh::Float3* p[3] = {&c[0], &c[1], &c[2]};
          corners(faces ? static_cast<std::size_t>((*faces)[i]) : i, c);
          prepare(p, t);
        }
        rowSpan[i] = {t.ys, t.ye};
      }
    }, kBandTriangles);
    ParallelFor(
        static_cast<std::size_t>(bands), 1,
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t b = begin; b < end; ++b) {
            const int rowBegin = static_cast<int>(b * height / bands);
            const int rowEnd = static_cast<int>((b + 1) * height / bands);
            for (std::size_t i = 0; i < triangles; ++i)
              if (rowSpan[i].first < rowEnd && rowSpan[i].last >= rowBegin) fill(screen[i], rowBegin, rowEnd);
          }
        },
        2);
    return true;
  }

  CpuRenderMesh renderMesh;
  CpuRenderMeshOptions meshOptions;
  meshOptions.transform = loadTransform;
  meshOptions.triangleList = faces;
  meshOptions.withNormals = false;
  meshOptions.indexed = true;
  renderMesh.Construct(mesh, meshOptions);
  const auto& vertices = renderMesh.GetVertices();
  const auto& indices = renderMesh.GetIndices();
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    const CpuRenderMesh::Float3* p[3] = {&vertices[static_cast<std::size_t>(indices[t])],
                                        &vertices[static_cast<std::size_t>(indices[t + 1])],
                                        &vertices[static_cast<std::size_t>(indices[t + 2])]};
    draw(p, 0, height);
  }
  return true;
}

}  // namespace core
