// The part builders: template copies stretched between two points, ring
// tubes and the two halves of a grid node joint.
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "core/base/status.h"
#include "core/math/geometry_helpers.h"
#include "printing/support/structure/support_generation.h"

namespace {

using V3 = core::_Vector3<double>;
using V2 = core::_Vector2<double>;
using G = SupportGeneration;

constexpr double kFlare = 1.15;

// The builders write straight into the arrays of `out`: a support holds tens
// of thousands of pieces, and a mesh of its own per piece (copied, boxed,
// given normals and appended) cost more than the piece. The caller computes
// the normals once on the whole mesh. `out` is a core::Mesh, appended to, or
// a Room: the place of one piece in arrays sized for the whole mesh, which
// offers the same few calls.
class Room {
 public:
  class Vertices {
   public:
    Vertices(V3* at, std::size_t first) : at_(at), first_(first) {}
    // Vertex indices are those of the whole mesh.
    std::size_t size() const { return first_ + count_; }
    void push_back(const V3& v) { at_[count_++] = v; }
    V3& operator[](std::size_t i) { return at_[i - first_]; }

   private:
    V3* at_;
    std::size_t first_, count_ = 0;
  };
  class Faces {
   public:
    explicit Faces(int32_t* at) : at_(at) {}
    void push_back(int32_t i) { at_[count_++] = i; }
    const int32_t* end() const { return nullptr; }
    void insert(const int32_t*, std::initializer_list<int32_t> list) {
      for (int32_t i : list) push_back(i);
    }
    std::size_t size() const { return count_; }

   private:
    int32_t* at_;
    std::size_t count_ = 0;
  };
  Room(V3* vertices, std::size_t first, int32_t* faces) : vertices_(vertices, first), faces_(faces) {}
  Vertices& GetVertices() { return vertices_; }
  Faces& GetFaces() { return faces_; }
  void InvalidateTopology() {}

