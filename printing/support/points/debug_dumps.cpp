// Debug geometry dumps: intermediate point and face sets as binary STL files
// under the debug output folder. Every dump returns at once while the debug
// dump switch is clear, its default, so the calls cost one flag test.
#include <cmath>
#include <filesystem>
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
  // A function-local static is initialised once even under concurrent first calls, and all
  // SupportArea objects share it.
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

// STL holds nothing but triangles, so each point is stored as a face whose three corners are the
// same vertex. k runs on across the lists to stay equal to the index of the vertex just added.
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
  // The mesh is built before the lock is taken, so parallel tasks wait for each other only while
  // writing.
  std::lock_guard<std::mutex> lock(DumpMutex());
  core::STLFileHandler().Write(::Utf8ToWidePath(path.c_str()), dump, DumpOptions());
}

void SupportArea::WriteFaceSubset(const std::vector<bool>& keep, const std::string& path) const {
  if (!mesh) return;
  // Faces are removed from a copy because the support area's own mesh must stay intact.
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
  // The name is appended directly to debugFolder, which therefore has to end with a separator.
  WritePointMesh({&points}, debugFolder + name + ".stl");
}

void SupportArea::DebugWritePoints(const PointList& points, const std::string& name) const {
  DebugWritePointList(points, name);
}

void SupportArea::DebugWritePointLists(const std::vector<PointList>& lists, const std::string& name) const {
  if (!bDebugDump) return;
  // Collects pointers rather than copying the lists; they stay valid because lists outlives the
  // call.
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
  // Turns the index list into one bit per face, so duplicates collapse and out-of-range indices
  // are ignored. The flag is tested first to spare this allocation in normal runs.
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

namespace printing {

// Appends one faceted ball per point to out, with size as the diameter. Each ball has 120 side
// triangles and 12 cap triangles, and no vertices are shared, which makes 396 vertices per point.
void SupportArea::BuildPointGlobes(const PointList& points, double size, core::Mesh& out) {
  constexpr double kPi = 3.1415926;
  const double h = size / 2.0;
  for (const Point3& c : points) {
    // rings[k][i]: elevation (5 - k) x 15 degrees, plan direction i x 60 degrees.
    Point3 rings[11][6];
    for (int k = 0; k < 11; ++k) {
      // k = 0 lies at 75 degrees, k = 5 on the equator and k = 10 at -75 degrees. The poles are
      // left open for the caps below.
      const double el = (5 - k) * 15.0 * kPi / 180.0;
      for (int i = 0; i < 6; ++i) {
        const double az = i * 60.0 * kPi / 180.0;
        rings[k][i] = c + Point3(std::cos(az), std::sin(az), 0.0) * (h * std::cos(el)) + Point3(0, 0, h * std::sin(el));
      }
    }
    auto tri = [&out](const Point3& a, const Point3& b, const Point3& d) {
      // The vertex count is read before the three additions, so v is the index of the first new
      // vertex even when out already holds geometry.
      const int v = static_cast<int>(out.GetVertexCount());
      out.AddVertex(a);
      out.AddVertex(b);
      out.AddVertex(d);
      out.AddFace(v, v + 1, v + 2);
    };
    for (int i = 0; i < 6; ++i) {
      // The modulo joins the last sector back to the first, closing the band.
      const int j = (i + 1) % 6;
      for (int k = 0; k + 1 < 11; ++k) {
        tri(rings[k][i], rings[k + 1][i], rings[k + 1][j]);
        tri(rings[k][i], rings[k + 1][j], rings[k][j]);
      }
    }
    // The cap centre is the mean of its ring and so lies in the ring's plane. The ends are flat,
    // at about 0.966 h from the centre, rather than pointed.
    for (int k : {0, 10}) {
      Point3 centre(0, 0, 0);
      for (int i = 0; i < 6; ++i) centre = centre + rings[k][i];
      centre = centre / 6.0;
      for (int i = 0; i < 6; ++i) {
        const int j = (i + 1) % 6;
        if (k == 0) tri(centre, rings[k][j], rings[k][i]);
        else tri(centre, rings[k][i], rings[k][j]);
      }
    }
  }
}

void SupportArea::DebugWritePointGlobes(const PointList& points, const std::string& name, double size) const {
  if (!bDebugDump) return;
  constexpr double kPi = 3.1415926;
  for (const Point3& c : points) {
    PointList circle;
    for (int i = 0; i < 6; ++i)
      circle.push_back(c + Point3(std::cos(i * 60.0 * kPi / 180.0), std::sin(i * 60.0 * kPi / 180.0), 0) * (size / 2));
    // This call takes and releases the dump mutex itself. The mutex is not recursive, so the lock
    // further down must come after this loop or the thread would block on itself.
    DebugWritePointList(circle, "SpherePoint");
  }
  core::Mesh globes;
  BuildPointGlobes(points, size, globes);
  globes.ComputeFaceNormals(true, false);
  std::error_code ec;
  // With an error code passed in, a failed directory creation does not throw a filesystem error,
  // and the write is still attempted.
  std::filesystem::create_directories(debugFolder + "Face", ec);
  std::lock_guard<std::mutex> lock(DumpMutex());
  core::STLFileHandler().Write(::Utf8ToWidePath((debugFolder + "Face/" + name + ".stl").c_str()), globes,
                               DumpOptions());
}

}  // namespace printing
