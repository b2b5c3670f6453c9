#include "core/spatial/mesh_ray_tree.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <limits>

#include "core/base/logger.h"
#include "core/base/parallel.h"
#include "core/base/status.h"

namespace core {
namespace {

constexpr double kEps = 2.220446049250313e-16;  // 2^-52

// Nodes with at least this many faces build their two subtrees as parallel
// tasks.
constexpr std::size_t kParallelSplitFaces = 20000;

// Nodes with at least this many events choose and partition in parallel,
// in chunks of kEventChunk events. Chunks are fixed by the event count, and
// every per-chunk result is combined in chunk order, so the choice and the
// lists are those of the serial sweep.
constexpr std::size_t kParallelNodeEvents = std::size_t{1} << 18;
constexpr std::size_t kEventChunk = std::size_t{1} << 15;

// Event order: ascending position, then axis, then type (end, planar, start).
// The face breaks the remaining ties so that every sort, serial or parallel,
// yields the same sequence. Positions are never NaN: face boxes are grown by
// comparisons, which skip non-numbers.
struct EventLessFn {
  bool operator()(const MeshRayTree::Event& a, const MeshRayTree::Event& b) const {
    if (a.position < b.position) return true;
    if (b.position < a.position) return false;
    if (a.axis != b.axis) return a.axis < b.axis;
    if (a.type != b.type) return a.type < b.type;
    return a.face < b.face;
  }
};
constexpr EventLessFn EventLess{};

inline MeshRayTree::Event MakeEvent(int32_t face, int type, double position, int axis) {
  MeshRayTree::Event e;
  e.position = position;
  e.face = face;
  e.type = static_cast<int16_t>(type);
  e.axis = static_cast<int16_t>(axis);
  return e;
}

// Whether an event of a face on side s (0 below, 1 above, 2 both) of a split
// on axis k goes to the below or the above child unchanged.
inline bool KeptBelow(int32_t s, const MeshRayTree::Event& e, int32_t k) {
  return s == 0 || (s == 2 && !(e.axis == k && e.type == 0));
}
inline bool KeptAbove(int32_t s, const MeshRayTree::Event& e, int32_t k) {
  return s == 1 || (s == 2 && !(e.axis == k && e.type == 2));
}

void SortEvents(MeshRayTree::EventList& events) {
  if (events.size() < 65536) {
    std::sort(events.begin(), events.end(), EventLess);
  } else {
    ParallelSort(events.begin(), events.end(), EventLess);
  }
}

// A LIFO stack that lives on the call's own stack for every realistic tree
// depth (each level adds at most one entry) and spills to the heap beyond it.
template <typename T, std::size_t N = 96>
class TaskStack {
 public:
  bool Empty() const { return size_ == 0; }
  __attribute__((always_inline)) void Push(const T& t) {
    if (size_ < N) {
      local_[size_] = t;
    } else {
      spill_.push_back(t);
    }
    ++size_;
  }
  __attribute__((always_inline)) T Pop() {
    --size_;
    if (size_ < N) return local_[size_];
    T t = spill_.back();
    spill_.pop_back();
    return t;
  }

