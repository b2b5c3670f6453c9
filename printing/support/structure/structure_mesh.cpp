// From the structure lists and the grid's arm flags to one mesh, or to a
// graph of support path records; and the base step of the pass.
#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <unordered_map>

#include "core/base/logger.h"
#include "core/base/parallel.h"
#include "core/base/singleton.h"
#include "core/math/geometry_helpers.h"
#include "printing/support/base/base_from_foot_points.h"
#include "printing/support/base/convex_hull_2d.h"
#include "printing/support/structure/support_generation.h"

namespace {

using V3 = core::_Vector3<double>;
using V2 = core::_Vector2<double>;

constexpr double kPi = 3.1415926535897;

// Per-segment and per-pair values of the body list.
struct BodyValues {
  // Indexed by body segment: `tilt` is the angle from the vertical in degrees and stays 0 for a
  // segment too short to have a direction.
  std::vector<double> length, tilt;
  // `valid` is per segment, the other two per pair. `zonePending` is cleared once the length zones
  // have been applied, so the pair's second segment does not apply them again.
  std::vector<bool> valid, pairValid, zonePending;
  std::vector<double> trunkLength;
};

// Body segments 2r and 2r + 1 form pair r, which shares trunkSegments[r] and bodyRatios[r]. The
// lists must keep this order, since the pairing is by index alone.
BodyValues ComputeBodyValues(const SupportGeneration::PartStructure& part, bool zones) {
  BodyValues v;
  const std::size_t n = part.bodySegments.size();
  v.length.resize(n);
  v.tilt.resize(n, 0);
  v.valid.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const V3 d = part.bodySegments[i].b - part.bodySegments[i].a;
    v.length[i] = d.Length();
    v.valid[i] = v.length[i] >= core::kDegenerateLength;
    // The absolute z makes the tilt independent of the segment's direction, and the min keeps
    // rounding from pushing the acos argument above 1. For d = (3, 0, 4) the length is 5 and the
    // tilt acos(0.8), about 36.9 degrees.
    if (v.valid[i]) v.tilt[i] = std::acos(std::min(1.0, std::fabs(d.z) / v.length[i])) / kPi * 180;
  }
  const std::size_t pairs = n / 2;
  v.pairValid.resize(pairs);
  v.trunkLength.resize(pairs, 0);
  v.zonePending.assign(pairs, zones);
  for (std::size_t r = 0; r < pairs; ++r) {
    v.pairValid[r] = v.valid[2 * r] && v.valid[2 * r + 1];
    // A pair without a trunk keeps trunk length 0, and that is the length the zone lookup then
    // gets.
    if (r < part.trunkSegments.size())
      v.trunkLength[r] = (part.trunkSegments[r].b - part.trunkSegments[r].a).Length();
  }
  return v;
}

// Lowers the width ratio of body segment i's pair by the length zones (a
// pair with two segments, once) or else by the segment's bend angle.
void LowerWidthForSegment(SupportGeneration::PartStructure& part, BodyValues& v, const SupportGenerationParams& p,
                          std::size_t i) {
  const std::size_t r = i / 2;
  // A reference into the part, so the lowered width stays there for the trunk and for later
  // readers. Going through std::min, it can fall but not rise.
  double& width = part.bodyRatios[r].first;
  if (v.pairValid[r]) {
    if (v.zonePending[r]) {
      width = std::min(width, p.GetWidthRatio(v.trunkLength[r]));
      v.zonePending[r] = false;
    }
  } else if (p.useBendAngleRatios) {
    // Reached only when the pair lacks one of its two segments; a complete pair ignores the bend
    // angle even with the length zones switched off.
    width = std::min(width, p.GetAngleRatio(v.tilt[i]));
  }
}

// Does the narrowing of BuildStructureMesh's body loop without listing pieces, for the path
// export, which needs the final widths before it writes its first record.
void ApplyWidthTables(SupportGeneration::PartStructure& part, BodyValues& v, const SupportGenerationParams& p) {
  for (std::size_t i = 0; i < part.bodySegments.size() && i / 2 < part.bodyRatios.size(); ++i)
    if (v.valid[i]) LowerWidthForSegment(part, v, p, i);
}

void LogLine(const std::string& message) { core::Singleton<core::Logger>::Instance().Log(message); }

}  // namespace

