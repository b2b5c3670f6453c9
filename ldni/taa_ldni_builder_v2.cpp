/*
 * Turns depth samples along z into solid layer runs per pixel and writes them into an LDNI. The Z
 * passes pair entry and exit samples of each column and fold the resulting runs into the shared
 * `runs` lists, either adding sample counts or forming a plain union; BuildLDNI then converts
 * those lists into element chains. AddGSurfles pairs samples that also carry triangles and keeps
 * them as records, which FillExtraInfo later matches to the finished runs to give them faces and
 * normals. The Z passes therefore come first, then AddGSurfles, which judges doubtful pairs
 * against their runs, then the build. BuildLDNIFromGSurfles is a separate route that goes from
 * samples to chains without touching `runs`.
 */
#include "ldni/taa_ldni_builder_v2.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/base/logger.h"
#include "core/base/parallel.h"

namespace core {

namespace {

// A depth word carries its layer in the bits of kSurfleDepthMask and its facing in bit 15. A layer
// field with all its bits set marks an empty slot.
inline int Layer(std::uint16_t w) { return w & kSurfleDepthMask; }
inline int Facing(std::uint16_t w) { return w >> 15; }
inline bool Valid(std::uint16_t w) { return (w & kSurfleDepthMask) != kSurfleDepthMask; }

// Layers of [start, end] covered by a sorted run list.
int RunListCoverage(const TaaRunList& list, int start, int end) {
  // The list must be ascending and disjoint: the loop stops at the first run above the range, and
  // an overlap would be counted twice. Runs 2..4 and 8..12 measured over 3..9 give 2 + 2 = 4.
  int covered = 0;
  for (std::uint32_t w : list) {
    const int s = taa::RunStart(w);
    if (s > end) break;
    const int e = taa::RunEnd(w);
    const int lo = std::max(s, start), hi = std::min(e, end);
    if (hi >= lo) covered += hi - lo + 1;
  }
  return covered;
}

// The same measure on a linked chain, which must also be ascending and disjoint. A null chain
// covers 0 layers.
int ElementCoverage(const LDNI::RangeElement* list, int start, int end) {
  int covered = 0;
  for (const LDNI::RangeElement* r = list; r && r->start <= end; r = r->next) {
    const int lo = std::max(r->start, start), hi = std::min(r->end, end);
    if (hi >= lo) covered += hi - lo + 1;
  }
  return covered;
}

// Pairs a sorted column of depth words (element k at words[k * stride]).
// `support(start, end)` decides an unbalanced pair with opposite facings;
// `emit(openIndex, closeIndex, start, end)` receives every accepted pair with
// start <= end.
//
// Both ends are shifted by zShift: the depth layers of the passes count from
// one voxel below the grid when zShift is 1, for the exit as for the entry.
template <typename Support, typename Emit>
void PairColumn(const std::uint16_t* words, std::size_t stride, int count, int zShift, int sizeZ,
                Support&& support, Emit&& emit) {
  // The stride counts 16-bit words, so one walk serves both packed columns (stride 1) and the word
  // member inside an array of GSurfle.
  auto word = [&](int k) { return words[static_cast<std::size_t>(k) * stride]; };
  int i = 0;
  // The first invalid word ends the column, so a fixed-length column needs its unused slots after
  // its samples.
  while (i < count && Valid(word(i))) {
    const std::uint16_t open = word(i);
    int close = i;
    bool balanced = false;
    int next = i + 1;
    if (i + 1 < count && Valid(word(i + 1))) {
      // Nesting depth relative to the opening sample: the same facing goes one deeper, the
      // opposite one comes back. Facings 1 1 0 0 close at the fourth sample and give one outer
      // run. Facings 1 1 0 never return to 0, so the last valid sample becomes the close of an
      // unbalanced pair.
      int depth = 1;
      int k = i + 1;
      for (; k < count; ++k) {
        if (!Valid(word(k))) {
          --k;
          break;
        }
        depth += Facing(word(k)) == Facing(open) ? 1 : -1;
        if (depth == 0) {
          balanced = true;
          break;
        }
        if (k == count - 1) break;
      }
      if (k >= count) k = count - 1;
      // An unbalanced pair uses up the rest of the column, since its close is the last valid
      // sample. A lone sample closes on itself, has the same facing at both ends and is therefore
      // dropped.
      close = k;
      next = k + 1;
    }
    // With zShift 1, depths 1 and 5 become layers 0 and 4. Clamping trims a run that sticks out of
    // the grid; one that lies wholly outside ends up with start above end and is rejected below.
    const int start = std::max(Layer(open) - zShift, 0);
    const int end = std::min(Layer(word(close)) - zShift, sizeZ - 1);
    bool accept = balanced;
    // Support is asked for only when the facings differ and the range is not empty, so a callback
    // may take being called as proof that the pixel depends on its neighbours.
    if (!balanced && Facing(word(close)) != Facing(open) && start <= end) accept = support(start, end);
    if (accept && start <= end) emit(i, close, start, end);
    i = next;
  }
}

// The neighbour-support rule of unbalanced pairs: some 4-neighbour covers more
// than 90 % (truncated) of the run's layers.
template <typename Coverage>
bool NeighbourSupports(const int neighbours[4], int start, int end, Coverage&& coverage) {
  // The factor applies to end - start, one less than the number of layers. For 10..15 the
  // threshold is 4, so 5 of the 6 layers must be covered; for a single layer it is 0 and that
  // layer must be covered.
  const int threshold = static_cast<int>((end - start) * 0.9);
  for (int k = 0; k < 4; ++k) {
    if (neighbours[k] < 0) continue;
    if (coverage(neighbours[k], start, end) > threshold) return true;
  }
  return false;
}

// Adds a run with count 1, joining it to the last one when they overlap or touch: 3..5 followed by
// 6..9 gives 3..9. Only the last run is looked at, so starts must arrive in ascending order, as
// PairColumn delivers them from a sorted column.
void AppendRun(TaaRunList& out, int start, int end) {
  if (out.empty() || taa::RunEnd(out.back()) + 1 < start) {
    out.push_back(taa::RunWord(start, end, 1));
    return;
  }
  std::uint32_t& last = out.back();
  const int newEnd = std::max(taa::RunEnd(last), end);
  last = taa::RunWord(taa::RunStart(last), newEnd, taa::RunCount(last));
}

// Scales each component to 127 and truncates towards zero, so 1.0 gives 127, -1.0 gives -127 and
// 0.5 gives 63. Components must lie within -1 to 1 to fit the signed byte.
void SetNormal(std::int8_t out[3], const _Vector3<double>& n) {
  out[0] = static_cast<std::int8_t>(static_cast<int>(n.x * 127.0));
  out[1] = static_cast<std::int8_t>(static_cast<int>(n.y * 127.0));
  out[2] = static_cast<std::int8_t>(static_cast<int>(n.z * 127.0));
}

// An index past the normals yields the zero vector. Otherwise the reference points into the mesh
// and holds only until its normals are recomputed; they must have been computed before the call.
const _Vector3<double>& FaceNormal(const Mesh& mesh, std::uint32_t triangle) {
  static const _Vector3<double> kNone(0.0, 0.0, 0.0);
  const auto& normals = mesh.GetFaceNormals();
  return triangle < normals.size() ? normals[triangle] : kNone;
}

}  // namespace

// ---- MatFixVec ----

MatFixVec::MatFixVec(int w, int h)
    : columnIndex(static_cast<std::size_t>(std::max(w, 0)) * static_cast<std::size_t>(std::max(h, 0)), -1),
      width(w),
      height(h) {}

// The sample array is owned here and released with free, so it has to come from malloc or a
// relative, not from new.
MatFixVec::~MatFixVec() { std::free(sampleArray); }

// ---- Shared run operations ----

bool TaaBuildColumnRuns(const TaaLdniBuilderV2& builder, const std::uint16_t* words, std::size_t stride,
                        int count, const int neighbours[4], const std::vector<TaaRunList>& neighbourRuns,
                        TaaRunList& out, std::vector<TaaAcceptedPair>* accepted) {
  // `out` is cleared first, so a caller can reuse one list for many columns. `accepted`, when
  // given, receives each pair before joining and can therefore hold more entries than `out`.
  out.clear();
  if (accepted) accepted->clear();
  PairColumn(
      words, stride, count, builder.GetZShift(), builder.GetSizeZ(),
      [&](int start, int end) {
        return NeighbourSupports(neighbours, start, end, [&](int pixel, int s, int e) {
          return RunListCoverage(neighbourRuns[static_cast<std::size_t>(pixel)], s, e);
        });
      },
      [&](int open, int close, int start, int end) {
        if (accepted) accepted->push_back({open, close, start, end});
        AppendRun(out, start, end);
      });
  return !out.empty();
}

void TaaMergeCountedRuns(TaaRunList& pixel, const TaaRunList& newRuns) {
  if (pixel.empty()) pixel.reserve(std::max<std::size_t>(16, newRuns.size()));
  std::size_t p = 0;
  for (std::uint32_t word : newRuns) {
    int as = taa::RunStart(word);
    const int ae = taa::RunEnd(word);
    const int ac = taa::RunCount(word);
    for (;;) {
      if (p >= pixel.size()) {
        pixel.push_back(taa::RunWord(as, ae, ac));
        p = pixel.size();
        break;
      }
      const int ps = taa::RunStart(pixel[p]), pe = taa::RunEnd(pixel[p]), pc = taa::RunCount(pixel[p]);
      if (as < ps) {
        if (ae < ps) {
          pixel.insert(pixel.begin() + static_cast<std::ptrdiff_t>(p), taa::RunWord(as, ae, ac));
          ++p;
          break;
        }
        // The part below the existing run goes in with its own count; the rest then starts exactly
        // at ps and is handled by the equal-start case.
        pixel.insert(pixel.begin() + static_cast<std::ptrdiff_t>(p), taa::RunWord(as, ps - 1, ac));
        ++p;
        as = ps;
        continue;
      }
      if (as > pe) {
        ++p;
        continue;
      }
      if (as > ps) {
        // Cuts the existing run at `as` without changing its count, so that the next round finds
        // equal starts and adds only to the upper piece.
        pixel[p] = taa::RunWord(ps, as - 1, pc);
        pixel.insert(pixel.begin() + static_cast<std::ptrdiff_t>(p) + 1, taa::RunWord(as, pe, pc));
        ++p;
        continue;
      }
      // as == ps
      if (ae < pe) {
        // The new run ends first: only the shared part gains its count, and p moves to the
        // remainder, where the next new run may begin.
        pixel[p] = taa::RunWord(ps, ae, pc + ac);
        pixel.insert(pixel.begin() + static_cast<std::ptrdiff_t>(p) + 1, taa::RunWord(ae + 1, pe, pc));
        ++p;
        break;
      }
      pixel[p] = taa::RunWord(ps, pe, pc + ac);
      ++p;
      if (ae == pe) break;
      as = pe + 1;
    }
  }
}

// Adds the layers of newRuns without summing counts: existing runs keep theirs and inserted ones
// get 1. Both lists must be ascending and disjoint. The result is too, but touching runs may stay
// separate: 5..6 joined with 3..9 gives 3..6 and 7..9.
void TaaUnionRuns(TaaRunList& pixel, const TaaRunList& newRuns) {
  if (pixel.empty()) pixel.reserve(std::max<std::size_t>(16, newRuns.size()));
  std::size_t p = 0;
  for (std::uint32_t word : newRuns) {
    int as = taa::RunStart(word);
    const int ae = taa::RunEnd(word);
    for (;;) {
      if (p >= pixel.size()) {
        pixel.push_back(taa::RunWord(as, ae, 1));
        p = pixel.size();
        break;
      }
      const int ps = taa::RunStart(pixel[p]), pe = taa::RunEnd(pixel[p]), pc = taa::RunCount(pixel[p]);
      if (as < ps) {
        if (ae + 1 < ps) {
          pixel.insert(pixel.begin() + static_cast<std::ptrdiff_t>(p), taa::RunWord(as, ae, 1));
          ++p;
          break;
        }
        // Grows the existing run downwards to the new start; whatever reaches beyond its end goes
        // on to the next run.
        pixel[p] = taa::RunWord(as, pe, pc);
        if (ae <= pe) break;
        as = pe + 1;
        ++p;
        continue;
      }
      if (as > pe) {
        ++p;
        continue;
      }
      // as inside p
      if (ae <= pe) break;
      as = pe + 1;
      // Growing upwards is allowed only if the next run starts beyond `ae`; otherwise the two
      // would overlap, so the remainder is passed on to that next run.
      if (p + 1 >= pixel.size() || taa::RunStart(pixel[p + 1]) > ae) {
        pixel[p] = taa::RunWord(ps, ae, pc);
        ++p;
        break;
      }
      ++p;
    }
  }
}

// Makes one element for each group of touching runs and describes its varying grey as spans
// appended to the shared table. The caller owns the returned chain, which is null for an empty
// list.
LDNI::RangeElement* TaaRunsToElements(int sampleCount, const TaaRunList& runs,
                                      std::vector<std::uint16_t>& grayTable) {
  const int a = std::max(sampleCount, 1);
  // Rounds to the nearest grey and caps it at 255. With 4 samples, a count of 1 gives (255 + 2) /
  // 4 = 64.
  auto grey = [a](int count) { return std::min(255, (count * 255 + a / 2) / a); };
  auto emitSpans = [&grayTable](int length, int g) {
    while (length > 0) {
      // A span packs its length above an 8-bit grey, so a length is limited to 255: 300 layers
      // become spans of 255 and 45.
      const int n = std::min(length, 255);
      grayTable.push_back(static_cast<std::uint16_t>((n << 8) | g));
      length -= n;
    }
  };
  LDNI::RangeElement* head = nullptr;
  LDNI::RangeElement* last = nullptr;
  std::size_t i = 0;
  while (i < runs.size()) {
    const std::size_t firstSpan = grayTable.size();
    const int start = taa::RunStart(runs[i]);
    int end = taa::RunEnd(runs[i]);
    emitSpans(end - start + 1, grey(taa::RunCount(runs[i])));
    ++i;
    while (i < runs.size() && taa::RunStart(runs[i]) <= end + 1) {
      const int e = taa::RunEnd(runs[i]);
      if (e > end) {
        // Only the layers beyond the current end are added, so the span lengths of an element sum
        // to exactly its number of layers.
        emitSpans(e - end, grey(taa::RunCount(runs[i])));
        end = e;
      }
      ++i;
    }
    LDNI::RangeElement* element = LDNI::RangeElement::Create(start, end);
    // The grey fields hold the complement of a half-open index range in the table, first span and
    // one past the last. The complement is negative, which sets it apart from a plain grey value;
    // table index 0 is stored as -1. Spans must keep their positions once an element refers to
    // them.
    element->grayIn = ~static_cast<std::int32_t>(firstSpan);
    element->grayOut = ~static_cast<std::int32_t>(grayTable.size());
    if (last)
      last->next = element;
    else
      head = element;
    last = element;
  }
  return head;
}

// ---- Builder ----

TaaLdniBuilderV2::TaaLdniBuilderV2(const _Vector3<double>& vs, const int off[3], const int sz[3], int shift,
                                   int subDiv)
    : gridWidth(sz[0]), gridHeight(sz[1]), voxelSize(vs), zShift(shift), xSubDiv(std::max(subDiv, 1)) {
  for (int k = 0; k < 3; ++k) {
    offset[k] = off[k];
    size[k] = sz[k];
  }
}

// Allocates the lists only while there are none, so runs from earlier passes survive and later
// passes add to them.
void TaaLdniBuilderV2::EnsureRuns() {
  if (runs.empty())
    runs.resize(static_cast<std::size_t>(std::max(size[0], 0)) * static_cast<std::size_t>(std::max(size[1], 0)));
}

// The order is left, right, upper, lower, with -1 outside the grid. BuildLDNIFromGSurfles relies
// on it when it switches off entries 1 and 3.
void TaaLdniBuilderV2::NeighbourSet(int x, int y, int out[4]) const {
  out[0] = x > 0 ? (x - 1) + y * size[0] : -1;
  out[1] = x + 1 < size[0] ? (x + 1) + y * size[0] : -1;
  out[2] = y > 0 ? x + (y - 1) * size[0] : -1;
  out[3] = y + 1 < size[1] ? x + (y + 1) * size[0] : -1;
}

namespace {

// The sample words of sub-column p; false when it holds none.
bool ColumnWords(const ZSurfleBuffer& buffer, std::size_t p, const std::uint16_t*& words, int& count) {
  if (p >= buffer.counts.size() || buffer.counts[p] == 0) return false;
  words = &buffer.Begin(p)->word;
  count = static_cast<int>(buffer.counts[p]);
  return true;
}

bool ColumnWords(const MatFixVec& columns, std::size_t p, const std::uint16_t*& words, int& count) {
  if (!columns.sampleArray || p >= columns.columnIndex.size()) return false;
  const int column = columns.columnIndex[p];
  if (column < 0) return false;
  words = columns.sampleArray + static_cast<std::size_t>(column) * columns.colLen;
  // The whole column length is reported, used or not; PairColumn stops at the first invalid word.
  count = columns.colLen;
  return true;
}

}  // namespace

template <typename Columns, typename Add>
void TaaLdniBuilderV2::AddColumnRuns(const Columns& columns, std::size_t rowWidth, Add&& add) {
  // Support is measured against the lists being filled: the left and upper pixels already include
  // this pass, the right and lower ones only earlier passes. The scan order is therefore part of
  // the result, and rows cannot simply be run in parallel.
  EnsureRuns();
  TaaRunList fresh;
  int neighbours[4];
  const std::uint16_t* words = nullptr;
  int count = 0;
  for (int y = 0; y < size[1]; ++y) {
    for (int x = 0; x < size[0]; ++x) {
      NeighbourSet(x, y, neighbours);
      for (int s = 0; s < xSubDiv; ++s) {
        // Sub-columns of a pixel lie side by side in a row and all feed the same list. With
        // xSubDiv 4, pixel x = 3 reads columns 12 to 15.
        const std::size_t p = static_cast<std::size_t>(y) * rowWidth + static_cast<std::size_t>(x) * xSubDiv + s;
        if (!ColumnWords(columns, p, words, count)) continue;
        if (TaaBuildColumnRuns(*this, words, 1, count, neighbours, runs, fresh))
          add(runs[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * size[0]], fresh);
      }
    }
  }
}

void TaaLdniBuilderV2::AddZSurfles(const ZSurfleBuffer& buffer) {
  AddColumnRuns(buffer, static_cast<std::size_t>(size[0]) * xSubDiv, TaaMergeCountedRuns);
}

void TaaLdniBuilderV2::AddZSurfles(const MatFixVec& columns) {
  AddColumnRuns(columns, static_cast<std::size_t>(columns.width), TaaMergeCountedRuns);
}

// The union variant records only whether a layer is covered. With subdivision it logs a message
// and leaves the runs as they were.
void TaaLdniBuilderV2::AddZSurfle2ZVoxel(const ZSurfleBuffer& buffer) {
  if (xSubDiv > 1) {
    Singleton<Logger>::Instance().Logf("TaaLdniBuilderV2::AddZSurfle2ZVoxel not support xSubDiv");
    return;
  }
  AddColumnRuns(buffer, static_cast<std::size_t>(size[0]), TaaUnionRuns);
}

void TaaLdniBuilderV2::AddZSurfle2ZVoxel(const MatFixVec& columns) {
  if (xSubDiv > 1) {
    Singleton<Logger>::Instance().Logf("TaaLdniBuilderV2::AddZSurfle2ZVoxel not support xSubDiv");
    return;
  }
  AddColumnRuns(columns, static_cast<std::size_t>(columns.width), TaaUnionRuns);
}

// Stores the records of a pixel contiguously, with gFirst giving the first one or -1. Each call
// replaces the records of the previous one. The runs are only read, to judge unbalanced pairs, so
// the Z passes should already be in place.
void TaaLdniBuilderV2::AddGSurfles(const GSurfleBuffer& buffer) {
  EnsureRuns();
  gCurrent = -1;
  gNextFree = 0;
  const std::size_t pixels = static_cast<std::size_t>(size[0]) * static_cast<std::size_t>(size[1]);
  gFirst.assign(pixels, -1);
  // One slot per sample is enough, since every accepted pair uses at least two samples.
  gRecords.assign(buffer.surfles.size(), GRecord());
  int neighbours[4];
  for (int y = 0; y < size[1]; ++y) {
    for (int x = 0; x < size[0]; ++x) {
      const std::size_t p = static_cast<std::size_t>(y) * size[0] + x;
      if (p >= buffer.counts.size() || buffer.counts[p] < 2) continue;
      const GSurfle* samples = buffer.Begin(p);
      NeighbourSet(x, y, neighbours);
      gCurrent = gNextFree;
      int written = 0;
      PairColumn(
          &samples->word, sizeof(GSurfle) / sizeof(std::uint16_t), static_cast<int>(buffer.counts[p]), zShift,
          size[2],
          [&](int start, int end) {
            return NeighbourSupports(neighbours, start, end, [&](int pixel, int s, int e) {
              return RunListCoverage(runs[static_cast<std::size_t>(pixel)], s, e);
            });
          },
          [&](int open, int close, int start, int end) {
            // Triangles are cut to 31 bits because the top bit of a record's entry and exit serves
            // as a list marker.
            const std::uint32_t entry = samples[open].triangle & 0x7FFFFFFFu;
            const std::uint32_t exit = samples[close].triangle & 0x7FFFFFFFu;
            // Overlapping or touching pairs extend the last record, which keeps its entry triangle
            // and takes the later exit. The test on `written` stops a pixel from joining onto the
            // previous pixel's record.
            if (written > 0 && gRecords[static_cast<std::size_t>(gNextFree - 1)].end >= start - 1) {
              GRecord& last = gRecords[static_cast<std::size_t>(gNextFree - 1)];
              last.end = static_cast<std::int16_t>(std::max<int>(last.end, end));
              last.exit = exit;
              return;
            }
            GRecord& r = gRecords[static_cast<std::size_t>(gNextFree)];
            r.start = static_cast<std::int16_t>(start);
            r.end = static_cast<std::int16_t>(end);
            r.entry = entry;
            r.exit = exit;
            ++gNextFree;
            ++written;
          });
      if (written > 0) {
        gFirst[p] = gCurrent;
        // The top bit of entry marks the first record of a pixel and the top bit of exit the last
        // one; a single record carries both. FillExtraInfo ends its walk on the exit mark.
        gRecords[static_cast<std::size_t>(gCurrent)].entry |= 0x80000000u;
        gRecords[static_cast<std::size_t>(gNextFree - 1)].exit |= 0x80000000u;
      }
      gCurrent = -1;
    }
  }
}

void TaaLdniBuilderV2::BuildLDNI(int sampleCount, LDNI& ldni) const {
  ldni.SetSize(size[0], size[1], size[2]);
  auto& elements = ldni.GetElements();
  auto& grayTable = ldni.GetGrayTable();
  for (std::size_t p = 0; p < runs.size(); ++p) {
    if (runs[p].empty()) continue;
    // From two samples on, counts become grey spans. Below that the counts are ignored and each
    // run becomes its own element with default attributes.
    if (sampleCount >= 2) {
      elements[p] = TaaRunsToElements(sampleCount, runs[p], grayTable);
      continue;
    }
    LDNI::RangeElement* last = nullptr;
    for (std::uint32_t w : runs[p]) {
      LDNI::RangeElement* e = LDNI::RangeElement::Create(taa::RunStart(w), taa::RunEnd(w));
      if (last)
        last->next = e;
      else
        elements[p] = e;
      last = e;
    }
  }
}

// Gives each run end the triangle and normal of a nearby record. Entry and exit are searched
// independently and may come from different pixels. Without a preceding AddGSurfles the search
// finds nothing and the attributes keep their values.
void TaaLdniBuilderV2::FillExtraInfo(Mesh& mesh, LDNI& ldni) const {
  mesh.ComputeFaceNormals(false, false);
  const double vx = voxelSize.x, vz = voxelSize.z;
  // The tolerances are the vertical reach of a sphere of radius R at lateral distances 0, vx and
  // vx times the square root of 2, in rounded layers. With vx = 0.05 and vz = 0.01, R is 0.15 and
  // they are 15, 14 and 13.
  const double R = 3.0 * std::max(vz, vx);
  const int t0 = static_cast<int>(R / vz + 0.5);
  const int t1 = static_cast<int>(std::sqrt(std::max(R * R - vx * vx, 0.0)) / vz + 0.5);
  const int t2 = static_cast<int>(std::sqrt(std::max(R * R - 2.0 * vx * vx, 0.0)) / vz + 0.5);
  // The pixel itself comes first, then the side neighbours, then the diagonals. The first record
  // within tolerance wins, so this order prefers laterally closer pixels.
  static const int kDx[9] = {0, -1, 1, 0, 0, -1, 1, -1, 1};
  static const int kDy[9] = {0, 0, 0, -1, 1, -1, -1, 1, 1};
  const int tolerance[9] = {t0, t1, t1, t1, t1, t2, t2, t2, t2};
  long long fills = 0, checks = 0;
  auto& elements = ldni.GetElements();
  const int sx = std::min(size[0], ldni.GetSizeX()), sy = std::min(size[1], ldni.GetSizeY());
  for (int y = 0; y < sy; ++y) {
    for (int x = 0; x < sx; ++x) {
      LDNI::RangeElement* head = elements[static_cast<std::size_t>(y) * ldni.GetSizeX() + x];
      if (!head) continue;
      int lists[9];
      for (int k = 0; k < 9; ++k) {
        const int nx = x + kDx[k], ny = y + kDy[k];
        lists[k] = -1;
        if (nx < 0 || ny < 0 || nx >= size[0] || ny >= size[1]) continue;
        // Records are indexed by the builder's width, while the elements above use the LDNI's own
        // width.
        const std::size_t np = static_cast<std::size_t>(ny) * size[0] + nx;
        if (np < gFirst.size()) lists[k] = gFirst[np];
      }
      for (LDNI::RangeElement* run = head; run; run = run->next) {
        checks += 2;
        bool entryFound = false, exitFound = false;
        for (int k = 0; k < 9 && !(entryFound && exitFound); ++k) {
          if (lists[k] < 0) continue;
          for (std::size_t r = static_cast<std::size_t>(lists[k]); r < gRecords.size(); ++r) {
            const GRecord& rec = gRecords[r];
            if (!entryFound && std::abs(rec.start - run->start) <= tolerance[k]) {
              const std::uint32_t tri = rec.entry & 0x7FFFFFFFu;
              run->faceIn = static_cast<std::int32_t>(tri);
              SetNormal(run->normalIn, FaceNormal(mesh, tri));
              entryFound = true;
              ++fills;
            }
            if (!exitFound && std::abs(rec.end - run->end) <= tolerance[k]) {
              const std::uint32_t tri = rec.exit & 0x7FFFFFFFu;
              run->faceOut = static_cast<std::int32_t>(tri);
              SetNormal(run->normalOut, FaceNormal(mesh, tri));
              exitFound = true;
              ++fills;
            }
            if (rec.exit & 0x80000000u) break;
          }
        }
      }
    }
  }
  // The rate is the share of run ends that found a record, two ends per run, and 0 when there are
  // no runs.
  Singleton<Logger>::Instance().Logf("TAA V2 Extra Info Fill Rate: %f / %lld / %lld",
                                     checks ? static_cast<double>(fills) / static_cast<double>(checks) : 0.0,
                                     fills, checks);
}

void TaaLdniBuilderV2::BuildLDNIWithExtraInfo(Mesh& mesh, int sampleCount, LDNI& ldni) const {
  // The chains must exist before the fill, which only edits elements already in the LDNI.
  BuildLDNI(sampleCount, ldni);
  FillExtraInfo(mesh, ldni);
}

// Takes faces and normals directly from the paired samples, so no tolerance search is needed. The
// normals are computed before the parallel part, which then only reads the mesh.
void TaaLdniBuilderV2::BuildLDNIFromGSurfles(const GSurfleBuffer& buffer, Mesh& mesh, LDNI& ldni) const {
  ldni.SetSize(size[0], size[1], size[2]);
  mesh.ComputeFaceNormals(false, false);
  auto& elements = ldni.GetElements();
  const int sx = size[0], sy = size[1];
  if (sx <= 0 || sy <= 0) return;

  // The chain of one pixel; `support(start, end)` decides unbalanced pairs.
  auto buildPixel = [&](std::size_t p, auto&& support) -> LDNI::RangeElement* {
    const GSurfle* samples = buffer.Begin(p);
    LDNI::RangeElement* head = nullptr;
    LDNI::RangeElement* last = nullptr;
    // A chain not yet stored in the LDNI is freed when an allocation fails.
    struct Guard {
      // A reference to the head, so the guard frees whatever has been linked by the time an
      // exception leaves the lambda.
      LDNI::RangeElement*& chain;
      bool armed = true;
      ~Guard() {
        if (armed) LDNI::RangeElement::FreeList(chain);
      }
    } guard{head};
    PairColumn(
        &samples->word, sizeof(GSurfle) / sizeof(std::uint16_t), static_cast<int>(buffer.counts[p]), zShift,
        size[2], support, [&](int open, int close, int start, int end) {
          const std::uint32_t entry = samples[open].triangle & 0x7FFFFFFFu;
          const std::uint32_t exit = samples[close].triangle & 0x7FFFFFFFu;
          // An overlapping or touching pair extends the last element, which keeps its entry face
          // and takes the exit face and normal of the later pair.
          if (last && last->end >= start - 1) {
            last->end = std::max(last->end, end);
            last->faceOut = static_cast<std::int32_t>(exit);
            SetNormal(last->normalOut, FaceNormal(mesh, exit));
            return;
          }
          LDNI::RangeElement* e = LDNI::RangeElement::Create(start, end);
          e->faceIn = static_cast<std::int32_t>(entry);
          SetNormal(e->normalIn, FaceNormal(mesh, entry));
          e->faceOut = static_cast<std::int32_t>(exit);
          SetNormal(e->normalOut, FaceNormal(mesh, exit));
          if (last)
            last->next = e;
          else
            head = e;
          last = e;
        });
    guard.armed = false;
    return head;
  };
  // A run needs two samples; a pixel with fewer keeps an empty chain.
  auto hasSamples = [&](std::size_t p) { return p < buffer.counts.size() && buffer.counts[p] >= 2; };

  // In index order, an unbalanced pair is measured against the pixels written
  // so far: the left and upper neighbours, whose chains are final by then (the
  // right and lower ones are still empty and cover nothing). So every pixel
  // whose column pairs without needing support is independent and is built in
  // parallel; the others are built afterwards in index order, each against its
  // left and upper neighbours, which gives the same chains as one serial pass.
  std::vector<std::vector<int>> deferred(static_cast<std::size_t>(sy));
  ParallelFor(
      static_cast<std::size_t>(sy), 1,
      [&](std::size_t yb, std::size_t ye) {
        for (std::size_t y = yb; y < ye; ++y) {
          for (int x = 0; x < sx; ++x) {
            const std::size_t p = y * static_cast<std::size_t>(sx) + static_cast<std::size_t>(x);
            if (!hasSamples(p)) continue;
            bool needsSupport = false;
            // A trial build that refuses every unbalanced pair and notes that one was asked about.
            // If none was, the chain is final; otherwise it lacks a decision and is discarded.
            // Each pixel writes only its own element and each row its own deferred list, so the
            // workers need no lock.
            LDNI::RangeElement* head = buildPixel(p, [&](int, int) {
              needsSupport = true;
              return false;
            });
            if (needsSupport) {
              LDNI::RangeElement::FreeList(head);
              deferred[y].push_back(x);
            } else {
              elements[p] = head;
            }
          }
        }
      },
      2);
  for (int y = 0; y < sy; ++y) {
    for (int x : deferred[static_cast<std::size_t>(y)]) {
      const std::size_t p = static_cast<std::size_t>(y) * static_cast<std::size_t>(sx) + static_cast<std::size_t>(x);
      int neighbours[4];
      NeighbourSet(x, y, neighbours);
      // Independent pixels to the right and below may already hold chains from the parallel pass.
      // Leaving them out keeps the decision the same as in a serial scan, which would not have
      // reached them yet.
      neighbours[1] = -1;  // right: not written yet
      neighbours[3] = -1;  // below: not written yet
      elements[p] = buildPixel(p, [&](int start, int end) {
        return NeighbourSupports(neighbours, start, end, [&](int pixel, int s, int e) {
          return ElementCoverage(elements[static_cast<std::size_t>(pixel)], s, e);
        });
      });
    }
  }
}

}  // namespace core
