// Re-sampling an LDNI along x and y and back, checks against re-sampled forms,
// run comparisons, raised layer lists and normal estimation.
#include <algorithm>
#include <cmath>

#include "ldni/ldni.h"

namespace core {

namespace {

using Run = LDNI::RangeElement;

// Collects stretches of consecutive coordinates per pixel into runs. Each
// pixel must receive its coordinates in ascending order.
class StretchBuilder {
 public:
  // Keeps a reference to `elements` and pointers into it, so the vector must not be resized while
  // the builder is in use. Pixels that receive no coordinate keep their slot as it was.
  explicit StretchBuilder(std::vector<Run*>& elements)
      : elements_(elements), first_(elements.size(), -1), last_(elements.size(), -1), tails_(elements.size()) {
    for (std::size_t i = 0; i < elements.size(); ++i) tails_[i] = &elements[i];
  }
  // Coordinates must be >= 0, as a negative first_ means that no stretch is open. For 2, 3, 4, 7
  // the stretch grows to 2..4, is linked as a run when 7 arrives, and 7..7 stays open until
  // Finish.
  void Add(std::size_t pixel, int coord) {
    if (first_[pixel] >= 0 && last_[pixel] + 1 == coord) {
      last_[pixel] = coord;
      return;
    }
    if (first_[pixel] >= 0 && coord <= last_[pixel]) return;  // already covered
    Close(pixel);
    first_[pixel] = last_[pixel] = coord;
  }
  // The last stretch of each pixel is still open here and would be lost without this call.
  void Finish() {
    for (std::size_t i = 0; i < first_.size(); ++i) Close(i);
  }

