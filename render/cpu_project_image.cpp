#include "render/cpu_project_image.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "core/base/logger.h"
#include "core/base/parallel.h"
#include "render/cpu_render_mesh.h"
#include "render/triangle_coverage.h"
#include "render/view_math.h"

namespace core {

namespace {

// Images of 2^31 bytes or more are outside the image type's design.
constexpr double kMaxPixels = 2147483647.0;
// Parallel bands of rows: only for this many triangles or more, at most this
// many bands (and no more than the threads allowed, since every band sets up
// every triangle), each of at least this many rows.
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

  // Draws one triangle into the rows [rowBegin, rowEnd).
  auto draw = [&](const CpuRenderMesh::Float3* const* p, int rowBegin, int rowEnd) {
    raster::ScreenVertex s[3];
    for (int k = 0; k < 3; ++k) s[k] = raster::ProjectVertex(mvp.m, &p[k]->x, fw, fh);
    const float area = (s[2].x - s[0].x) * (s[1].y - s[0].y) - (s[2].y - s[0].y) * (s[1].x - s[0].x);
    if (area == 0.0f || !(area == area)) return;
    const float invArea = 1.0f / area;
    const float minX = std::fmin(s[0].x, std::fmin(s[1].x, s[2].x));
    const float maxX = std::fmax(s[0].x, std::fmax(s[1].x, s[2].x));
    const float minY = std::fmin(s[0].y, std::fmin(s[1].y, s[2].y));
    const float maxY = std::fmax(s[0].y, std::fmax(s[1].y, s[2].y));
    if (!(maxX >= 0.0f) || !(minX < fw) || !(maxY >= 0.0f) || !(minY < fh)) return;
    const int xs = minX <= 0.0f ? 0 : static_cast<int>(minX);
    const int ys = std::max(rowBegin, minY <= 0.0f ? 0 : static_cast<int>(minY));
    const int xe = maxX >= fw - 1.0f ? width - 1 : std::min(width - 1, static_cast<int>(std::ceil(maxX)));
    const int ye = std::min(rowEnd - 1, maxY >= fh - 1.0f ? height - 1
                                                          : std::min(height - 1, static_cast<int>(std::ceil(maxY))));
    const float za = p[0]->z, zb = p[1]->z, zc = p[2]->z;
    for (int y = ys; y <= ye; ++y) {
      const float py = static_cast<float>(y) + 0.5f;
      unsigned char* row = pixels + static_cast<std::size_t>(y) * width;
      for (int x = xs; x <= xe; ++x) {
        const float px = static_cast<float>(x) + 0.5f;
        const float l0 = ((px - s[1].x) * (s[2].y - s[1].y) - (py - s[1].y) * (s[2].x - s[1].x)) * invArea;
        const float l1 = ((px - s[2].x) * (s[0].y - s[2].y) - (py - s[2].y) * (s[0].x - s[2].x)) * invArea;
        const float l2 = ((px - s[0].x) * (s[1].y - s[0].y) - (py - s[0].y) * (s[1].x - s[0].x)) * invArea;
        if (!(l0 >= 0.0f && l1 >= 0.0f && l2 >= 0.0f)) continue;
        if (testBelow && !(l0 * (za - lowerZ) + l1 * (zb - lowerZ) + l2 * (zc - lowerZ) > 0.0f)) continue;
        if (testAbove && !(l0 * (higherZ - za) + l1 * (higherZ - zb) + l2 * (higherZ - zc) > 0.0f)) continue;
        row[x] = 255;
      }
    }
  };

  if (!loadTransform) {
    // The corners are read straight from the mesh (as single precision, as a
    // render mesh holds them): a face list of one region then costs its own
    // faces, not a pass over every vertex of the mesh.
    const auto& meshVertices = mesh.GetVertices();
    const auto& meshFaces = mesh.GetFaces();
    const std::size_t faceCount = meshFaces.size() / 3;
    auto drawFace = [&](std::size_t f, int rowBegin, int rowEnd) {
      CpuRenderMesh::Float3 c[3];
      const CpuRenderMesh::Float3* p[3] = {&c[0], &c[1], &c[2]};
      for (int k = 0; k < 3; ++k) {
        const auto& v = meshVertices[static_cast<std::size_t>(meshFaces[3 * f + k])];
        c[k] = {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
      }
      draw(p, rowBegin, rowEnd);
    };
    auto drawRows = [&](int rowBegin, int rowEnd) {
      if (faces) {
        // A face number outside the mesh names no triangle.
        for (int f : *faces)
          if (f >= 0 && static_cast<std::size_t>(f) < faceCount) drawFace(static_cast<std::size_t>(f), rowBegin, rowEnd);
      } else {
        for (std::size_t f = 0; f < faceCount; ++f) drawFace(f, rowBegin, rowEnd);
      }
    };
    // Large images are drawn in bands of rows in parallel: every band tests
    // every triangle but writes only its own rows, and a pixel's value does
    // not depend on the order of the triangles.
    const std::size_t triangles = faces ? faces->size() : faceCount;
    const int bands = triangles >= kBandTriangles
                          ? std::min({kMaxBands, GetMaxParallelism(), height / kMinBandRows})
                          : 1;
    if (bands <= 1) {
      drawRows(0, height);
      return true;
    }
    ParallelFor(
        static_cast<std::size_t>(bands), 1,
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t b = begin; b < end; ++b)
            drawRows(static_cast<int>(b * height / bands), static_cast<int>((b + 1) * height / bands));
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