 private:
  std::array<T, N> local_;
  std::vector<T> spill_;
  std::size_t size_ = 0;
};

struct RayTask {
  int32_t node;
  double tNear;
  double tFar;
};

struct BoxTask {
  int32_t node;
  BoundingBox box;
};

double PointBoxSquared(const _Vector3<double>& p, const BoundingBox& b) {
  double d = 0;
  for (int k = 0; k < 3; ++k) {
    if (p[k] < b.min[k]) {
      double e = p[k] - b.min[k];
      d += e * e;
    } else if (p[k] > b.max[k]) {
      double e = p[k] - b.max[k];
      d += e * e;
    }
  }
  return d;
}

// Closest point on segment [a, b] to p; a zero-length segment gives a.
_Vector3<double> ClosestOnSegment(const _Vector3<double>& p, const _Vector3<double>& a,
                                  const _Vector3<double>& b) {
  _Vector3<double> ab = b - a;
  double len2 = ab.SquaredLength();
  if (!(len2 > 0)) return a;
  double t = (p - a).Dot(ab) / len2;
  t = std::min(1.0, std::max(0.0, t));
  return a + ab * t;
}

}  // namespace

// ---------------------------------------------------------------- build ----

struct MeshRayTree::BuildContext {
  const std::vector<BoundingBox>& faceBoxes;
  PerThread<BuildScratch> scratch;
  BuildContext(const std::vector<BoundingBox>& boxes, std::size_t faceCount)
      : faceBoxes(boxes), scratch([faceCount] {
          BuildScratch s;
          s.faceSides.assign(faceCount, 2);
          return s;
        }) {}
};

void MeshRayTree::Clear() {
  mesh.Clear();
  bvh.clear();
  bvhTriangles.clear();
  bvhFaces.clear();
  walk.clear();
  leafTriangles.clear();
  leafTriangleFaces.clear();
  leafFaces.clear();
  nodes.clear();
}

void MeshRayTree::Build(const Mesh& source) {
  if (!nodes.empty()) Clear();
  mesh.CopyGeometry(source);
  rootBox = BoundingBox();

  const std::vector<_Vector3<double>>& verts = mesh.GetVertices();
  const std::vector<int32_t>& faces = mesh.GetFaces();
  const std::size_t n = mesh.GetFaceCount();
  std::vector<BoundingBox> faceBoxes(n);

  if (maxDepth < 1 && n > 0)
    maxDepth = static_cast<int32_t>(std::lround(8.0 + 1.3 * std::log2(static_cast<double>(n))));

  std::vector<int32_t> faceList(n);
  for (std::size_t f = 0; f < n; ++f) faceList[f] = static_cast<int32_t>(f);

  std::vector<Triangle> triangles(n);
  ParallelFor(n, 4096, [&](std::size_t b, std::size_t e) {
    for (std::size_t f = b; f < e; ++f) {
      const Vector3& v0 = verts[faces[3 * f]];
      triangles[f] = Triangle{v0, verts[faces[3 * f + 1]] - v0, verts[faces[3 * f + 2]] - v0};
      BoundingBox box;
      box.Grow(verts[faces[3 * f]]);
      box.Grow(verts[faces[3 * f + 1]]);
      box.Grow(verts[faces[3 * f + 2]]);
      faceBoxes[f] = box;
    }
  });
  for (std::size_t f = 0; f < n; ++f) rootBox.Union(faceBoxes[f]);

  // Root events: per axis, per face, the start/end pair or one planar event.
  EventList events;
  events.reserve(6 * n);
  for (int32_t axis = 0; axis < 3; ++axis) {
    for (std::size_t f = 0; f < n; ++f) {
      const BoundingBox& b = faceBoxes[f];
      const int32_t face = static_cast<int32_t>(f);
      if (b.min[axis] == b.max[axis]) {
        events.push_back(MakeEvent(face, 1, b.min[axis], axis));
      } else {
        events.push_back(MakeEvent(face, 2, b.min[axis], axis));
        events.push_back(MakeEvent(face, 0, b.max[axis], axis));
      }
    }
  }
  SortEvents(events);

  BuildContext ctx(faceBoxes, n);
  BuildOutput out;
  out.nodes.reserve(n > 0 ? 2 * n : 1);
  if (n >= kParallelSplitFaces) {
    ParallelScope scope;
    EventList spare;
    Split(ctx, events, spare, faceList, rootBox, 0, out);
  } else {
    EventList spare;
    Split(ctx, events, spare, faceList, rootBox, 0, out);
  }
  nodes = std::move(out.nodes);
  nodes.shrink_to_fit();
  leafFaces = std::move(out.leafFaces);
  BuildWalk(triangles);
  BuildBvh(triangles);
}

void MeshRayTree::BuildWalk(const std::vector<Triangle>& tris) {
  walk.clear();
  leafTriangles.clear();
  leafTriangleFaces.clear();
  std::size_t kept = 0;
  for (const Node& node : nodes) kept += !(node.IsLeaf() && node.FaceCount() == 0);
  walk.reserve(kept);
  leafTriangles.reserve(leafFaces.size() + kept / 8);
  leafTriangleFaces.reserve(leafFaces.size() + kept / 8);
  if (!nodes.empty()) LayoutTreelet(0, tris);
  leafTriangles.shrink_to_fit();
  leafTriangleFaces.shrink_to_fit();
}

// Lays out the subtree of `root` (a node that is not an empty leaf): first
// the treelet of its top three levels, breadth first, then the subtrees
// below it, depth first. Returns the walk index of `root`.
int32_t MeshRayTree::LayoutTreelet(int32_t root, const std::vector<Triangle>& tris) {
  auto empty = [&](int32_t i) { return nodes[i].IsLeaf() && nodes[i].FaceCount() == 0; };
  // Four 16-byte nodes fill a cache line: the treelet takes nodes breadth
  // first until it has four, so a chain of one-child nodes (splits that cut
  // off empty space) packs four levels into a line.
  constexpr int kLine = 4;
  int32_t members[kLine];
  int count = 0;
  members[count++] = root;
  for (int k = 0; k < count && count < kLine; ++k) {
    const Node& node = nodes[members[k]];
    if (node.IsLeaf()) continue;
    for (int32_t child : {members[k] + 1, node.AboveChild()}) {
      if (empty(child) || count == kLine) continue;
      members[count++] = child;
    }
  }
  // Start a new line when the treelet would straddle one.
  if (walk.size() % kLine + static_cast<std::size_t>(count) > kLine)
    walk.resize((walk.size() + kLine - 1) / kLine * kLine, WalkNode{0.0, 3, 0});
  const int32_t base = static_cast<int32_t>(walk.size());
  walk.resize(walk.size() + static_cast<std::size_t>(count));
  auto indexOf = [&](int32_t old) {
    for (int k = 0; k < count; ++k)
      if (members[k] == old) return base + k;
    return core::kNotFound;
  };
  for (int k = 0; k < count; ++k) {
    const Node& node = nodes[members[k]];
    if (node.IsLeaf()) {
      const int32_t count = node.FaceCount();
      const int32_t offset = static_cast<int32_t>(leafTriangles.size());
      const int32_t* list = count == 1 ? &node.value.index : leafFaces.data() + node.value.index;
      for (int32_t j = 0; j < count; ++j) {
        leafTriangles.push_back(tris[static_cast<std::size_t>(list[j])]);
        leafTriangleFaces.push_back(list[j]);
      }
      walk[static_cast<std::size_t>(base + k)] = WalkNode{0.0, count * 4 + 3, offset};
      continue;
    }
    int32_t child[2] = {-1, -1};
    const int32_t old[2] = {members[k] + 1, node.AboveChild()};
    for (int c = 0; c < 2; ++c) {
      if (empty(old[c])) continue;
      const int32_t inside = indexOf(old[c]);
      child[c] = inside >= 0 ? inside : LayoutTreelet(old[c], tris);
    }
    walk[static_cast<std::size_t>(base + k)] =
        WalkNode{node.value.split, ((child[0] + 1) << 2) | node.Axis(), child[1] + 1};
  }
  return base;
}

void MeshRayTree::Split(BuildContext& ctx, EventList& events, EventList& spare,
                        std::vector<int32_t>& faceList, const BoundingBox& box, int32_t depth,
                        BuildOutput& out) const {
  const int32_t n = static_cast<int32_t>(faceList.size());
  if (n <= maxFacesPerLeaf || depth >= maxDepth) {
    InitLeaf(faceList, out);
    return;
  }
  const SplitChoice choice = ChooseSplit(events, n, box);
  if (choice.cost > static_cast<double>(n) * intersectCost) {
    InitLeaf(faceList, out);
    return;
  }
  EventList belowEvents, aboveEvents;
  belowEvents.swap(spare);
  std::vector<int32_t> belowFaces, aboveFaces;
  BoundingBox belowBox, aboveBox;
  Partition(ctx.scratch.Local(), box, events, faceList, choice, belowEvents,
            belowFaces, belowBox, aboveEvents, aboveFaces, aboveBox);
  // This node's face list is no longer needed; its event storage becomes the
  // below child's spare (no child list is longer than its parent's: clipping
  // a box never adds an event).
  std::vector<int32_t>().swap(faceList);

  const std::size_t i = out.nodes.size();
  InitInterior(choice.axis, choice.position, out);
  if (static_cast<std::size_t>(n) >= kParallelSplitFaces) {
    BuildOutput below, above;
    ParallelInvoke(
        [&] { Split(ctx, belowEvents, events, belowFaces, belowBox, depth + 1, below); },
        [&] {
          EventList fresh;
          Split(ctx, aboveEvents, fresh, aboveFaces, aboveBox, depth + 1, above);
        });
    AppendSubtree(out, std::move(below));
    out.nodes[i].flags |= static_cast<int32_t>(out.nodes.size()) * 4;
    AppendSubtree(out, std::move(above));
  } else {
    Split(ctx, belowEvents, events, belowFaces, belowBox, depth + 1, out);
    out.nodes[i].flags |= static_cast<int32_t>(out.nodes.size()) * 4;
    // The below subtree is done: its list's storage serves the above side.
    Split(ctx, aboveEvents, belowEvents, aboveFaces, aboveBox, depth + 1, out);
  }
}

void MeshRayTree::AppendSubtree(BuildOutput& out, BuildOutput&& sub) {
  const int32_t base = static_cast<int32_t>(out.nodes.size());
  const int32_t leafBase = static_cast<int32_t>(out.leafFaces.size());
  if (out.nodes.empty() && out.leafFaces.empty()) {
    out = std::move(sub);
    return;
  }
  out.nodes.reserve(out.nodes.size() + sub.nodes.size());
  for (Node node : sub.nodes) {
    if (!node.IsLeaf())
      node.flags = node.Axis() | ((node.AboveChild() + base) << 2);
    else if (node.FaceCount() >= 2)
      node.value.index += leafBase;
    out.nodes.push_back(node);
  }
  out.leafFaces.insert(out.leafFaces.end(), sub.leafFaces.begin(), sub.leafFaces.end());
}

MeshRayTree::SplitChoice MeshRayTree::ChooseSplit(const EventList& events, int32_t n,
                                                  const BoundingBox& box) const {
  SplitChoice result{0.0, DBL_MAX, 0, 0};
  int32_t nl[3] = {0, 0, 0};
  int32_t nr[3] = {n, n, n};
  const _Vector3<double>& m = box.min;
  const _Vector3<double>& M = box.max;
  const double dx = M.x - m.x, dy = M.y - m.y, dz = M.z - m.z;
  const double d2 = m.x * m.x + m.y * m.y + m.z * m.z + M.x * M.x + M.y * M.y + M.z * M.z -
                    2.0 * (m.x * M.x + m.y * M.y + m.z * M.z);
  const double invD2 = 1.0 / (dx * dx + dy * dy + dz * dz);
  const double ic = intersectCost, tc = traversalCost;

  auto cost = [&](double pBelow, double pAbove, int32_t a, int32_t b) {
    const double lambda = (a == 0 || b == 0) ? 0.8 : 1.0;
    return tc + lambda * ic * (pBelow * a + pAbove * b);
  };

  // The sweep over events [i, end), which start a group each, from the counts
  // below and above; keeps the first candidate of least cost.
  auto sweep = [&](std::size_t i, std::size_t end, int32_t* nl, int32_t* nr, SplitChoice& best) {
    while (i < end) {
      const int32_t k = events[i].axis;
      const double p = events[i].position;
      int32_t pEnd = 0, pPlanar = 0, pStart = 0;
      while (i < end && events[i].axis == k && events[i].position == p && events[i].type == 0) {
        ++pEnd;
        ++i;
      }
      while (i < end && events[i].axis == k && events[i].position == p && events[i].type == 1) {
        ++pPlanar;
        ++i;
      }
      while (i < end && events[i].axis == k && events[i].position == p && events[i].type == 2) {
        ++pStart;
        ++i;
      }
      nr[k] -= pEnd + pPlanar;
      const double ext = M[k] - m[k];
      const double q = d2 - ext * ext;
      const double below = p - m[k], above = p - M[k];
      const double pBelow = (below * below + q) * invD2;
      const double pAbove = (above * above + q) * invD2;
      const double costBelow = cost(pBelow, pAbove, nl[k] + pPlanar, nr[k]);
      const double costAbove = cost(pBelow, pAbove, nl[k], nr[k] + pPlanar);
      const int32_t side = costAbove <= costBelow ? 1 : 0;
      const double c = side ? costAbove : costBelow;
      if (c < best.cost) best = SplitChoice{p, c, side, k};
      nl[k] += pPlanar + pStart;
    }
  };

  const std::size_t count = events.size();
  if (count < kParallelNodeEvents) {
    sweep(0, count, nl, nr, result);
    return result;
  }
  // Chunks start at group starts (events of one position and axis), so each
  // chunk sweeps whole groups from the counts of the chunks before it.
  const std::size_t chunks = (count + kEventChunk - 1) / kEventChunk;
  std::vector<std::size_t> begin(chunks + 1, count);
  begin[0] = 0;
  for (std::size_t c = 1; c < chunks; ++c) {
    std::size_t b = std::max(c * kEventChunk, begin[c - 1]);
    while (b < count && b > 0 && events[b].axis == events[b - 1].axis &&
           events[b].position == events[b - 1].position)
      ++b;
    begin[c] = b;
  }
  struct ChunkSweep {
    int32_t enter[3] = {0, 0, 0};  // planar and start events: faces that go below afterwards
    int32_t leave[3] = {0, 0, 0};  // end and planar events: faces no longer above
    SplitChoice best{0.0, DBL_MAX, 0, 0};
  };
  std::vector<ChunkSweep> parts(chunks);
  Isolated([&] {
    ParallelForEach(chunks, [&](std::size_t c) {
      ChunkSweep& part = parts[c];
      for (std::size_t i = begin[c]; i < begin[c + 1]; ++i) {
        const Event& e = events[i];
        if (e.type != 0) ++part.enter[e.axis];
        if (e.type != 2) ++part.leave[e.axis];
      }
    });
    std::vector<std::array<int32_t, 6>> start(chunks);
    int32_t l[3] = {0, 0, 0}, r[3] = {n, n, n};
    for (std::size_t c = 0; c < chunks; ++c) {
      start[c] = {l[0], l[1], l[2], r[0], r[1], r[2]};
      for (int a = 0; a < 3; ++a) {
        l[a] += parts[c].enter[a];
        r[a] -= parts[c].leave[a];
      }
    }
    ParallelForEach(chunks, [&](std::size_t c) {
      int32_t cl[3] = {start[c][0], start[c][1], start[c][2]};
      int32_t cr[3] = {start[c][3], start[c][4], start[c][5]};
      sweep(begin[c], begin[c + 1], cl, cr, parts[c].best);
    });
  });
  for (const ChunkSweep& part : parts)
    if (part.best.cost < result.cost) result = part.best;
  return result;
}

void MeshRayTree::MergeEvents(EventList& out, const EventList& extra) {
  // Writing never overtakes the unread tail: write = readA - |extra| + readB.
  const std::size_t nb = extra.size();
  std::size_t a = nb, b = 0, w = 0;
  const std::size_t end = out.size();
  while (a < end && b < nb) {
    if (EventLess(out[a], extra[b]))
      out[w++] = out[a++];
    else
      out[w++] = extra[b++];
  }
  while (b < nb) out[w++] = extra[b++];
  // Whatever remains of the tail is already in place.
}

void MeshRayTree::Partition(BuildScratch& scratch,
                            const BoundingBox& box, const EventList& events,
                            const std::vector<int32_t>& faceList, const SplitChoice& choice,
                            EventList& belowEvents, std::vector<int32_t>& belowFaces,
                            BoundingBox& belowBox, EventList& aboveEvents,
                            std::vector<int32_t>& aboveFaces, BoundingBox& aboveBox) {
  std::vector<int8_t>& faceSides = scratch.faceSides;
  EventList& newLeftEvents = scratch.newLeftEvents;
  EventList& newRightEvents = scratch.newRightEvents;
  const double p = choice.position;
  const int32_t k = choice.axis;
  const std::size_t count = events.size();
  const bool parallel = count >= kParallelNodeEvents;
  const std::size_t chunks = std::max<std::size_t>(1, (count + kEventChunk - 1) / kEventChunk);
  // Runs body(begin, end) over fixed chunks of the events, in parallel for a
  // large node. The side marks are this thread's scratch: while it waits it
  // must not pick up another node's work, hence the isolation.
  auto overEvents = [&](auto&& body) {
    if (!parallel) {
      body(std::size_t{0}, count);
      return;
    }
    Isolated([&] {
      ParallelForEach(chunks, [&](std::size_t c) {
        body(c * kEventChunk, std::min(count, (c + 1) * kEventChunk));
      });
    });
  };

  for (int32_t f : faceList) faceSides[f] = 2;
  // A face has at most one event on axis k that marks it (a start at or above
  // p and an end at or below p cannot both hold), so chunks never write the
  // same mark.
  overEvents([&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const Event& ev = events[i];
      if (ev.axis != k) continue;
      if (ev.type == 0) {
        if (ev.position <= p) faceSides[ev.face] = 0;
      } else if (ev.type == 2) {
        if (ev.position >= p) faceSides[ev.face] = 1;
      } else {
        if (ev.position < p)
          faceSides[ev.face] = 0;
        else if (ev.position > p)
          faceSides[ev.face] = 1;
        else
          faceSides[ev.face] = static_cast<int8_t>(choice.side);
      }
    }
  });
  belowBox = box;
  belowBox.max[k] = p;
  aboveBox = box;
  aboveBox.min[k] = p;

