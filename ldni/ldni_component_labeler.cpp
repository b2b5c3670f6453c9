/*
 * Finds which runs touch each other and which touch the border of the analysis box. The two
 * results are independent: the boundary pass reads the LDNI and the box, not the adjacency, so
 * either can be rebuilt alone.
 */
#include "ldni/ldni_component_labeler.h"

#include <algorithm>

namespace core {

LDNIComponentLabeler::LDNIComponentLabeler(const LDNI* source, int minimumLayer)
    : ldni(source), minLayer(minimumLayer) {}

bool LDNIComponentLabeler::HasPixels() const {
  if (!ldni || ldni->sizeX <= 0 || ldni->sizeY <= 0) return false;
  return ldni->elements.size() >= static_cast<std::size_t>(ldni->sizeX) * static_cast<std::size_t>(ldni->sizeY);
}

void LDNIComponentLabeler::Label() {
  BuildAdjacency();
  CollectBoundaryRuns();
}

void LDNIComponentLabeler::BuildAdjacency() {
  neighbours.clear();
  if (!HasPixels()) return;
  neighbours.Build(*ldni, minLayer);
}

// The resolved values overwrite the fields, so later calls keep them. With 100 pixels in x, maxX
// becomes 99; without an LDNI the maxima stay -1.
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
      for (const LDNI::RangeElement* r = ldni->elements[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * sx]; r;
           r = r->next) {
        // With minLayer 5, a run over layers 2 to 4 counts as below, but one over 2 to 5 does not,
        // as it reaches layer 5.
        const bool below = minLayer >= 0 ? r->end < minLayer : r->start <= minZ;
        if (below || onEdge || r->end >= maxZ) boundaryRuns.push_back(r);
      }
    }
  }
}

}  // namespace core