// Lowers the widths in part.bodyRatios as a side effect. `seams`, when given, is overwritten with
// one flag per vertex of the returned mesh, 1 where the weld may join it.
core::Mesh SupportGeneration::BuildStructureMesh(PartStructure& part, std::vector<uint8_t>* seams) {
  // The pieces are listed first, in the order of the mesh, with the values
  // the list's walk fixes (the narrowed widths, the log lines). Each piece's
  // room in the mesh follows from prefix sums of their sizes, and the pieces
  // are written into it side by side. A piece's vertices are computed as they
  // would be alone and its faces name vertices of the whole mesh, so the mesh
  // does not depend on the thread count.
  using Kind = MeshPiece::Kind;
  std::vector<MeshPiece> pieces;
  pieces.reserve(part.latticeSegments.size() + part.modelFootSegments.size() + part.branchSegments.size() +
                 part.bodySegments.size() + part.trunkSegments.size() + part.narrowTopSegments.size() +
                 2 * part.crossJoints.size());
  auto add = [&](Kind kind, const V3& a, const V3& b, double scale = 1, double ratio = 0, uint8_t arms = 0) {
    pieces.push_back({kind, arms, a, b, scale, ratio});
  };
  for (const Segment& s : part.latticeSegments) add(MeshPiece::kRing, s.a, s.b);
  // The lattice rings come first and the joints last, so these two marks are enough to find the
  // pieces whose vertices get seam flags.
  const std::size_t latticeEnd = pieces.size();
  for (const Segment& s : part.modelFootSegments) add(MeshPiece::kTip, s.a, s.b);
  for (const Segment& s : part.branchSegments) add(MeshPiece::kPillar, s.a, s.b);

  BodyValues v = ComputeBodyValues(part, params.useWidthRatioLengthZones);
  for (std::size_t i = 0; i < part.bodySegments.size(); ++i) {
    if (!v.valid[i]) continue;
    const std::size_t r = i / 2;
    if (r >= part.bodyRatios.size()) break;
    // Must run before the width is read. A complete pair is narrowed at its first segment, so both
    // of its tips get the same width.
    LowerWidthForSegment(part, v, params, i);
    const double width = part.bodyRatios[r].first;
    // The first segment of a pair takes the end ratio as it is, the second at most 1: a stored 1.3
    // gives 1.3 and 1.0. The floor comes last, so an end of 0.3 with a floor of 0.4 becomes 0.4.
    // ScaledTip limits the tube's end further by tipEndRatio, but sizes the enclosure ball from
    // the value passed here.
    double end = i % 2 == 0 ? part.bodyRatios[r].second : std::min(part.bodyRatios[r].second, 1.0);
    if (params.useTopRegionFloor && end <= params.topRegionFloor) end = params.topRegionFloor;
    add(MeshPiece::kScaledTip, part.bodySegments[i].a, part.bodySegments[i].b, width, end);
  }
  // Listed after the body loop because the trunks take the widths that loop has lowered.
  for (std::size_t r = 0; r < part.trunkSegments.size() && r < part.bodyRatios.size(); ++r)
    add(MeshPiece::kScaledPillar, part.trunkSegments[r].a, part.trunkSegments[r].b, part.bodyRatios[r].first);
  for (const Segment& s : part.narrowTopSegments) add(MeshPiece::kNarrowTip, s.a, s.b);
  const std::size_t jointsBegin = pieces.size();

  // The bits must match those Piece, PieceSize and JointTemplateOf unpack. An upper half with a +x
  // arm and a vertical one gives 1 + 16 + 32 = 49.
  auto joint = [&](const V3& p, bool px, bool nx, bool py, bool ny, bool vertical, bool upper) {
    add(MeshPiece::kJoint, p, p, 1, 0,
        static_cast<uint8_t>((px ? 1 : 0) | (nx ? 2 : 0) | (py ? 4 : 0) | (ny ? 8 : 0) | (vertical ? 16 : 0) |
                             (upper ? 32 : 0)));
  };
  // The counts are of cells, so the node loops include the upper bound. This fixed walk also sets
  // the order of the joints in the mesh.
  for (int32_t z = gridCountZ; z >= 0; --z)
    for (int32_t y = 0; y <= gridCountY; ++y)
      for (int32_t x = 0; x <= gridCountX; ++x) {
        const GridNode& n = Node(x, y, z);
        if (!n.HasArm()) continue;
        // Only logged: a node above the lowest layer with nothing beneath it still gets both joint
        // halves.
        if (z >= 1 && n.usage != 10 && !n.HasLowerArm()) {
          std::ostringstream line;
          line << "On air: False " << x << " " << y << " " << z << " ";
          LogLine(line.str());
        }
        const V3 p = NodePosition(x, y, z);
        joint(p, n.braceUp[0], n.braceUp[2], n.braceUp[1], n.braceUp[3], n.pillarUp, true);
        // The lower half is built pointing up and then turned over by flipX, which also reverses
        // y. Its two y arms, 1 and 3, are therefore passed swapped compared with the upper half.
        joint(p, n.braceDown[0], n.braceDown[2], n.braceDown[3], n.braceDown[1], n.pillarDown, false);
      }
  for (const CrossJoint& j : part.crossJoints) {
    joint(j.position, j.up[0], j.up[2], j.up[1], j.up[3], j.up[4], true);
    joint(j.position, j.down[0], j.down[2], j.down[3], j.down[1], j.down[4], false);
  }

  // Blocks of a fixed number of pieces, so that the work does not depend on
  // the thread count either.
  constexpr std::size_t kBlock = 512;
  // Rounds up: 1000 pieces make 2 blocks, and no pieces make none.
  const std::size_t count = pieces.size(), blocks = (count + kBlock - 1) / kBlock;
  auto overBlocks = [&](auto&& body) {
    core::ParallelFor(blocks, 1, [&](std::size_t b, std::size_t e) {
      for (std::size_t k = b; k < e; ++k)
        for (std::size_t i = k * kBlock, last = std::min(count, (k + 1) * kBlock); i < last; ++i) body(i);
    }, 2);
  };
  // One entry longer than the list, so that piece i occupies [first[i], first[i + 1]) and the last
  // entry is the total.
  std::vector<std::size_t> firstVertex(count + 1, 0), firstCorner(count + 1, 0);
  overBlocks([&](std::size_t i) {
    // PieceSize has to agree exactly with what Piece writes. Room checks no bounds, so a larger
    // piece would run into its neighbour's room and a smaller one would leave zeroed entries
    // behind.
    const auto [vertices, corners] = PieceSize(pieces[i]);
    firstVertex[i + 1] = vertices;
    firstCorner[i + 1] = corners;
  });
  // Sizes 8, 8 and 5 become the starts 0, 8 and 16 with the total 21. This pass is serial because
  // each entry needs the one before it.
  for (std::size_t i = 0; i < count; ++i) {
    firstVertex[i + 1] += firstVertex[i];
    firstCorner[i + 1] += firstCorner[i];
  }
  core::Mesh mesh;
  std::vector<V3>& vertices = mesh.GetVertices();
  std::vector<int32_t>& faces = mesh.GetFaces();
  std::vector<V3>& normals = mesh.GetFaceNormals();
  vertices.resize(firstVertex[count]);
  faces.resize(firstCorner[count]);
  normals.resize(firstCorner[count] / 3);
  overBlocks([&](std::size_t i) {
    // The start goes in twice: as a pointer offset for where to write, and as a number so that the
    // faces name vertices of the whole mesh.
    WritePiece(pieces[i], vertices.data() + firstVertex[i], firstVertex[i], faces.data() + firstCorner[i]);
  });
  // Room's InvalidateTopology does nothing, so the mesh is told once here, after the pieces are
  // written and before the normals are computed from them.
  mesh.InvalidateTopology();
  mesh.ComputeFaceNormals(true, false);
  if (seams) {
    // The open tubes and the joint halves, whose circles the weld joins. A
    // joint template's vertices lie on its bottom circle (z = 0), on its arm
    // ends (z = the step height) or between them on the seams of its arms;
    // those seam points were joined within the template and meet nothing
    // outside it, so only the circles are marked.
    const double dz = templateStep.z;
    // One flag list per joint template, computed once and copied for each joint that uses it. The
    // turn, flip and move keep the vertex order, so the flags still fit the placed piece.
    std::vector<std::vector<uint8_t>> rims(jointTemplates.size());
    for (std::size_t t = 0; t < jointTemplates.size(); ++t)
      for (const V3& v : jointTemplates[t].GetVertices())
        rims[t].push_back(v.z > 1e-12 && v.z < dz - 1e-9 ? uint8_t(0) : uint8_t(1));
    // Tips and pillars lie between the two marked ranges and keep 0.
    seams->assign(vertices.size(), 0);
    std::fill(seams->begin(), seams->begin() + static_cast<std::ptrdiff_t>(firstVertex[latticeEnd]), uint8_t(1));
    const std::size_t jointCount = count - jointsBegin, jointBlocks = (jointCount + kBlock - 1) / kBlock;
    core::ParallelFor(jointBlocks, 1, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = jointsBegin + b * kBlock, last = jointsBegin + std::min(jointCount, e * kBlock); i < last;
           ++i) {
        uint8_t* at = seams->data() + firstVertex[i];
        // Negative for the ring tube and the closing disc, which come from no template; their
        // vertices are all marked by the fill below.
        const int t = JointTemplateOf(pieces[i]);
        if (t >= 0 && static_cast<std::size_t>(t) < rims.size() &&
            rims[static_cast<std::size_t>(t)].size() == firstVertex[i + 1] - firstVertex[i])
          std::copy(rims[static_cast<std::size_t>(t)].begin(), rims[static_cast<std::size_t>(t)].end(), at);
        else
          std::fill(at, seams->data() + firstVertex[i + 1], uint8_t(1));
      }
    }, 2);
  }
  return mesh;
}

