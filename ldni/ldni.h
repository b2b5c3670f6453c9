// The voxel solid of the system: a layered depth-normal image.
//
// An LDNI covers sizeX x sizeY pixel columns and sizeZ layers of the global
// integer voxel lattice; voxel (x, y, z) is lattice voxel (x + offsetX,
// y + offsetY, z + offsetZ). Each pixel (index x + y * sizeX) keeps the solid
// part of its column as a singly linked list of runs sorted by start, pairwise
// disjoint, each run [start, end] inclusive with entry (lower) and exit (upper)
// surface attributes. Runs are allocated one by one from the oneTBB scalable
// allocator and belong to the LDNI once linked into it; lists are never shared
// between two LDNIs.
//
// No internal locking: operations on different pixels may run in parallel;
// whole-grid operations must not overlap any other access to the same LDNI.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace core {

class Image;

class LDNI {
 public:
  struct RangeElement {
    std::int32_t start = 0;  // first solid layer, inclusive
    std::int32_t end = 0;    // last solid layer, inclusive
    std::int8_t normalIn[3] = {0, 0, 0};   // entry surface normal * 127
    std::int8_t normalOut[3] = {0, 0, 0};  // exit surface normal * 127
    std::int32_t faceIn = -1;   // source triangle of the entry; -1 none
    std::int32_t faceOut = -1;  // source triangle of the exit
    std::int32_t grayIn = 255;  // 0..255, or ~(first gray-table index) when negative
    std::int32_t grayOut = 255; // 0..255, or ~(one past the last gray-table index)
    RangeElement* next = nullptr;

    // Every field but `next`.
    bool operator==(const RangeElement& o) const;
    bool operator!=(const RangeElement& o) const { return !(*this == o); }

    // From the scalable allocator; std::bad_alloc when it returns nothing.
    static RangeElement* Allocate();
    // A fresh run [start, end] with the default attributes (normals 0, faces -1, grays 255).
    static RangeElement* Create(std::int32_t start, std::int32_t end);
    // A copy of every field but `next` (which is null).
    static RangeElement* CopyOf(const RangeElement& source);
    static void Free(RangeElement* element);
    static void FreeList(RangeElement* head);
    // Deep copy of a list, keeping its order.
    static RangeElement* CopyList(const RangeElement* head);
  };

  using PixelPos = std::pair<std::int32_t, std::int32_t>;  // (x, y)
  using LayerPixels = std::vector<std::vector<PixelPos>>;

  LDNI() = default;
  LDNI(int sizeX, int sizeY, int sizeZ);
  // Copies sizes, offsets, origin, gray table and runs; layer lists start empty.
  LDNI(const LDNI& other);
  LDNI& operator=(const LDNI& other);
  LDNI(LDNI&& other) noexcept;
  LDNI& operator=(LDNI&& other) noexcept;
  ~LDNI();

  // A new heap LDNI owned by the caller: a complete copy (sizes, offsets,
  // origin, layer lists, gray table, runs).
  LDNI* Clone() const;
  void Swap(LDNI& other) noexcept;
  // Frees every run, empties pixels, layer lists and gray table, sizes 0.
  // Offsets and origin stay.
  void Clear();
  // Frees every run and empties the pixel vector; everything else stays.
  void ClearElements();
  // Clear, then the new sizes with sizeX * sizeY empty pixels.
  void SetSize(int sizeX, int sizeY, int sizeZ);
  void SetOffset(int x, int y, int z) {
    offsetX = x;
    offsetY = y;
    offsetZ = z;
  }
  bool IsValid() const { return sizeX > 0 && sizeY > 0 && sizeZ > 0; }

  // Frees the destination's runs and deep-copies every list of the source into
  // the same pixel; voxelCount = the number of solid voxels.
  static void CopyElements(const std::vector<RangeElement*>& source,
                           std::vector<RangeElement*>& destination, std::int64_t& voxelCount);

  int GetSizeX() const { return sizeX; }
  int GetSizeY() const { return sizeY; }
  int GetSizeZ() const { return sizeZ; }
  int GetOffsetX() const { return offsetX; }
  int GetOffsetY() const { return offsetY; }
  int GetOffsetZ() const { return offsetZ; }
  std::vector<RangeElement*>& GetElements() { return elements; }
  const std::vector<RangeElement*>& GetElements() const { return elements; }
  std::vector<std::uint16_t>& GetGrayTable() { return grayTable; }
  const std::vector<std::uint16_t>& GetGrayTable() const { return grayTable; }

  // The run of pixel (x, y) containing layer z, or null. No bounds check.
  RangeElement* FindElement(int x, int y, int z) const;
  bool Contains(int x, int y, int z) const { return FindElement(x, y, z) != nullptr; }
  // Sizes, offsets, origins (within 2^-52), runs and gray tables; layer lists ignored.
  bool operator==(const LDNI& other) const;
  bool operator!=(const LDNI& other) const { return !(*this == other); }
  std::size_t GetMemorySize() const;
  // Number of solid voxels (sum of run lengths).
  std::int64_t CountVoxels() const;

