/*
 * Stores a solid as one linked list of runs per pixel and handles the life of those runs:
 * allocation, deep copying, swapping, freeing, lookup and export. The pixel vector holds the list
 * heads, and whoever clears, resizes or replaces a pixel frees its list. Assignment and moves go
 * through Swap, so run memory changes hands without being copied twice. Queries and slice images
 * walk a list from its lowest run and stop early, which needs the lists sorted by start. The
 * per-layer pixel lists are a snapshot built on request; changing runs or flipping pixels does not
 * update them.
 */
#include "ldni/ldni.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <new>
#include <ostream>

#include <tbb/scalable_allocator.h>

#include "core/io/png_handler.h"

namespace core {

// ---- Runs ----

bool LDNI::RangeElement::operator==(const RangeElement& o) const {
  return start == o.start && end == o.end && normalIn[0] == o.normalIn[0] &&
         normalIn[1] == o.normalIn[1] && normalIn[2] == o.normalIn[2] &&
         normalOut[0] == o.normalOut[0] && normalOut[1] == o.normalOut[1] &&
         normalOut[2] == o.normalOut[2] && faceIn == o.faceIn && faceOut == o.faceOut &&
         grayIn == o.grayIn && grayOut == o.grayOut;
}

// Memory comes from scalable_malloc with the object built in place, so a run must be released
// through Free and not with delete.
LDNI::RangeElement* LDNI::RangeElement::Allocate() {
  void* memory = scalable_malloc(sizeof(RangeElement));
  if (!memory) throw std::bad_alloc();
  return new (memory) RangeElement();
}

LDNI::RangeElement* LDNI::RangeElement::Create(std::int32_t s, std::int32_t e) {
  RangeElement* r = Allocate();
  r->start = s;
  r->end = e;
  return r;
}

LDNI::RangeElement* LDNI::RangeElement::CopyOf(const RangeElement& source) {
  RangeElement* r = Allocate();
  *r = source;
  // The assignment above copied the source's link too; without this reset the copy would point
  // into the source's list.
  r->next = nullptr;
  return r;
}

void LDNI::RangeElement::Free(RangeElement* element) {
  if (!element) return;
  element->~RangeElement();
  scalable_free(element);
}

void LDNI::RangeElement::FreeList(RangeElement* head) {
  while (head) {
    // The link is read before the run is freed, as it lies in the freed memory.
    RangeElement* next = head->next;
    Free(head);
    head = next;
  }
}

LDNI::RangeElement* LDNI::RangeElement::CopyList(const RangeElement* head) {
  RangeElement* first = nullptr;
  RangeElement* last = nullptr;
  try {
    for (const RangeElement* r = head; r; r = r->next) {
      RangeElement* copy = CopyOf(*r);
      if (last)
        last->next = copy;
      else
        first = copy;
      last = copy;
    }
  } catch (...) {
    // CopyOf ends each copy with a null link, so the partial list is well formed here and can be
    // freed before the exception goes on.
    FreeList(first);
    throw;
  }
  return first;
}

// ---- Construction ----

LDNI::LDNI(int x, int y, int z) { SetSize(x, y, z); }

LDNI::LDNI(const LDNI& other)
    : sizeX(other.sizeX),
      sizeY(other.sizeY),
      sizeZ(other.sizeZ),
      offsetX(other.offsetX),
      offsetY(other.offsetY),
      offsetZ(other.offsetZ),
      grayTable(other.grayTable) {
  std::copy(other.origin, other.origin + 3, origin);
  std::int64_t voxels = 0;
  // The count is required by the signature and is dropped here.
  CopyElements(other.elements, elements, voxels);
}

// The copy is built before this object changes, so an exception while copying leaves it as it was.
// The old runs go with the temporary. The layer lists end up empty, because the copy constructor
// does not fill them.
LDNI& LDNI::operator=(const LDNI& other) {
  if (this == &other) return *this;
  LDNI copy(other);
  Swap(copy);
  return *this;
}

LDNI::LDNI(LDNI&& other) noexcept { Swap(other); }

// The first swap parks the old contents in a temporary that frees them at the end of the block.
// The second takes the other's contents and leaves it as a default LDNI, with offsets and origin
// zero as well.
LDNI& LDNI::operator=(LDNI&& other) noexcept {
  if (this != &other) {
    LDNI empty;
    Swap(empty);
    Swap(other);
  }
  return *this;
}

LDNI::~LDNI() { Clear(); }

LDNI* LDNI::Clone() const {
  LDNI* copy = new LDNI(*this);
  // The copy constructor leaves the layer lists empty, so they are added here.
  copy->layerStartPixels = layerStartPixels;
  copy->layerEndPixels = layerEndPixels;
  return copy;
}

// Moves and copy assignment rest on this method, so a new data member has to be exchanged here
// too. Run pointers stay valid but belong to the other object afterwards.
void LDNI::Swap(LDNI& other) noexcept {
  elements.swap(other.elements);
  std::swap(sizeX, other.sizeX);
  std::swap(sizeY, other.sizeY);
  std::swap(sizeZ, other.sizeZ);
  std::swap(offsetX, other.offsetX);
  std::swap(offsetY, other.offsetY);
  std::swap(offsetZ, other.offsetZ);
  for (int k = 0; k < 3; ++k) std::swap(origin[k], other.origin[k]);
  layerStartPixels.swap(other.layerStartPixels);
  layerEndPixels.swap(other.layerEndPixels);
  grayTable.swap(other.grayTable);
}

// The sizes stay while the pixel vector becomes empty, so pixel access by x and y is out of range
// until the vector is filled again.
void LDNI::ClearElements() {
  for (RangeElement* head : elements) RangeElement::FreeList(head);
  elements.clear();
}

void LDNI::Clear() {
  ClearElements();
  layerStartPixels.clear();
  layerEndPixels.clear();
  grayTable.clear();
  sizeX = sizeY = sizeZ = 0;
}

void LDNI::SetSize(int x, int y, int z) {
  Clear();
  sizeX = x;
  sizeY = y;
  sizeZ = z;
  // The product is formed in size_t so that large grids do not overflow int. With x or y not
  // positive the sizes are still stored, but there are no pixels.
  if (x > 0 && y > 0) elements.assign(static_cast<std::size_t>(x) * static_cast<std::size_t>(y), nullptr);
}

// Source and destination must be different vectors, because the destination's runs are freed
// before the source is read. Both ends of a run are solid, so a run from 3 to 7 adds 5 voxels.
void LDNI::CopyElements(const std::vector<RangeElement*>& source, std::vector<RangeElement*>& destination,
                        std::int64_t& voxelCount) {
  for (RangeElement* head : destination) RangeElement::FreeList(head);
  destination.assign(source.size(), nullptr);
  voxelCount = 0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    destination[i] = RangeElement::CopyList(source[i]);
    for (const RangeElement* r = source[i]; r; r = r->next) voxelCount += r->end - r->start + 1;
  }
}