  // Kept events per chunk and side, for the counts and the write offsets.
  std::vector<std::size_t> chunkBelow(chunks + 1, 0), chunkAbove(chunks + 1, 0);
  overEvents([&](std::size_t b, std::size_t e) {
    std::size_t nb = 0, na = 0;
    for (std::size_t i = b; i < e; ++i) {
      const Event& ev = events[i];
      const int32_t s = faceSides[ev.face];
      nb += KeptBelow(s, ev, k);
      na += KeptAbove(s, ev, k);
    }
    chunkBelow[b / kEventChunk + 1] = nb;
    chunkAbove[b / kEventChunk + 1] = na;
  });
  for (std::size_t c = 0; c < chunks; ++c) {
    chunkBelow[c + 1] += chunkBelow[c];
    chunkAbove[c + 1] += chunkAbove[c];
  }
  const std::size_t nBelow = chunkBelow[chunks], nAbove = chunkAbove[chunks];

  std::size_t straddle = 0;
  for (int32_t f : faceList) {
    const int32_t s = faceSides[f];
    if (s == 1)
      aboveFaces.push_back(f);
    else if (s == 0)
      belowFaces.push_back(f);
    else
      ++straddle;
  }
  // A straddling face's events in this node are those of its face box
  // clipped to the node box, so clipping it to a child box keeps every event
  // but one: on the split axis its end moves to p below and its start moves
  // to p above. The kept events stay in the parent's order; the moved ones
  // form one group at p, ordered by face, merged in afterwards. The lists
  // equal those from sorting the clipped boxes' events afresh.
  newLeftEvents.clear();
  newRightEvents.clear();
  if (straddle > 0) {
    std::vector<int32_t> straddlers;
    straddlers.reserve(straddle);
    for (int32_t f : faceList) {
      if (faceSides[f] != 2) continue;
      belowFaces.push_back(f);
      aboveFaces.push_back(f);
      straddlers.push_back(f);
    }
    std::sort(straddlers.begin(), straddlers.end());
    for (int32_t f : straddlers) {
      newLeftEvents.push_back(MakeEvent(f, 0, p, k));
      newRightEvents.push_back(MakeEvent(f, 2, p, k));
    }
  }

