/*
 * Draws the footprint of an LDNI into an image and turns it into base runs, pixel lists with a
 * hexagonal hole pattern, or a projection onto a larger plate image. RenderFootprint comes first
 * in most paths: it sets the grid's size and offset, which the later steps use to convert between
 * grid and plate coordinates. InitHexHoles sets them directly for an image that already covers the
 * plate. Pixel lists pack x into the low 16 bits and y into the high ones. The grid owns the run
 * lists in runs_ and frees them on Clear and on destruction.
 */
#include "dental/footprint_grid.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/math/geometry_helpers.h"

using core::Image;
using core::LDNI;

namespace {

// Floor division and the matching non-negative remainder.
int FloorDiv(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// The multiple of `period` (counted from `phase`) nearest to v; a remainder
// above half the period rounds up.
int NearestNode(int v, int phase, int period) {
  // Floor division keeps the rounding even left of the phase: v = -3 with phase 0 and period 10
  // gives q = -1 and remainder 7, which rounds up to node 0. The period must not be zero.
  const int q = FloorDiv(v - phase, period);
  const int remainder = v - phase - q * period;
  return phase + (q + (remainder > period / 2 ? 1 : 0)) * period;
}

bool IsSet(const Image& image, int x, int y) { return *image.At(x, y) != 0; }

const LDNI::RangeElement* First(const LDNI& ldni, int x, int y) {
  // Columns are stored row by row, and an empty one holds null. The casts come before the product
  // so that a large grid does not overflow int.
  return ldni.elements[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * static_cast<std::size_t>(ldni.sizeX)];
}

bool LayerListsReady(LDNI& ldni) {
  // The lists are built on first use, which is why the LDNI arguments that end up here are not
  // const.
  if (ldni.GetLayerStartPixels().empty() && ldni.sizeZ > 0) ldni.BuildLayerPixelLists();
  return !ldni.GetLayerStartPixels().empty();
}

const std::vector<LDNI::PixelPos>& PlateStarts(LDNI& ldni) {
  // Static, so that the reference returned for an LDNI without layers stays valid after the call.
  static const std::vector<LDNI::PixelPos> none;
  return LayerListsReady(ldni) ? ldni.GetLayerStartPixels()[0] : none;
}

constexpr int kEight[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}};

}  // namespace

FootprintGrid::~FootprintGrid() { FreeRuns(); }

void FootprintGrid::FreeRuns() {
  for (LDNI::RangeElement*& head : runs_) {
    LDNI::RangeElement::FreeList(head);
    // Cleared so that a later FreeRuns does not release the same list twice.
    head = nullptr;
  }
}

void FootprintGrid::Clear() {
  // The vector holds raw pointers, so clearing it before the lists are freed would leak them.
  FreeRuns();
  runs_.clear();
  sizeX_ = sizeY_ = offsetX_ = offsetY_ = 0;
}

