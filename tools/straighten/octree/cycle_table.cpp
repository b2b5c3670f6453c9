/*
 * Builds, for each of the 256 sign patterns of a cube's eight corners, the triangles that separate
 * its -1 corners from its +1 corners, with cell edges as triangle vertices. The constructor first
 * parses the fixed tunnel rows and marks their configurations, then lets GenerateCycles trace
 * closed edge loops for the rest. Both routes store triangles through AddCycle, which also tallies
 * loop lengths. The marks must be complete before the second pass, or a tunnel configuration would
 * receive generated triangles as well.
 */
#include "tools/straighten/octree/cycle_table.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace octree_repair {

namespace {

// Rows that tunnel through the cell between -1 corners, in their own corner
// order (value position p, see kPositionCorner) and edge numbers 1 to 12.
const char* const kTunnelRows[28] = {
    "1 1 1 -1 1 -1 1 1 ( 9 6 4 ) ( 6 10 3 ) ( 3 4 6 ) ( 10 9 8 ) ( 4 8 9 ) ( 8 3 10 )",
    "1 -1 1 -1 1 -1 1 1 ( 9 1 4 ) ( 9 4 8 ) ( 3 2 10 ) ( 10 9 8 ) ( 10 8 3 )",
    "-1 1 1 -1 1 -1 1 1 ( 9 5 8 ) ( 3 1 6 ) ( 3 6 10 ) ( 10 9 8 ) ( 10 8 3 )",
    "1 1 -1 -1 1 -1 1 1 ( 6 2 4 ) ( 8 7 10 ) ( 8 10 9 ) ( 9 6 4 ) ( 9 4 8 )",
    "1 1 -1 1 -1 1 1 1 ( 9 7 2 ) ( 9 2 5 ) ( 12 7 9 ) ( 5 3 12 ) ( 5 2 3 ) ( 3 7 12 )",
    "1 -1 -1 1 -1 1 1 1 ( 5 1 3 ) ( 7 6 9 ) ( 7 9 12 ) ( 12 5 3 ) ( 12 3 7 )",
    "-1 1 -1 1 -1 1 1 1 ( 2 1 9 ) ( 12 4 3 ) ( 12 3 7 ) ( 7 2 9 ) ( 7 9 12 )",
    "1 1 -1 -1 -1 1 1 1 ( 2 4 5 ) ( 2 5 9 ) ( 12 8 7 ) ( 7 2 9 ) ( 7 9 12 )",
    "1 1 -1 1 -1 -1 1 1 ( 5 6 2 ) ( 5 2 3 ) ( 7 10 12 ) ( 12 5 3 ) ( 12 3 7 )",
    "1 1 1 -1 -1 -1 1 1 ( 4 5 6 ) ( 10 12 8 ) ( 10 8 3 ) ( 3 4 6 ) ( 3 6 10 )",
    "-1 1 1 1 1 1 -1 1 ( 1 5 10 ) ( 10 5 11 ) ( 11 5 4 ) ( 7 11 4 ) ( 7 4 1 ) ( 10 7 1 )",
    "-1 -1 1 1 1 1 -1 1 ( 10 6 5 ) ( 4 2 7 ) ( 4 7 11 ) ( 11 10 5 ) ( 11 5 4 )",
    "-1 1 -1 1 1 1 -1 1 ( 10 2 1 ) ( 10 1 5 ) ( 4 3 11 ) ( 11 10 5 ) ( 11 5 4 )",
    "-1 1 1 -1 1 1 -1 1 ( 7 3 1 ) ( 5 8 11 ) ( 5 11 10 ) ( 10 7 1 ) ( 10 1 5 )",
    "-1 1 1 1 1 -1 -1 1 ( 1 6 7 ) ( 11 9 5 ) ( 11 5 4 ) ( 4 1 7 ) ( 4 7 11 )",
    "1 1 1 -1 1 -1 -1 1 ( 6 7 3 ) ( 6 3 4 ) ( 8 11 9 ) ( 9 6 4 ) ( 9 4 8 )",
    "-1 1 1 1 -1 1 -1 1 ( 1 9 10 ) ( 1 10 7 ) ( 11 12 4 ) ( 4 1 7 ) ( 4 7 11 )",
    "1 1 -1 1 -1 1 -1 1 ( 9 10 2 ) ( 3 11 12 ) ( 3 12 5 ) ( 5 9 2 ) ( 5 2 3 )",
    "1 -1 1 1 1 1 1 -1 ( 12 11 6 ) ( 12 6 1 ) ( 6 11 2 ) ( 1 8 12 ) ( 11 8 2 ) ( 8 1 2 )",
    "-1 -1 1 1 1 1 1 -1 ( 6 5 12 ) ( 6 12 11 ) ( 8 4 2 ) ( 2 6 11 ) ( 2 11 8 )",
    "1 -1 -1 1 1 1 1 -1 ( 1 3 8 ) ( 1 8 12 ) ( 11 7 6 ) ( 6 1 12 ) ( 6 12 11 )",
    "1 -1 1 -1 1 1 1 -1 ( 1 4 12 ) ( 11 3 2 ) ( 11 2 6 ) ( 6 1 12 ) ( 6 12 11 )",
    "1 -1 1 1 1 -1 1 -1 ( 12 9 1 ) ( 2 10 11 ) ( 2 11 8 ) ( 8 12 1 ) ( 8 1 2 )",
    "1 1 1 -1 1 -1 1 -1 ( 4 12 9 ) ( 4 9 6 ) ( 10 11 3 ) ( 3 4 6 ) ( 3 6 10 )",
    "1 -1 1 1 -1 1 1 -1 ( 6 9 11 ) ( 8 5 1 ) ( 8 1 2 ) ( 2 6 11 ) ( 2 11 8 )",
    "1 1 -1 1 -1 1 1 -1 ( 3 8 5 ) ( 9 11 7 ) ( 9 7 2 ) ( 2 3 5 ) ( 2 5 9 )",
    "1 -1 1 1 1 1 -1 -1 ( 12 10 6 ) ( 12 6 1 ) ( 2 7 8 ) ( 8 12 1 ) ( 8 1 2 )",
    "-1 1 1 1 1 1 -1 -1 ( 5 12 10 ) ( 7 8 4 ) ( 7 4 1 ) ( 1 5 10 ) ( 1 10 7 )",
};

// These translate the rows' numbering into the cell's. The first row has -1 at positions 3 and 5,
// so corners 3 and 4 and configuration 8 + 16 = 24; its triangle ( 9 6 4 ) becomes cell edges 10,
// 0, 5.
const int kPositionCorner[8] = {1, 0, 2, 3, 5, 4, 6, 7};
const int kRowEdgeToCellEdge[13] = {-1, 8, 4, 9, 5, 1, 0, 2, 3, 10, 6, 11, 7};
const int kCellFaces[6][4] = {{0, 1, 8, 10}, {2, 3, 9, 11}, {6, 7, 10, 11}, {4, 5, 8, 9}, {1, 3, 5, 7}, {0, 2, 4, 6}};

// Corners at the low and high end of edge e.
void EdgeCorners(int e, int& lo, int& hi) {
  // Edges 0-3, 4-7 and 8-11 run along axes 0, 1 and 2, and a corner is numbered 4x + 2y + z. Edge
  // 5 has axis 1, p = 0 and q = 1, so it joins corners 1 and 3.
  const int axis = e / 4, j = e % 4;
  const int p = j >> 1, q = j & 1;  // offsets on the two other axes, ascending
  int off[3] = {0, 0, 0};
  const int a1 = axis == 0 ? 1 : 0, a2 = axis == 2 ? 1 : 2;
  off[a1] = p;
  off[a2] = q;
  lo = 4 * off[0] + 2 * off[1] + off[2];
  off[axis] = 1;
  hi = 4 * off[0] + 2 * off[1] + off[2];
}

void EdgeMid(int e, double m[3]) {
  int lo, hi;
  EdgeCorners(e, lo, hi);
  for (int k = 0; k < 3; ++k) m[k] = 0.5 * (((lo >> (2 - k)) & 1) + ((hi >> (2 - k)) & 1));
}

// True when both edges border a common cell face, or are the same edge; a chord between their
// midpoints would then lie in that face.
bool FaceNeighbours(int a, int b) {
  if (a == b) return true;
  for (const auto& f : kCellFaces) {
    bool ha = false, hb = false;
    for (int e : f) {
      ha = ha || e == a;
      hb = hb || e == b;
    }
    if (ha && hb) return true;
  }
  return false;
}

// Marching-cubes cycles of configuration c, each oriented counter-clockwise
// seen from the -1 side. Faces whose four edges all change are resolved by
// cutting off each +1 corner, which joins the -1 corners across the face.
std::vector<std::vector<int>> GenerateCycles(int c) {
  auto neg = [c](int corner) { return ((c >> corner) & 1) != 0; };
  int nextEdge[12];
  for (int& n : nextEdge) n = -1;
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side < 2; ++side) {
      int edges[4], ne = 0;
      for (int e = 0; e < 12; ++e) {
        // An edge parallel to the axis runs between the two opposite faces and borders neither.
        if (e / 4 == axis) continue;
        int lo, hi;
        EdgeCorners(e, lo, hi);
        if (((lo >> (2 - axis)) & 1) == side) edges[ne++] = e;
      }
      std::vector<int> changing;
      for (int e : edges) {
        int lo, hi;
        EdgeCorners(e, lo, hi);
        if (neg(lo) != neg(hi)) changing.push_back(e);
      }
      std::vector<std::pair<int, int>> segments;
      // Signs read around a face change an even number of times, so 0, 2 or 4 edges change; 0
      // leaves no segment.
      if (changing.size() == 2) {
        segments.emplace_back(changing[0], changing[1]);
      } else if (changing.size() == 4) {
        // Pair the two edges meeting at each +1 corner.
        for (int i = 0; i < 4; ++i)
          for (int j = i + 1; j < 4; ++j) {
            int l1, h1, l2, h2;
            EdgeCorners(changing[i], l1, h1);
            EdgeCorners(changing[j], l2, h2);
            // Opposite edges share no corner and never pair. With +1 at corners 0 and 3 of the
            // face x = 0, edges 4 and 8 pair at corner 0, and 5 and 9 at corner 3. Only this
            // face's signs decide, so two generated cells sharing it split it alike.
            for (int k : {l1, h1})
              if ((k == l2 || k == h2) && !neg(k)) segments.emplace_back(changing[i], changing[j]);
          }
      }
      double normal[3] = {0, 0, 0};
      normal[axis] = side == 1 ? 1.0 : -1.0;
      for (auto [a, b] : segments) {
        int la, ha, lb, hb;
        EdgeCorners(a, la, ha);
        EdgeCorners(b, lb, hb);
        int ref = -1;
        for (int k : {la, ha})
          if (k == lb || k == hb) ref = k;
        // Opposite edges have no common corner; either end of a then serves, since the sign test
        // below works for both signs.
        if (ref < 0) ref = la;
        double A[3], B[3], d[3], v[3];
        EdgeMid(a, A);
        EdgeMid(b, B);
        for (int k = 0; k < 3; ++k) {
          d[k] = B[k] - A[k];
          v[k] = ((ref >> (2 - k)) & 1) - A[k];
        }
        const double cr[3] = {d[1] * v[2] - d[2] * v[1], d[2] * v[0] - d[0] * v[2], d[0] * v[1] - d[1] * v[0]};
        const double s = cr[0] * normal[0] + cr[1] * normal[1] + cr[2] * normal[2];
        // Positive s puts ref to the left of a to b, seen from outside the cell. Keeping the -1
        // side on the left in every face gives each changing edge one successor, so the segments
        // chain into loops.
        const bool forward = neg(ref) ? s > 0 : s < 0;
        if (forward) nextEdge[a] = b;
        else nextEdge[b] = a;
      }
    }
  }
  std::vector<std::vector<int>> cycles;
  bool used[12] = {};
  // Each loop starts at its lowest edge. For configuration 1, where only corner 0 is -1, the links
  // 0 to 8, 8 to 4 and 4 to 0 give the loop 0, 8, 4.
  for (int start = 0; start < 12; ++start) {
    if (used[start] || nextEdge[start] < 0) continue;
    std::vector<int> cyc;
    for (int e = start; e >= 0 && !used[e]; e = nextEdge[e]) {
      used[e] = true;
      cyc.push_back(e);
    }
    cycles.push_back(cyc);
  }
  return cycles;
}

}  // namespace