  // The kept events go to the tail of each child list, the merge fills the front.
  belowEvents.resize(nBelow + newLeftEvents.size());
  aboveEvents.resize(nAbove + newRightEvents.size());
  overEvents([&](std::size_t b, std::size_t e) {
    std::size_t wb = newLeftEvents.size() + chunkBelow[b / kEventChunk];
    std::size_t wa = newRightEvents.size() + chunkAbove[b / kEventChunk];
    for (std::size_t i = b; i < e; ++i) {
      const Event& ev = events[i];
      const int32_t s = faceSides[ev.face];
      if (KeptBelow(s, ev, k)) belowEvents[wb++] = ev;
      if (KeptAbove(s, ev, k)) aboveEvents[wa++] = ev;
    }
  });
  MergeEvents(belowEvents, newLeftEvents);
  MergeEvents(aboveEvents, newRightEvents);
}

void MeshRayTree::InitLeaf(const std::vector<int32_t>& faceList, BuildOutput& out) {
  Node node;
  const int32_t n = static_cast<int32_t>(faceList.size());
  if (n == 0) {
    node.value.index = 0;
  } else if (n == 1) {
    node.value.index = faceList[0];
  } else {
    node.value.index = static_cast<int32_t>(out.leafFaces.size());
    out.leafFaces.insert(out.leafFaces.end(), faceList.begin(), faceList.end());
  }
  node.flags = n * 4 + 3;
  out.nodes.push_back(node);
}

void MeshRayTree::InitInterior(int32_t axis, double position, BuildOutput& out) {
  Node node;
  node.value.split = position;
  node.flags = axis;
  out.nodes.push_back(node);
}

// ------------------------------------------------------------ ray casts ----

bool MeshRayTree::IntersectBox(const BoundingBox& box, const Vector3& origin,
                               const Vector3& direction, double& tNear, double& tFar) {
  tNear = 0.0;
  tFar = DBL_MAX;
  for (int k = 0; k < 3; ++k) {
    if (std::fabs(direction[k]) < kEps) continue;
    const double inv = 1.0 / direction[k];
    double t0 = (box.min[k] - origin[k]) * inv;
    double t1 = (box.max[k] - origin[k]) * inv;
    if (t0 > t1) std::swap(t0, t1);
    if (t0 > tNear) tNear = t0;
    if (t1 < tFar) tFar = t1;
    if (tNear > tFar) return false;
  }
  return true;
}

bool MeshRayTree::IntersectFace(int32_t face, const Vector3& o, const Vector3& d,
                                double& t) const {
  const std::vector<Vector3>& verts = mesh.GetVertices();
  const int32_t* row = mesh.GetFaces().data() + 3 * static_cast<std::size_t>(face);
  const Vector3& v0 = verts[row[0]];
  return IntersectTriangle(Triangle{v0, verts[row[1]] - v0, verts[row[2]] - v0}, o, d, t);
}

inline bool MeshRayTree::IntersectTriangle(const Triangle& tri, const Vector3& o, const Vector3& d,
                                           double& t) {
  const Vector3& v0 = tri.v0;
  const Vector3& e1 = tri.e1;
  const Vector3& e2 = tri.e2;
  const Vector3 h = d.Cross(e2);
  double det = e1.Dot(h);
  Vector3 w;
  if (det > 0) {
    if (det < kEps) return false;
    w = o - v0;
  } else {
    det = -det;
    if (det < kEps) return false;
    w = v0 - o;
  }
  const double u = w.Dot(h);
  if (u < 0 || u > det) return false;
  const Vector3 q = w.Cross(e1);
  const double vv = d.Dot(q);
  if (vv < 0 || u + vv > det) return false;
  t = e2.Dot(q) / det;
  return true;
}

