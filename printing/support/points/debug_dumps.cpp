// Debug geometry dumps: intermediate point and face sets as binary STL files
// under the debug output folder. Every dump returns at once while the debug
// dump switch is clear, its default, so the calls cost one flag test.
#include <mutex>

#include "core/io/file_options.h"
#include "core/io/stl_file_handler.h"
#include "core/io/wide_path.h"
#include "printing/support/points/support_area.h"

namespace printing {

namespace {
// Parallel bodies dump under fixed names; one writer at a time keeps two tasks
// from writing the same file at once.
std::mutex& DumpMutex() {
  static std::mutex m;
  return m;
}

::FileOptions DumpOptions() {
  ::FileOptions o;
  o.unitIndex = 0;
  o.facetsPerWriteBlock = 2000;
  return o;
}
}  // namespace

void SupportArea::WritePointMesh(const std::vector<const PointList*>& lists, const std::string& path) const {
  core::Mesh dump;
  int k = 0;
  for (const PointList* list : lists)
    for (const Point3& p : *list) {
      dump.AddVertex(p);
      dump.AddFace(k, k, k);
      ++k;
    }
  dump.ComputeFaceNormals(true, false);
  std::lock_guard<std::mutex> lock(DumpMutex());
  core::STLFileHandler().Write(::Utf8ToWidePath(path.c_str()), dump, DumpOptions());
}

void SupportArea::WriteFaceSubset(const std::vector<bool>& keep, const std::string& path) const {
  if (!mesh) return;
  core::Mesh copy(*mesh);
  std::vector<int32_t> drop;
  const int n = static_cast<int>(copy.GetFaceCount());
  for (int f = 0; f < n; ++f)
    if (!(static_cast<std::size_t>(f) < keep.size() && keep[f])) drop.push_back(f);
  copy.RemoveFaces(drop, false);
  std::lock_guard<std::mutex> lock(DumpMutex());
  core::STLFileHandler().Write(::Utf8ToWidePath(path.c_str()), copy, DumpOptions());
}

void SupportArea::DebugWritePointList(const PointList& points, const std::string& name) const {
  if (!bDebugDump) return;
  WritePointMesh({&points}, debugFolder + name + ".stl");
}

void SupportArea::DebugWritePoints(const PointList& points, const std::string& name) const {
  DebugWritePointList(points, name);
}

void SupportArea::DebugWritePointLists(const std::vector<PointList>& lists, const std::string& name) const {
  if (!bDebugDump) return;
  std::vector<const PointList*> ptrs;
  for (const PointList& l : lists) ptrs.push_back(&l);
  WritePointMesh(ptrs, debugFolder + name + ".stl");
}

void SupportArea::DebugWriteFaceMesh(const std::vector<bool>& faceBits, const std::string& name) const {
  if (!bDebugDump) return;
  WriteFaceSubset(faceBits, debugFolder + name + ".stl");
}

void SupportArea::DebugWriteFaces(const IndexList& faces, const std::string& name) const {
  if (!bDebugDump || !mesh) return;
  std::vector<bool> keep(mesh->GetFaceCount(), false);
  for (int f : faces)
    if (f >= 0 && static_cast<std::size_t>(f) < keep.size()) keep[f] = true;
  WriteFaceSubset(keep, debugFolder + "Face/" + name + ".stl");
}

void SupportArea::DebugWriteFaceList(const IndexList& faces, const std::string& name) const {
  DebugWriteFaces(faces, name);
}

void SupportArea::DebugWriteFaceRegions(const IndexList& faces, const std::string& name) const {
  DebugWriteFaces(faces, name);
}

}  // namespace printing