// Cuts the loop into a fan of n - 2 triangles around the first apex that passes the face test. The
// length is tallied even if no triangle follows, and a configuration stops at ten triangles.
void CycleTable::AddCycle(int config, const int* e, int n) {
  if (n >= 0 && n <= 12) ++cycleLengths_[n];
  if (n < 3) return;
  for (int k = 0; k < n; ++k) {
    bool ok = true;
    // Checks the fan's inner diagonals from apex k. One lying in a cell face could coincide with a
    // segment of the neighbouring cell. For the loop 0, 1, 5, 4 only 0-5 is checked; it shares no
    // face, giving (0, 1, 5) and (0, 5, 4).
    for (int m = 2; m <= n - 2 && ok; ++m) ok = !FaceNeighbours(e[k], e[(k + m) % n]);
    if (!ok) continue;
    for (int m = 0; m <= n - 3 && count_[config] < 10; ++m) {
      int32_t* t = tri_[config][count_[config]++];
      t[0] = e[k];
      t[1] = e[(k + 1 + m) % n];
      t[2] = e[(k + 2 + m) % n];
    }
    return;
  }
}

CycleTable::CycleTable() {
  std::memset(count_, 0, sizeof(count_));
  std::memset(tri_, 0, sizeof(tri_));
  std::memset(cycleLengths_, 0, sizeof(cycleLengths_));
  bool tunnel[256] = {};
  for (const char* row : kTunnelRows) {
    // strtok_r overwrites separators, so each row is copied with its terminator.
    std::vector<char> buf(row, row + std::strlen(row) + 1);
    char* save = nullptr;
    int config = 0, position = 0;
    int cyc[12], n = 0;
    bool inCycle = false;
    for (char* t = strtok_r(buf.data(), " ", &save); t != nullptr; t = strtok_r(nullptr, " ", &save)) {
      if (position < 8) {
        if (std::strcmp(t, "-1") == 0) config |= 1 << kPositionCorner[position];
        ++position;
        if (position == 8) {
          tunnel[config] = true;
          // Triangles follow the eight signs, so the count restarts here; a later row with the
          // same signs would replace the earlier one.
          count_[config] = 0;
        }
      } else if (std::strcmp(t, "(") == 0) {
        inCycle = true;
        n = 0;
      } else if (std::strcmp(t, ")") == 0) {
        // The rows' loops are all triples: they have no inner diagonal, so each is stored as one
        // triangle in its written order.
        if (inCycle) AddCycle(config, cyc, n);
        inCycle = false;
      } else if (inCycle && n < 12) {
        const int rowEdge = std::atoi(t);
        if (rowEdge >= 1 && rowEdge <= 12) cyc[n++] = kRowEdgeToCellEdge[rowEdge];
      }
    }
  }
  for (int c = 0; c < 256; ++c) {
    if (tunnel[c]) continue;
    const auto cycles = GenerateCycles(c);
    if (cycles.empty()) ++cycleLengths_[0];  // the empty cycle of configurations 0 and 255
    for (const auto& cyc : cycles) AddCycle(c, cyc.data(), static_cast<int>(cyc.size()));
  }
}

}  // namespace octree_repair