 private:
  Vertices vertices_;
  Faces faces_;
};

// Appends the template's vertices, mapped, and its faces; returns the index
// of the first new vertex.
template <typename Out, typename Map>
std::size_t AppendMapped(const core::Mesh& templ, Map&& map, Out& out) {
  auto& vertices = out.GetVertices();
  const std::size_t base = vertices.size();
  for (const V3& v : templ.GetVertices()) vertices.push_back(map(v));
  auto& faces = out.GetFaces();
  const int32_t offset = static_cast<int32_t>(base);
  for (int32_t idx : templ.GetFaces()) faces.push_back(idx + offset);
  out.InvalidateTopology();
  return base;
}

// Rotates the vertices of `out` from `base` on onto A -> B, moves them to
// the midpoint and raises what lies below the floor to it.
template <typename Out>
void PlaceStretched(Out& out, std::size_t base, const V3& a, const V3& b, double floorZ) {
  const V3 axis = (b - a).Normalized();
  const core::_Matrix4<double> turn = RotationBetweenVectors(V3(0, 0, 1), axis);
  const V3 mid = (a + b) * 0.5;
  auto& vertices = out.GetVertices();
  for (std::size_t i = base; i < vertices.size(); ++i) {
    V3& v = vertices[i];
    v = TransformPoint(turn, v);
    v += mid;
    if (v.z <= floorZ) v.z = floorZ;
  }
}

// The enclosure ball of a tip: the unit ball scaled, centred `reach` beyond
// the contact point b along the tip, raised to the floor.
template <typename Out>
void AppendBall(const core::Mesh& ball, double scale, const V3& a, const V3& b, double reach, double floorZ,
                Out& out) {
  const std::size_t base = AppendMapped(ball, [&](const V3& v) { return v * scale; }, out);
  const V3 centre = b + (b - a).Normalized() * reach;
  auto& vertices = out.GetVertices();
  for (std::size_t i = base; i < vertices.size(); ++i) {
    V3& v = vertices[i];
    v += centre;
    v.z = std::max(v.z, floorZ);
  }
}

int32_t RingCount(const G& g) {
  return std::min<int32_t>(4 * g.ringParameter, static_cast<int32_t>(g.directionTable.size()));
}

template <typename Out>
void Tip(const G& g, Out& out, const V3& a, const V3& b) {
  const double len = (b - a).Length();
  if (len < core::kDegenerateLength) return;
  const double r = g.supportRadius, e = g.topCompensation;
  const std::size_t base = AppendMapped(g.tubeTemplate, [&](const V3& v) {
    return v.z > 0 ? V3(v.x * r * g.tipEndRatio, v.y * r * g.tipEndRatio, v.z + len / 2 - 1 + e)
                   : V3(v.x * r, v.y * r, v.z - len / 2 + 1);
  }, out);
  PlaceStretched(out, base, a, b, g.gridOrigin.z);
  if (g.topEnclosure > 0) {
    AppendBall(g.ballTemplate, g.topEnclosureRadius, a, b, e, g.gridOrigin.z, out);
  }
}

template <typename Out>
bool ScaledTip(const G& g, Out& out, const V3& a, const V3& b, double scale, double tipRatio) {
  const double len = (b - a).Length();
  if (len < core::kDegenerateLength) return false;
  const double r = g.supportRadius, e = g.topCompensation;
  const double top = scale * std::min(tipRatio, g.tipEndRatio) * r;
  const std::size_t base = AppendMapped(g.tubeTemplate, [&](const V3& v) {
    return v.z > 0 ? V3(v.x * top, v.y * top, (v.z - 1) * scale + len / 2 + e)
                   : V3(v.x * scale * r, v.y * scale * r, (v.z + 1) * scale - len / 2);
  }, out);
  PlaceStretched(out, base, a, b, g.gridOrigin.z);
  if (g.topEnclosure > 0) {
    const double k = tipRatio / g.params.supportTopRatio * g.topEnclosureRadius * scale;
    AppendBall(g.ballTemplate, k, a, b, e, g.gridOrigin.z, out);
  }
  return true;
}

}  // namespace

template <typename Out>
void SupportGeneration::AddNarrowTip(Out& out, const V3& a, const V3& b) const {
  const G& g = *this;
  const double len = (b - a).Length();
  if (len < core::kDegenerateLength) return;
  const double r = g.supportRadius, e = g.topCompensation;
  const double h =
      std::max(g.params.supportNarrowRegionMinimumWidth / r, len / g.topLength * g.params.supportNarrowRegionFactor);
  const std::size_t base = AppendMapped(g.tubeTemplate, [&](const V3& v) {
    return v.z > 0 ? V3(v.x * h * g.tipEndRatio * r, v.y * h * g.tipEndRatio * r, (v.z - 1) * h + len / 2 + e)
                   : V3(v.x * h * r, v.y * h * r, (v.z + 1) * h - len / 2);
  }, out);
  PlaceStretched(out, base, a, b, g.gridOrigin.z);
  if (g.topEnclosure > 0) {
    const double k = h * g.tipEndRatio * r;
    AppendBall(g.ballTemplate, k, a, b, e, g.gridOrigin.z, out);
  }
}