 private:
  void Close(std::size_t pixel) {
    if (first_[pixel] < 0) return;
    *tails_[pixel] = Run::Create(first_[pixel], last_[pixel]);
    // The tail now points at the new run's next field, so the following run is appended without
    // walking the list.
    tails_[pixel] = &(*tails_[pixel])->next;
    first_[pixel] = -1;
  }
  std::vector<Run*>& elements_;
  std::vector<int> first_, last_;
  std::vector<Run**> tails_;
};

// Offset and origin are copied in x, y, z order even when the target's grid axes are permuted, so
// converting there and back returns the same frame.
void CopyFrame(const LDNI& from, LDNI& to) {
  to.SetOffset(from.offsetX, from.offsetY, from.offsetZ);
  for (int k = 0; k < 3; ++k) to.origin[k] = from.origin[k];
}

// Calls visit(x, y, z) for every solid voxel of `l`, x outermost, then y, then
// layers ascending; layers outside the grid are left out.
template <typename Visit>
void ForEachVoxelXYZ(const LDNI& l, Visit&& visit) {
  for (int x = 0; x < l.sizeX; ++x) {
    for (int y = 0; y < l.sizeY; ++y) {
      for (const Run* r = l.elements[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * l.sizeX]; r; r = r->next) {
        // The clamp also protects callers that use z as part of a pixel index, where a layer
        // outside the grid would address outside the target's elements.
        for (int z = std::max(0, r->start); z <= std::min(r->end, l.sizeZ - 1); ++z) visit(x, y, z);
      }
    }
  }
}

// The layer's covering run in a pixel list, or null.
bool Covers(const Run* r, int layer) {
  for (; r; r = r->next) {
    // With ascending runs the first one that ends at or above the layer decides. For runs 2..4 and
    // 8..9, layer 6 stops at the second, which starts above it, so the answer is false.
    if (r->end >= layer) return r->start <= layer;
  }
  return false;
}

}  // namespace

// Target pixel (y, z) holds runs along x; visiting x outermost gives each pixel its coordinates in
// ascending order. Only run extents are carried over, not normals, faces or grays. `out` must be
// another LDNI, because it is resized before this one is read.
void LDNI::ToXRays(LDNI& out) const {
  out.SetSize(sizeY, sizeZ, sizeX);
  CopyFrame(*this, out);
  StretchBuilder builder(out.elements);
  ForEachVoxelXYZ(*this, [&](int x, int y, int z) {
    builder.Add(static_cast<std::size_t>(y) + static_cast<std::size_t>(z) * sizeY, x);
  });
  builder.Finish();
}

// Target pixel (x, z) holds runs along y: with sizeX 10, voxel (2, 5, 7) adds coordinate 5 to
// pixel 2 + 7 * 10 = 72. As in ToXRays, `out` must be another LDNI and attributes are not carried
// over.
void LDNI::ToYRays(LDNI& out) const {
  out.SetSize(sizeX, sizeZ, sizeY);
  CopyFrame(*this, out);
  StretchBuilder builder(out.elements);
  // y must rise per target pixel (x, z): visit y outermost.
  for (int y = 0; y < sizeY; ++y) {
    for (int x = 0; x < sizeX; ++x) {
      for (const Run* r = elements[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * sizeX]; r; r = r->next) {
        for (int z = std::max(0, r->start); z <= std::min(r->end, sizeZ - 1); ++z) {
          builder.Add(static_cast<std::size_t>(x) + static_cast<std::size_t>(z) * sizeX, y);
        }
      }
    }
  }
  builder.Finish();
}

void LDNI::FromXRays(const LDNI& source) {
  // Resizing this object would destroy the runs still to be read, so converting in place works
  // from a copy.
  if (&source == this) {
    const LDNI copy(source);
    FromXRays(copy);
    return;
  }
  // Undoes the axis order of ToXRays: a 10 x 20 x 30 grid is stored there as 20 x 30 x 10, and
  // sizeZ, sizeX, sizeY of that give 10, 20, 30 again.
  SetSize(source.sizeZ, source.sizeX, source.sizeY);
  CopyFrame(source, *this);
  StretchBuilder builder(elements);
  // Source pixel (y, z) holds x runs; z must rise per target pixel (x, y).
  for (int z = 0; z < source.sizeY; ++z) {
    for (int y = 0; y < source.sizeX; ++y) {
      for (const Run* r = source.elements[static_cast<std::size_t>(y) + static_cast<std::size_t>(z) * source.sizeX]; r;
           r = r->next) {
        // x becomes part of the target pixel's index here, so it is limited to the grid.
        for (int x = std::max(0, r->start); x <= std::min(r->end, sizeX - 1); ++x) {
          builder.Add(static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * sizeX, z);
        }
      }
    }
  }
  builder.Finish();
}

void LDNI::FromYRays(const LDNI& source) {
  if (&source == this) {
    const LDNI copy(source);
    FromYRays(copy);
    return;
  }
  // Swapping the last two sizes is its own inverse, so this matches ToYRays.
  SetSize(source.sizeX, source.sizeZ, source.sizeY);
  CopyFrame(source, *this);
  StretchBuilder builder(elements);
  // Source pixel (x, z) holds y runs.
  for (int z = 0; z < source.sizeY; ++z) {
    for (int x = 0; x < source.sizeX; ++x) {
      for (const Run* r = source.elements[static_cast<std::size_t>(x) + static_cast<std::size_t>(z) * source.sizeX]; r;
           r = r->next) {
        for (int y = std::max(0, r->start); y <= std::min(r->end, sizeY - 1); ++y) {
          builder.Add(static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * sizeX, z);
        }
      }
    }
  }
  builder.Finish();
}

// Tests one direction only: each x run of `b`, shortened by `margin` at both ends, must be solid
// here, while voxels solid only here go unnoticed. With margin 1, run 4..9 checks 5..8 and run
// 4..5 checks nothing.
bool LDNI::CheckAgainstXRays(const LDNI& b, int margin) const {
  if (sizeY != b.sizeX || sizeZ != b.sizeY || sizeX != b.sizeZ) return false;
  if (sizeY <= 0 || sizeZ <= 0) return true;
  for (int y = 0; y < sizeY; ++y) {
    for (int z = 0; z < sizeZ; ++z) {
      // Every run counts, whatever layer the first one starts at.
      for (const Run* r = b.elements[static_cast<std::size_t>(y) + static_cast<std::size_t>(z) * b.sizeX]; r; r = r->next) {
        // A run wholly below 0 is ignored, but one that reaches from below 0 into the grid fails
        // the range test unless the margin lifts its start to 0 or more.
        if (r->end < 0) continue;
        for (long long x = static_cast<long long>(r->start) + margin; x <= static_cast<long long>(r->end) - margin; ++x) {
          if (x < 0 || x >= sizeX) return false;
          if (!Covers(elements[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * sizeX], z)) return false;
        }
      }
    }
  }
  return true;
}

// The counterpart of CheckAgainstXRays for runs along y, with the same margin and the same one-way
// test.
bool LDNI::CheckAgainstYRays(const LDNI& b, int margin) const {
  if (sizeX != b.sizeX || sizeZ != b.sizeY || sizeY != b.sizeZ) return false;
  if (sizeX <= 0 || sizeZ <= 0) return true;
  for (int x = 0; x < sizeX; ++x) {
    for (int z = 0; z < sizeZ; ++z) {
      for (const Run* r = b.elements[static_cast<std::size_t>(x) + static_cast<std::size_t>(z) * b.sizeX]; r; r = r->next) {
        if (r->end < 0) continue;
        for (long long y = static_cast<long long>(r->start) + margin; y <= static_cast<long long>(r->end) - margin; ++y) {
          if (y < 0 || y >= sizeY) return false;
          if (!Covers(elements[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * sizeX], z)) return false;
        }
      }
    }
  }
  return true;
}

bool LDNI::HasSameRuns(const LDNI& other) const {
  if (sizeX != other.sizeX || sizeY != other.sizeY || sizeZ != other.sizeZ ||
      elements.size() != other.elements.size()) {
    return false;
  }
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Run* a = elements[i];
    const Run* b = other.elements[i];
    for (; a && b; a = a->next, b = b->next) {
      if (a->start != b->start || a->end != b->end) return false;
    }
    // One list still has runs left, so the pixels differ although their common part matched.
    if (a || b) return false;
  }
  return true;
}