// Packs the nearest grid node into one number, so points that differ by rounding share a key. Node
// (1, 2, 3) gives 2^42 + 2 * 2^21 + 3. Keys stay distinct while the y and z indices are below 2^20
// in magnitude.
int64_t SupportGeneration::PathPointKey(const V3& p) const {
  // Rounds halves away from zero on both sides: 0.5 gives 1 and -0.5 gives -1.
  auto q = [](double t) { return static_cast<int64_t>(t < 0 ? -std::floor(-t + 0.5) : std::floor(t + 0.5)); };
  const int64_t qx = q((p.x - gridOrigin.x) / cellSize.x), qy = q((p.y - gridOrigin.y) / cellSize.y),
                qz = q((p.z - gridOrigin.z) / cellSize.z);
  return qx * (int64_t(1) << 42) + qy * (int64_t(1) << 21) + qz;
}

// Appends one graph to supportPaths per call. A record's links are indices into the same list, so
// records may be added but not reordered or removed once linked.
void SupportGeneration::ExportSupportPaths(PartStructure& part) {
  std::vector<SupportPathRecord> records;
  BodyValues v = ComputeBodyValues(part, params.useWidthRatioLengthZones);
  ApplyWidthTables(part, v, params);

  auto key = [&](const V3& p) { return PathPointKey(p); };
  std::map<int64_t, std::vector<int64_t>> trunkEnds, branchEnds;
  // Returns an index rather than a reference, because the next record may move the vector's
  // storage.
  auto add = [&](const V3& a, const V3& b, int32_t kind, double width, int32_t flags) {
    SupportPathRecord rec;
    rec.start = a;
    rec.end = b;
    rec.kind = kind;
    rec.widthRatio = static_cast<float>(width);
    rec.flags = flags;
    records.push_back(rec);
    return static_cast<int32_t>(records.size() - 1);
  };

  for (std::size_t i = 0; i < part.bodySegments.size(); ++i) {
    const std::size_t r = i / 2;
    if (r >= part.bodyRatios.size()) break;
    const Segment& s = part.bodySegments[i];
    const double width = part.bodyRatios[r].first;
    if (v.valid[i]) {
      const int32_t idx = add(s.a, s.b, 0, width, 0);
      if (i % 2 == 0 && r < part.trunkSegments.size()) {
        records[static_cast<std::size_t>(idx)].flags = 1;
        const int32_t trunk = add(part.trunkSegments[r].a, part.trunkSegments[r].b, 1, width, 0);
        records[static_cast<std::size_t>(idx)].links.push_back(trunk);
        // Links ahead to a record not yet added: in a complete pair the second segment is valid
        // and is the very next one appended, so it lands at trunk + 1.
        if (v.pairValid[r]) records[static_cast<std::size_t>(trunk)].links.push_back(trunk + 1);
      }
    } else if (s.a.z > gridOrigin.z && !records.empty()) {
      // When a pair's first segment was written with its trunk and the second has no length, the
      // last record is that trunk. It is filed under the point where it stops, to be linked to the
      // scaffold pieces starting there.
      trunkEnds[key(s.a)].push_back(static_cast<int64_t>(records.size() - 1));
    }
  }
  for (std::size_t n = 0; n < part.branchSegments.size() && n < part.modelFootSegments.size(); ++n) {
    const int32_t branch = add(part.branchSegments[n].a, part.branchSegments[n].b, 1, 1, 0);
    // The foot is added right after its branch, hence branch + 1; nothing may be added between
    // them.
    records[static_cast<std::size_t>(branch)].links.push_back(branch + 1);
    add(part.modelFootSegments[n].a, part.modelFootSegments[n].b, 0, 1, 0);
    branchEnds[key(part.branchSegments[n].b)].push_back(branch);
  }
  for (const Segment& s : part.narrowTopSegments) {
    const double len = (s.b - s.a).Length();
    // The same width rule as in AddNarrowTip, so the record describes the tip the mesh would show.
    add(s.a, s.b, 3,
        std::max(params.supportNarrowRegionMinimumWidth / supportRadius, len / topLength * params.supportNarrowRegionFactor),
        1);
  }

  // Scaffold pieces layer by layer; keys pair the lower node's index in its
  // layer (high half) with the upper node's (low half).
  std::unordered_map<uint64_t, int32_t> current, below;
  current.reserve(static_cast<std::size_t>(5) * gridCountX * gridCountY);
  below.reserve(static_cast<std::size_t>(5) * gridCountX * gridCountY);
  auto pieceKey = [&](int64_t lowerIndex, int64_t upperIndex) {
    // With lower node 7 and upper node 8 the key is 7 in the high half and 8 in the low half.
    return (static_cast<uint64_t>(lowerIndex) << 32) | static_cast<uint64_t>(upperIndex & 0xffffffff);
  };
  // Steps of the arms in index order: +x, +y, -x, -y, then straight up or down. Both the up and
  // the down arms are read with this table.
  const int dx[5] = {1, 0, -1, 0, 0}, dy[5] = {0, 1, 0, -1, 0};
  std::vector<std::pair<uint64_t, int32_t>> order;  // the current layer's pieces in creation order
  for (int32_t z = 0; z < gridCountZ; ++z) {
    order.clear();
    for (int32_t y = 0; y <= gridCountY; ++y)
      for (int32_t x = 0; x <= gridCountX; ++x) {
        const GridNode& n = Node(x, y, z);
        const uint8_t arms[5] = {n.braceUp[0], n.braceUp[1], n.braceUp[2], n.braceUp[3], n.pillarUp};
        for (int a = 0; a < 5; ++a) {
          if (!arms[a]) continue;
          const int32_t ux = x + dx[a], uy = y + dy[a];
          if (!InGrid(ux, uy, z + 1)) continue;
          // Starts at the upper node and ends at the lower one; the -1 stands in place of a width
          // ratio.
          const int32_t idx = add(NodePosition(ux, uy, z + 1), NodePosition(x, y, z), 2, -1, 0);
          const uint64_t k = pieceKey(int64_t(y) * nodeCountX + x, int64_t(uy) * nodeCountX + ux);
          current[k] = idx;
          order.push_back({k, idx});
        }
      }
    // Walks the creation order and not the hash map, so the order of the links does not depend on
    // hashing.
    for (const auto& [k, idx] : order) {
      const int64_t lowerIndex = static_cast<int64_t>(k >> 32);
      // Undoes y * nodeCountX + x: with 4 nodes per row, index 9 is x = 1, y = 2.
      const int32_t ax = static_cast<int32_t>(lowerIndex % nodeCountX), ay = static_cast<int32_t>(lowerIndex / nodeCountX);
      if (z >= 1) {
        const GridNode& A = Node(ax, ay, z);
        const uint8_t downs[5] = {A.braceDown[0], A.braceDown[1], A.braceDown[2], A.braceDown[3], A.pillarDown};
        for (int a = 0; a < 5; ++a) {
          if (!downs[a]) continue;
          const int32_t bx = ax + dx[a], by = ay + dy[a];
          if (!InGrid(bx, by, z - 1)) continue;
          // The lower node of this piece is the upper node of the pieces under it, so its index
          // moves to the low half of the key. A link needs both the down arm here and the recorded
          // up arm of the node below.
          const auto it = below.find(pieceKey(int64_t(by) * nodeCountX + bx, lowerIndex));
          if (it != below.end()) records[static_cast<std::size_t>(idx)].links.push_back(it->second);
        }
      }
      const SupportPathRecord& rec = records[static_cast<std::size_t>(idx)];
      // Trunks link to the scaffold pieces that start where they stop; the branch lookup below
      // goes the other way, from the scaffold piece to the branch at its end.
      const auto t = trunkEnds.find(key(rec.start));
      if (t != trunkEnds.end())
        for (int64_t trunk : t->second) records[static_cast<std::size_t>(trunk)].links.push_back(idx);
      const auto b = branchEnds.find(key(records[static_cast<std::size_t>(idx)].end));
      if (b != branchEnds.end())
        for (int64_t branch : b->second)
          records[static_cast<std::size_t>(idx)].links.push_back(static_cast<int32_t>(branch));
    }
    // Clearing before the swap leaves `current` empty for the next layer and `below` with the
    // layer just built.
    below.clear();
    std::swap(below, current);
  }
  supportPaths.push_back(std::move(records));
}