template <typename OnHit>
bool MeshRayTree::Cast(const Vector3& origin, const Vector3& direction, OnHit&& onHit,
                       const double* cutoff) const {
  const double len = direction.Length();
  if (!(len >= kEps)) return false;
  const Vector3 d = direction / len;
  bool parallel[3];
  double inv[3];
  for (int k = 0; k < 3; ++k) {
    parallel[k] = std::fabs(d[k]) < kEps;
    inv[k] = parallel[k] ? 0.0 : 1.0 / d[k];
  }
  double start = 0.0, end = DBL_MAX;
  for (int k = 0; k < 3; ++k) {
    if (parallel[k]) continue;
    double t0 = (rootBox.min[k] - origin[k]) * inv[k];
    double t1 = (rootBox.max[k] - origin[k]) * inv[k];
    if (t0 > t1) std::swap(t0, t1);
    if (t0 > start) start = t0;
    if (t1 < end) end = t1;
    if (start > end) return false;
  }

  // Early exit for the nearest-hit casts. Leaves are visited front to back, and
  // a face met at distance t lies, near that point, in the leaf whose interval
  // holds t (a face touching a split plane from one side only is filed on that
  // side, and so is the ray segment next to the crossing). A node starting
  // beyond the best hit so far plus a rounding margin therefore cannot hold a
  // nearer hit. That reasoning fails where the traversal's choice of child is
  // decided by rounding: a ray running inside a split plane, or crossing one
  // within rounding of the end of a node's interval (through an edge or a
  // corner of the leaf boxes). The traversal then follows one side, and a face
  // touching that spot from the other side is met only in some later leaf,
  // where it must still be found. Such a cast stops pruning and visits every
  // leaf from there on, as the full traversal does.
  bool prune = cutoff != nullptr;
  const double scale = std::fabs(origin.x) + std::fabs(origin.y) + std::fabs(origin.z) +
                       (rootBox.max - rootBox.min).Length();
  const double margin = 1e-9 * scale;

  bool accepted = false;
  const WalkNode* walkData = walk.data();
  const Triangle* leafTris = leafTriangles.data();
  const int32_t* leafData = leafTriangleFaces.data();
  TaskStack<RayTask> stack;
  // The root is never an empty leaf in the walk; a tree whose root is one
  // holds no face.
  if (walk.empty()) return false;
  // The child visited next is kept in `task` instead of going through the
  // stack; the order of visits is that of a push of every child.
  RayTask task{0, start, end};
  bool haveTask = true;
  for (;;) {
    if (!haveTask) {
      if (stack.Empty()) break;
      task = stack.Pop();
    }
    haveTask = false;
    if (prune && task.tNear > *cutoff + margin) continue;
    const WalkNode& node = walkData[task.node];
    const int32_t k = node.a & 3;
    if (k == 3) {
      const int32_t count = node.a >> 2;
      const Triangle* tris = leafTris + node.b;
      const int32_t* list = leafData + node.b;
      double t;
      for (int32_t j = 0; j < count; ++j)
        if (IntersectTriangle(tris[j], origin, d, t)) accepted |= onHit(t, list[j]);
      continue;
    }
    const double s = node.split;
    const double tPlane = parallel[k] ? DBL_MAX : (s - origin[k]) * inv[k];
    if (prune) {
      if (parallel[k]) {
        // Closer to the plane than the ray drifts over its length (the
        // component is below 2^-52): it may lie in the plane.
        if (std::fabs(s - origin[k]) <= kEps * (task.tFar + std::fabs(s))) prune = false;
      } else if (std::fabs(tPlane - task.tNear) <= margin ||
                 std::fabs(tPlane - task.tFar) <= margin || std::fabs(tPlane) <= margin) {
        // The crossing lies within rounding of an end of the node's interval
        // (a ray through an edge or corner of the leaf boxes): which child the
        // ray "really" enters there is uncertain, so a face met at that point
        // may be found only in a later leaf.
        prune = false;
      }
    }
    // Children as walk indices, -1 for an empty leaf (nothing to visit).
    const int32_t below = (node.a >> 2) - 1, above = node.b - 1;
    const bool belowFirst = origin[k] < s || (origin[k] == s && d[k] <= 0);
    const int32_t first = belowFirst ? below : above;
    const int32_t second = belowFirst ? above : below;
    if (tPlane > task.tFar || tPlane <= 0) {
      if (first >= 0) {
        task.node = first;
        haveTask = true;
      }
    } else if (tPlane < task.tNear) {
      if (second >= 0) {
        task.node = second;
        haveTask = true;
      }
    } else {
      // The far child is needed as soon as the near one is done: start its
      // load now.
      if (second >= 0) {
        __builtin_prefetch(walkData + second);
        stack.Push({second, tPlane, task.tFar});
      }
      if (first >= 0) {
        task = RayTask{first, task.tNear, tPlane};
        haveTask = true;
      }
    }
  }
  return accepted;
}

bool MeshRayTree::RayCastFirst(const Vector3& origin, const Vector3& direction, double& distance,
                               int32_t& face, double tolerance) const {
  if (nodes.empty()) return false;
  distance = DBL_MAX;
  if (tolerance >= 0 && !bvh.empty()) {
    double t = DBL_MAX;
    int32_t f = -1;
    const int found = CastFirstBvh(origin, direction, tolerance, t, f);
    if (found == 0) return false;
    if (found == 1) {
      distance = t;
      face = f;
      return true;
    }
    if (f >= 0) {
      // Several faces at the nearest distance: the tree's traversal order
      // picks one, as it always has. A ray running inside a split plane may
      // pass the leaves of all of them by; then the lowest face index wins.
      double treeT = DBL_MAX;
      int32_t treeFace = -1;
      Cast(
          origin, direction,
          [&](double tt, int32_t ff) {
            if (tolerance < tt && tt < treeT) {
              treeT = tt;
              treeFace = ff;
              return true;
            }
            return false;
          },
          &treeT);
      distance = t;
      face = treeT == t ? treeFace : f;
      return true;
    }
  }
  // Hits behind the origin (negative tolerance) may be met in any visited leaf,
  // so only casts that accept forward hits alone may stop early.
  return Cast(
      origin, direction,
      [&](double t, int32_t f) {
        if (tolerance < t && t < distance) {
          distance = t;
          face = f;
          return true;
        }
        return false;
      },
      tolerance >= 0 ? &distance : nullptr);
}

bool MeshRayTree::RayCast(const Vector3& origin, const Vector3& direction, double& distance,
                          double tolerance) const {
  int32_t face = -1;
  return RayCastFirst(origin, direction, distance, face, tolerance);
}

bool MeshRayTree::RayCastFarthest(const Vector3& origin, const Vector3& direction,
                                  double& distance, int32_t& face, double tolerance) const {
  if (nodes.empty()) return false;
  distance = DBL_MIN;
  std::vector<std::pair<double, int32_t>> hits;
  if (tolerance >= 0 && CastAllBvh(origin, direction, tolerance, DBL_MAX, hits)) {
    // Sorted: the farthest distance's first entry is its lowest face.
    bool accepted = false;
    for (const auto& [t, f] : hits) {
      if (t > distance && t > tolerance) {
        distance = t;
        face = f;
        accepted = true;
      }
    }
    return accepted;
  }
  return Cast(origin, direction, [&](double t, int32_t f) {
    if (t > distance && t > tolerance) {
      distance = t;
      face = f;
      return true;
    }
    return false;
  });
}

bool MeshRayTree::RayCastAll(const Vector3& origin, const Vector3& direction,
                             std::vector<double>& distances, std::vector<int32_t>& faces,
                             double tolerance) const {
  distances.clear();
  faces.clear();
  if (nodes.empty()) return false;
  std::vector<std::pair<double, int32_t>> hits;
  // Hits behind the origin are seen only in the leaves the tree visits.
  if (tolerance >= 0 && CastAllBvh(origin, direction, tolerance, DBL_MAX, hits)) {
    for (const auto& [t, f] : hits) {
      if (t > tolerance) {
        distances.push_back(t);
        faces.push_back(f);
      }
    }
    return !distances.empty();
  }
  return Cast(origin, direction, [&](double t, int32_t f) {
    if (t > tolerance) {
      distances.push_back(t);
      faces.push_back(f);
      return true;
    }
    return false;
  });
}

bool MeshRayTree::RayCastDistances(const Vector3& origin, const Vector3& direction,
                                   std::vector<double>& distances,
                                   std::vector<int32_t>& faces) const {
  distances.clear();
  faces.clear();
  if (nodes.empty()) return false;
  std::vector<std::pair<double, int32_t>> hits;
  if (CastAllBvh(origin, direction, 0.0, DBL_MAX, hits)) {
    for (const auto& [t, f] : hits) {
      distances.push_back(t);
      faces.push_back(f);
    }
    return !distances.empty();
  }
  return Cast(origin, direction, [&](double t, int32_t f) {
    if (std::isnan(t)) return false;
    distances.push_back(t);
    faces.push_back(f);
    return true;
  });
}