// ---- Queries ----

LDNI::RangeElement* LDNI::FindElement(int x, int y, int z) const {
  // Sorting by start allows the early stop. With runs [2, 4] and [8, 9] and z = 6, the first ends
  // too low, the second starts above 6, and the result is null.
  for (RangeElement* r = elements[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * sizeX];
       r && r->start <= z; r = r->next) {
    if (r->end >= z) return r;
  }
  return nullptr;
}

bool LDNI::operator==(const LDNI& o) const {
  if (sizeX != o.sizeX || sizeY != o.sizeY || sizeZ != o.sizeZ || offsetX != o.offsetX ||
      offsetY != o.offsetY || offsetZ != o.offsetZ)
    return false;
  // The tolerance is the spacing of doubles between 1 and 2; for coordinates of magnitude 2 or
  // more it amounts to exact equality.
  for (int k = 0; k < 3; ++k)
    if (std::fabs(origin[k] - o.origin[k]) > 2.220446049250313e-16) return false;
  if (elements.size() != o.elements.size()) return false;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const RangeElement* a = elements[i];
    const RangeElement* b = o.elements[i];
    for (; a && b; a = a->next, b = b->next)
      if (*a != *b) return false;
    // One list is longer than the other, although the shared part matched.
    if (a || b) return false;
  }
  // Table references in the runs and the table itself are compared as stored, so equal grays laid
  // out differently in the table count as different.
  return grayTable == o.grayTable;
}

// Counts pixel slots and runs; layer lists, gray table and spare vector capacity are left out.
std::size_t LDNI::GetMemorySize() const {
  std::size_t bytes = elements.size() * sizeof(RangeElement*);
  for (const RangeElement* head : elements)
    for (const RangeElement* r = head; r; r = r->next) bytes += sizeof(RangeElement);
  return bytes;
}