bool FootprintGrid::RenderFootprint(const LDNI& ldni, int width, int height, int mode, int layers, int border,
                                    int layer, Image& image, Image* copy) {
  // Bad arguments are turned away before Clear, so a failed call leaves the previous grid in
  // place.
  if (layers < 1 || border < 0 || !(mode == 1 || mode == 2 || mode == 3 || mode == 5)) return false;
  Clear();
  // This mode ignores the model and covers the whole width by height area at offset zero. It
  // returns without touching `copy`, which ProjectFootprint has to allow for.
  if (mode == 3) {
    sizeX_ = std::max(width, 0);
    sizeY_ = std::max(height, 0);
    image.Resize(sizeX_, sizeY_, 1);
    image.SetFull();
    return true;
  }
  const int b = border < 1 ? 0 : border;
  sizeX_ = ldni.sizeX + 2 * b;
  sizeY_ = ldni.sizeY + 2 * b;
  // Moving the origin back by b makes up for the wider grid: with offset 20 and border 3 the grid
  // starts at 17, and model column 0 sits at pixel 3, again 20.
  offsetX_ = ldni.offsetX - b;
  offsetY_ = ldni.offsetY - b;
  image.Resize(sizeX_, sizeY_, 1);
  image.SetZero();
  const bool contactsWanted = mode == 5 && border < 1 && ldni.offsetZ < 1;
  std::vector<std::pair<int, int>> contacts;
  for (int y = 0; y < ldni.sizeY; ++y) {
    for (int x = 0; x < ldni.sizeX; ++x) {
      const LDNI::RangeElement* first = First(ldni, x, y);
      if (!first) continue;
      // `layer` counts from the plate while runs count from the model's own bottom: layer 5 with
      // offsetZ 2 accepts starts below 3. Mode 1 takes every occupied column whatever its height.
      const bool set = mode == 1 || first->start < layer - ldni.offsetZ;
      if (set) image.SetValue(x + b, y + b, 255);
      if (contactsWanted && first->start + ldni.offsetZ <= 0) contacts.emplace_back(x + b, y + b);
    }
  }
  // Taken before the border is grown and holes are filled, so the copy holds the bare footprint.
  if (copy) {
    copy->Resize(sizeX_, sizeY_, 1);
    copy->CopyData(image);
  }
  if (b >= 1) {
    // Growth starts from set pixels with an unset neighbour. Rims of holes count too, so the
    // border also grows inwards.
    std::vector<std::pair<int, int>> ring;
    for (int y = b; y < b + ldni.sizeY; ++y) {
      for (int x = b; x < b + ldni.sizeX; ++x) {
        if (!IsSet(image, x, y)) continue;
        for (const auto& d : kEight) {
          const int nx = x + d[0], ny = y + d[1];
          if (!InGrid(nx, ny) || !IsSet(image, nx, ny)) {
            ring.emplace_back(x, y);
            break;
          }
        }
      }
    }
    // Each step adds one ring of all eight neighbours, so a single pixel with border 2 becomes a 5
    // by 5 square. Setting a pixel as soon as it is found keeps it from entering the next ring
    // twice.
    for (int step = 0; step < b && !ring.empty(); ++step) {
      std::vector<std::pair<int, int>> next;
      for (const auto& [x, y] : ring) {
        for (const auto& d : kEight) {
          const int nx = x + d[0], ny = y + d[1];
          if (InGrid(nx, ny) && !IsSet(image, nx, ny)) {
            image.SetValue(nx, ny, 255);
            next.emplace_back(nx, ny);
          }
        }
      }
      ring.swap(next);
    }
  }
  if (mode == 5) image.FillHoles();
  // Contact pixels are cleared from the image and drawn as a barrier in `scratch`. Whatever the
  // flood from the border reaches is cleared as well, which leaves the area that the contacts
  // enclose. Holes have to be filled before this, or gaps inside that area would stay unset.
  if (!contacts.empty()) {
    Image scratch(sizeX_, sizeY_, 1);
    scratch.SetZero();
    for (const auto& [x, y] : contacts) {
      scratch.SetValue(x, y, 255);
      image.SetValue(x, y, 0);
    }
    core::PixelList reached;
    scratch.FloodFillFromBorder(128, &reached);
    for (const core::PackedPixel p : reached) {
      if (IsSet(image, core::PackedX(p), core::PackedY(p))) image.SetValue(core::PackedX(p), core::PackedY(p), 0);
    }
  }
  return true;
}

