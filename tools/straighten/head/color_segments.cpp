/*
 * Turns the "f:cc" face labels into colours through a six-entry palette and writes the coloured
 * mesh to a temporary file, which is committed to the target only after a successful write. The
 * labels must be set beforehand, since a map created here holds 0 throughout and paints the whole
 * head white.
 */
#include "tools/straighten/head/color_segments.h"

#include <unistd.h>

#include <CGAL/IO/Color.h>
#include <CGAL/boost/graph/IO/polygon_mesh_io.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>

#include "core/io/atomic_file.h"
#include "libs/meshcodec/output_file.h"
#include "tools/straighten/head/face_patches.h"

namespace straighten_head {

bool WriteColorSegments(HeadMesh& head, const std::string& path) {
  auto colors = head.add_property_map<FaceIndex, CGAL::IO::Color>("f:color", CGAL::IO::Color(0, 0, 0, 255)).first;
  std::array<CGAL::IO::Color, 6> palette;
  palette[0] = CGAL::IO::Color(255, 255, 255, 255);
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> byte(0, 255);
  for (size_t i = 1; i < palette.size(); ++i) {
    const auto r = static_cast<unsigned char>(byte(random));
    const auto g = static_cast<unsigned char>(byte(random));
    const auto b = static_cast<unsigned char>(byte(random));
    palette[i] = CGAL::IO::Color(r, g, b, 255);
  }
  auto labels = FaceLabels(head, "f:cc");
  for (FaceIndex f : head.faces()) {
    // The bound keeps a label above 5 from indexing past the palette.
    if (labels[f] < palette.size()) colors[f] = palette[labels[f]];
  }

  // The temporary file keeps the target's extension; CGAL's writer chooses
  // the format from its lower-case form.
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  AtomicFile file(path);
  std::string temp = file.TempPath();
  const std::string lower = std::filesystem::path(path).replace_extension(extension).string();
  // A target ending in ".OFF" gives a lower-case name that differs from it, so the mesh takes the
  // detour below; "head.off" equals its lower-case form and is written straight to the first
  // temporary.
  if (lower != path) {
    // A second temporary of its own under the lower-case extension.
    const int fd = draco_sl::CreateTemporaryFor(lower, &temp);
    if (fd < 0) return false;
    ::close(fd);
  }
  // Seventeen significant digits let every double coordinate survive a round trip through text.
  bool written =
      CGAL::IO::write_polygon_mesh(temp, head, CGAL::parameters::face_color_map(colors).stream_precision(17));
  if (temp != file.TempPath()) {
    // A failed write skips the rename, and the unlink that follows removes the leftover.
    written = written && std::rename(temp.c_str(), file.TempPath().c_str()) == 0;
    ::unlink(temp.c_str());
  }
  return written && file.Commit();
}

}  // namespace straighten_head