bool LDNI::IsEqualTo(const LDNI& other, bool compareFaces) const {
  if (offsetX != other.offsetX || offsetY != other.offsetY || offsetZ != other.offsetZ) return false;
  for (int k = 0; k < 3; ++k) {
    if (!(origin[k] == other.origin[k])) return false;
  }
  if (!HasSameRuns(other)) return false;
  if (!compareFaces) return true;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    // HasSameRuns has already shown that both lists have equal length, so stopping at the first
    // null skips no run.
    for (const Run *a = elements[i], *b = other.elements[i]; a && b; a = a->next, b = b->next) {
      if (a->faceIn != b->faceIn || a->faceOut != b->faceOut) return false;
    }
  }
  return true;
}

// The result counts runs, while `faces` gathers distinct entry faces: three runs entering through
// face 4 count 3 and insert one value. The set is added to, not cleared, and runs with a negative
// faceIn are left out.
std::uint32_t LDNI::CountRunsStartingAt(int layer, std::set<std::int32_t>* faces) const {
  std::uint32_t count = 0;
  for (const Run* head : elements) {
    for (const Run* r = head; r; r = r->next) {
      if (r->start == layer && r->faceIn >= 0) {
        ++count;
        if (faces) faces->insert(r->faceIn);
      }
    }
  }
  return count;
}

namespace {

// Moves the run starts in place and then files each run's pixel under its start and end layer, so
// a second call raises the starts again. Runs starting at layer 0 or below are not moved.
template <typename Raise>
void BuildRaisedLists(LDNI& l, Raise&& raise) {
  const std::size_t layers = l.sizeZ > 0 ? static_cast<std::size_t>(l.sizeZ) : 0;
  l.layerStartPixels.assign(layers, {});
  l.layerEndPixels.assign(layers, {});
  for (int x = 0; x < l.sizeX; ++x) {
    for (int y = 0; y < l.sizeY; ++y) {
      for (Run* r = l.elements[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * l.sizeX]; r; r = r->next) {
        if (r->start > 0) r->start += raise(*r);
        // A raise longer than the run leaves its top layer instead of removing it: 5..7 raised by
        // 4 would start at 9 and becomes 7..7.
        if (r->end < r->start) r->start = r->end;
        // A run starting below the grid is listed under layer 0, though its stored start stays
        // negative.
        const int s = std::max(0, r->start);
        if (s < l.sizeZ) l.layerStartPixels[static_cast<std::size_t>(s)].emplace_back(x, y);
        if (r->end >= 0 && r->end < l.sizeZ) l.layerEndPixels[static_cast<std::size_t>(r->end)].emplace_back(x, y);
      }
    }
  }
}

}  // namespace

void LDNI::BuildLayerPixelListsRaised(int n) {
  BuildRaisedLists(*this, [n](const Run&) { return n; });
}

