#include "core/ldni/ldni_component_labeler.h"

#include <algorithm>

namespace core {

namespace {

using Run = LDNI::RangeElement;

void Link(RunAdjacency& adjacency, const Run* a, const Run* b) {
  adjacency[a].push_back(b);
  adjacency[b].push_back(a);
}

}  // namespace

LDNIComponentLabeler::LDNIComponentLabeler(const LDNI* source, int minimumLayer)
    : ldni(source), minLayer(minimumLayer) {}

bool LDNIComponentLabeler::HasPixels() const {
  if (!ldni || ldni->sizeX <= 0 || ldni->sizeY <= 0) return false;
  return ldni->elements.size() >= static_cast<std::size_t>(ldni->sizeX) * static_cast<std::size_t>(ldni->sizeY);
}

void LDNIComponentLabeler::Label() {
  LinkAll();
  CollectBoundaryRuns();
}

void LDNIComponentLabeler::BuildAdjacency() { LinkAll(); }

void LDNIComponentLabeler::LinkAll() {
  neighbours.clear();
  if (!HasPixels()) return;
  // Sizing the map for every run up front spares the rehashes of a map that
  // grows to millions of entries.
  std::size_t runs = 0;
  for (const Run* head : ldni->elements)
    for (const Run* r = head; r; r = r->next) ++runs;
  neighbours.reserve(runs);
  for (int y = 0; y < ldni->sizeY; ++y)
    for (int x = 0; x < ldni->sizeX; ++x) LinkPixel(x, y);
}

void LDNIComponentLabeler::LinkPixel(int x, int y) {
  if (!HasPixels() || x < 0 || y < 0 || x >= ldni->sizeX || y >= ldni->sizeY) return;
  const int sx = ldni->sizeX, sy = ldni->sizeY;
  const auto& elements = ldni->elements;
  auto headAt = [&](int px, int py) -> const Run* {
    return elements[static_cast<std::size_t>(px) + static_cast<std::size_t>(py) * static_cast<std::size_t>(sx)];
  };

  // One cursor per forward neighbour; it only moves up the column, which makes
  // the linking linear in the run counts of the two pixels.
  const Run* cursors[4];
  int count = 0;
  if (y + 1 < sy) cursors[count++] = headAt(x, y + 1);
  if (x + 1 < sx) cursors[count++] = headAt(x + 1, y);
  if (x + 1 < sx && y + 1 < sy) cursors[count++] = headAt(x + 1, y + 1);
  if (y > 0 && x + 1 < sx) cursors[count++] = headAt(x + 1, y - 1);
  if (count == 0) return;

  for (const Run* r = headAt(x, y); r; r = r->next) {
    if (r->end < minLayer) continue;
    const int lo = std::max(minLayer, r->start);
    const int hi = r->end;
    for (int n = 0; n < count; ++n) {
      const Run*& c = cursors[n];
      while (c && c->end < lo) c = c->next;
      while (c && c->start <= hi) {
        Link(neighbours, r, c);
        // A neighbour run reaching past r may also touch r's next run.
        if (c->end >= hi) break;
        c = c->next;
      }
    }
  }
}

void LDNIComponentLabeler::ResolveBounds() {
  const int sx = ldni ? ldni->sizeX : 0;
  const int sy = ldni ? ldni->sizeY : 0;
  const int sz = ldni ? ldni->sizeZ : 0;
  if (minX < 0) minX = 0;
  if (minY < 0) minY = 0;
  if (minZ < 0) minZ = 0;
  if (maxX < 0) maxX = sx - 1;
  if (maxY < 0) maxY = sy - 1;
  if (maxZ < 0) maxZ = sz - 1;
}

void LDNIComponentLabeler::CollectBoundaryRuns() {
  boundaryRuns.clear();
  ResolveBounds();
  if (!HasPixels()) return;
  const int sx = ldni->sizeX;
  for (int y = 0; y < ldni->sizeY; ++y) {
    for (int x = 0; x < sx; ++x) {
      const bool onEdge = x <= minX || x >= maxX || y <= minY || y >= maxY;
      for (const Run* r = ldni->elements[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * sx]; r;
           r = r->next) {
        const bool below = minLayer >= 0 ? r->end < minLayer : r->start <= minZ;
        if (below || onEdge || r->end >= maxZ) boundaryRuns.push_back(r);
      }
    }
  }
}

}  // namespace core