namespace {

// Calls rod(a, b, scale, length) for each rod of a scaled pillar from a to
// b, in the order the rods are appended; length < 0 marks the ball that
// closes a zero-length piece. Feet flare by 15 percent every split length
// toward the floor. The split length is positive here: GeneratePWS refuses
// non-positive cell sizes.
template <typename Rod>
void ForEachPillarRod(const G& g, const V3& a, const V3& b, double scale, Rod&& rod) {
  const double floorZ = g.gridOrigin.z;
  const double len = (b - a).Length();
  if (len < core::kDegenerateLength) {
    rod(a, b, scale, -1.0);
    return;
  }
  if ((b.z <= floorZ || a.z <= floorZ) && len > g.footSplitLength && g.footSplitLength > 0) {
    const V3& low = b.z <= floorZ ? b : a;
    const V3& high = b.z <= floorZ ? a : b;
    const V3 split = high + (low - high) * (g.footSplitLength / len);
    // The upper piece is exactly one split length: placed without a further split.
    rod(high, split, scale, g.footSplitLength);
    ForEachPillarRod(g, split, low, scale * kFlare, rod);
    return;
  }
  rod(a, b, scale, len);
}

template <typename Out>
void ScaledPillar(const G& g, Out& out, const V3& a, const V3& b, double scale) {
  const double floorZ = g.gridOrigin.z;
  ForEachPillarRod(g, a, b, scale, [&](const V3& from, const V3& to, double s, double len) {
    if (len < 0) {
      const std::size_t base = AppendMapped(g.rodTemplate, [&](const V3& v) {
        return V3(v.x * s, v.y * s, v.z > 0 ? (v.z - 1) * s : (v.z + 1) * s);
      }, out);
      const V3 mid = (from + to) * 0.5;
      auto& vertices = out.GetVertices();
      for (std::size_t i = base; i < vertices.size(); ++i) {
        vertices[i] += mid;
        vertices[i].z = std::max(vertices[i].z, floorZ);
      }
      return;
    }
    const std::size_t base = AppendMapped(g.rodTemplate, [&](const V3& v) {
      return V3(v.x * s, v.y * s, v.z > 0 ? (v.z - 1) * s + len / 2 : (v.z + 1) * s - len / 2);
    }, out);
    PlaceStretched(out, base, from, to, floorZ);
  });
}

template <typename Out>
void Pillar(const G& g, Out& out, const V3& a, const V3& b) {
  // Unlike the scaled form, which closes a zero-length piece into a ball at
  // the point, the plain pillar adds nothing there.
  if ((b - a).Length() < core::kDegenerateLength) return;
  ScaledPillar(g, out, a, b, 1.0);
}

}  // namespace

template <typename Out>
void SupportGeneration::AddRingTube(Out& out, const V3& a, const V3& b) const {
  const G& g = *this;
  const int32_t n = RingCount(g);
  const double r = g.supportRadius;
  auto& vertices = out.GetVertices();
  auto& faces = out.GetFaces();
  const int32_t base = static_cast<int32_t>(vertices.size());
  for (int32_t j = 0; j < n; ++j) {
    const V2& d = g.directionTable[static_cast<std::size_t>(j)];
    vertices.push_back(a + V3(r * d.x, r * d.y, 0));
    vertices.push_back(b + V3(r * d.x, r * d.y, 0));
  }
  for (int32_t j = 0; j < n; ++j) {
    const int32_t p = base + 2 * ((j + n - 1) % n), i = base + 2 * j;
    faces.insert(faces.end(), {p, i, i + 1, i + 1, p + 1, p});
  }
  out.InvalidateTopology();
}