bool LDNI::BuildLayerPixelListsBySlope(const std::vector<SlopeBand>& bands) {
  // Both lists are reset before the bands are checked, so a false return leaves them empty and the
  // runs unmoved.
  layerStartPixels.assign(static_cast<std::size_t>(std::max(0, sizeZ)), {});
  layerEndPixels.assign(static_cast<std::size_t>(std::max(0, sizeZ)), {});
  std::vector<SlopeBand> sorted(bands);
  // The first matching band wins, so where bands overlap the one with the smallest lower bound
  // applies; the stable sort keeps the caller's order among equal ones.
  std::stable_sort(sorted.begin(), sorted.end(), [](const SlopeBand& a, const SlopeBand& b) { return a.lower < b.lower; });
  for (const SlopeBand& b : sorted) {
    if (!(b.lower >= 0 && b.upper <= 1 && b.upper >= 0 && b.lower <= 1 && b.lower <= b.upper)) return false;
  }
  BuildRaisedLists(*this, [&sorted](const Run& r) {
    // Scales the stored component back to a unit vector's range: 127 gives 1.0. A negative value
    // fits no band, since lower bounds are at least 0, and its run is raised by 0.
    const double nz = r.normalIn[2] / 127.0;
    for (const SlopeBand& b : sorted) {
      // With nz = 1.0, a band up to 1 matches when its upper end is closed and not when it is
      // open.
      const bool inside = b.lower <= nz && (b.upperOpen > 0.001 ? nz < b.upper : nz <= b.upper);
      if (inside) return b.raise;
    }
    return 0;
  });
  return true;
}

// Pass k pairs the k-th run of a pixel with the k-th runs of its eight neighbours, by position in
// the list and not by layer. Border pixels lack some neighbours and keep their normals, and grids
// under 3 x 3 have no inner pixel at all.
void LDNI::EstimateNormals(bool force) {
  if (sizeX < 3 || sizeY < 3) return;
  // cursor[i] is the k-th run of pixel i during pass k.
  std::vector<Run*> cursor(elements);
  auto at = [&](int x, int y) { return cursor[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * sizeX]; };
  auto setNormal = [](std::int8_t (&n)[3], double x, double y, double z) {
    const double len = std::sqrt(x * x + y * y + z * z);
    // The other factor guards the division against a vanishing length. Otherwise the vector is
    // scaled to length 127, which fits 8 bits, and the casts cut fractions off: 0.6 becomes 76.2
    // and then 76.
    const double f = len < 2.220446049250313e-16 ? 127.0 : 127.0 / len;
    n[0] = static_cast<std::int8_t>(x * f);
    n[1] = static_cast<std::int8_t>(y * f);
    n[2] = static_cast<std::int8_t>(z * f);
  };
  for (;;) {
    for (int y = 1; y <= sizeY - 2; ++y) {
      for (int x = 1; x <= sizeX - 2; ++x) {
        Run* own = at(x, y);
        if (!own) continue;
        bool complete = true;
        double a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
        for (int dy = -1; dy <= 1 && complete; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            const Run* n = at(x + dx, y + dy);
            if (!n) {
              complete = false;
              break;
            }
            const double planar = dx * dx + dy * dy;
            const double ds = n->start - own->start, de = n->end - own->end;
            // Each neighbour adds a vector perpendicular to the step (dx, dy, ds). For dx 1, dy 0,
            // ds 2 it is (2, 0, -1) / 5, and the dot product with (1, 0, 2) is 0. The divisor
            // makes steep steps weigh less than level ones.
            a[0] += dx * ds / (planar + ds * ds);
            a[1] += dy * ds / (planar + ds * ds);
            a[2] += -planar / (planar + ds * ds);
            b[0] += dx * de / (planar + de * de);
            b[1] += dy * de / (planar + de * de);
            b[2] += -planar / (planar + de * de);
          }
        }
        // A neighbour without a k-th run leaves the sum one-sided, so both normals are set along z
        // instead.
        if (!complete) {
          own->normalIn[0] = own->normalIn[1] = 0;
          own->normalIn[2] = 127;
          own->normalOut[0] = own->normalOut[1] = 0;
          own->normalOut[2] = 127;
          continue;
        }
        // A zero z component is taken as "not set yet"; other normals are replaced only with
        // `force`.
        if (own->normalIn[2] == 0 || force) setNormal(own->normalIn, a[0], a[1], a[2]);
        if (own->normalOut[2] == 0 || force) setNormal(own->normalOut, b[0], b[1], b[2]);
      }
    }
    bool more = false;
    // Cursors move only after the whole grid is done, because the neighbours read the same pass's
    // runs. The loop ends once no pixel has a further run.
    for (Run*& c : cursor) {
      if (c) {
        c = c->next;
        more = more || c;
      }
    }
    if (!more) break;
  }
}

}  // namespace core
