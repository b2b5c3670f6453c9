// The part builders: template copies stretched between two points, ring
// tubes and the two halves of a grid node joint.
#include <algorithm>
#include <cmath>

#include "core/math/geometry_helpers.h"
#include "printing/support/structure/support_generation.h"

namespace {

using V3 = core::_Vector3<double>;

constexpr double kFlare = 1.15;

// Rotates the mapped template onto A -> B, moves it to the midpoint, raises
// what lies below the floor to it and appends it.
void PlaceStretched(core::Mesh& part, const V3& a, const V3& b, double floorZ, core::Mesh& out) {
  const V3 axis = (b - a).Normalized();
  part.Transform(RotationBetweenVectors(V3(0, 0, 1), axis));
  part.Translate((a + b) * 0.5);
  for (V3& v : part.GetVertices())
    if (v.z <= floorZ) v.z = floorZ;
  part.UpdateBoundingBox(true);
  part.ComputeFaceNormals(true, false);
  out.AppendNoReserve(part);
}

// The enclosure ball of a tip: the unit ball scaled, centred `reach` beyond
// the contact point b along the tip, raised to the floor.
void AppendBall(const core::Mesh& ball, double scale, const V3& a, const V3& b, double reach, double floorZ,
                core::Mesh& out) {
  core::Mesh part(ball);
  for (V3& v : part.GetVertices()) v = v * scale;
  part.Translate(b + (b - a).Normalized() * reach);
  for (V3& v : part.GetVertices()) v.z = std::max(v.z, floorZ);
  part.UpdateBoundingBox(true);
  part.ComputeFaceNormals(true, false);
  out.AppendNoReserve(part);
}

// The template's faces on mapped vertices, without normals: the placement
// computes them once, on the final positions.
template <typename Map>
core::Mesh Mapped(const core::Mesh& templ, Map&& map) {
  core::Mesh part;
  std::vector<V3>& vertices = part.GetVertices();
  vertices.reserve(templ.GetVertices().size());
  for (const V3& v : templ.GetVertices()) vertices.push_back(map(v));
  part.GetFaces() = templ.GetFaces();
  return part;
}

}  // namespace

void SupportGeneration::AddTip(core::Mesh& out, const V3& a, const V3& b) const {
  const double len = (b - a).Length();
  if (len < core::kDegenerateLength) return;
  const double r = supportRadius, e = topCompensation;
  core::Mesh part = Mapped(tubeTemplate, [&](const V3& v) {
    return v.z > 0 ? V3(v.x * r * tipEndRatio, v.y * r * tipEndRatio, v.z + len / 2 - 1 + e)
                   : V3(v.x * r, v.y * r, v.z - len / 2 + 1);
  });
  PlaceStretched(part, a, b, gridOrigin.z, out);
  if (topEnclosure > 0) {
    AppendBall(ballTemplate, topEnclosureRadius, a, b, e, gridOrigin.z, out);
  }
}

bool SupportGeneration::AddScaledTip(core::Mesh& out, const V3& a, const V3& b, double scale, double tipRatio) const {
  const double len = (b - a).Length();
  if (len < core::kDegenerateLength) return false;
  const double r = supportRadius, e = topCompensation;
  const double top = scale * std::min(tipRatio, tipEndRatio) * r;
  core::Mesh part = Mapped(tubeTemplate, [&](const V3& v) {
    return v.z > 0 ? V3(v.x * top, v.y * top, (v.z - 1) * scale + len / 2 + e)
                   : V3(v.x * scale * r, v.y * scale * r, (v.z + 1) * scale - len / 2);
  });
  PlaceStretched(part, a, b, gridOrigin.z, out);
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
  core::Mesh part = Mapped(tubeTemplate, [&](const V3& v) {
    return v.z > 0 ? V3(v.x * h * tipEndRatio * r, v.y * h * tipEndRatio * r, (v.z - 1) * h + len / 2 + e)
                   : V3(v.x * h * r, v.y * h * r, (v.z + 1) * h - len / 2);
  });
  PlaceStretched(part, a, b, gridOrigin.z, out);
  if (topEnclosure > 0) {
    const double k = h * tipEndRatio * r;
    AppendBall(ballTemplate, k, a, b, e, gridOrigin.z, out);
  }
}

void SupportGeneration::AddPillarSegment(core::Mesh& out, const V3& a, const V3& b) const {
  AddScaledPillarSegment(out, a, b, 1.0);
}