// Returns the feet's hull in the feet's own coordinates; the voxel grid only serves the hull
// computation. Fewer than three distinct directions are made up for with added points, and an
// empty result means no outline could be formed.
std::vector<core::_Vector2<double>> PassBaseHullLoop(const std::vector<core::_Vector2<double>>& feet,
                                                     const core::_Vector3<double>& voxelSize, double r) {
  if (feet.empty()) return {};
  std::vector<V2> list;
  // A single foot becomes a right triangle with legs of length r.
  if (feet.size() == 1) list = {feet[0], feet[0] + V2(r, 0), feet[0] + V2(0, r)};
  else if (feet.size() == 2) {
    const V2 d = feet[0] - feet[1];
    const V2 m = (feet[0] + feet[1]) * 0.5;
    // The third point lies off the midpoint by the full distance between the feet: (10, 0) and (0,
    // 0) get (5, -10).
    list = {feet[0], feet[1], V2(m.x + d.y, m.y - d.x)};
  } else {
    list = feet;
  }
  // The two-point case keeps the base's own 0.075 grid; every other case
  // quantises on the voxel grid.
  const double gx = feet.size() == 2 ? 0.075 : voxelSize.x, gy = feet.size() == 2 ? 0.075 : voxelSize.y;
  printing::ConvexHull2D hull;
  bool ok = gx > 0 && gy > 0;
  auto addPoint = [&](const V2& p, std::size_t index) {
    const double qx = p.x / gx, qy = p.y / gy;
    // Written as a negated comparison so that NaN fails as well; the casts below need values that
    // fit in 32 bits.
    if (!(std::fabs(qx) < 2147483647.0) || !(std::fabs(qy) < 2147483647.0)) {
      ok = false;
      return;
    }
    hull.AddPoint(static_cast<int32_t>(qx), static_cast<int32_t>(qy), static_cast<int32_t>(index));
  };
  std::vector<V2> loop;
  auto computeLoop = [&](const std::vector<V2>& pts) {
    hull.Compute();
    std::vector<int32_t> idx;
    hull.GetHullIndices(idx);
    loop.clear();
    // The hull returns the indices given to addPoint, so each point's index must be its position
    // in `pts`. The extra points keep this by using n, the list's size before they are appended.
    for (int32_t i : idx) loop.push_back(pts[static_cast<std::size_t>(i)]);
  };
  if (ok) {
    hull.ClearStack();
    for (std::size_t i = 0; i < list.size() && ok; ++i) addPoint(list[i], i);
  }
  if (ok) {
    computeLoop(list);
    const std::size_t n = list.size();
    if (feet.size() >= 3 && loop.empty()) {
      // Collinear feet: a point beside the longest consecutive pair.
      std::size_t best = 0;
      // Starting below zero makes the first pair win even when its length is 0.
      double bestLen = -1;
      for (std::size_t i = 0; i < n; ++i) {
        const V2 d = list[i] - list[i == 0 ? n - 1 : i - 1];
        if (d.SquaredLength() > bestLen) {
          bestLen = d.SquaredLength();
          best = i;
        }
      }
      const V2& a = list[best == 0 ? n - 1 : best - 1];
      const V2 d = list[best] - a;
      // Offset by the pair's full length: a = (0, 0) and (4, 0) give (2, -4).
      const V2 extra = (a + list[best]) * 0.5 + V2(d.y, -d.x);
      addPoint(extra, n);
      list.push_back(extra);
      if (ok) computeLoop(list);
    } else if (feet.size() >= 3) {
      // A thin hull gets a point one unit beside its longest edge.
      const std::size_t k = loop.size();
      // The mean of the hull's corners, not of its area, serves as the middle for the thinness
      // test.
      V2 c(0, 0);
      for (const V2& p : loop) c += p;
      c = c * (1.0 / double(k));
      std::size_t best = 0;
      double bestLen = -1;
      for (std::size_t i = 0; i < k; ++i) {
        const double len = (loop[i] - loop[i == 0 ? k - 1 : i - 1]).Length();
        if (len > bestLen) {
          bestLen = len;
          best = i;
        }
      }
      const V2 a = loop[best == 0 ? k - 1 : best - 1], b = loop[best];
      const V2 d = b - a;
      const V2 dir = d.Normalized();
      // With r = 1 the triangle (0, 0), (10, 0), (5, 0.9) has its mean 0.3 from the longest edge,
      // below 0.5, so it gets a point. That point lies to the right of a -> b, which is outside
      // when the loop runs counter-clockwise.
      if (core::PointLineDistance(V3(c.x, c.y, 0), V3(b.x, b.y, 0), V3(dir.x, dir.y, 0)) < 0.5 * r) {
        const V2 extra = (a + b) * 0.5 + V2(d.y, -d.x).Normalized();
        addPoint(extra, n);
        list.push_back(extra);
        if (ok) computeLoop(list);
      }
    }
    hull.Release();
  }
  if (!ok || loop.size() < 3) return {};
  return loop;
}