namespace {

// The shape of a joint half: a library piece and its turn, a ring tube to
// `tubeEnd`, or (neither) the closing disc.
struct JointShape {
  int library = -1;
  const core::_Matrix4<double>* turn = nullptr;
  bool tube = false;
  V3 tubeEnd{0, 0, 0};
};

JointShape ShapeOfJoint(const G& g, bool px, bool nx, bool py, bool ny, bool vertical) {
  JointShape s;
  auto library = [&](int index, const core::_Matrix4<double>* by) {
    s.library = index;
    s.turn = by;
  };
  auto tube = [&](const V3& end) {
    s.tube = true;
    s.tubeEnd = end;
  };
  const core::_Matrix4<double>* const kNone = nullptr;
  const core::_Matrix4<double>* const kQPlus = &g.rotZ90;
  const core::_Matrix4<double>* const kQMinus = &g.rotZMinus90;
  const core::_Matrix4<double>* const kHalf = &g.rotZ180;
  const double hx = g.templateStep.x, hy = g.templateStep.y, hz = g.templateStep.z;
  const int code = (px ? 8 : 0) | (nx ? 4 : 0) | (py ? 2 : 0) | (ny ? 1 : 0);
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
      else tube(V3(hx, 0, hz));
      break;
    case 7: library(vertical ? 7 : 2, kHalf); break;
    case 6: library(vertical ? 6 : 0, kQPlus); break;
    case 5: library(vertical ? 6 : 0, kHalf); break;
    case 4:
      if (vertical) library(4, kQPlus);
      else tube(V3(-hx, 0, hz));
      break;
    case 3: library(vertical ? 5 : 1, kNone); break;
    case 2:
      if (vertical) library(4, kNone);
      else tube(V3(0, hy, hz));
      break;
    case 1:
      if (vertical) library(4, kHalf);
      else tube(V3(0, -hy, hz));
      break;
    default:
      if (vertical) tube(V3(0, 0, hz));
      break;
  }
  return s;
}

template <typename Out>
void NodeJoint(const G& g, Out& out, const V3& p, bool px, bool nx, bool py, bool ny, bool vertical, bool upper) {
  // The piece is appended as it lies in the library, then turned, flipped
  // and moved in place.
  auto& vertices = out.GetVertices();
  const std::size_t base = vertices.size();
  const JointShape shape = ShapeOfJoint(g, px, nx, py, ny, vertical);
  if (shape.library >= 0) {
    AppendMapped(g.jointTemplates[static_cast<std::size_t>(shape.library)], [](const V3& v) { return v; }, out);
  } else if (shape.tube) {
    g.AddRingTube(out, V3(0, 0, 0), shape.tubeEnd);
  } else {
    const int32_t n = RingCount(g);
    auto& faces = out.GetFaces();
    const int32_t first = static_cast<int32_t>(base);
    for (int32_t j = 0; j < n; ++j) {
      const V2& d = g.directionTable[static_cast<std::size_t>(j)];
      vertices.push_back(V3(g.supportRadius * d.x, g.supportRadius * d.y, 0));
    }
    vertices.push_back(V3(0, 0, 0));
    for (int32_t j = 0; j < n; ++j) faces.insert(faces.end(), {first + (j + n - 1) % n, first + j, first + n});
    out.InvalidateTopology();
  }
  for (std::size_t i = base; i < vertices.size(); ++i) {
    V3& v = vertices[i];
    if (shape.turn) v = TransformPoint(*shape.turn, v);
    if (!upper) v = TransformPoint(g.flipX, v);
    v += p;
  }
}

template <typename Out>
void Piece(const G& g, const G::MeshPiece& q, Out& out) {
  switch (q.kind) {
    case G::MeshPiece::kRing: g.AddRingTube(out, q.a, q.b); break;
    case G::MeshPiece::kTip: Tip(g, out, q.a, q.b); break;
    case G::MeshPiece::kPillar: Pillar(g, out, q.a, q.b); break;
    case G::MeshPiece::kScaledTip: ScaledTip(g, out, q.a, q.b, q.scale, q.ratio); break;
    case G::MeshPiece::kScaledPillar: ScaledPillar(g, out, q.a, q.b, q.scale); break;
    case G::MeshPiece::kNarrowTip: g.AddNarrowTip(out, q.a, q.b); break;
    case G::MeshPiece::kJoint:
      NodeJoint(g, out, q.a, q.arms & 1, q.arms & 2, q.arms & 4, q.arms & 8, q.arms & 16, q.arms & 32);
      break;
  }
}

}  // namespace

void SupportGeneration::AddTip(core::Mesh& out, const V3& a, const V3& b) const { Tip(*this, out, a, b); }

bool SupportGeneration::AddScaledTip(core::Mesh& out, const V3& a, const V3& b, double scale, double tipRatio) const {
  return ScaledTip(*this, out, a, b, scale, tipRatio);
}