bool MeshRayTree::RayCastAllAlt(const Vector3& origin, const Vector3& direction,
                                std::vector<double>& distances, std::vector<int32_t>& faces,
                                double maxDistance) const {
  distances.clear();
  faces.clear();
  if (nodes.empty()) return false;
  constexpr double kBehind = -1e-06;
  std::vector<std::pair<double, int32_t>> hits;
  if (!(maxDistance <= kBehind) &&
      CastAllBvh(origin, direction, kBehind, std::min(maxDistance, DBL_MAX), hits)) {
    for (const auto& [t, f] : hits) {
      if (kBehind < t && t <= maxDistance) {
        distances.push_back(t);
        faces.push_back(f);
      }
    }
    return !distances.empty();
  }
  return Cast(origin, direction, [&](double t, int32_t f) {
    if (kBehind < t && t <= maxDistance) {
      distances.push_back(t);
      faces.push_back(f);
      return true;
    }
    return false;
  });
}

void MeshRayTree::FindLowestHit(const Vector3& origin, const Vector3& direction,
                                const std::vector<int32_t>& faceList,
                                std::vector<Vector3>& hitPoints, std::vector<Vector3>& lowerPoints,
                                std::vector<Vector3>& directions) const {
  std::vector<double> dist;
  std::vector<int32_t> hitFaces;
  if (!RayCastAll(origin, Vector3(0, 0, 1), dist, hitFaces, 1e-06)) return;
  std::vector<double> probe;
  std::vector<int32_t> probeFaces;
  for (std::size_t j = 0; j < dist.size(); ++j) {
    for (int32_t listed : faceList) {
      if (listed != hitFaces[j]) continue;
      const Vector3 p = origin + direction * dist[j];
      Vector3 q;
      int index;
      if (RayCastAll(p, -direction, probe, probeFaces, 0.1)) {
        const double m = *std::min_element(probe.begin(), probe.end());
        q = p - direction * m;
        index = 0;
      } else {
        q = Vector3(p.x, p.y, 0.0);
        index = -1;
      }
      if ((q - p).Length() < 1.0)
        Singleton<Logger>::Instance().Logf("minPosition = %d", index);
      hitPoints.push_back(p);
      lowerPoints.push_back(q);
      directions.push_back(Vector3(0, 0, -1));
    }
  }
}

// ------------------------------------------------------ nearest point ----

double MeshRayTree::FaceDistance(int32_t face, const Vector3& point, Vector3& closest) const {
  const std::vector<Vector3>& v = mesh.GetVertices();
  const int32_t* f = mesh.GetFaces().data() + 3 * static_cast<std::size_t>(face);
  const Vector3& v0 = v[f[0]];
  const Vector3& v1 = v[f[1]];
  const Vector3& v2 = v[f[2]];
  const Vector3 e0 = v1 - v0, e1 = v2 - v0, dd = v0 - point;
  const float a = static_cast<float>(e0.Dot(e0));
  const float b = static_cast<float>(e0.Dot(e1));
  const float c = static_cast<float>(e1.Dot(e1));
  const float d = static_cast<float>(e0.Dot(dd));
  const float e = static_cast<float>(e1.Dot(dd));
  const float det = a * c - b * b;

  if (!(det > 0.0f)) {
    // A face with no area (corners on a line or a point): the nearest point of
    // its three edges, which the parametric form below cannot give.
    const Vector3 c0 = ClosestOnSegment(point, v0, v1);
    const Vector3 c1 = ClosestOnSegment(point, v1, v2);
    const Vector3 c2 = ClosestOnSegment(point, v2, v0);
    const double d0 = (c0 - point).SquaredLength();
    const double d1 = (c1 - point).SquaredLength();
    const double d2 = (c2 - point).SquaredLength();
    if (d0 <= d1 && d0 <= d2) {
      closest = c0;
      return d0;
    }
    if (d1 <= d2) {
      closest = c1;
      return d1;
    }
    closest = c2;
    return d2;
  }

  auto clamp = [](float x) { return std::min(1.0f, std::max(0.0f, x)); };
  float s = b * e - c * d;
  float t = b * d - a * e;
  if (s + t < det) {
    if (s < 0) {
      if (t < 0) {
        if (d < 0) {
          s = clamp(-d / a);
          t = 0;
        } else {
          s = 0;
          t = clamp(-e / c);
        }
      } else {
        s = 0;
        t = clamp(-e / c);
      }
    } else if (t < 0) {
      s = clamp(-d / a);
      t = 0;
    } else {
      const float invDet = 1.0f / det;
      s *= invDet;
      t *= invDet;
    }
  } else {
    const float denom = a - 2 * b + c;
    if (s < 0) {
      if (c + e > b + d) {
        s = clamp(((c + e) - (b + d)) / denom);
        t = 1 - s;
      } else {
        s = 0;
        t = clamp(-e / c);
      }
    } else if (t < 0) {
      if (a + d > b + e) {
        s = clamp((c + e - b - d) / denom);
        t = 1 - s;
      } else {
        s = clamp(-d / a);
        t = 0;
      }
    } else {
      s = clamp((c + e - b - d) / denom);
      t = 1 - s;
    }
  }
  closest = v0 + e0 * static_cast<double>(s) + e1 * static_cast<double>(t);
  return (closest - point).SquaredLength();
}

template <typename OnFace>
double MeshRayTree::Search(const Vector3& point, OnFace&& onFace) const {
  double best = DBL_MAX;
  TaskStack<BoxTask, 64> stack;
  stack.Push({0, rootBox});
  Vector3 cp;
  while (!stack.Empty()) {
    const BoxTask task = stack.Pop();
    if (PointBoxSquared(point, task.box) > best) continue;
    const Node& node = nodes[task.node];
    if (node.IsLeaf()) {
      const int32_t count = node.FaceCount();
      const int32_t* list = count == 1 ? &node.value.index : leafFaces.data() + node.value.index;
      for (int32_t j = 0; j < count; ++j) {
        const double d = FaceDistance(list[j], point, cp);
        if (d < best) {
          best = d;
          onFace(list[j], cp);
        }
      }
      continue;
    }
    const int32_t k = node.Axis();
    const double s = node.value.split;
    BoxTask below{task.node + 1, task.box};
    below.box.max[k] = s;
    BoxTask above{node.AboveChild(), task.box};
    above.box.min[k] = s;
    if (s > point[k]) {
      stack.Push(above);
      stack.Push(below);
    } else {
      stack.Push(below);
      stack.Push(above);
    }
  }
  return std::sqrt(best);
}

double MeshRayTree::Nearest(const Vector3& point, Vector3& closest, int32_t& face) const {
  if (nodes.empty()) return 0.0;
  return Search(point, [&](int32_t f, const Vector3& cp) {
    closest = cp;
    face = f;
  });
}

double MeshRayTree::Nearest(const Vector3& point, Vector3& closest) const {
  int32_t face;
  return Nearest(point, closest, face);
}

double MeshRayTree::FacesNear(const Vector3& point, Vector3& closest,
                              std::vector<int32_t>& faceList) const {
  if (nodes.empty()) return 0.0;
  return Search(point, [&](int32_t f, const Vector3& cp) {
    closest = cp;
    faceList.push_back(f);
  });
}

// ------------------------------------------------- first-hit hierarchy ----

namespace {

constexpr int kBvhBins = 16;
constexpr int32_t kBvhLeafFaces = 4;
// Ranges of at least this many faces build their two halves as parallel tasks.
constexpr std::size_t kBvhParallelFaces = 8192;

// Left uninitialised by default: the build clears only the bins it uses.
struct DBox {
  double lo[3];
  double hi[3];
  static DBox Empty() { return DBox{{DBL_MAX, DBL_MAX, DBL_MAX}, {-DBL_MAX, -DBL_MAX, -DBL_MAX}}; }
  void Grow(const DBox& b) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], b.lo[k]);
      hi[k] = std::max(hi[k], b.hi[k]);
    }
  }
  double HalfArea() const {
    const double x = hi[0] - lo[0], y = hi[1] - lo[1], z = hi[2] - lo[2];
    return x < 0 ? 0.0 : x * y + y * z + z * x;
  }
};

