// Splits anchor points into those that keep their support and those inside a
// no-support region, by a list of excluders.
#pragma once

#include <utility>
#include <vector>

#include "core/mesh/mesh.h"
#include "dental/support_excluder.h"
#include "printing/support/structure/support_elements.h"

namespace printing {

// The anchor form of an excluder query: the anchor's position and the type of
// its support point.
bool IsExcluded(const IExcluderObject& excluder, const AnchorPoint& anchor);

class NoSupportRegionFilter {
 public:
  NoSupportRegionFilter() = default;
  virtual ~NoSupportRegionFilter() = default;

  void AddMesh(core::Mesh* mesh) { meshes.push_back(mesh); }
  void AddObject(void* object) { objects.push_back(object); }
  // Pairs each point with the owner at the same position; nothing when either
  // list is absent or empty or their lengths differ.
  void AddPoints(const std::vector<core::_Vector3<double>>* points, const std::vector<void*>* owners);
  void AddExcluders(const ExcluderList& list) { excluders.insert(excluders.end(), list.begin(), list.end()); }
  // kept := the anchors no excluder rejects, in input order; the rejected
  // ones are appended to `removed`. Copies share their support points.
  void Filter(const std::vector<AnchorPoint>& input, std::vector<AnchorPoint>& kept,
              std::vector<AnchorPoint>& removed) const;

  const std::vector<std::pair<core::_Vector3<double>, void*>>& GetPoints() const { return points; }

 private:
  std::vector<core::Mesh*> meshes;
  std::vector<void*> objects;
  ExcluderList excluders;
  std::vector<std::pair<core::_Vector3<double>, void*>> points;
};

}  // namespace printing