void SupportGeneration::AddScaledPillarSegment(core::Mesh& out, const V3& a, const V3& b, double scale) const {
  const double floorZ = gridOrigin.z;
  const double len = (b - a).Length();
  if (len < core::kDegenerateLength) {
    core::Mesh part = Mapped(rodTemplate, [&](const V3& v) {
      return V3(v.x * scale, v.y * scale, v.z > 0 ? (v.z - 1) * scale : (v.z + 1) * scale);
    });
    part.Translate((a + b) * 0.5);
    for (V3& v : part.GetVertices()) v.z = std::max(v.z, floorZ);
    part.UpdateBoundingBox(true);
    part.ComputeFaceNormals(true, false);
    out.AppendNoReserve(part);
    return;
  }
  // Feet flare by 15 percent every split length toward the floor. The split
  // length is positive here: GeneratePWS refuses non-positive cell sizes.
  if ((b.z <= floorZ || a.z <= floorZ) && len > footSplitLength && footSplitLength > 0) {
    const V3& low = b.z <= floorZ ? b : a;
    const V3& high = b.z <= floorZ ? a : b;
    const V3 split = high + (low - high) * (footSplitLength / len);
    // The upper piece is exactly one split length: placed without a further split.
    core::Mesh part = Mapped(rodTemplate, [&](const V3& v) {
      return V3(v.x * scale, v.y * scale, v.z > 0 ? (v.z - 1) * scale + footSplitLength / 2
                                                  : (v.z + 1) * scale - footSplitLength / 2);
    });
    PlaceStretched(part, high, split, floorZ, out);
    AddScaledPillarSegment(out, split, low, scale * kFlare);
    return;
  }
  core::Mesh part = Mapped(rodTemplate, [&](const V3& v) {
    return V3(v.x * scale, v.y * scale, v.z > 0 ? (v.z - 1) * scale + len / 2 : (v.z + 1) * scale - len / 2);
  });
  PlaceStretched(part, a, b, floorZ, out);
}

void SupportGeneration::AddRingTube(core::Mesh& out, const V3& a, const V3& b) const {
  const int32_t n = std::min<int32_t>(4 * ringParameter, static_cast<int32_t>(directionTable.size()));
  const double r = supportRadius;
  core::Mesh tube;
  for (int32_t j = 0; j < n; ++j) {
    const V2& d = directionTable[static_cast<std::size_t>(j)];
    tube.AddVertex(a + V3(r * d.x, r * d.y, 0));
    tube.AddVertex(b + V3(r * d.x, r * d.y, 0));
  }
  for (int32_t j = 0; j < n; ++j) {
    const int32_t p = 2 * ((j + n - 1) % n), i = 2 * j;
    tube.AddFace(p, i, i + 1);
    tube.AddFace(i + 1, p + 1, p);
  }
  tube.ComputeFaceNormals(true, false);
  out.AppendNoReserve(tube);
}

void SupportGeneration::AddNodeJoint(core::Mesh& out, const V3& p, bool px, bool nx, bool py, bool ny, bool vertical,
                                     bool upper) const {
  enum Turn { kNone, kQPlus, kQMinus, kHalf };
  core::Mesh part;
  auto library = [&](int index, Turn turn) {
    part = jointTemplates[static_cast<std::size_t>(index)];
    // Normals are computed once, after the last move.
    part.GetFaceNormals().clear();
    if (turn == kQPlus) part.Transform(rotZ90);
    else if (turn == kQMinus) part.Transform(rotZMinus90);
    else if (turn == kHalf) part.Transform(rotZ180);
  };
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
      else AddRingTube(part, origin, V3(hx, 0, hz));
      break;
    case 7: library(vertical ? 7 : 2, kHalf); break;
    case 6: library(vertical ? 6 : 0, kQPlus); break;
    case 5: library(vertical ? 6 : 0, kHalf); break;
    case 4:
      if (vertical) library(4, kQPlus);
      else AddRingTube(part, origin, V3(-hx, 0, hz));
      break;
    case 3: library(vertical ? 5 : 1, kNone); break;
    case 2:
      if (vertical) library(4, kNone);
      else AddRingTube(part, origin, V3(0, hy, hz));
      break;
    case 1:
      if (vertical) library(4, kHalf);
      else AddRingTube(part, origin, V3(0, -hy, hz));
      break;
    default:
      if (vertical) {
        AddRingTube(part, origin, V3(0, 0, hz));
      } else {
        const int32_t n = std::min<int32_t>(4 * ringParameter, static_cast<int32_t>(directionTable.size()));
        for (int32_t j = 0; j < n; ++j) {
          const V2& d = directionTable[static_cast<std::size_t>(j)];
          part.AddVertex(supportRadius * d.x, supportRadius * d.y, 0);
        }
        part.AddVertex(0, 0, 0);
        for (int32_t j = 0; j < n; ++j) part.AddFace((j + n - 1) % n, j, n);
      }
      break;
  }
  if (!upper) part.Transform(flipX);
  part.Translate(p);
  part.ComputeFaceNormals(true, false);
  out.AppendNoReserve(part);
}