// The largest float not above x, and the smallest not below it. A corner
// that is not a number makes the box unbounded on that axis.
float FloatDown(double x) {
  if (!(x > -FLT_MAX)) return -std::numeric_limits<float>::infinity();
  if (x >= FLT_MAX) return FLT_MAX;
  float f = static_cast<float>(x);
  if (static_cast<double>(f) > x) f = std::nextafter(f, -FLT_MAX);
  return f;
}
float FloatUp(double x) {
  if (!(x < FLT_MAX)) return std::numeric_limits<float>::infinity();
  if (x <= -FLT_MAX) return -FLT_MAX;
  float f = static_cast<float>(x);
  if (static_cast<double>(f) < x) f = std::nextafter(f, FLT_MAX);
  return f;
}

// The bin of a centre at `offset` bins from the low end; centres that are not
// numbers go to the first bin.
inline int BinOf(double offset, int bins) {
  if (offset >= bins - 1) return bins - 1;
  return offset > 0 ? static_cast<int>(offset) : 0;
}

}  // namespace

struct MeshRayTree::BvhBuild {
  // A face's box and centre travel with it, so that every pass over a range
  // reads one block.
  struct Prim {
    DBox box;
    double c[3];
    int32_t face;
  };
  std::vector<Prim> prims;
  double pad = 0.0;

  static void Append(std::vector<BvhNode>& out, std::vector<BvhNode>&& sub) {
    const int32_t base = static_cast<int32_t>(out.size());
    out.reserve(out.size() + sub.size());
    for (BvhNode node : sub) {
      if (node.count == 0) node.index += base;
      out.push_back(node);
    }
  }

  // Builds the range [begin, end) of `order` depth first into `out`, whose
  // indices are local to it.
  void Range(int32_t begin, int32_t end, std::vector<BvhNode>& out) {
    const int32_t n = end - begin;
    DBox box = DBox::Empty(), cbox = DBox::Empty();
    for (int32_t i = begin; i < end; ++i) {
      const Prim& pr = prims[static_cast<std::size_t>(i)];
      box.Grow(pr.box);
      const double* c = pr.c;
      for (int k = 0; k < 3; ++k) {
        cbox.lo[k] = std::min(cbox.lo[k], c[k]);
        cbox.hi[k] = std::max(cbox.hi[k], c[k]);
      }
    }
    const std::size_t self = out.size();
    BvhNode node;
    for (int k = 0; k < 3; ++k) {
      node.lo[k] = FloatDown(box.lo[k] - pad);
      node.hi[k] = FloatUp(box.hi[k] + pad);
    }
    node.index = begin;
    node.count = n;
    out.push_back(node);
    if (n <= 1) return;

    // Binned surface-area split over the face centres, all three axes in one
    // pass over the faces.
    int bestAxis = -1, bestBin = 0;
    double bestCost = DBL_MAX;
    // Small ranges use as many bins as faces: clearing bins dominates there.
    const int nb = std::min(kBvhBins, n);
    double scale[3];
    for (int k = 0; k < 3; ++k) {
      const double ext = cbox.hi[k] - cbox.lo[k];
      scale[k] = ext > 0 ? nb / ext : 0.0;
    }
    int32_t counts[3][kBvhBins];
    DBox bins[3][kBvhBins];
    for (int k = 0; k < 3; ++k)
      for (int bin = 0; bin < nb; ++bin) {
        counts[k][bin] = 0;
        bins[k][bin] = DBox::Empty();
      }
    for (int32_t i = begin; i < end; ++i) {
      const Prim& pr = prims[static_cast<std::size_t>(i)];
      const DBox& fb = pr.box;
      for (int k = 0; k < 3; ++k) {
        const int bin = BinOf((pr.c[k] - cbox.lo[k]) * scale[k], nb);
        ++counts[k][bin];
        bins[k][bin].Grow(fb);
      }
    }
    for (int k = 0; k < 3; ++k) {
      if (!(scale[k] > 0)) continue;
      double rightArea[kBvhBins];
      int32_t rightCount[kBvhBins];
      DBox acc = DBox::Empty();
      int32_t cnt = 0;
      for (int bin = nb - 1; bin > 0; --bin) {
        acc.Grow(bins[k][bin]);
        cnt += counts[k][bin];
        rightArea[bin] = acc.HalfArea();
        rightCount[bin] = cnt;
      }
      acc = DBox::Empty();
      cnt = 0;
      for (int bin = 0; bin < nb - 1; ++bin) {
        acc.Grow(bins[k][bin]);
        cnt += counts[k][bin];
        if (cnt == 0 || rightCount[bin + 1] == 0) continue;
        const double c = acc.HalfArea() * cnt + rightArea[bin + 1] * rightCount[bin + 1];
        if (c < bestCost) {
          bestCost = c;
          bestAxis = k;
          bestBin = bin;
        }
      }
    }
    const double area = box.HalfArea();
    if (n <= kBvhLeafFaces && (bestAxis < 0 || 0.5 * area + bestCost >= area * n)) return;

    int32_t mid;
    if (bestAxis >= 0) {
      const int k = bestAxis;
      const double sk = scale[k];
      const double lo = cbox.lo[k];
      auto left = [&](const Prim& pr) {
        return BinOf((pr.c[k] - lo) * sk, nb) <= bestBin;
      };
      mid = static_cast<int32_t>(
          std::partition(prims.begin() + begin, prims.begin() + end, left) - prims.begin());
    } else {
      // Every centre in one point: halve the list as it stands.
      mid = begin + n / 2;
    }
    out[self].count = 0;
    if (static_cast<std::size_t>(n) >= kBvhParallelFaces) {
      std::vector<BvhNode> a, b;
      ParallelInvoke([&] { Range(begin, mid, a); }, [&] { Range(mid, end, b); });
      const int32_t base = static_cast<int32_t>(out.size());
      for (BvhNode& x : a)
        if (x.count == 0) x.index += base;
      out.insert(out.end(), a.begin(), a.end());
      out[self].index = static_cast<int32_t>(out.size());
      Append(out, std::move(b));
    } else {
      Range(begin, mid, out);
      out[self].index = static_cast<int32_t>(out.size());
      Range(mid, end, out);
    }
  }
};

