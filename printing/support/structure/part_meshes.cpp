// The part builders: template copies stretched between two points, ring
// tubes and the two halves of a grid node joint.
#include <algorithm>
#include <cmath>

#include "core/math/geometry_helpers.h"
#include "printing/support/structure/support_generation.h"

namespace {

using V3 = core::_Vector3<double>;

constexpr double kFlare = 1.15;

// The builders write straight into the arrays of `out`: a support holds tens
// of thousands of pieces, and a mesh of its own per piece (copied, boxed,
// given normals and appended) cost more than the piece. The caller computes
// the normals once on the whole mesh.

// Appends the template's vertices, mapped, and its faces; returns the index
// of the first new vertex.
template <typename Map>
std::size_t AppendMapped(const core::Mesh& templ, Map&& map, core::Mesh& out) {
  std::vector<V3>& vertices = out.GetVertices();
  const std::size_t base = vertices.size();
  for (const V3& v : templ.GetVertices()) vertices.push_back(map(v));
  std::vector<int32_t>& faces = out.GetFaces();
  const int32_t offset = static_cast<int32_t>(base);
  for (int32_t idx : templ.GetFaces()) faces.push_back(idx + offset);
  out.InvalidateTopology();
  return base;
}

// Rotates the vertices of `out` from `base` on onto A -> B, moves them to
// the midpoint and raises what lies below the floor to it.
void PlaceStretched(core::Mesh& out, std::size_t base, const V3& a, const V3& b, double floorZ) {
  const V3 axis = (b - a).Normalized();
  const core::_Matrix4<double> turn = RotationBetweenVectors(V3(0, 0, 1), axis);
  const V3 mid = (a + b) * 0.5;
  std::vector<V3>& vertices = out.GetVertices();
  for (std::size_t i = base; i < vertices.size(); ++i) {
    V3& v = vertices[i];
    v = TransformPoint(turn, v);
    v += mid;
    if (v.z <= floorZ) v.z = floorZ;
  }
}

// The enclosure ball of a tip: the unit ball scaled, centred `reach` beyond
// the contact point b along the tip, raised to the floor.
void AppendBall(const core::Mesh& ball, double scale, const V3& a, const V3& b, double reach, double floorZ,
                core::Mesh& out) {
  const std::size_t base = AppendMapped(ball, [&](const V3& v) { return v * scale; }, out);
  const V3 centre = b + (b - a).Normalized() * reach;
  std::vector<V3>& vertices = out.GetVertices();
  for (std::size_t i = base; i < vertices.size(); ++i) {
    V3& v = vertices[i];
    v += centre;
    v.z = std::max(v.z, floorZ);
  }
}

}  // namespace

void SupportGeneration::AddTip(core::Mesh& out, const V3& a, const V3& b) const {
  const double len = (b - a).Length();
  if (len < core::kDegenerateLength) return;
  const double r = supportRadius, e = topCompensation;
  const std::size_t base = AppendMapped(tubeTemplate, [&](const V3& v) {
    return v.z > 0 ? V3(v.x * r * tipEndRatio, v.y * r * tipEndRatio, v.z + len / 2 - 1 + e)
                   : V3(v.x * r, v.y * r, v.z - len / 2 + 1);
  }, out);
  PlaceStretched(out, base, a, b, gridOrigin.z);
  if (topEnclosure > 0) {
    AppendBall(ballTemplate, topEnclosureRadius, a, b, e, gridOrigin.z, out);
  }
}

bool SupportGeneration::AddScaledTip(core::Mesh& out, const V3& a, const V3& b, double scale, double tipRatio) const {
  const double len = (b - a).Length();
  if (len < core::kDegenerateLength) return false;
  const double r = supportRadius, e = topCompensation;
  const double top = scale * std::min(tipRatio, tipEndRatio) * r;
  const std::size_t base = AppendMapped(tubeTemplate, [&](const V3& v) {
    return v.z > 0 ? V3(v.x * top, v.y * top, (v.z - 1) * scale + len / 2 + e)
                   : V3(v.x * scale * r, v.y * scale * r, (v.z + 1) * scale - len / 2);
  }, out);
  PlaceStretched(out, base, a, b, gridOrigin.z);
  if (topEnclosure > 0) {
    const double k = tipRatio / params.supportTopRatio * topEnclosureRadius * scale;
    AppendBall(ballTemplate, k, a, b, e, gridOrigin.z, out);
  }
  return true;
}