void FootprintGrid::FillBaseRuns(const LDNI& ldni, const LDNI* second, int layers, int holeRadius, int holePeriod,
                                 const Image& image) {
  const std::size_t count = static_cast<std::size_t>(std::max(sizeX_, 0)) * static_cast<std::size_t>(std::max(sizeY_, 0));
  runs_.resize(count, nullptr);
  // The slots exist by now, but an image smaller than the grid adds no runs.
  if (image.GetWidth() < sizeX_ || image.GetHeight() < sizeY_) return;
  const bool holes = holeRadius >= 1 && holePeriod >= 1;
  const bool checkSecond = holes && second && !second->elements.empty();
  // Forces an odd width so that the window has a centre pixel: radius 4 gives 5, which reaches 2
  // pixels to each side of the node.
  const int window = holeRadius | 1;
  std::map<std::pair<int, int>, bool> nodeAllowed;
  // Decides once per lattice node whether its hole may be cut, so a hole is kept or dropped as a
  // whole. Columns outside the second LDNI do not block it. The lambda dereferences `second` and
  // may run only when checkSecond holds.
  const auto allowed = [&](int nodeX, int nodeY) {
    const auto key = std::make_pair(nodeX, nodeY);
    const auto it = nodeAllowed.find(key);
    if (it != nodeAllowed.end()) return it->second;
    bool free = true;
    const int cx = nodeX + ldni.offsetX - second->offsetX, cy = nodeY + ldni.offsetY - second->offsetY;
    for (int y = cy - window / 2; free && y <= cy + window / 2; ++y) {
      for (int x = cx - window / 2; x <= cx + window / 2; ++x) {
        if (x < 0 || y < 0 || x >= second->sizeX || y >= second->sizeY) continue;
        const LDNI::RangeElement* first = First(*second, x, y);
        if (first && first->start <= layers) {
          free = false;
          break;
        }
      }
    }
    nodeAllowed.emplace(key, free);
    return free;
  };
  for (int y = 0; y < sizeY_; ++y) {
    for (int x = 0; x < sizeX_; ++x) {
      if (!IsSet(image, x, y)) continue;
      if (holes) {
        const int nodeX = NearestNode(x, 0, holePeriod), nodeY = NearestNode(y, 0, holePeriod);
        const long long dx = x - nodeX, dy = y - nodeY;
        // The rim belongs to the hole: with radius 3 the offset (3, 0) gives 9 and is left open,
        // while (3, 1) gives 10 and is filled.
        if (dx * dx + dy * dy <= static_cast<long long>(holeRadius) * holeRadius &&
            (!checkSecond || allowed(nodeX, nodeY))) {
          continue;
        }
      }
      LDNI::RangeElement*& head = runs_[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * sizeX_];
      // A slot may still hold a list from an earlier fill, which must be freed before the pointer
      // is replaced.
      LDNI::RangeElement::FreeList(head);
      head = LDNI::RangeElement::Create(0, layers - 1);
    }
  }
}

bool FootprintGrid::BuildBase(const LDNI& ldni, const LDNI* second, int width, int height, int mode, int layers,
                              int border, int layer, int holeRadius, int holePeriod) {
  Image image;
  if (!RenderFootprint(ldni, width, height, mode, layers, border, layer, image, nullptr)) return false;
  FillBaseRuns(ldni, second, layers, holeRadius, holePeriod, image);
  return true;
}

void FootprintGrid::HexHoleList(const FootprintPixelList& points, int radius, int period, int phaseX, int phaseY,
                                int width, int height, const Image& image, FootprintPixelList& out) const {
  // Rows of the hexagonal lattice lie (period / 2) * sqrt(3) apart; a period
  // too small for one row (below 2) gives no holes.
  const int rowSpacing = static_cast<int>((period / 2) * 1.732);
  const bool holes = radius > 0 && period > 0 && rowSpacing > 0;
  // Finds the row first, because odd rows are shifted by half a period. With period 20 and no
  // phase the rows are 17 apart, so (12, 16) falls to row 1 and its node is (10, 17). It divides
  // by rowSpacing and is therefore called only when `holes` is true.
  const auto nodeOf = [&](int px, int py) {
    const int t0 = FloorDiv(py - phaseY, rowSpacing);
    const int remainder = py - phaseY - t0 * rowSpacing;
    const int t = t0 + (remainder > rowSpacing / 2 ? 1 : 0);
    const int rowPhase = phaseX + ((t & 1) ? period / 2 : 0);
    return std::make_pair(NearestNode(px, rowPhase, period), phaseY + rowSpacing * t);
  };
  // A node with a listed point inside its radius is recorded here, and its whole hole is then left
  // solid so that the point keeps its support.
  std::map<std::pair<int, int>, bool> occupied;
  if (holes) {
    for (const std::uint32_t p : points) {
      const int px = static_cast<int>(p & 0xFFFFu), py = static_cast<int>(p >> 16);
      const auto node = nodeOf(px, py);
      const double dx = px - node.first, dy = py - node.second;
      if (dx * dx + dy * dy <= static_cast<double>(radius) * radius) occupied[node] = true;
    }
  }
  if (image.GetWidth() < sizeX_ || image.GetHeight() < sizeY_) return;
  for (int y = 0; y < sizeY_; ++y) {
    for (int x = 0; x < sizeX_; ++x) {
      const int gx = x + offsetX_, gy = y + offsetY_;
      // Pixels off the plate are dropped, which also keeps both coordinates non-negative for
      // packing. Only the exact value 255 counts as solid here.
      if (gx < 0 || gy < 0 || gx >= width || gy >= height || *image.At(x, y) != 255) continue;
      if (holes) {
        const auto node = nodeOf(gx, gy);
        const double dx = gx - node.first, dy = gy - node.second;
        // A pixel is left out only when its node is free and it lies within both the circle and
        // the hexagon. The list receives the solid pixels, not the holes, and is appended to
        // without being cleared.
        if (!occupied.count(node) && dx * dx + dy * dy <= static_cast<double>(radius) * radius &&
            core::IsInsideHexagon(gx, gy, node.first, node.second, radius)) {
          continue;
        }
      }
      out.push_back(PackFootprintPixel(gx, gy));
    }
  }
}