void MeshRayTree::BuildBvh(const std::vector<Triangle>& tris) {
  bvh.clear();
  bvhTriangles.clear();
  bvhFaces.clear();
  const std::size_t n = tris.size();
  if (n == 0 || n > static_cast<std::size_t>(INT32_MAX / 2)) return;
  BvhBuild b;
  b.prims.resize(n);
  ParallelFor(n, 4096, [&](std::size_t s, std::size_t e) {
    for (std::size_t f = s; f < e; ++f) {
      const Triangle& t = tris[f];
      const Vector3 p1 = t.v0 + t.e1, p2 = t.v0 + t.e2;
      BvhBuild::Prim& pr = b.prims[f];
      for (int k = 0; k < 3; ++k) {
        pr.box.lo[k] = std::min(t.v0[k], std::min(p1[k], p2[k]));
        pr.box.hi[k] = std::max(t.v0[k], std::max(p1[k], p2[k]));
        pr.c[k] = 0.5 * (pr.box.lo[k] + pr.box.hi[k]);
      }
      pr.face = static_cast<int32_t>(f);
    }
  });
  // Corners rebuilt from the stored edges may differ from the mesh's in the
  // last bits, and the triangle test rounds too: the padding, a small share of
  // the scene's size, covers both for rays that start near the mesh.
  const double extent = (rootBox.max - rootBox.min).Length();
  const double reach = std::max(std::fabs(rootBox.min.x), std::fabs(rootBox.max.x)) +
                       std::max(std::fabs(rootBox.min.y), std::fabs(rootBox.max.y)) +
                       std::max(std::fabs(rootBox.min.z), std::fabs(rootBox.max.z)) + extent;
  if (!std::isfinite(reach)) return;
  b.pad = 1e-9 * reach;
  bvhReach = 64.0 * extent + 1e-300;
  bvhScale = extent;
  std::vector<BvhNode> out;
  out.reserve(n);
  if (n >= kBvhParallelFaces) {
    ParallelScope scope;
    b.Range(0, static_cast<int32_t>(n), out);
  } else {
    b.Range(0, static_cast<int32_t>(n), out);
  }
  bvh.assign(out.begin(), out.end());
  bvhTriangles.resize(n);
  bvhFaces.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    bvhFaces[i] = b.prims[i].face;
    bvhTriangles[i] = tris[static_cast<std::size_t>(b.prims[i].face)];
  }
}

namespace {

using Vector3 = MeshRayTree::Vector3;

// A ray as the float hierarchy walks it: unit direction, reciprocal slopes and
// the rounding margin of the tree's early exit.
struct BvhRay {
  Vector3 d;
  double inv[3];
  double o[3];
  double margin;

  BvhRay(const Vector3& origin, const Vector3& direction, double len, double sceneScale)
      : d(direction / len) {
    for (int k = 0; k < 3; ++k) {
      // A component below 1e-200 is taken as 1e-200 of the same sign: the ray
      // drifts less than rounding over the scene, and the slabs stay finite.
      const double dk = std::fabs(d[k]) < 1e-200 ? std::copysign(1e-200, d[k]) : d[k];
      inv[k] = 1.0 / dk;
      o[k] = origin[k];
    }
    const double scale = std::fabs(origin.x) + std::fabs(origin.y) + std::fabs(origin.z) + sceneScale;
    margin = 1e-9 * scale;
  }

  // Clips [tn, tf] to the node's box.
  template <typename Node>
  void Clip(const Node& b, double& tn, double& tf) const {
    for (int k = 0; k < 3; ++k) {
      const double t0 = (static_cast<double>(b.lo[k]) - o[k]) * inv[k];
      const double t1 = (static_cast<double>(b.hi[k]) - o[k]) * inv[k];
      tn = std::max(tn, std::min(t0, t1));
      tf = std::min(tf, std::max(t0, t1));
    }
  }
};

}  // namespace

int MeshRayTree::CastFirstBvh(const Vector3& origin, const Vector3& direction, double tolerance,
                              double& distance, int32_t& face) const {
  const double len = direction.Length();
  if (!(len >= kEps)) return 0;
  const Vector3 centre = (rootBox.min + rootBox.max) * 0.5;
  // Far or non-finite origins: the tree decides.
  if (!((origin - centre).Length() <= bvhReach)) return 2;
  const BvhRay ray(origin, direction, len, bvhScale);
  const Vector3& d = ray.d;
  const double margin = ray.margin;

  double best = DBL_MAX;
  int32_t bestFace = -1;
  bool tie = false;
  const BvhNode* nodesData = bvh.data();
  auto enter = [&](const BvhNode& b, double& tNear) {
    double tn = 0.0, tf = DBL_MAX;
    ray.Clip(b, tn, tf);
    tNear = tn;
    return tn <= tf + margin && tn <= best + margin;
  };
  struct Task {
    int32_t node;
    double tNear;
  };
  TaskStack<Task, 64> stack;
  double t0;
  if (!enter(nodesData[0], t0)) return 0;
  Task task{0, t0};
  bool have = true;
  for (;;) {
    if (!have) {
      if (stack.Empty()) break;
      task = stack.Pop();
      if (task.tNear > best + margin) continue;
    }
    have = false;
    const BvhNode& node = nodesData[task.node];
    if (node.count > 0) {
      const Triangle* tris = bvhTriangles.data() + node.index;
      const int32_t* list = bvhFaces.data() + node.index;
      double t;
      for (int32_t j = 0; j < node.count; ++j) {
        if (!IntersectTriangle(tris[j], origin, d, t) || !(t > tolerance)) continue;
        if (t < best) {
          best = t;
          bestFace = list[j];
          tie = false;
        } else if (t == best) {
          tie = true;
          bestFace = std::min(bestFace, list[j]);
        }
      }
      continue;
    }
    const int32_t a = task.node + 1, b = node.index;
    double ta, tb;
    const bool hitA = enter(nodesData[a], ta);
    const bool hitB = enter(nodesData[b], tb);
    if (hitA && hitB) {
      if (tb < ta) {
        stack.Push({a, ta});
        task = Task{b, tb};
      } else {
        stack.Push({b, tb});
        task = Task{a, ta};
      }
      have = true;
    } else if (hitA) {
      task = Task{a, ta};
      have = true;
    } else if (hitB) {
      task = Task{b, tb};
      have = true;
    }
  }
  if (bestFace < 0) return 0;
  distance = best;
  face = bestFace;
  return tie ? 2 : 1;
}

bool MeshRayTree::CastAllBvh(const Vector3& origin, const Vector3& direction, double from,
                             double to, std::vector<std::pair<double, int32_t>>& hits) const {
  if (bvh.empty()) return false;
  const double len = direction.Length();
  if (!(len >= kEps)) return true;
  const Vector3 centre = (rootBox.min + rootBox.max) * 0.5;
  if (!((origin - centre).Length() <= bvhReach)) return false;
  const BvhRay ray(origin, direction, len, bvhScale);
  const Vector3& d = ray.d;
  const BvhNode* nodesData = bvh.data();
  auto enter = [&](const BvhNode& b) {
    double tn = from, tf = to;
    ray.Clip(b, tn, tf);
    return tn <= tf + ray.margin;
  };
  if (!enter(nodesData[0])) return true;
  TaskStack<int32_t, 64> stack;
  int32_t node = 0;
  bool have = true;
  for (;;) {
    if (!have) {
      if (stack.Empty()) break;
      node = stack.Pop();
    }
    have = false;
    const BvhNode& n = nodesData[node];
    if (n.count > 0) {
      const Triangle* tris = bvhTriangles.data() + n.index;
      const int32_t* list = bvhFaces.data() + n.index;
      double t;
      for (int32_t j = 0; j < n.count; ++j)
        // A face with a corner that is not a number yields no distance.
        if (IntersectTriangle(tris[j], origin, d, t) && !std::isnan(t)) hits.emplace_back(t, list[j]);
      continue;
    }
    const int32_t a = node + 1, b = n.index;
    const bool hitA = enter(nodesData[a]);
    const bool hitB = enter(nodesData[b]);
    if (hitA && hitB) stack.Push(b);
    if (hitA || hitB) {
      node = hitA ? a : b;
      have = true;
    }
  }
  std::sort(hits.begin(), hits.end());
  return true;
}

}  // namespace core