std::int64_t LDNI::CountVoxels() const {
  std::int64_t n = 0;
  for (const RangeElement* head : elements)
    for (const RangeElement* r = head; r; r = r->next) n += r->end - r->start + 1;
  return n;
}

// ---- Per-pixel changes ----

void LDNI::SetPixelElements(int x, int y, RangeElement* list) {
  RangeElement*& head = elements[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * sizeX];
  // Passing the current head back is allowed and frees nothing, which suits a list edited in
  // place. A later run of the same list must not be passed, since it would be freed with the rest.
  if (head != list) RangeElement::FreeList(head);
  head = list;
}

LDNI::RangeElement* LDNI::UnionPixel(int x, int y, const RangeElement* list, int dz) {
  return UnionElements(elements[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * sizeX], list,
                       dz);
}

// Reorders the list heads within each row; runs, their normals and the layer lists stay as they
// are.
void LDNI::FlipX() {
  if (sizeY <= 0 || sizeX < 2) return;
  for (int y = 0; y < sizeY; ++y) {
    auto row = elements.begin() + static_cast<std::ptrdiff_t>(y) * sizeX;
    std::reverse(row, row + sizeX);
  }
}

void LDNI::FlipY() {
  if (sizeY < 2 || sizeX <= 0) return;
  // Stopping at half the height keeps rows from being swapped back. With 5 rows, 0 and 4 then 1
  // and 3 change places, and row 2 stays.
  for (int y = 0; y < sizeY / 2; ++y) {
    auto a = elements.begin() + static_cast<std::ptrdiff_t>(y) * sizeX;
    auto b = elements.begin() + static_cast<std::ptrdiff_t>(sizeY - 1 - y) * sizeX;
    std::swap_ranges(a, a + sizeX, b);
  }
}

int LDNI::GetGray(const RangeElement& run, int z) const {
  // Without a table reference the nearer end decides, and the entry wins ties. In a run from 10 to
  // 14, layers 10 to 12 get grayIn and 13 and 14 get grayOut.
  if (run.grayIn >= 0) return (z - run.start <= run.end - z) ? run.grayIn : run.grayOut;
  // Complementing decodes the half-open index range: grayIn -5 and grayOut -8 give first 4 and
  // last 7, so entries 4, 5 and 6 apply.
  const std::int64_t first = ~static_cast<std::int64_t>(run.grayIn);
  const std::int64_t last = ~static_cast<std::int64_t>(run.grayOut);
  if (first >= static_cast<std::int64_t>(grayTable.size())) return 255;
  const std::int64_t stop = std::min<std::int64_t>(last, static_cast<std::int64_t>(grayTable.size()));
  // An empty range ends here, including a grayOut of 0 or more, whose complement is negative.
  if (stop <= first) return 255;
  int layer = run.start;
  int gray = 255;
  for (std::int64_t k = first; k < stop; ++k) {
    // The high byte is the span length in layers and the low byte the gray. Entry 0x0380 in a run
    // starting at 10 gives layers 10 to 12 gray 128, and the next span starts at 13.
    const int count = grayTable[static_cast<std::size_t>(k)] >> 8;
    gray = grayTable[static_cast<std::size_t>(k)] & 0xFF;
    if (z < layer + count) return gray;
    layer += count;
  }
  return gray;  // beyond the last span: the last span's gray
}

// ---- Layer lists ----

void LDNI::BuildLayerPixelLists() {
  // Clearing before the resize matters, because resizing alone would keep the old positions of the
  // remaining layers.
  layerStartPixels.clear();
  layerEndPixels.clear();
  const std::size_t layers = sizeZ > 0 ? static_cast<std::size_t>(sizeZ) : 0;
  layerStartPixels.resize(layers);
  layerEndPixels.resize(layers);
  for (int x = 0; x < sizeX; ++x) {
    for (int y = 0; y < sizeY; ++y) {
      for (const RangeElement* r = elements[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * sizeX];
           r; r = r->next) {
        // Runs outside the layer range would index past the lists.
        if (r->start >= 0 && r->start < sizeZ) layerStartPixels[static_cast<std::size_t>(r->start)].emplace_back(x, y);
        // Start and end are tested separately, so a run that begins below layer 0 can still appear
        // in an end list. A one-layer run inside the range appears in both lists.
        if (r->end >= 0 && r->end < sizeZ) layerEndPixels[static_cast<std::size_t>(r->end)].emplace_back(x, y);
      }
    }
  }
}