void FootprintGrid::InitHexHoles(const Image& image, const FootprintPixelList& points, int width, int height,
                                 const HexPattern& pattern) {
  // With a zero offset, grid and plate coordinates are the same, so the image is read directly in
  // plate pixels.
  offsetX_ = offsetY_ = 0;
  sizeX_ = width;
  sizeY_ = height;
  if (pattern.out) {
    HexHoleList(points, pattern.radius, pattern.period, pattern.phaseX, pattern.phaseY, width, height, image,
                *pattern.out);
  }
}

bool FootprintGrid::BuildBasePattern(const LDNI& ldni, int width, int height, int mode, int layers, int border,
                                     int layer, const HexPattern& pattern, const FootprintPixelList& points,
                                     LDNI* eraseLdni, LDNI* growLdni, LDNI* pointLdni, FootprintPixelList* outB,
                                     int growCount, LDNI* keepLdni, FootprintPixelList* outC) {
  Image image;
  if (!RenderFootprint(ldni, width, height, mode, layers, border, layer, image, nullptr)) return false;
  const int b = std::max(border, 0);
  // A pixel of another LDNI in this grid, or false when it falls outside the model's area.
  const auto toGrid = [&](const LDNI& other, int x, int y, int& gx, int& gy) {
    // Goes through the plate to the model's own columns: column 5 of an LDNI at offset 30 is
    // column 15 of a model at offset 20, and with border 2 it is grid pixel 17.
    const int lx = x + other.offsetX - ldni.offsetX, ly = y + other.offsetY - ldni.offsetY;
    if (lx < 0 || ly < 0 || lx >= ldni.sizeX || ly >= ldni.sizeY) return false;
    gx = lx + b;
    gy = ly + b;
    return InGrid(gx, gy);
  };
  int gx = 0, gy = 0;
  // Erasing comes before both pattern lists are made, so these pixels appear in neither of them.
  if (eraseLdni) {
    for (const auto& [x, y] : PlateStarts(*eraseLdni)) {
      if (toGrid(*eraseLdni, x, y, gx, gy)) image.SetValue(gx, gy, 0);
    }
  }
  const bool growing = growLdni && pointLdni && outB;
  FootprintPixelList pointList = points;
  if (growing) {
    for (const auto& [x, y] : PlateStarts(*pointLdni)) {
      const int px = x + pointLdni->offsetX, py = y + pointLdni->offsetY;
      if (px >= 0 && py >= 0 && px < width && py < height) pointList.push_back(PackFootprintPixel(px, py));
    }
  }
  // Written before the growth below alters the image, so this list still includes the area that
  // growth may take away.
  if (pattern.out) {
    HexHoleList(pointList, pattern.radius, pattern.period, pattern.phaseX, pattern.phaseY, width, height, image,
                *pattern.out);
  }
  if (!growing) return true;
  // The image alone cannot tell which pixels were taken, because with outC they stay set. Without
  // this record the growth would turn back on itself.
  std::vector<std::uint8_t> visited(static_cast<std::size_t>(sizeX_) * static_cast<std::size_t>(sizeY_), 0);
  // Taken pixels either go to outC and remain in the image, or are cleared from it. With outC they
  // can therefore also turn up in outB.
  const auto take = [&](int x, int y) {
    visited[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * sizeX_] = 1;
    if (outC) {
      const int px = x + offsetX_, py = y + offsetY_;
      if (px >= 0 && py >= 0 && px < width && py < height) outC->push_back(PackFootprintPixel(px, py));
    } else {
      image.SetValue(x, y, 0);
    }
  };
  std::vector<std::pair<int, int>> ring;
  for (const auto& [x, y] : PlateStarts(*growLdni)) {
    if (!toGrid(*growLdni, x, y, gx, gy)) continue;
    take(gx, gy);
    if (growCount > 0) ring.emplace_back(gx, gy);
  }
  // Growth spreads only over set pixels, up to growCount rings around the seeds. The seeds
  // themselves are taken whether they are set or not, and a count of 0 takes nothing more.
  for (int step = 0; step < growCount && !ring.empty(); ++step) {
    std::vector<std::pair<int, int>> next;
    for (const auto& [x, y] : ring) {
      for (const auto& d : kEight) {
        const int nx = x + d[0], ny = y + d[1];
        if (!InGrid(nx, ny) || visited[static_cast<std::size_t>(nx) + static_cast<std::size_t>(ny) * sizeX_] ||
            !IsSet(image, nx, ny)) {
          continue;
        }
        take(nx, ny);
        next.emplace_back(nx, ny);
      }
    }
    ring.swap(next);
  }
  if (keepLdni) {
    std::vector<std::uint8_t> keep(visited.size(), 0);
    for (const auto& [x, y] : PlateStarts(*keepLdni)) {
      if (toGrid(*keepLdni, x, y, gx, gy)) keep[static_cast<std::size_t>(gx) + static_cast<std::size_t>(gy) * sizeX_] = 1;
    }
    // Points within the model's area that have no matching start pixel in keepLdni are removed
    // from the image, so the list made next leaves them out.
    for (const std::uint32_t p : pointList) {
      const int x = static_cast<int>(p & 0xFFFFu) - offsetX_, y = static_cast<int>(p >> 16) - offsetY_;
      const int lx = x - b, ly = y - b;
      if (lx < 0 || ly < 0 || lx >= ldni.sizeX || ly >= ldni.sizeY) continue;
      if (!keep[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * sizeX_]) image.SetValue(x, y, 0);
    }
  }
  HexHoleList(pointList, pattern.radius, pattern.period, pattern.phaseX, pattern.phaseY, width, height, image, *outB);
  return true;
}

