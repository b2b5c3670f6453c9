// Keeps the gray (coverage) values of an LDNI through an operation that
// rebuilds its runs or moves its grid: Init records every run's stretch of the
// gray table by lattice position, the operation runs, and Rebuild writes a
// fresh table in which every run gets the grays the old solid had at the same
// lattice voxels, and full (255) where it had none.
//
// Gray table entries are (layer count << 8) | gray with 1..255 layers each; a
// run refers to its stretch by entry gray = ~first index and exit gray =
// ~(one past the last index).
//
// Usage: Init(ldni, 2); <operation on ldni>; Rebuild(ldni). Single-threaded;
// the LDNI must not be used by others in between.
#pragma once

#include <cstdint>
#include <vector>

#include "ldni/ldni.h"

namespace core {

// One captured run: its layers and its stretch [grayBegin, grayEnd) of the
// captured table. Bit 31 of grayEnd marks the last record of a pixel. Layers
// are kept in 16 bits: grids of more than 32767 layers are not supported.
struct GraySpanRecord {
  std::int16_t start = -1;
  std::int16_t end = -1;
  std::uint32_t grayBegin = 0;
  std::uint32_t grayEnd = 0;
};

class LDNIGrayRebuilder {
 public:
  LDNIGrayRebuilder() = default;
  LDNIGrayRebuilder(const LDNIGrayRebuilder&) = delete;
  LDNIGrayRebuilder& operator=(const LDNIGrayRebuilder&) = delete;

  // Captures the LDNI's gray spans. mode 1 reads the LDNI's own table in place
  // (Rebuild must then get another LDNI); mode 2 takes the table over, leaving
  // the LDNI with an empty one; other modes copy it. An LDNI without a gray
  // table captures nothing.
  void Init(LDNI& ldni, int mode);
  // New gray table and gray references for every run of `ldni`, matched to
  // the capture by lattice position. False (logged, LDNI unchanged) when
  // nothing was captured. Runs that held no valid table reference when
  // captured count as full gray.
  bool Rebuild(LDNI& ldni);
  void Reset();

  // Appends to `output` the grays of the relative layers from..to (inclusive)
  // of a span of `count` entries: 255 below layer 0 and past the span's end,
  // in entries of at most 255 layers. Appends exactly to - from + 1 layers
  // (none when to < from).
  static void AppendGraySpan(const std::uint16_t* entries, int count, int from, int to,
                             std::vector<std::uint16_t>& output);

 private:
  std::vector<std::uint16_t> ownTable;
  const std::vector<std::uint16_t>* capturedTable = nullptr;
  std::vector<GraySpanRecord> records;
  std::vector<std::int32_t> firstRecord;  // per captured pixel, -1 without runs
  std::int32_t offsetX = 0, offsetY = 0, offsetZ = 0;
  std::int32_t sizeX = 0, sizeY = 0;
};

}  // namespace core
