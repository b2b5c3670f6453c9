/*
 * Copies gray values from a captured solid onto rewritten runs by merging two ordered lists per
 * pixel. Init flattens each pixel's run list into consecutive records, found through a per-pixel
 * first index and ended by a flag bit. Rebuild walks the new runs beside those records, cuts the
 * matching stretches out of the captured table and appends them to a new one. Both walks go
 * forward only, so the runs of a pixel must be ascending and disjoint.
 */
#include "ldni/ldni_gray_rebuilder.h"

#include <algorithm>
#include <string>

#include "core/base/logger.h"
#include "core/base/singleton.h"

namespace core {

namespace {

constexpr std::uint32_t kIndexMask = 0x7FFFFFFFu;
constexpr std::uint32_t kLastOfPixel = 0x80000000u;

// An entry keeps its layer count in the high byte, hence the split at 255: 600 layers become
// entries of 255, 255 and 90.
void AppendFull(int layers, std::vector<std::uint16_t>& output) {
  while (layers > 0) {
    const int n = std::min(layers, 255);
    output.push_back(static_cast<std::uint16_t>((n << 8) | 255));
    layers -= n;
  }
}

void AppendGray(int layers, int gray, std::vector<std::uint16_t>& output) {
  while (layers > 0) {
    const int n = std::min(layers, 255);
    output.push_back(static_cast<std::uint16_t>((n << 8) | gray));
    layers -= n;
  }
}

}  // namespace

void LDNIGrayRebuilder::Reset() {
  capturedTable = nullptr;
  offsetX = offsetY = offsetZ = 0;
  sizeX = sizeY = 0;
  records.clear();
  firstRecord.clear();
  ownTable.clear();
}

void LDNIGrayRebuilder::Init(LDNI& ldni, int mode) {
  Reset();
  // Returning after Reset leaves capturedTable null, which is how Rebuild knows that nothing was
  // captured.
  if (ldni.grayTable.empty()) return;
  if (mode == 1) {
    // Borrowed, not owned: the LDNI must outlive the capture.
    capturedTable = &ldni.grayTable;
  } else {
    if (mode == 2)
      ownTable.swap(ldni.grayTable);
    else
      ownTable = ldni.grayTable;
    capturedTable = &ownTable;
  }
  offsetX = ldni.offsetX;
  offsetY = ldni.offsetY;
  offsetZ = ldni.offsetZ;
  sizeX = std::max(ldni.sizeX, 0);
  sizeY = std::max(ldni.sizeY, 0);
  const std::size_t pixels = std::min(ldni.elements.size(), static_cast<std::size_t>(sizeX) * sizeY);
  firstRecord.assign(static_cast<std::size_t>(sizeX) * sizeY, -1);
  for (std::size_t i = 0; i < pixels; ++i) {
    const LDNI::RangeElement* head = ldni.elements[i];
    if (!head) continue;
    // The index of the record pushed next, so it must be taken before the loop below.
    firstRecord[i] = static_cast<std::int32_t>(records.size());
    for (const LDNI::RangeElement* r = head; r; r = r->next) {
      GraySpanRecord record;
      record.start = static_cast<std::int16_t>(r->start);
      record.end = static_cast<std::int16_t>(r->end);
      // The complement turns a reference back into an index: -6 gives 5.
      record.grayBegin = static_cast<std::uint32_t>(~r->grayIn) & kIndexMask;
      record.grayEnd = static_cast<std::uint32_t>(~r->grayOut) & kIndexMask;
      // A run with plain grays refers to nothing: give it an empty span, so
      // that its layers read as full instead of indexing past the table.
      if (r->grayIn >= 0 || r->grayOut >= 0) record.grayBegin = record.grayEnd = 0;
      records.push_back(record);
    }
    // A non-null head has pushed at least one record, so back() belongs to this pixel.
    records.back().grayEnd |= kLastOfPixel;
  }
}

bool LDNIGrayRebuilder::Rebuild(LDNI& ldni) {
  if (!capturedTable) {
    Singleton<Logger>::Instance().Log("LDNIGrayRebuilder::Rebuild", std::string(" gray info is empty"));
    return false;
  }
  // Old column = new column + dx. With a captured offset of 10 and a new one of 7, new column 3 is
  // old column 0.
  const long long dx = static_cast<long long>(ldni.offsetX) - offsetX;
  const long long dy = static_cast<long long>(ldni.offsetY) - offsetY;
  const int dz = ldni.offsetZ - offsetZ;
  // In mode 1 the capture may be this very table: build aside, then install.
  std::vector<std::uint16_t> table;
  const std::vector<std::uint16_t>& old = *capturedTable;
  const std::size_t pixels =
      std::min(ldni.elements.size(), static_cast<std::size_t>(std::max(ldni.sizeX, 0)) * std::max(ldni.sizeY, 0));

  for (int y = 0; y < ldni.sizeY; ++y) {
    for (int x = 0; x < ldni.sizeX; ++x) {
      const std::size_t index = static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * ldni.sizeX;
      if (index >= pixels) continue;
      const long long ox = x + dx, oy = y + dy;
      // Set once per pixel, not per run: later runs go on where the earlier ones stopped.
      int cursor = -1;
      if (ox >= 0 && oy >= 0 && ox < sizeX && oy < sizeY)
        cursor = firstRecord[static_cast<std::size_t>(ox + oy * sizeX)];
      for (LDNI::RangeElement* r = ldni.elements[index]; r; r = r->next) {
        r->grayIn = ~static_cast<std::int32_t>(table.size());
        int o = r->start + dz;
        const int t = r->end + dz;
        bool complete = false;
        while (cursor >= 0) {
          const GraySpanRecord& record = records[static_cast<std::size_t>(cursor)];
          const int b = record.start, c = record.end;
          // The record lies wholly above this run; the cursor stays on it for the next run.
          if (t < b) break;
          auto advance = [&] { cursor = (record.grayEnd & kLastOfPixel) ? -1 : cursor + 1; };
          if (c >= o) {
            const std::uint32_t begin = record.grayBegin;
            const std::uint32_t end = record.grayEnd & kIndexMask;
            const bool valid = begin <= end && end <= old.size();
            const std::uint16_t* entries = valid ? old.data() + begin : nullptr;
            const int count = valid ? static_cast<int>(end - begin) : 0;
            // The cursor is not advanced here, since one old run may serve several new ones:
            // record 0..20 feeds both 2..5 and 8..12.
            if (c >= t) {
              AppendGraySpan(entries, count, o - b, t - b, table);
              complete = true;
              break;
            }
            // The record ends inside the run. For run 3..12 and records 5..8 and 10..20, this call
            // covers 3..8 (3 and 4 full), o becomes 9, and the next record supplies 9 (full) and
            // 10..12.
            AppendGraySpan(entries, count, o - b, c - b, table);
            o = c + 1;
          }
          advance();
        }
        if (!complete && t >= o) AppendFull(t - o + 1, table);
        r->grayOut = ~static_cast<std::int32_t>(table.size());
      }
    }
  }
  ldni.grayTable.swap(table);
  return true;
}

// Entries (3 layers, gray 100) and (4 layers, gray 50) read from 2 to 8 give one layer of 100,
// four of 50 and two full ones.
void LDNIGrayRebuilder::AppendGraySpan(const std::uint16_t* entries, int count, int from, int to,
                                       std::vector<std::uint16_t>& output) {
  if (to < from) return;
  if (from < 0) {
    // The minimum covers a range wholly below the span: -5..-3 appends three layers, not five.
    AppendFull(std::min(-from, to - from + 1), output);
    from = 0;
    if (from > to) return;
  }
  int c = 0;
  for (int k = 0; k < count && entries; ++k) {
    const int layers = entries[k] >> 8;
    const int e = c + layers;
    if (from < e) {
      if (to < c) break;
      const int lo = std::max(from, c), hi = std::min(e - 1, to);
      if (hi >= lo) {
        AppendGray(hi - lo + 1, entries[k] & 0xFF, output);
        from = hi + 1;
        if (from > to) return;
      }
    }
    c = e;
  }
  AppendFull(to - from + 1, output);
}

}  // namespace core