bool FootprintGrid::ProjectFootprint(const LDNI& ldni, int width, int height, int mode, int layers, int border,
                                     int layer, Image& out, FootprintPixelList* list, int shrink) {
  const int c = std::max(border, 0);
  // `out` is the plate with a margin of c on each side and has to be sized by the caller; too
  // small an image fails before anything is written.
  if (out.GetWidth() < width + 2 * c || out.GetHeight() < height + 2 * c) return false;
  Image image, copy;
  if (!RenderFootprint(ldni, width, height, mode, layers, border, layer, image, list ? &copy : nullptr)) return false;
  // False when the full-plate mode left the copy unsized; the list then ends up empty.
  const bool haveCopy = list && copy.GetWidth() == sizeX_ && copy.GetHeight() == sizeY_;
  if (list) {
    list->clear();
    if (haveCopy) {
      // The list describes the footprint without its border, with holes filled and then offset by
      // -shrink, while `out` receives the bordered one.
      copy.FillHoles();
      if (shrink > 0) copy.OffsetRegion(-shrink, true);
    }
  }
  for (int y = 0; y < sizeY_; ++y) {
    for (int x = 0; x < sizeX_; ++x) {
      const int gx = x + offsetX_, gy = y + offsetY_;
      if (gx < -c || gy < -c || gx >= width + c || gy >= height + c) continue;
      // Adding the margin makes both coordinates non-negative before the cast: with c = 3, gx = -3
      // is stored as 0. Entries are therefore shifted by c, unlike the plate coordinates of the
      // hexagon lists.
      if (haveCopy && IsSet(copy, x, y)) list->push_back((static_cast<std::uint32_t>(gy + c) << 16) + static_cast<std::uint32_t>(gx + c));
      // Pixels are only ever set and `out` is not cleared first, so several models can be
      // projected into one image.
      if (IsSet(image, x, y)) out.SetValue(gx + c, gy + c, 255);
    }
  }
  return true;
}
