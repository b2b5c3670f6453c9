// CPU previews (lit RGBA views of a scene) and the CPU depth image.
//
// Voxel objects are read through the renderer's own VoxelPreview interface, so
// the render library neither includes nor links the LDNI library.
#include "render/cpu_previewer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/base/core_settings.h"
#include "core/base/logger.h"
#include "core/base/parallel.h"
#include "core/mesh/mesh_instance.h"
#include "render/voxel_preview.h"

namespace core {

namespace {

constexpr float kEps = 1.1920929e-7f;  // 2^-23
// Slightly below the square root of 2. It scales the image height of the diagonal views and, in
// the other direction, the size limit, so that those taller views fit as well.
constexpr double kDiagonalFactor = 1.414;

Logger& Log() { return Singleton<Logger>::Instance(); }

// ---- Small float vector helpers ----

struct V3 {
  float x, y, z;
};
inline V3 Sub(const V3& a, const V3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline float Dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 Cross(const V3& a, const V3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline V3 Scale(const V3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline V3 Unit(const V3& v) {
  // A vector shorter than kEps comes back as it is. A missing normal therefore stays zero and does
  // not turn into NaN through a division by zero.
  const float len = std::sqrt(Dot(v, v));
  return len < kEps ? v : Scale(v, 1.0f / len);
}

void MultiplyColumnMajor(const float* a, const float* b, float* out) {
  // The product is collected in a local array, so `out` may be the same memory as `a` or `b`;
  // CpuDepth::Do relies on this when it multiplies the model matrix into `clip`.
  float r[16];
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      float s = 0.0f;
      // Element (row, c) lives at 4 * c + row and the result is a * b, so a point is transformed
      // by b first and by a second.
      for (int k = 0; k < 4; ++k) s += a[4 * k + row] * b[4 * c + k];
      r[4 * c + row] = s;
    }
  std::memcpy(out, r, sizeof(r));
}

// Right-handed look-at: rows r, u, -f; translation (-r.eye, -u.eye, f.eye).
void LookAt(const V3& eye, const V3& target, const V3& up, float* m) {
  const V3 f = Unit(Sub(target, eye));
  // `up` must not be parallel to the viewing direction: the cross product would be zero, Unit
  // would leave it zero, and the whole view would collapse. Callers looking along z therefore pass
  // the y axis as `up`.
  const V3 r = Unit(Cross(f, up));
  const V3 u = Cross(r, f);
  std::memset(m, 0, 16 * sizeof(float));
  m[0] = r.x;
  m[4] = r.y;
  m[8] = r.z;
  m[1] = u.x;
  m[5] = u.y;
  m[9] = u.z;
  // The forward axis is negated, so points in front of the eye have a negative view z, which is
  // what the sign of m[10] in Ortho expects.
  m[2] = -f.x;
  m[6] = -f.y;
  m[10] = -f.z;
  m[12] = -Dot(r, eye);
  m[13] = -Dot(u, eye);
  m[14] = Dot(f, eye);
  m[15] = 1.0f;
}

// Orthographic matrix with near plane 0.
void Ortho(float left, float right, float bottom, float top, float far, float* m) {
  std::memset(m, 0, 16 * sizeof(float));
  m[0] = 2.0f / (right - left);
  m[5] = 2.0f / (top - bottom);
  // Together with m[14] this maps view z 0 to -1 and view z -far to 2 - 1 = 1. The later step of *
  // 0.5 + 0.5 turns that into a window depth from 0 at the eye to 1 at the far plane. `far` must
  // not be zero.
  m[10] = -2.0f / far;
  m[12] = -(right + left) / (right - left);
  m[13] = -(top + bottom) / (top - bottom);
  m[14] = -1.0f;
  m[15] = 1.0f;
}

// Truncated to a byte and clamped: a bright channel saturates instead of
// wrapping round to a dark value.
inline unsigned char ClampByte(float v) {
  // Written as a negated comparison so that NaN also ends as 0. The two range checks come before
  // the cast because converting an out-of-range float to int is undefined.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<unsigned char>(static_cast<int>(v));
}
// Adding 0.5 before the truncation rounds to the nearest byte: 0.5 becomes 127.5 + 0.5 = 128.
inline unsigned char ColourByte(float value) { return ClampByte(value * 255.0f + 0.5f); }

// ---- Triangle scan shared by every CPU image here ----

// Which pixel centres a triangle covers, judged by their barycentric weights.
enum class Coverage {
  // A centre exactly on an edge shared by two triangles may be covered by both. The depth test
  // then decides, and at equal depth the triangle drawn later wins.
  kInclusive,  // every weight >= 0
  kKernel,     // every weight > -1e-7 (the vectorised kernels' rule)
};

// Visits the pixels of a screen-space triangle (corners sx, sy in pixels with
// pixel (x, y) sampling its centre (x + 0.5, y + 0.5); window depth sz) whose
// centres it covers and whose interpolated depth d passes d <= depth[y * width
// + x]; that depth is stored before shade(x, y, l0, l1, l2, d) runs. area is
// the triangle's doubled signed area, which the caller has checked is non-zero
// (either sign scans the same pixels). The arithmetic is fixed here so that
// every image made from this scan takes the same coverage decisions.
template <Coverage Rule, typename Shade>
inline void ScanTriangle(const float sx[3], const float sy[3], const float sz[3], float area, float* depth,
                         int width, int height, Shade&& shade) {
  const float minX = std::fmin(sx[0], std::fmin(sx[1], sx[2]));
  const float maxX = std::fmax(sx[0], std::fmax(sx[1], sx[2]));
  const float minY = std::fmin(sy[0], std::fmin(sy[1], sy[2]));
  const float maxY = std::fmax(sy[0], std::fmax(sy[1], sy[2]));
  const float fw = static_cast<float>(width), fh = static_cast<float>(height);
  // Rejects boxes wholly beside the image. The negated form also rejects a triangle whose corners
  // are all NaN, and what passes has bounds that can be converted to int below.
  if (!(maxX >= 0.0f) || !(minX < fw) || !(maxY >= 0.0f) || !(minY < fh)) return;
  const int xs = minX <= 0.0f ? 0 : static_cast<int>(minX);
  const int ys = minY <= 0.0f ? 0 : static_cast<int>(minY);
  // The end column is inclusive. With a width of 100, a maxX of 40.2 gives 41 and a maxX of 99 or
  // more gives 99; the large values are caught before the cast, so they cannot overflow an int.
  const int xe = maxX >= fw - 1.0f ? width - 1 : std::min(width - 1, static_cast<int>(std::ceil(maxX)));
  const int ye = maxY >= fh - 1.0f ? height - 1 : std::min(height - 1, static_cast<int>(std::ceil(maxY)));
  const float invArea = 1.0f / area;
  for (int y = ys; y <= ye; ++y) {
    const float py = static_cast<float>(y) + 0.5f;
    for (int x = xs; x <= xe; ++x) {
      const float px = static_cast<float>(x) + 0.5f;
      // The weight of corner 0 is the doubled area of the triangle formed by the pixel centre and
      // the other two corners, divided by the whole. Dividing by the signed area cancels the
      // winding, so inside points get positive weights either way, and the three weights sum to 1.
      const float l0 = ((sx[1] - px) * (sy[2] - py) - (sx[2] - px) * (sy[1] - py)) * invArea;
      const float l1 = ((sx[2] - px) * (sy[0] - py) - (sx[0] - px) * (sy[2] - py)) * invArea;
      const float l2 = ((sx[0] - px) * (sy[1] - py) - (sx[1] - px) * (sy[0] - py)) * invArea;
      const bool covered = Rule == Coverage::kKernel ? (l0 > -1e-7f && l1 > -1e-7f && l2 > -1e-7f)
                                                     : (l0 >= 0.0f && l1 >= 0.0f && l2 >= 0.0f);
      if (!covered) continue;
      const float d = l0 * sz[0] + l1 * sz[1] + l2 * sz[2];
      float& stored = depth[static_cast<std::size_t>(y) * width + x];
      // The negated test also drops a NaN depth. Buffers start at 1, so anything beyond the far
      // plane fails here without separate clipping.
      if (!(d <= stored)) continue;
      stored = d;
      shade(x, y, l0, l1, l2, d);
    }
  }
}

// ---- Preview triangle rasterisation ----

// The scalar paths (plain and tuned): weights >= 0, standard power.
struct ShadeInput {
  // Borrowed, like `lighting`: both must outlive the drawing calls that receive this struct.
  const float* viewProj;
  V3 viewPos;
  V3 colour;
  const PreviewLighting* lighting;
};

// Projects the corners to pixels, drops triangles facing away and shades the remaining pixels by
// two lights. Only n0 is tested for null, so the three normal pointers must be given together or
// be null together. Without normals the diffuse part is zero.
void DrawTriangle(const float* p0, const float* p1, const float* p2, const float* n0, const float* n1,
                  const float* n2, const ShadeInput& in, unsigned char* image, float* depth, int width,
                  int height) {
  const float* m = in.viewProj;
  const float* corner[3] = {p0, p1, p2};
  const float* normal[3] = {n0, n1, n2};
  float sx[3], sy[3], sz[3];
  for (int k = 0; k < 3; ++k) {
    const float* p = corner[k];
    const float cx = ((m[0] * p[0] + m[4] * p[1]) + m[8] * p[2]) + m[12];
    const float cy = ((m[1] * p[0] + m[5] * p[1]) + m[9] * p[2]) + m[13];
    const float cz = ((m[2] * p[0] + m[6] * p[1]) + m[10] * p[2]) + m[14];
    const float cw = ((m[3] * p[0] + m[7] * p[1]) + m[11] * p[2]) + m[15];
    const float iw = 1.0f / cw;
    sx[k] = ((cx * iw) * 0.5f + 0.5f) * static_cast<float>(width);
    sy[k] = ((cy * iw) * 0.5f + 0.5f) * static_cast<float>(height);
    sz[k] = (cz * iw) * 0.5f + 0.5f;
    // The shading divides by the interpolated depth. A triangle lying entirely at depth 0 would
    // otherwise compute 0 / 0 for its attribute weights.
    if (sz[k] == 0.0f) sz[k] = 1e-9f;
  }
  // Counter-clockwise on screen (x right, y up) has a positive area here.
  const float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
  // Zero and NaN areas leave here as well as clockwise ones, before ScanTriangle divides by the
  // area.
  if (!(area > 0.0f)) return;
  const PreviewLighting& light = *in.lighting;
  const V3 lights[2] = {{light.light0Pos[0], light.light0Pos[1], light.light0Pos[2]},
                        {light.light1Pos[0], light.light1Pos[1], light.light1Pos[2]}};
  const V3 lightColour{light.lightColor[0], light.lightColor[1], light.lightColor[2]};
  const V3 ambient{light.ambient[0], light.ambient[1], light.ambient[2]};
  const V3 specular{light.specular[0], light.specular[1], light.specular[2]};
  ScanTriangle<Coverage::kInclusive>(sx, sy, sz, area, depth, width, height,
                          [&](int x, int y, float l0, float l1, float l2, float d) {
    // Depth-weighted attribute interpolation.
    const float w0 = l0 * sz[0] / d, w1 = l1 * sz[1] / d, w2 = l2 * sz[2] / d;
    // The three weights sum to 1 because d is itself the sum of l * sz. Screen weights 0.5, 0.5, 0
    // with corner depths 0.2 and 0.6 give d = 0.4 and attribute weights 0.25 and 0.75, which
    // favours the corner with the larger depth.
    const V3 pos{w0 * corner[0][0] + w1 * corner[1][0] + w2 * corner[2][0],
                 w0 * corner[0][1] + w1 * corner[1][1] + w2 * corner[2][1],
                 w0 * corner[0][2] + w1 * corner[1][2] + w2 * corner[2][2]};
    V3 nrm{0.0f, 0.0f, 0.0f};
    if (normal[0]) {
      nrm = {w0 * normal[0][0] + w1 * normal[1][0] + w2 * normal[2][0],
             w0 * normal[0][1] + w1 * normal[1][1] + w2 * normal[2][1],
             w0 * normal[0][2] + w1 * normal[1][2] + w2 * normal[2][2]};
      // Interpolating between unit normals shortens them, so the length is restored before it
      // enters the light terms.
      nrm = Unit(nrm);
    }
    const V3 view = Unit(Sub(in.viewPos, pos));
    // Ambient light is added once, ahead of the loop; each of the two lights then adds its own
    // diffuse and specular share. The sum may exceed 1 and is clamped when the bytes are written.
    V3 c{ambient.x * in.colour.x, ambient.y * in.colour.y, ambient.z * in.colour.z};
    for (const V3& lp : lights) {
      const V3 l = Unit(Sub(lp, pos));
      const float nl = Dot(nrm, l);
      const float diff = std::max(nl, 0.0f);
      // The light direction mirrored about the normal, 2(n.l)n - l. The highlight is strongest
      // where this points at the viewer.
      const V3 r = Sub(Scale(nrm, 2.0f * nl), l);
      float s = Dot(view, r);
      s = s > 0.0f ? s : 0.0f;  // also turns NaN into 0
      const float spec = std::pow(s, light.shininess);
      c.x += lightColour.x * diff * in.colour.x + lightColour.x * spec * specular.x;
      c.y += lightColour.y * diff * in.colour.y + lightColour.y * spec * specular.y;
      c.z += lightColour.z * diff * in.colour.z + lightColour.z * spec * specular.z;
    }
    // Four bytes per pixel. The y axis is not flipped, so row 0 is the bottom edge of the view.
    unsigned char* out = image + (static_cast<std::size_t>(y) * width + x) * 4;
    out[0] = ColourByte(c.x);
    out[1] = ColourByte(c.y);
    out[2] = ColourByte(c.z);
    out[3] = 255;
  });
}

// Positions and normals share one layout, nine floats per triangle with corners in order. The
// offset is computed in size_t because 9 * t would leave the int range at roughly 239 million
// triangles. Triangles are drawn in list order, which settles ties in depth.
void DrawSoup(unsigned char* image, float* depth, const float* normals, const float* positions,
              int triangleCount, int width, int height, const ShadeInput& in) {
  for (int t = 0; t < triangleCount; ++t) {
    const float* p = positions + 9 * static_cast<std::size_t>(t);
    const float* n = normals ? normals + 9 * static_cast<std::size_t>(t) : nullptr;
    DrawTriangle(p, p + 3, p + 6, n, n ? n + 3 : nullptr, n ? n + 6 : nullptr, in, image, depth,
                       width, height);
  }
}

void DrawIndexed(const CpuRenderMesh& mesh, unsigned char* image, float* depth, int width, int height,
                 const ShadeInput& in) {
  const auto& v = mesh.GetVertices();
  const auto& n = mesh.GetNormals();
  const auto& idx = mesh.GetIndices();
  // Normals count only when there is exactly one per vertex. Otherwise null is passed for all
  // three corners, as DrawTriangle requires.
  const bool withNormals = n.size() == v.size() && !n.empty();
  // The bound t + 2 skips an incomplete triple at the end of the index list.
  for (std::size_t t = 0; t + 2 < idx.size(); t += 3) {
    const std::size_t a = static_cast<std::size_t>(idx[t]), b = static_cast<std::size_t>(idx[t + 1]),
                      c = static_cast<std::size_t>(idx[t + 2]);
    DrawTriangle(&v[a].x, &v[b].x, &v[c].x, withNormals ? &n[a].x : nullptr, withNormals ? &n[b].x : nullptr,
                 withNormals ? &n[c].x : nullptr, in, image, depth, width, height);
  }
}

// ---- Vectorised preview kernels ----
// Both kernels share the per-triangle setup and the per-pixel arithmetic
// below, in a fixed order of sums and products, so that they write the same
// bytes. The pixel loop walks 2x2 quads; a lane stands for one pixel.

// Screen-space setup of one triangle: corners, depth-weighted attributes.
struct KernelTriangle {
  float sx[3], sy[3], sz[3];
  float pw[3][3], nw[3][3];  // position and normal times the corner's screen depth
  float area;
};

inline float KernelMax0(float v) { return v > 0.0f ? v : 0.0f; }  // NaN -> 0

// Only a length of exactly zero is left alone, whereas Unit keeps any vector shorter than kEps.
// Very short vectors can therefore shade differently here than in the scalar path.
inline V3 KernelUnit(const V3& v) {
  const float l = std::sqrt((v.x * v.x + v.y * v.y) + v.z * v.z);
  return l != 0.0f ? V3{v.x / l, v.y / l, v.z / l} : v;
}

inline float KernelDot(const V3& a, const V3& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

// Truncation toward zero into int, saturating outside its range (NaN: 0).
inline int KernelToInt(float v) {
  if (!(v == v)) return 0;
  // 2147483520 is the largest float below 2^31. Anything larger does not fit an int, and the plain
  // cast would be undefined.
  if (v >= 2147483520.0f) return 2147483647;
  if (v <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int>(v);
}

// Transform, projection and depth weighting (no culling).
void KernelProject(const float* p, const float* n, const float* m, int width, int height, KernelTriangle& t) {
  for (int k = 0; k < 3; ++k) {
    const float* c = p + 3 * k;
    float clip[4];
    for (int r = 0; r < 4; ++r) clip[r] = ((c[0] * m[r] + c[1] * m[4 + r]) + c[2] * m[8 + r]) + m[12 + r];
    const float iw = 1.0f / clip[3];
    t.sx[k] = ((clip[0] * iw) * 0.5f + 0.5f) * static_cast<float>(width);
    t.sy[k] = ((clip[1] * iw) * 0.5f + 0.5f) * static_cast<float>(height);
    float z = (clip[2] * iw) * 0.5f + 0.5f;
    // Zero depth would erase the corner's weighted attributes below and could make KernelDraw
    // divide by zero, so it is nudged as in DrawTriangle.
    if (z == 0.0f) z = 1e-9f;
    t.sz[k] = z;
    for (int a = 0; a < 3; ++a) {
      // Weighting by depth is done once per corner here; KernelDraw then only sums the three
      // products and divides by the pixel's depth.
      t.pw[k][a] = c[a] * z;
      t.nw[k][a] = n ? n[3 * k + a] * z : 0.0f;
    }
  }
  // The sign is the reverse of the one in DrawTriangle. Corners (0,0), (1,0), (0,1),
  // counter-clockwise, give 0 * 0 - 1 * 1 = -1, so the triangles to keep have a negative area.
  // KernelDropped and the edge terms in KernelDraw depend on this sign.
  t.area = (t.sx[2] - t.sx[0]) * (t.sy[1] - t.sy[0]) - (t.sx[1] - t.sx[0]) * (t.sy[2] - t.sy[0]);
}

// Clockwise and zero-area triangles are dropped; a NaN area is kept (it
// covers no pixel).
inline bool KernelDropped(const KernelTriangle& t) { return t.area >= 0.0f; }

struct KernelShading {
  V3 viewPos, colour, ambientColour, lightColour, specular;
  V3 lights[2];
  float shininess;
};

// Gathers the values that stay constant over a mesh, with the ambient product already multiplied
// out, so a kernel builds this once per call and not per pixel.
KernelShading KernelShadingOf(const PreviewKernelParams& p) {
  KernelShading s;
  s.viewPos = {p.viewPos[0], p.viewPos[1], p.viewPos[2]};
  s.colour = {p.color[0], p.color[1], p.color[2]};
  s.ambientColour = {p.color[0] * p.ambient[0], p.color[1] * p.ambient[1], p.color[2] * p.ambient[2]};
  s.lightColour = {p.lightColor[0], p.lightColor[1], p.lightColor[2]};
  s.specular = {p.specular[0], p.specular[1], p.specular[2]};
  s.lights[0] = {p.light0Pos[0], p.light0Pos[1], p.light0Pos[2]};
  s.lights[1] = {p.light1Pos[0], p.light1Pos[1], p.light1Pos[2]};
  s.shininess = p.shininess;
  return s;
}

// Colour of a pixel at position pos with normal nrm (both interpolated).
void KernelShade(const KernelShading& s, V3 pos, V3 nrm, unsigned char* out) {
  const V3 n = KernelUnit(nrm);
  const V3 v = KernelUnit(Sub(s.viewPos, pos));
  float d[2], f[2];
  for (int i = 0; i < 2; ++i) {
    const V3 l = KernelUnit(Sub(s.lights[i], pos));
    d[i] = KernelMax0(KernelDot(n, l));
    // g is the normal times the direction from the light to the surface. Subtracting 2g times the
    // normal from that direction gives the same mirrored vector as 2(n.l)n - l in DrawTriangle.
    const float g = (n.x * -l.x + n.y * -l.y) + n.z * -l.z;
    const float gg = g + g;
    const V3 r{-l.x - n.x * gg, -l.y - n.y * gg, -l.z - n.z * gg};
    const float sp = KernelMax0(KernelDot(v, r));
    // exp(k * log(x)) is x to the power k. The guard keeps log away from zero, so a point without
    // a highlight gets exactly 0. Rounding may differ from the std::pow of the scalar path.
    f[i] = sp > 0.0f ? std::exp(s.shininess * std::log(sp)) : 0.0f;
  }
  const float lc[3] = {s.lightColour.x, s.lightColour.y, s.lightColour.z};
  const float ms[3] = {s.specular.x, s.specular.y, s.specular.z};
  const float mc[3] = {s.colour.x, s.colour.y, s.colour.z};
  const float am[3] = {s.ambientColour.x, s.ambientColour.y, s.ambientColour.z};
  for (int c = 0; c < 3; ++c) {
    // Light 0 and the ambient part are summed first and light 1 is added after. Float sums depend
    // on their order, so rearranging these terms can change output bytes.
    float a = ((lc[c] * f[0]) * ms[c] + (lc[c] * d[0]) * mc[c]) + am[c];
    a = a + ((lc[c] * f[1]) * ms[c] + (lc[c] * d[1]) * mc[c]);
    out[c] = ColourByte(a);
  }
  out[3] = 255;
}

// Pixel box, coverage, depth test and shading of one kept triangle.
void KernelDraw(const KernelTriangle& t, const KernelShading& s, unsigned char* image, float* depth, int width,
                int height) {
  const int xs = std::max(0, KernelToInt(std::min(t.sx[0], std::min(t.sx[1], t.sx[2]))));
  // The end column is exclusive here, unlike in ScanTriangle: a largest x of 40.2 gives 41, so
  // column 40 is the last one visited. KernelToInt saturates, which keeps huge coordinates usable
  // until min and max clip them to the image.
  const int xe = std::min(width, KernelToInt(std::ceil(std::max(t.sx[0], std::max(t.sx[1], t.sx[2])))));
  const int ys = std::max(0, KernelToInt(std::min(t.sy[0], std::min(t.sy[1], t.sy[2]))));
  const int ye = std::min(height, KernelToInt(std::ceil(std::max(t.sy[0], std::max(t.sy[1], t.sy[2])))));
  if (xs >= xe || ys >= ye) return;
  const float invA = 1.0f / t.area;
  // Edge vectors named by their corners: d21 runs from corner 1 to corner 2 and lies opposite
  // corner 0, so it yields the weight of corner 0.
  const float d21x = t.sx[2] - t.sx[1], d21y = t.sy[2] - t.sy[1];
  const float d02x = t.sx[0] - t.sx[2], d02y = t.sy[0] - t.sy[2];
  const float d10x = t.sx[1] - t.sx[0], d10y = t.sy[1] - t.sy[0];
  // The small tolerance keeps centres that rounding pushed just outside an edge, at the price that
  // two neighbours may both cover them. A NaN weight fails the comparison, so a NaN area draws
  // nothing.
  constexpr float kInside = -1e-7f;
  // Quads start at the corner of the triangle's own box, not at even pixel numbers.
  for (int qy = ys; qy < ye; qy += 2) {
    for (int qx = xs; qx < xe; qx += 2) {
      bool covered[4] = {false, false, false, false};
      float b[4][3];
      bool any = false;
      for (int lane = 0; lane < 4; ++lane) {
        // The low bit of the lane is the x offset and the high bit the y offset, so lane 3 is (qx
        // + 1, qy + 1).
        const int x = qx + (lane & 1), y = qy + (lane >> 1);
        // With an odd box width or height the last quads stick out; these lanes stay uncovered,
        // and their entries in `b` are never read.
        if (x >= xe || y >= ye) continue;
        const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
        // For corners (0,0), (1,0), (0,1) and the point (0.25, 0.25) this is -0.75 + 0.25 = -0.5.
        // Divided by the area of -1 it gives the weight 0.5, as both signs cancel.
        const float e0 = (px - t.sx[1]) * d21y - (py - t.sy[1]) * d21x;
        const float e1 = (px - t.sx[2]) * d02y - (py - t.sy[2]) * d02x;
        const float e2 = (px - t.sx[0]) * d10y - (py - t.sy[0]) * d10x;
        b[lane][0] = e0 * invA;
        b[lane][1] = e1 * invA;
        b[lane][2] = e2 * invA;
        covered[lane] = b[lane][0] > kInside && b[lane][1] > kInside && b[lane][2] > kInside;
        any = any || covered[lane];
      }
      if (!any) continue;
      bool pass[4] = {false, false, false, false};
      float z[4];
      bool anyPass = false;
      // All four depth tests run before any write. This gives the same result as testing one by
      // one, because the lanes are different pixels. Equal depth passes and NaN does not.
      for (int lane = 0; lane < 4; ++lane) {
        if (!covered[lane]) continue;
        const std::size_t at =
            static_cast<std::size_t>(qy + (lane >> 1)) * static_cast<std::size_t>(width) + (qx + (lane & 1));
        z[lane] = (t.sz[0] * b[lane][0] + t.sz[1] * b[lane][1]) + t.sz[2] * b[lane][2];
        pass[lane] = z[lane] <= depth[at];
        anyPass = anyPass || pass[lane];
      }
      if (!anyPass) continue;
      for (int lane = 0; lane < 4; ++lane) {
        if (!pass[lane]) continue;
        const std::size_t at =
            static_cast<std::size_t>(qy + (lane >> 1)) * static_cast<std::size_t>(width) + (qx + (lane & 1));
        depth[at] = z[lane];
        // Takes the depth weighting of KernelProject out again, so the position and normal are
        // true weighted averages of the corners.
        const float iz = 1.0f / z[lane];
        const float* w = b[lane];
        const V3 pos{((w[0] * t.pw[0][0] + w[1] * t.pw[1][0]) + w[2] * t.pw[2][0]) * iz,
                     ((w[0] * t.pw[0][1] + w[1] * t.pw[1][1]) + w[2] * t.pw[2][1]) * iz,
                     ((w[0] * t.pw[0][2] + w[1] * t.pw[1][2]) + w[2] * t.pw[2][2]) * iz};
        const V3 nrm{((w[0] * t.nw[0][0] + w[1] * t.nw[1][0]) + w[2] * t.nw[2][0]) * iz,
                     ((w[0] * t.nw[0][1] + w[1] * t.nw[1][1]) + w[2] * t.nw[2][1]) * iz,
                     ((w[0] * t.nw[0][2] + w[1] * t.nw[1][2]) + w[2] * t.nw[2][2]) * iz};
        KernelShade(s, pos, nrm, image + at * 4);
      }
    }
  }
}

}  // namespace

// One triangle at a time: set up, then draw.
void RenderOneMeshIspc_1(unsigned char* image, float* depth, const float* normals, const float* positions,
                         int triangleCount, int width, int height, const PreviewKernelParams* params) {
  if (triangleCount <= 0 || width <= 0 || height <= 0) return;
  // The shading constants are copied from `params` once and shared by all triangles of the call.
  const KernelShading shading = KernelShadingOf(*params);
  for (int t = 0; t < triangleCount; ++t) {
    const std::size_t at = 9 * static_cast<std::size_t>(t);
    KernelTriangle tri;
    KernelProject(positions + at, normals ? normals + at : nullptr, params->viewProj, width, height, tri);
    if (!KernelDropped(tri)) KernelDraw(tri, shading, image, depth, width, height);
  }
}

// Four consecutive triangles are set up and culled together; a batch left
// with none is passed over, the rest are drawn lowest index first, so the
// writes and their order are those of the one-at-a-time kernel.
void RenderOneMeshIspc_2(unsigned char* image, float* depth, const float* normals, const float* positions,
                         int triangleCount, int width, int height, const PreviewKernelParams* params) {
  if (triangleCount <= 0 || width <= 0 || height <= 0) return;
  const KernelShading shading = KernelShadingOf(*params);
  for (int first = 0; first < triangleCount; first += 4) {
    // The last batch may be short: 10 triangles make batches of 4, 4 and 2. The loops stop at
    // `lanes` because the remaining batch entries are never filled.
    const int lanes = std::min(4, triangleCount - first);
    KernelTriangle batch[4];
    bool kept[4] = {false, false, false, false};
    bool anyKept = false;
    for (int lane = 0; lane < lanes; ++lane) {
      const std::size_t at = 9 * static_cast<std::size_t>(first + lane);
      KernelProject(positions + at, normals ? normals + at : nullptr, params->viewProj, width, height,
                    batch[lane]);
      kept[lane] = !KernelDropped(batch[lane]);
      anyKept = anyKept || kept[lane];
    }
    if (!anyKept) continue;
    for (int lane = 0; lane < lanes; ++lane)
      if (kept[lane]) KernelDraw(batch[lane], shading, image, depth, width, height);
  }
}

// Renders the views numbered begin to end - 1, each from an empty image through all meshes. A view
// writes only its own image and its own depth buffer and merely reads the shared state, so
// separate ranges can run at the same time.
void RenderOneMesh(const PreviewLoopState& state, int begin, int end) {
  for (int k = begin; k < end; ++k) {
    const PreviewView& view = (*state.views)[static_cast<std::size_t>(k)];
    Image& image = *(*state.images)[static_cast<std::size_t>(k)];
    image.Resize(view.width, view.height, 4);
    // Pixels that no triangle reaches stay all zero, alpha included, while drawn pixels get alpha
    // 255.
    image.SetZero();
    const std::size_t pixels =
        view.width > 0 && view.height > 0 ? static_cast<std::size_t>(view.width) * view.height : 0;
    if (pixels == 0) continue;
    // One depth buffer serves all meshes of the view, so the nearer surface wins whatever the
    // order of the meshes. It must not be reset inside the mesh loop.
    std::vector<float> depth(pixels, 1.0f);
    float viewProj[16];
    MultiplyColumnMajor(view.projection, view.view, viewProj);
    for (std::size_t l = 0; l < state.meshes->size(); ++l) {
      const CpuRenderMesh& mesh = (*state.meshes)[l];
      const _Vector4<float>& colour = (*state.colours)[l];
      const bool plain = IsPlainCpuRenderForced();
      const int mode = GetCpuRenderMode();
      ShadeInput in;
      in.viewProj = viewProj;
      in.viewPos = {view.viewPos[0], view.viewPos[1], view.viewPos[2]};
      in.colour = {colour.x, colour.y, colour.z};
      in.lighting = state.lighting;
      // These kernels read the triangle soup, as does mode 1 below. CpuPreviewer::Do picks the
      // mesh layout by the same conditions, so a change to this choice has to be made in both
      // places.
      if (!plain && (mode == 2 || mode == 3)) {
        Log().Logf("RenderOneMeshIspc_%d", mode == 3 ? 2 : 1);
        PreviewKernelParams params;
        std::memcpy(params.viewProj, viewProj, sizeof(viewProj));
        std::memcpy(params.viewPos, view.viewPos, sizeof(params.viewPos));
        params.color[0] = colour.x;
        params.color[1] = colour.y;
        params.color[2] = colour.z;
        std::memcpy(params.light0Pos, state.lighting->light0Pos, sizeof(params.light0Pos));
        std::memcpy(params.light1Pos, state.lighting->light1Pos, sizeof(params.light1Pos));
        std::memcpy(params.lightColor, state.lighting->lightColor, sizeof(params.lightColor));
        std::memcpy(params.ambient, state.lighting->ambient, sizeof(params.ambient));
        std::memcpy(params.specular, state.lighting->specular, sizeof(params.specular));
        params.shininess = state.lighting->shininess;
        const int n = mesh.GetTriangleCount();
        // A mesh without triangles contributes nothing, and the kernels are not called with a null
        // position pointer.
        if (mesh.GetVertexData() && n > 0) {
          if (mode == 3)
            RenderOneMeshIspc_2(image.GetData(), depth.data(), mesh.GetNormalData(), mesh.GetVertexData(), n,
                                view.width, view.height, &params);
          else
            RenderOneMeshIspc_1(image.GetData(), depth.data(), mesh.GetNormalData(), mesh.GetVertexData(), n,
                                view.width, view.height, &params);
        }
      } else if (!plain && mode == 1) {
        Log().Logf("RenderOneMeshTune");
        const int n = mesh.GetTriangleCount();
        if (mesh.GetVertexData() && n > 0)
          DrawSoup(image.GetData(), depth.data(), mesh.GetNormalData(), mesh.GetVertexData(),
                                       n, view.width, view.height, in);
      } else {
        // Reached when the plain path is forced or the mode lies outside 1 to 3, the same cases in
        // which Do builds the indexed layout.
        Log().Logf("RenderOneMesh");
        DrawIndexed(mesh, image.GetData(), depth.data(), view.width, view.height, in);
      }
    }
  }
}

namespace {

// One pixel more than the whole steps that fit: extent 10 at pixel size 0.5 gives floor(10.5 /
// 0.5) = 21. A flat extent of 0 still gives 1 pixel, so an image side is never empty.
double PixelCount(double extent, double p) { return std::floor((extent + p) / p); }

}  // namespace

// Makes one camera per requested direction, with orthographic projection, plus the two lights they
// share. The pixel size is settled first, since the views' image sizes follow from it. On failure
// `pixelSize` is left untouched and `views` may hold the cameras made so far.
bool BuildPreviewViews(const BoundingBox& bounds, const CpuPreviewer::Opt& options, std::vector<PreviewView>& views,
                       PreviewLighting& lighting, double& pixelSize, const char* tag) {
  views.clear();
  const _Vector3<double> lo = bounds.min, hi = bounds.max;
  const _Vector3<double> s = hi - lo;
  const _Vector3<double> c = bounds.Center();
  double p = options.resolution;
  const double v = std::max({s.x, s.y, s.z});
  if (options.maxImageSize > 0) {
    // For a maximum of 1000 the limit is 707, and p grows by 10 percent until the longest side
    // fits. The diagonal height, 1.414 times that side, then comes to at most 1000 pixels. A limit
    // of 0 would never be met, as PixelCount is at least 1. A maximum of 0 or less means no limit.
    const double limit = static_cast<double>(static_cast<int>(options.maxImageSize / kDiagonalFactor));
    while (PixelCount(v, p) > limit) p *= 1.1;
  }

  // The lights sit one full box size from the centre along the diagonal. A box from 0 to 10 has
  // them at -5 and 15 on every axis.
  const _Vector3<double> l0 = c - s, l1 = c + s;
  lighting.light0Pos[0] = static_cast<float>(l0.x);
  lighting.light0Pos[1] = static_cast<float>(l0.y);
  lighting.light0Pos[2] = static_cast<float>(l0.z);
  lighting.light1Pos[0] = static_cast<float>(l1.x);
  lighting.light1Pos[1] = static_cast<float>(l1.y);
  lighting.light1Pos[2] = static_cast<float>(l1.z);
  for (int k = 0; k < 3; ++k) {
    lighting.lightColor[k] = 0.8f;
    lighting.ambient[k] = 0.17f;
    lighting.specular[k] = 0.1f;
  }
  lighting.shininess = 4.0f;

  const double half = p / 2.0;
  const float diag = static_cast<float>(v);
  const double d = kDiagonalFactor * v;
  // The eye stands half an extent in front of the box, so 1.5 extents reach its back face. The
  // added kEps keeps the far distance above zero for a flat box, because Ortho divides by it.
  auto farOf = [](double extent) { return static_cast<float>(1.5 * extent) + kEps; };
  // Walks the 14 direction bits from low to high, so the views, and with them the images, come in
  // bit order and not in the order of a request. Higher bits are ignored.
  for (int bit = 1; bit <= 8192; bit <<= 1) {
    if (!(options.directions & bit)) continue;
    double eye[3];
    V3 look{0, 0, 0}, up{0, 0, 1};
    double a, b;
    float far;
    double w, h;
    bool diagonal = false;
    switch (bit) {
      case kPreviewLeft:
        // For a box from 0 to 10 the eye is at x = -5 and the far plane, 15 away, meets the far
        // side at x = 10. The other straight views follow the same pattern on their own axis.
        eye[0] = lo.x - s.x / 2; eye[1] = c.y - half; eye[2] = c.z - half;
        look = {1, 0, 0}; a = s.y; b = s.z; far = farOf(s.x); w = PixelCount(s.y, p); h = PixelCount(s.z, p);
        break;
      case kPreviewRight:
        eye[0] = hi.x + s.x / 2; eye[1] = c.y + half; eye[2] = c.z + half;
        look = {-1, 0, 0}; a = s.y; b = s.z; far = farOf(s.x); w = PixelCount(s.y, p); h = PixelCount(s.z, p);
        break;
      case kPreviewFront:
        eye[0] = c.x - half; eye[1] = lo.y - s.y / 2; eye[2] = c.z - half;
        look = {0, 1, 0}; a = s.x; b = s.z; far = farOf(s.y); w = PixelCount(s.x, p); h = PixelCount(s.z, p);
        break;
      case kPreviewBack:
        eye[0] = c.x + half; eye[1] = hi.y + s.y / 2; eye[2] = c.z + half;
        look = {0, -1, 0}; a = s.x; b = s.z; far = farOf(s.y); w = PixelCount(s.x, p); h = PixelCount(s.z, p);
        break;
      case kPreviewBottom:
        eye[0] = c.x - half; eye[1] = c.y - half; eye[2] = lo.z - s.z / 2;
        // Looking along z, the default `up` would be parallel to the view, so y takes its place
        // here and in the top view.
        look = {0, 0, 1}; up = {0, 1, 0}; a = s.x; b = s.y; far = farOf(s.z);
        w = PixelCount(s.x, p); h = PixelCount(s.y, p);
        break;
      case kPreviewTop:
        eye[0] = c.x + half; eye[1] = c.y + half; eye[2] = hi.z + s.z / 2;
        look = {0, 0, -1}; up = {0, 1, 0}; a = s.x; b = s.y; far = farOf(s.z);
        w = PixelCount(s.x, p); h = PixelCount(s.y, p);
        break;
      default: {
        diagonal = true;
        // A diagonal view moves the eye along z and along just one of x and y, which gives a 45
        // degree angle. For a cube of side 10 the eye is 14.14 from the centre and the farthest
        // edge 7.07 behind it, 21.21 in all, which matches farOf(d).
        const double dx = (bit == kPreviewTopLeft || bit == kPreviewBottomLeft)     ? -diag
                          : (bit == kPreviewTopRight || bit == kPreviewBottomRight) ? diag
                                                                                    : 0.0;
        const double dy = (bit == kPreviewTopFront || bit == kPreviewBottomFront) ? -diag
                          : (bit == kPreviewTopBack || bit == kPreviewBottomBack) ? diag
                                                                                  : 0.0;
        // Above or below is decided by comparing bit values, so the upper diagonal directions must
        // keep lower bits than the bottom ones.
        const double dz = bit <= kPreviewTopBack ? diag : -diag;
        eye[0] = c.x + dx; eye[1] = c.y + dy; eye[2] = c.z + dz;
        a = v; b = d; far = farOf(d); w = PixelCount(v, p); h = PixelCount(d, p);
        break;
      }
    }
    PreviewView view;
    const V3 eyeF{static_cast<float>(eye[0]), static_cast<float>(eye[1]), static_cast<float>(eye[2])};
    // Straight views aim one unit ahead of the eye, which keeps the view axis parallel to a world
    // axis despite the half-pixel shift. Diagonal views aim at the centre of the box.
    const V3 target = diagonal ? V3{static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z)}
                               : V3{eyeF.x + look.x, eyeF.y + look.y, eyeF.z + look.z};
    LookAt(eyeF, target, up, view.view);
    // The margin enlarges the visible area but not the pixel counts, so with a margin a pixel
    // covers slightly more than p.
    const float ha = static_cast<float>(a / 2 + options.margin), hb = static_cast<float>(b / 2 + options.margin);
    Ortho(-ha, ha, -hb, hb, far, view.projection);
    view.viewPos[0] = eyeF.x;
    view.viewPos[1] = eyeF.y;
    view.viewPos[2] = eyeF.z;
    // Keeps the four bytes per pixel within an int and runs before the casts: 23170 x 23170 still
    // passes and 23171 x 23171 does not. The negated form also refuses NaN and infinity.
    if (!(w * h < 2147483647.0 / 4)) {
      Log().Log(tag, "preview image too large");
      return false;
    }
    view.width = static_cast<int>(w);
    view.height = static_cast<int>(h);
    views.push_back(view);
  }
  pixelSize = p;
  return true;
}

// Collects the drawable entities as render meshes with colours and a common box, builds the
// cameras around that box, then renders the views in parallel. `images` is cleared first, so every
// refusal leaves it empty. Unsupported entities are skipped and do not fail the call.
bool CpuPreviewer::Do(std::vector<std::shared_ptr<Image>>& images, std::vector<Entity*>& entities,
                      const std::vector<_Vector4<float>>& colours, const Opt& options) {
  images.clear();
  const int mode = GetCpuRenderMode();
  const bool plainForced = IsPlainCpuRenderForced();
  // The indexed layout serves the plain path; every other path reads the soup.
  const bool indexed = plainForced || !(mode >= 1 && mode <= 3);

  // Unusable options would loop forever (a limit of 0 pixels) or divide by zero.
  if (!(options.resolution > 0.0) || !std::isfinite(options.resolution) || options.maxImageSize == 1) {
    Log().Log("CpuPreviewer::Do", "invalid resolution or maximum image size");
    return false;
  }

  // Colours are matched by position in `entities`, counting null and skipped entries too, so there
  // must be at least as many.
  if (colours.size() < entities.size()) {
    Log().Log("CpuPreviewer::Do", "fewer colours than entities");
    return false;
  }

  std::vector<CpuRenderMesh> meshes;
  std::vector<_Vector4<float>> meshColours;
  meshes.reserve(entities.size());
  BoundingBox bounds;
  for (std::size_t i = 0; i < entities.size(); ++i) {
    Entity* entity = entities[i];
    if (!entity) continue;
    const int type = entity->GetType();
    Mesh* mesh = nullptr;
    const _Matrix4<double>* transform = nullptr;
    BoundingBox box;
    if (type == kEntityMesh) {
      mesh = static_cast<Mesh*>(entity);
      box = mesh->GetBoundingBox();
    } else if (type == kEntityMeshInstance) {
      auto* instance = static_cast<MeshInstance*>(entity);
      mesh = instance->GetMesh();
      // Only a pointer to the instance's matrix is kept; it is used within this round of the loop.
      // For a plain mesh it stays null.
      transform = &instance->GetTransform();
      box = instance->GetBoundingBox();
    } else if (type == kEntityVoxelObject) {
      auto* voxel = dynamic_cast<VoxelPreview*>(entity);
      if (!voxel) continue;
      mesh = voxel->GetMesh();
      if (!mesh) {
        Log().Logf("CpuPreviewer not support voxelobject without binding mesh");
        continue;
      }
      // Drawn where its box says it is: under its object matrix.
      transform = &voxel->GetObjectMatrix();
      box = voxel->GetBoundingBox();
    } else {
      Log().Logf("CpuPreviewer not support entity type: %d", type);
      continue;
    }
    if (!mesh) continue;
    CpuRenderMeshOptions meshOptions;
    meshOptions.transform = transform;
    meshOptions.withNormals = true;
    meshOptions.indexed = indexed;
    meshes.emplace_back();
    // Built in place, in the last element, so the render mesh is not copied into the vector
    // afterwards.
    meshes.back().Construct(*mesh, meshOptions);
    // The plain form (the slicer's job previews, made last) frees each mesh
    // as soon as its render copy exists; the box was taken before.
    if (type == kEntityMesh && IsPlainCpuRenderForced()) mesh->Clear();
    // Pushed together with the mesh, so both vectors keep the same index even when entities were
    // skipped; RenderOneMesh pairs them by it.
    meshColours.push_back(colours[i]);
    // Entities passed over above never get here, so they do not widen the picture.
    bounds.Union(box);
  }

  if (bounds.IsEmpty() || options.directions == 0) {
    Log().Log("CpuPreviewer::Do", "bound empty or no direction specified");
    return false;
  }

  std::vector<PreviewView> views;
  PreviewLighting lighting;
  double pixelSize = 0.0;
  if (!BuildPreviewViews(bounds, options, views, lighting, pixelSize, "CpuPreviewer::Do")) return false;
  // Image k belongs to view k. All images exist before the parallel part starts, so the threads
  // never change the vector itself.
  for (std::size_t k = 0; k < views.size(); ++k) images.push_back(std::make_shared<Image>());
  // Possible when `directions` has only bits above the 14 known ones; the call then succeeds with
  // no images.
  if (views.empty()) return true;

  // Holds pointers to locals of this function, so all views must be finished before it returns.
  PreviewLoopState state{&images, &views, &lighting, &meshes, &meshColours};
  ParallelScope scope;
  ParallelForInScope(views.size(), 1, [&](std::size_t begin, std::size_t end) {
    RenderOneMesh(state, static_cast<int>(begin), static_cast<int>(end));
  });
  return true;
}

// ---- Depth image ----

bool CpuDepth::Do(const Mesh& mesh, Image& image, const _Matrix4<double>& transform, double cellSize) {
  // The box is taken under the transform, because the camera has to frame the mesh where it will
  // be drawn.
  const BoundingBox box = mesh.GetBoundingBox(transform);
  if (box.IsEmpty()) {
    Log().Log("CpuDepth::Do", "bound empty");
    // The failing returns leave an empty image, so a caller cannot mistake an earlier picture for
    // the result.
    image.Resize(0, 0, 1);
    return false;
  }
  const float p = static_cast<float>(cellSize);
  // Checked after the narrowing to float, so a positive double too small for a float, which
  // becomes 0, is refused along with negative values and NaN.
  if (!(p > 0.0f) || !std::isfinite(p)) {
    Log().Log("CpuDepth::Do", "invalid cell size");
    image.Resize(0, 0, 1);
    return false;
  }
  const _Vector3<double> s = box.Size();
  // The eye sits on the bottom plane of the box and looks towards +z, so depth 0 is the lowest z.
  const V3 eye{static_cast<float>(box.min.x + (s.x - p) / 2), static_cast<float>(box.min.y + (s.y - p) / 2),
               static_cast<float>(box.min.z)};
  float view[16], projection[16], model[16], clip[16];
  // With this direction and y as `up`, the right axis comes out as (-1, 0, 0): image columns run
  // from high x to low x.
  LookAt(eye, V3{eye.x, eye.y, eye.z + 1.0f}, V3{0, 1, 0}, view);
  const float hx = static_cast<float>(s.x / 2), hy = static_cast<float>(s.y / 2);
  // The extra 0.1 keeps the far distance above zero for a flat mesh and the top of the box just
  // inside depth 1. At height 10 the top has depth 10 / 10.1 = 0.990 and still gets grey value 3,
  // distinct from the background 0.
  Ortho(-hx, hx, -hy, hy, static_cast<float>(s.z) + 0.1f, projection);
  for (int k = 0; k < 16; ++k) model[k] = static_cast<float>(transform.m[k]);
  MultiplyColumnMajor(projection, view, clip);
  MultiplyColumnMajor(clip, model, clip);

  // The same count as PixelCount, in float: extent 10 with cell size 0.5 gives 21. The product is
  // tested as a double before the casts, so the pixel count stays within an int.
  const float fw = (p + static_cast<float>(s.x)) / p, fh = (p + static_cast<float>(s.y)) / p;
  if (!(static_cast<double>(fw) * fh < 2147483647.0)) {
    Log().Log("CpuDepth::Do", "image too large");
    image.Resize(0, 0, 1);
    return false;
  }
  const int width = static_cast<int>(fw), height = static_cast<int>(fh);
  image.Resize(width, height, 1);
  image.SetZero();
  if (width <= 0 || height <= 0) return true;
  std::vector<float> depth(static_cast<std::size_t>(width) * height, 1.0f);
  const auto& vertices = mesh.GetVertices();
  const auto& faces = mesh.GetFaces();
  const float W = static_cast<float>(width), H = static_cast<float>(height);
  for (std::size_t f = 0; f + 2 < faces.size(); f += 3) {
    float sx[3], sy[3], sz[3];
    for (int k = 0; k < 3; ++k) {
      const auto& v = vertices[static_cast<std::size_t>(faces[f + k])];
      const float x = static_cast<float>(v.x), y = static_cast<float>(v.y), z = static_cast<float>(v.z);
      const float cx = clip[0] * x + clip[4] * y + clip[8] * z + clip[12];
      const float cy = clip[1] * x + clip[5] * y + clip[9] * z + clip[13];
      const float cz = clip[2] * x + clip[6] * y + clip[10] * z + clip[14];
      const float cw = clip[3] * x + clip[7] * y + clip[11] * z + clip[15];
      sx[k] = (cx / cw + 1.0f) * 0.5f * W;
      sy[k] = (cy / cw + 1.0f) * 0.5f * H;
      sz[k] = (cz / cw + 1.0f) * 0.5f;
    }
    const float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
    // ScanTriangle divides by the area, so zero and NaN must be sorted out here.
    if (area == 0.0f || !(area == area)) continue;
    // Either winding is drawn: the depth image ignores facing.
    ScanTriangle<Coverage::kInclusive>(sx, sy, sz, area, depth.data(), width, height,
                                       [&](int x, int y, float, float, float, float dz) {
      // Near surfaces are bright: depth 0 gives 255 and the value falls towards 0 at depth 1.
      // Since ScanTriangle shades only when the depth test passes, the last value written to a
      // pixel is that of its nearest surface.
      const float value = (1.0f - dz) * 255.0f + 0.5f;
      image.SetValue(x, y, value <= 0.0f ? 0 : (value >= 255.0f ? 255 : static_cast<unsigned char>(value)));
    });
  }
  return true;
}

// ---- Single mesh with one light ----

void RenderSingleMesh(const Mesh& mesh, const _Matrix4<float>& clip, const float viewPos[3],
                      const float lightPos[3], int width, int height, Image* image, int triangle) {
  if (!image) return;
  // Negative sizes are treated as 0, so the caller gets an empty image and not an old one.
  image->Resize(std::max(width, 0), std::max(height, 0), 4);
  image->SetZero();
  if (width <= 0 || height <= 0) return;
  // Vertex normals are computed on a copy because the mesh passed in is const and must stay
  // unchanged.
  Mesh copy;
  copy.CopyGeometry(mesh);
  copy.ComputeVertexNormals(false, 0);
  const auto& vertices = copy.GetVertices();
  const auto& normals = copy.GetVertexNormals();
  const auto& faces = copy.GetFaces();
  std::vector<float> depth(static_cast<std::size_t>(width) * height, 1.0f);
  const float* m = clip.m;
  const float W = static_cast<float>(width), H = static_cast<float>(height);
  const V3 eye{viewPos[0], viewPos[1], viewPos[2]};
  const V3 light{lightPos[0], lightPos[1], lightPos[2]};
  const std::size_t faceCount = faces.size() / 3;
  for (std::size_t f = 0; f < faceCount; ++f) {
    // A negative number draws all faces. A number beyond the last face matches none and leaves the
    // image cleared.
    if (triangle >= 0 && f != static_cast<std::size_t>(triangle)) continue;
    float sx[3], sy[3], sz[3], iw[3];
    V3 pos[3], nrm[3];
    for (int k = 0; k < 3; ++k) {
      const std::size_t vi = static_cast<std::size_t>(faces[3 * f + k]);
      const auto& v = vertices[vi];
      pos[k] = {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
      // A vertex without a normal gets the zero vector, which removes its share of the diffuse
      // light.
      nrm[k] = vi < normals.size()
                   ? V3{static_cast<float>(normals[vi].x), static_cast<float>(normals[vi].y),
                        static_cast<float>(normals[vi].z)}
                   : V3{0, 0, 0};
      const float cx = m[0] * pos[k].x + m[4] * pos[k].y + m[8] * pos[k].z + m[12];
      const float cy = m[1] * pos[k].x + m[5] * pos[k].y + m[9] * pos[k].z + m[13];
      const float cz = m[2] * pos[k].x + m[6] * pos[k].y + m[10] * pos[k].z + m[14];
      const float cw = m[3] * pos[k].x + m[7] * pos[k].y + m[11] * pos[k].z + m[15];
      iw[k] = 1.0f / cw;
      sx[k] = (cx * iw[k] + 1.0f) / 2.0f * W;
      sy[k] = (cy * iw[k] + 1.0f) / 2.0f * H;
      sz[k] = (cz * iw[k] + 1.0f) / 2.0f;
    }
    const float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
    if (!(area > 0.0f)) continue;
    ScanTriangle<Coverage::kInclusive>(sx, sy, sz, area, depth.data(), width, height,
                                       [&](int x, int y, float l0, float l1, float l2, float) {
      // Perspective-correct weights.
      const float q0 = l0 * iw[0], q1 = l1 * iw[1], q2 = l2 * iw[2];
      // Dividing by this sum makes the weights add up to 1 again. Screen weights 0.5 and 0.5 with
      // clip w of 1 and 3 give 0.5 and 0.167, so 0.75 and 0.25: the corner with the smaller w
      // counts more.
      const float qs = q0 + q1 + q2;
      const V3 P = Scale(V3{q0 * pos[0].x + q1 * pos[1].x + q2 * pos[2].x, q0 * pos[0].y + q1 * pos[1].y + q2 * pos[2].y,
                            q0 * pos[0].z + q1 * pos[1].z + q2 * pos[2].z},
                         1.0f / qs);
      // The normal keeps its interpolated length and is not made unit again, so light fades a
      // little where the corner normals diverge.
      const V3 N = Scale(V3{q0 * nrm[0].x + q1 * nrm[1].x + q2 * nrm[2].x, q0 * nrm[0].y + q1 * nrm[1].y + q2 * nrm[2].y,
                            q0 * nrm[0].z + q1 * nrm[1].z + q2 * nrm[2].z},
                         1.0f / qs);
      const V3 L = Unit(Sub(light, P));
      const V3 V = Unit(Sub(eye, P));
      const float nl = Dot(N, L);
      const float diffuse = std::max(0.0f, nl);
      const V3 R = Sub(Scale(N, 2.0f * nl), L);
      const float spec = std::pow(std::max(0.0f, Dot(V, R)), 4.0f);
      // The constant terms remain where the light adds nothing: 0.1156 * 255 gives 29 for red and
      // 0.1581 * 255 gives 40 for green and blue. ClampByte truncates here, as no 0.5 is added.
      const float red = ((0.8f * diffuse) * 0.68f + (spec * 0.8f) * 0.1f + 0.1156f) * 255.0f;
      const float gb = ((spec * 0.8f) * 0.1f + (0.8f * diffuse) * 0.93f + 0.1581f) * 255.0f;
      image->SetPixel(x, y, ClampByte(red), ClampByte(gb), ClampByte(gb), 255);
    });
  }
}

}  // namespace core
