#pragma once
// Finds the face of a model file that a triangle of a processed mesh came from,
// by its corner positions. Meshes handed around the tools are welded and
// triangulated copies of what the file holds, so face numbers differ; the
// corner coordinates, however, are carried over bit for bit.

#include <array>
#include <map>
#include <vector>

#include "core/io/model_convert.h"

namespace model_ops {

// Maps a triangle, given by its corner positions, to the polygon of a source
// polygon soup that has a vertex at each corner. With tolerance 0 positions
// are compared exactly; a positive tolerance matches a corner to every soup
// vertex within that distance on each axis, for meshes whose coordinates went
// through another precision (a file read in single and in double precision).
class SourceFaceMap {
 public:
  SourceFaceMap(const std::vector<ModelConvert::Point>& points, const std::vector<std::vector<int>>& polygons,
                double tolerance = 0.0);

  // Smallest index of a polygon having a vertex at exactly each of a, b and c;
  // -1 when there is none.
  int Find(const ModelConvert::Point& a, const ModelConvert::Point& b, const ModelConvert::Point& c) const;

 private:
  using Key = std::array<double, 3>;
  struct Entry {
    Key position;
    int polygon;
  };
  // Polygons touching `position`, ascending and without repeats.
  std::vector<int> PolygonsAt(const ModelConvert::Point& position) const;
  // How many entries PolygonsAt would look at for `position`: the cost of
  // listing them, at least their number.
  size_t EntriesNear(const Key& key) const;
  // Whether polygon `polygon` has a vertex at `key` (within the tolerance),
  // by its own corners.
  bool PolygonTouches(int polygon, const Key& key) const;

  // Sorted by position; within one position by polygon index.
  std::vector<Entry> entries_;
  double tolerance_ = 0.0;
  // With a tolerance: entry indices by grid cell of the tolerance's size.
  std::map<std::array<long long, 3>, std::vector<size_t>> cells_;
  // Each polygon's corners that an entry was made for, polygon j's from
  // cornerStart_[j] on.
  std::vector<Key> corners_;
  std::vector<size_t> cornerStart_;
};

}  // namespace model_ops