// Returns true also when there is nothing to build: no feet, no usable outline or the base
// switched off. Otherwise the result is that of the slab builder, which gets `out`.
bool GenerateBaseInPWS(SupportGeneration& g, core::Mesh& out, const core::_Vector3<double>& voxelSize,
                       const core::Mesh* part) {
  // A reference, so the scaffold nodes of the lowest layer join the feet already collected in the
  // generator itself.
  auto& feet = g.footPoints;
  if (!g.gridNodes.empty())
    for (int32_t y = 0; y < g.nodeCountY; ++y)
      for (int32_t x = 0; x < g.nodeCountX; ++x) {
        const GridNode& n = g.Node(x, y, 0);
        if (n.HasArm()) feet.push_back(V2(g.gridOrigin.x + x * g.cellSize.x, g.gridOrigin.y + y * g.cellSize.y));
      }
  if (feet.empty()) {
    // An empty entry is still added, so shellPoints grows by one on each call.
    g.shellPoints.emplace_back();
    return true;
  }
  const double r = g.supportRadius;
  const std::vector<V2> loop = PassBaseHullLoop(feet, voxelSize, r);
  // Stored before the early return, so the feet are recorded even when no slab follows.
  g.shellPoints.push_back(feet);
  if (loop.size() < 3 || !g.params.baseGeneration) return true;
  printing::BaseSlabParams slab;
  slab.holeShape = g.params.baseSampleType;
  slab.mode = g.params.baseBuildMode;
  slab.footRadius = r;
  slab.offsetUp = g.params.baseBoundaryOffsetUp;
  slab.offsetDown = g.params.baseBoundaryOffsetDown;
  slab.sampleRadius = g.params.baseSampleRadius;
  slab.sampleInterval = g.params.baseSampleInterval;
  slab.baseHeight = g.params.baseHeight;
  slab.extraOffset = g.params.baseExtraOffset;
  slab.platformX = g.params.basePlatformX;
  slab.platformY = g.params.basePlatformY;
  if (part) slab.parts.push_back(part);
  return printing::BuildBaseFromHullLoop(loop, feet, slab, out);
}