void SupportGeneration::AddPillarSegment(core::Mesh& out, const V3& a, const V3& b) const { Pillar(*this, out, a, b); }

void SupportGeneration::AddScaledPillarSegment(core::Mesh& out, const V3& a, const V3& b, double scale) const {
  ScaledPillar(*this, out, a, b, scale);
}

void SupportGeneration::AddNodeJoint(core::Mesh& out, const V3& p, bool px, bool nx, bool py, bool ny, bool vertical,
                                     bool upper) const {
  NodeJoint(*this, out, p, px, nx, py, ny, vertical, upper);
}

void SupportGeneration::AddPiece(core::Mesh& out, const MeshPiece& piece) const { Piece(*this, piece, out); }

std::pair<std::size_t, std::size_t> SupportGeneration::PieceSize(const MeshPiece& q) const {
  const auto tip = [&](const V3& a, const V3& b) -> std::pair<std::size_t, std::size_t> {
    if ((b - a).Length() < core::kDegenerateLength) return {0, 0};
    std::size_t nv = static_cast<std::size_t>(tubeTemplate.GetVertexCount()), nf = tubeTemplate.GetFaces().size();
    if (topEnclosure > 0) {
      nv += static_cast<std::size_t>(ballTemplate.GetVertexCount());
      nf += ballTemplate.GetFaces().size();
    }
    return {nv, nf};
  };
  const auto rods = [&](const V3& a, const V3& b, double scale) -> std::pair<std::size_t, std::size_t> {
    std::size_t count = 0;
    ForEachPillarRod(*this, a, b, scale, [&](const V3&, const V3&, double, double) { ++count; });
    return {count * static_cast<std::size_t>(rodTemplate.GetVertexCount()), count * rodTemplate.GetFaces().size()};
  };
  const std::size_t n = static_cast<std::size_t>(std::max<int32_t>(0, RingCount(*this)));
  switch (q.kind) {
    case MeshPiece::kRing: return {2 * n, 6 * n};
    case MeshPiece::kTip:
    case MeshPiece::kScaledTip:
    case MeshPiece::kNarrowTip: return tip(q.a, q.b);
    case MeshPiece::kPillar:
      if ((q.b - q.a).Length() < core::kDegenerateLength) return {0, 0};
      return rods(q.a, q.b, 1.0);
    case MeshPiece::kScaledPillar: return rods(q.a, q.b, q.scale);
    case MeshPiece::kJoint: {
      const JointShape shape = ShapeOfJoint(*this, q.arms & 1, q.arms & 2, q.arms & 4, q.arms & 8, q.arms & 16);
      if (shape.library >= 0) {
        const core::Mesh& t = jointTemplates[static_cast<std::size_t>(shape.library)];
        return {static_cast<std::size_t>(t.GetVertexCount()), t.GetFaces().size()};
      }
      if (shape.tube) return {2 * n, 6 * n};
      return {n + 1, 3 * n};
    }
  }
  return {0, 0};
}

void SupportGeneration::WritePiece(const MeshPiece& piece, V3* vertices, std::size_t first, int32_t* faces) const {
  Room room(vertices, first, faces);
  Piece(*this, piece, room);
}

int SupportGeneration::JointTemplateOf(const MeshPiece& piece) const {
  if (piece.kind != MeshPiece::kJoint) return core::kNotFound;
  return ShapeOfJoint(*this, piece.arms & 1, piece.arms & 2, piece.arms & 4, piece.arms & 8, piece.arms & 16).library;
}

// Appended to a mesh: the form callers outside the structure mesh take.
template void SupportGeneration::AddNarrowTip<core::Mesh>(core::Mesh&, const V3&, const V3&) const;
template void SupportGeneration::AddRingTube<core::Mesh>(core::Mesh&, const V3&, const V3&) const;