void SupportGeneration::AddNarrowTip(core::Mesh& out, const V3& a, const V3& b) const {
  const double len = (b - a).Length();
  if (len < core::kDegenerateLength) return;
  const double r = supportRadius, e = topCompensation;
  const double h = std::max(params.supportNarrowRegionMinimumWidth / r, len / topLength * params.supportNarrowRegionFactor);
  const std::size_t base = AppendMapped(tubeTemplate, [&](const V3& v) {
    return v.z > 0 ? V3(v.x * h * tipEndRatio * r, v.y * h * tipEndRatio * r, (v.z - 1) * h + len / 2 + e)
                   : V3(v.x * h * r, v.y * h * r, (v.z + 1) * h - len / 2);
  }, out);
  PlaceStretched(out, base, a, b, gridOrigin.z);
  if (topEnclosure > 0) {
    const double k = h * tipEndRatio * r;
    AppendBall(ballTemplate, k, a, b, e, gridOrigin.z, out);
  }
}

void SupportGeneration::AddPillarSegment(core::Mesh& out, const V3& a, const V3& b) const {
  // Unlike the scaled form, which closes a zero-length piece into a ball at
  // the point, the plain pillar adds nothing there.
  if ((b - a).Length() < core::kDegenerateLength) return;
  AddScaledPillarSegment(out, a, b, 1.0);
}

void SupportGeneration::AddScaledPillarSegment(core::Mesh& out, const V3& a, const V3& b, double scale) const {
  const double floorZ = gridOrigin.z;
  const double len = (b - a).Length();
  if (len < core::kDegenerateLength) {
    const std::size_t base = AppendMapped(rodTemplate, [&](const V3& v) {
      return V3(v.x * scale, v.y * scale, v.z > 0 ? (v.z - 1) * scale : (v.z + 1) * scale);
    }, out);
    const V3 mid = (a + b) * 0.5;
    std::vector<V3>& vertices = out.GetVertices();
    for (std::size_t i = base; i < vertices.size(); ++i) {
      vertices[i] += mid;
      vertices[i].z = std::max(vertices[i].z, floorZ);
    }
    return;
  }
  // Feet flare by 15 percent every split length toward the floor. The split
  // length is positive here: GeneratePWS refuses non-positive cell sizes.
  if ((b.z <= floorZ || a.z <= floorZ) && len > footSplitLength && footSplitLength > 0) {
    const V3& low = b.z <= floorZ ? b : a;
    const V3& high = b.z <= floorZ ? a : b;
    const V3 split = high + (low - high) * (footSplitLength / len);
    // The upper piece is exactly one split length: placed without a further split.
    const std::size_t base = AppendMapped(rodTemplate, [&](const V3& v) {
      return V3(v.x * scale, v.y * scale, v.z > 0 ? (v.z - 1) * scale + footSplitLength / 2
                                                  : (v.z + 1) * scale - footSplitLength / 2);
    }, out);
    PlaceStretched(out, base, high, split, floorZ);
    AddScaledPillarSegment(out, split, low, scale * kFlare);
    return;
  }
  const std::size_t base = AppendMapped(rodTemplate, [&](const V3& v) {
    return V3(v.x * scale, v.y * scale, v.z > 0 ? (v.z - 1) * scale + len / 2 : (v.z + 1) * scale - len / 2);
  }, out);
  PlaceStretched(out, base, a, b, floorZ);
}