void LDNI::ClearLayerPixelLists() {
  layerStartPixels.clear();
  layerEndPixels.clear();
}

// Empty layers are written with a count of 0, so the layer number follows from the position. Write
// errors show only in the state of the returned stream.
std::ostream& LDNI::WriteLayerPixelLists(std::ostream& out) const {
  auto writeLists = [&out](const LayerPixels& lists) {
    const std::uint64_t layers = lists.size();
    out.write(reinterpret_cast<const char*>(&layers), sizeof(layers));
    for (const auto& layer : lists) {
      const std::uint64_t n = layer.size();
      out.write(reinterpret_cast<const char*>(&n), sizeof(n));
      for (const PixelPos& p : layer) {
        const std::int32_t xy[2] = {p.first, p.second};
        out.write(reinterpret_cast<const char*>(xy), sizeof(xy));
      }
    }
  };
  writeLists(layerStartPixels);
  writeLists(layerEndPixels);
  return out;
}

// ---- Layer images ----

namespace {

bool FormatName(wchar_t* buffer, std::size_t size, const std::wstring& directory, const wchar_t* prefix,
                int layer) {
  // The prefix sits directly before the digits: prefix "a" and layer 7 give a0000000007.png.
  // Padding to ten digits makes names sort in layer order.
  const int n = prefix ? std::swprintf(buffer, size, L"%ls/%ls%010d.png", directory.c_str(), prefix, layer)
                       : std::swprintf(buffer, size, L"%ls/%010d.png", directory.c_str(), layer);
  // swprintf returns a negative value when the text does not fit, which the first test catches.
  return n > 0 && static_cast<std::size_t>(n) < size;
}

}  // namespace

bool LDNI::ExportSlices(const std::wstring& directory) const {
  if (sizeX <= 0 || sizeY <= 0) return true;
  std::vector<unsigned char> buffer(static_cast<std::size_t>(sizeX) * sizeY);
  PNGHandler png;
  wchar_t name[255];
  bool ok = true;
  for (int z = 0; z < sizeZ; ++z) {
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      unsigned char v = 0;
      for (const RangeElement* r = elements[i]; r && r->start <= z; r = r->next)
        if (r->end >= z) {
          v = 255;
          break;
        }
      buffer[i] = v;
    }
    // A name that does not fit the buffer is not written (and reported).
    if (!FormatName(name, 255, directory, nullptr, z)) {
      ok = false;
      continue;
    }
    // The export stands left of the && so that it still runs after an earlier layer has failed.
    ok = png.Export(name, buffer.data(), sizeX, sizeY, 1, true, 9, false, false, false) && ok;
  }
  return ok;
}

bool LDNI::ExportSlicesWithPrefix(const std::wstring& directory, int layer, const wchar_t* prefix,
                                  bool firstLayersOnly, bool fast) const {
  if (sizeX <= 0 || sizeY <= 0) return true;
  std::vector<int> layers;
  if (firstLayersOnly) {
    // The count is not limited to sizeZ; layers that no run reaches come out as images of gray 0.
    for (int z = 0; z < layer; ++z) layers.push_back(z);
  } else if (layer < 0 || layer >= sizeZ) {
    for (int z = 0; z < sizeZ; ++z) layers.push_back(z);
  } else {
    layers.push_back(layer);
  }
  std::vector<unsigned char> buffer(static_cast<std::size_t>(sizeX) * sizeY);
  PNGHandler png;
  wchar_t name[255];
  bool ok = true;
  for (int z : layers) {
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      int v = 0;
      for (const RangeElement* r = elements[i]; r && r->start <= z; r = r->next)
        if (r->end >= z) {
          // Pixels outside every run keep 0, so a solid voxel whose gray is 0 looks the same as an
          // empty one.
          v = GetGray(*r, z);
          break;
        }
      buffer[i] = static_cast<unsigned char>(v);
    }
    if (!FormatName(name, 255, directory, prefix ? prefix : L"", z)) {
      ok = false;
      continue;
    }
    ok = png.Export(name, buffer.data(), sizeX, sizeY, 1, fast, 9, false, false, false) && ok;
  }
  return ok;
}

}  // namespace core