  // Frees the runs of pixel (x, y) and stores `list` (ownership passes in).
  void SetPixelElements(int x, int y, RangeElement* list);
  // Unites `list`, shifted by dz layers, into pixel (x, y); the caller keeps `list`.
  RangeElement* UnionPixel(int x, int y, const RangeElement* list, int dz);
  void FlipX();
  void FlipY();

  // Gray value of layer z of a run (Data model of the gray table); 255 for a
  // table reference beyond the table.
  int GetGray(const RangeElement& run, int z) const;

  void BuildLayerPixelLists();
  void ClearLayerPixelLists();
  LayerPixels& GetLayerStartPixels() { return layerStartPixels; }
  LayerPixels& GetLayerEndPixels() { return layerEndPixels; }
  const LayerPixels& GetLayerStartPixels() const { return layerStartPixels; }
  const LayerPixels& GetLayerEndPixels() const { return layerEndPixels; }
  std::vector<PixelPos>& GetStartPixelsOfLayer(int z) { return layerStartPixels[static_cast<std::size_t>(z)]; }
  std::vector<PixelPos>& GetEndPixelsOfLayer(int z) { return layerEndPixels[static_cast<std::size_t>(z)]; }
  // uint64 layer count, then per layer uint64 pixel count and int32 x, y pairs;
  // the start lists, then the end lists (host byte order).
  std::ostream& WriteLayerPixelLists(std::ostream& out) const;

  // ---- Boolean operations (same voxel lattice) ----
  //
  // The source placed at (dx, dy, dz) in the destination's grid: source voxel
  // (x, y, z) is destination voxel (x + dx, y + dy, z + dz). Only the
  // overlapping pixel rectangle changes; sizes, offsets, origin, gray table and
  // layer lists stay. Source runs below destination layer 0 are clipped there;
  // nothing clips at the top, so callers keep the source inside the layers.
  // The sizes are those of the grids (every caller passes the grids' own);
  // run vectors shorter than the sizes imply are refused (logged, no change).
  // Parallel over pixels under the process-wide maximum parallelism; the
  // source is only read. A source that is the destination itself is read from
  // a copy taken first.
  static void UnionAt(LDNI& destination, int destinationSizeX, int destinationSizeY, const LDNI& source,
                      int sourceSizeX, int sourceSizeY, int dx, int dy, int dz);
  static void SubtractAt(LDNI& destination, int destinationSizeX, int destinationSizeY, const LDNI& source,
                         int sourceSizeX, int sourceSizeY, int dx, int dy, int dz);
  // The same on bare per-pixel run vectors (pixel (x, y) at x + y * sizeX).
  static void UnionAt(std::vector<RangeElement*>& destination, int destinationSizeX, int destinationSizeY,
                      const std::vector<RangeElement*>& source, int sourceSizeX, int sourceSizeY, int dx,
                      int dy, int dz);
  static void SubtractAt(std::vector<RangeElement*>& destination, int destinationSizeX,
                         int destinationSizeY, const std::vector<RangeElement*>& source, int sourceSizeX,
                         int sourceSizeY, int dx, int dy, int dz);

  // Unites an LDNI of the same lattice (placed by the offsets), growing this
  // grid to the bounding box of both when the other does not fit: pixel lists
  // move without copying, runs shift when offsetZ drops, origin becomes the
  // per-axis minimum of the two origins, the gray table is untouched. An empty
  // other (a size <= 0) adds nothing; an empty this takes the other's grid
  // frame instead of growing from its own. Always empties the layer lists.
  // Pointers into the old pixel vector are invalid after a growth.
  void Union(const LDNI& other);
  // Removes an LDNI of the same lattice placed by the offsets; the grid keeps
  // its size and the layer lists stay as they are.
  void Subtract(const LDNI& other);
  // Union and Subtract that keep the gray values: each voxel keeps the gray it
  // had in this LDNI, voxels new to it are full (255). Without a gray table
  // they are the plain operations.
  void UnionKeepingGray(const LDNI& other);
  void SubtractKeepingGray(const LDNI& other);

  // ---- Complement, attribute transfer and column removal ----

  // out := the complement of this solid within layers 0 .. sizeZ - 1 (sizes,
  // offsets and origin of this LDNI; runs with default attributes).
  void Revert(LDNI& out) const;
  // Appends to the empty slot the parts of [first, last] that `list` does not
  // cover, as default runs in ascending order; `list` is not changed.
  static void ComplementRuns(const RangeElement* list, RangeElement*& slot, int first, int last);
  // Gives the destination's run ends the attributes of the coinciding run ends
  // of this LDNI (same pixel); other ends keep normal and gray and get face -2.
  // False, nothing changed, when the grids differ in size.
  bool CopyElementAttributes(LDNI& destination) const;
  // Empties every pixel with a run whose entry or exit face is listed; face
  // indices outside 0 .. faceCount - 1 are ignored.
  void RemoveColumnsTouchingFaces(int faceCount, const std::vector<int>& faces);
  // Empties every pixel whose mask byte is non-zero; false, nothing changed,
  // when the mask is not sizeX x sizeY.
  bool RemoveByMask(const Image& mask);
  // Removes everything at layer z and above: false for z <= 0, no change for
  // z >= sizeZ.
  bool CutFromLayer(int z);