void SupportGeneration::AddRingTube(core::Mesh& out, const V3& a, const V3& b) const {
  const int32_t n = std::min<int32_t>(4 * ringParameter, static_cast<int32_t>(directionTable.size()));
  const double r = supportRadius;
  std::vector<V3>& vertices = out.GetVertices();
  std::vector<int32_t>& faces = out.GetFaces();
  const int32_t base = static_cast<int32_t>(vertices.size());
  for (int32_t j = 0; j < n; ++j) {
    const V2& d = directionTable[static_cast<std::size_t>(j)];
    vertices.push_back(a + V3(r * d.x, r * d.y, 0));
    vertices.push_back(b + V3(r * d.x, r * d.y, 0));
  }
  for (int32_t j = 0; j < n; ++j) {
    const int32_t p = base + 2 * ((j + n - 1) % n), i = base + 2 * j;
    faces.insert(faces.end(), {p, i, i + 1, i + 1, p + 1, p});
  }
  out.InvalidateTopology();
}

void SupportGeneration::AddNodeJoint(core::Mesh& out, const V3& p, bool px, bool nx, bool py, bool ny, bool vertical,
                                     bool upper) const {
  // The piece is appended as it lies in the library, then turned, flipped
  // and moved in place.
  const std::size_t base = static_cast<std::size_t>(out.GetVertexCount());
  const core::_Matrix4<double>* turn = nullptr;
  auto library = [&](int index, const core::_Matrix4<double>* by) {
    AppendMapped(jointTemplates[static_cast<std::size_t>(index)], [](const V3& v) { return v; }, out);
    turn = by;
  };
  const core::_Matrix4<double>* const kNone = nullptr;
  const core::_Matrix4<double>* const kQPlus = &rotZ90;
  const core::_Matrix4<double>* const kQMinus = &rotZMinus90;
  const core::_Matrix4<double>* const kHalf = &rotZ180;
  const double hx = templateStep.x, hy = templateStep.y, hz = templateStep.z;
  const int code = (px ? 8 : 0) | (nx ? 4 : 0) | (py ? 2 : 0) | (ny ? 1 : 0);
  const V3 origin(0, 0, 0);
  switch (code) {
    case 15: library(vertical ? 8 : 3, kNone); break;
    case 14: library(vertical ? 7 : 2, kQPlus); break;
    case 13: library(vertical ? 7 : 2, kQMinus); break;
    case 12: library(vertical ? 5 : 1, kQPlus); break;
    case 11: library(vertical ? 7 : 2, kNone); break;
    case 10: library(vertical ? 6 : 0, kNone); break;
    case 9: library(vertical ? 6 : 0, kQMinus); break;
    case 8:
      if (vertical) library(4, kQMinus);
      else AddRingTube(out, origin, V3(hx, 0, hz));
      break;
    case 7: library(vertical ? 7 : 2, kHalf); break;
    case 6: library(vertical ? 6 : 0, kQPlus); break;
    case 5: library(vertical ? 6 : 0, kHalf); break;
    case 4:
      if (vertical) library(4, kQPlus);
      else AddRingTube(out, origin, V3(-hx, 0, hz));
      break;
    case 3: library(vertical ? 5 : 1, kNone); break;
    case 2:
      if (vertical) library(4, kNone);
      else AddRingTube(out, origin, V3(0, hy, hz));
      break;
    case 1:
      if (vertical) library(4, kHalf);
      else AddRingTube(out, origin, V3(0, -hy, hz));
      break;
    default:
      if (vertical) {
        AddRingTube(out, origin, V3(0, 0, hz));
      } else {
        const int32_t n = std::min<int32_t>(4 * ringParameter, static_cast<int32_t>(directionTable.size()));
        std::vector<V3>& vertices = out.GetVertices();
        std::vector<int32_t>& faces = out.GetFaces();
        const int32_t first = static_cast<int32_t>(base);
        for (int32_t j = 0; j < n; ++j) {
          const V2& d = directionTable[static_cast<std::size_t>(j)];
          vertices.push_back(V3(supportRadius * d.x, supportRadius * d.y, 0));
        }
        vertices.push_back(V3(0, 0, 0));
        for (int32_t j = 0; j < n; ++j) faces.insert(faces.end(), {first + (j + n - 1) % n, first + j, first + n});
        out.InvalidateTopology();
      }
      break;
  }
  std::vector<V3>& vertices = out.GetVertices();
  for (std::size_t i = base; i < vertices.size(); ++i) {
    V3& v = vertices[i];
    if (turn) v = TransformPoint(*turn, v);
    if (!upper) v = TransformPoint(flipX, v);
    v += p;
  }
}