  // ---- Re-sampling along x and y, comparisons, normal estimation ----

  // Layer raise for runs whose entry-normal z lies in [lower, upper] (upper
  // excluded when upperOpen > 0.001).
  struct SlopeBand {
    double lower = 0.0;
    double upper = 0.0;
    double upperOpen = 0.0;
    std::int32_t raise = 0;
  };

  // x-ray form: pixels (y, z), sizes (sizeY, sizeZ), sizeX layers; y-ray form:
  // pixels (x, z), sizes (sizeX, sizeZ), sizeY layers. Offsets and origin are
  // copied unpermuted; runs get default attributes; no gray table.
  void ToXRays(LDNI& out) const;
  void ToYRays(LDNI& out) const;
  void FromXRays(const LDNI& source);
  void FromYRays(const LDNI& source);
  // True when every run of the re-sampled form, shrunk by `margin` at both
  // ends, is solid in this LDNI; false on a size mismatch.
  bool CheckAgainstXRays(const LDNI& xRays, int margin) const;
  bool CheckAgainstYRays(const LDNI& yRays, int margin) const;
  // Same sizes and the same run bounds pixel by pixel (attributes, offsets,
  // origin and gray tables ignored).
  bool HasSameRuns(const LDNI& other) const;
  // Same sizes, offsets, exact origin and run bounds; faces too when asked.
  bool IsEqualTo(const LDNI& other, bool compareFaces) const;
  // Runs starting at `layer` with an entry face; their faces go into `faces`.
  std::uint32_t CountRunsStartingAt(int layer, std::set<std::int32_t>* faces = nullptr) const;
  // Raises every run start above layer 0 by n (at most to its end), then
  // builds the per-layer start and end lists.
  void BuildLayerPixelListsRaised(int n);
  // The same with the raise of each run's slope band; false (nothing changed)
  // for a malformed band.
  bool BuildLayerPixelListsBySlope(const std::vector<SlopeBand>& bands);
  // Entry and exit normals from the run bounds of the eight neighbouring
  // pixels (the k-th run of each); only normals with z 0 unless forced.
  void EstimateNormals(bool force);

  // ---- Cavity and component helpers ----

  // output := the empty space below the top of every column of source (runs
  // with default attributes), keeping only the connected parts that reach a
  // footprint boundary band: seeds are the runs starting at layer >= 1 in the
  // pixels within `bandRadius` of the filled footprint's outline (window
  // [x - r, x + r - 1] x [y - r, y + r - 1] around each outline pixel). Output
  // gets source's sizes, offsets and origin. source and output must differ.
  static void ColumnCavity(const LDNI& source, LDNI& output, int bandRadius);
  // Removes every connected component of runs (8-neighbouring pixels,
  // overlapping layers) that holds no pixel with exactly one run.
  static void KeepSingleRunComponents(LDNI& ldni);

  // One black-and-white PNG per layer, "<directory>/%010d.png". False when a
  // file cannot be written.
  bool ExportSlices(const std::wstring& directory) const;
  // Gray layer images "<directory>/<prefix>%010d.png": all layers when layer < 0
  // or >= sizeZ, else only `layer`; with firstLayersOnly the layers 0 .. layer-1.
  bool ExportSlicesWithPrefix(const std::wstring& directory, int layer, const wchar_t* prefix,
                              bool firstLayersOnly, bool fast) const;

  // Public members, written directly by the producers.
  std::vector<RangeElement*> elements;
  std::int32_t sizeX = 0, sizeY = 0, sizeZ = 0;
  std::int32_t offsetX = 0, offsetY = 0, offsetZ = 0;
  double origin[3] = {0.0, 0.0, 0.0};  // world position of voxel (0, 0, 0)
  LayerPixels layerStartPixels;
  LayerPixels layerEndPixels;
  std::vector<std::uint16_t> grayTable;  // (length << 8) | gray spans
};

// Unites the runs of `source`, shifted by dz layers (start clamped to >= 0,
// end to >= -1, runs then wholly below layer 0 skipped), into the sorted list
// `destination` in place. Runs that overlap or touch become one; entry
// attributes come from the run that starts first, exit attributes from the
// run that ends last (the destination's on ties). Returns the destination run
// at which the merge ended (the unchanged head for an empty source).
LDNI::RangeElement* UnionElements(LDNI::RangeElement*& destination, const LDNI::RangeElement* source,
                                  int dz);

// Removes the runs of `source`, shifted by dz layers (start clamped to >= 0, a
// negative end to -1, runs then wholly below layer 0 skipped), from the sorted
// list `destination` in one forward pass. A run cut from above loses its exit
// face and gray (-1, 255); cut from below it loses its entry face and gray; a
// run split in two gives its upper piece the entry attributes of the removed
// run and its own exit attributes. The source list is not changed.
void SubtractElements(LDNI::RangeElement*& destination, const LDNI::RangeElement* source, int dz);

}  // namespace core
