// ASCII mesh files of a shape's V and F, written through a temporary file in
// the target's folder.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <limits>
#include <locale>
#include <string>

#include "core/io/atomic_file.h"
#include "framework/tool_logger.h"
#include "printing/support/shapes/shape.h"

namespace vx {
namespace geometries {

namespace {

std::string LowerExtension(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder name: "a.b/part" has no extension, while
  // "a.b/part.STL" gives "stl".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  // tolower is undefined for negative values other than EOF, which a plain char can hold, hence
  // the cast to unsigned char.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Triangles of face row f: the row itself, or a fan about its first corner.
template <class Emit>
void ForEachTriangle(const Eigen::MatrixXi& F, Eigen::Index f, Emit emit) {
  // A row 4, 5, 6, 7 gives (4, 5, 6) and (4, 6, 7), so the winding is kept. Rows with fewer than
  // three corners emit nothing.
  for (Eigen::Index k = 1; k + 1 < F.cols(); ++k) emit(F(f, 0), F(f, k), F(f, k + 1));
}

void WriteMedit(std::ostream& out, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  out << "MeshVersionFormatted 1\nDimension 3\nVertices\n" << V.rows() << '\n';
  for (Eigen::Index i = 0; i < V.rows(); ++i) out << V(i, 0) << ' ' << V(i, 1) << ' ' << V(i, 2) << " 1\n";
  // The count precedes the list and must equal what the fan emits: cols - 2 per row, so 10 quads
  // announce 20 triangles. The clamp keeps it at 0 for narrower rows.
  const Eigen::Index triangles = F.rows() * std::max<Eigen::Index>(F.cols() - 2, 0);
  out << "Triangles\n" << triangles << '\n';
  for (Eigen::Index f = 0; f < F.rows(); ++f)
    ForEachTriangle(F, f, [&](int a, int b, int c) { out << a + 1 << ' ' << b + 1 << ' ' << c + 1 << " 1\n"; });
  out << "Tetrahedra\n0\nEnd\n";
}

void WriteObj(std::ostream& out, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  for (Eigen::Index i = 0; i < V.rows(); ++i) out << "v " << V(i, 0) << ' ' << V(i, 1) << ' ' << V(i, 2) << '\n';
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    out << 'f';
    // OBJ counts vertices from 1, F from 0.
    for (Eigen::Index k = 0; k < F.cols(); ++k) out << ' ' << F(f, k) + 1;
    out << '\n';
  }
}

void WriteOff(std::ostream& out, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  // The third number is the edge count, which OFF readers ignore; it must still be present.
  out << "OFF\n" << V.rows() << ' ' << F.rows() << " 0\n";
  for (Eigen::Index i = 0; i < V.rows(); ++i) out << V(i, 0) << ' ' << V(i, 1) << ' ' << V(i, 2) << '\n';
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    out << F.cols();
    for (Eigen::Index k = 0; k < F.cols(); ++k) out << ' ' << F(f, k);
    out << '\n';
  }
}

void WritePly(std::ostream& out, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  out << "ply\nformat ascii 1.0\nelement vertex " << V.rows()
      << "\nproperty double x\nproperty double y\nproperty double z\nelement face " << F.rows()
      << "\nproperty list uchar int vertex_indices\nend_header\n";
  for (Eigen::Index i = 0; i < V.rows(); ++i) out << V(i, 0) << ' ' << V(i, 1) << ' ' << V(i, 2) << '\n';
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    // Each face row starts with its corner count, the uchar of the list property declared in the
    // header.
    out << F.cols();
    for (Eigen::Index k = 0; k < F.cols(); ++k) out << ' ' << F(f, k);
    out << '\n';
  }
}

void WriteStl(std::ostream& out, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  out << "solid shape\n";
  // STL has no shared vertices, so the coordinates are repeated for every triangle corner.
  auto vertex = [&](int i) { out << "      vertex " << V(i, 0) << ' ' << V(i, 1) << ' ' << V(i, 2) << '\n'; };
  for (Eigen::Index f = 0; f < F.rows(); ++f)
    ForEachTriangle(F, f, [&](int a, int b, int c) {
      out << "  facet normal 0 0 0\n    outer loop\n";
      vertex(a);
      vertex(b);
      vertex(c);
      out << "    endloop\n  endfacet\n";
    });
  out << "endsolid shape\n";
}

void WriteVrml(std::ostream& out, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  out << "#VRML V2.0 utf8\nShape {\n  geometry IndexedFaceSet {\n    coord Coordinate {\n      point [\n";
  for (Eigen::Index i = 0; i < V.rows(); ++i)
    out << "        " << V(i, 0) << ' ' << V(i, 1) << ' ' << V(i, 2) << ",\n";
  out << "      ]\n    }\n    coordIndex [\n";
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    out << "      ";
    for (Eigen::Index k = 0; k < F.cols(); ++k) out << F(f, k) << ',';
    // In an IndexedFaceSet -1 closes a face; the indices before it are 0-based, as in F.
    out << "-1,\n";
  }
  out << "    ]\n  }\n}\n";
}

}  // namespace

bool shape::write(const std::string& path) const {
  using Writer = void (*)(std::ostream&, const Eigen::MatrixXd&, const Eigen::MatrixXi&);
  const std::string ext = LowerExtension(path);
  Writer writer = nullptr;
  if (ext == "mesh") writer = WriteMedit;
  else if (ext == "obj") writer = WriteObj;
  else if (ext == "off") writer = WriteOff;
  else if (ext == "ply") writer = WritePly;
  else if (ext == "stl") writer = WriteStl;
  else if (ext == "wrl") writer = WriteVrml;
  if (!writer) {
    vx_logger::Log(spdlog::level::err, "Unsupported file format: ." + ext, "shape::write");
    return false;
  }
  // A V without rows passes whatever its column count, since a default matrix is 0 x 0.
  if (V.rows() > 0 && V.cols() != 3) {
    vx_logger::Log(spdlog::level::err, fmt::format("vertex matrix has {} columns", V.cols()), "shape::write");
    return false;
  }
  // The size test comes first because Eigen's minCoeff and maxCoeff need at least one coefficient.
  // With 8 vertices the indices 0 to 7 pass; with none, any face is refused. The writers index V
  // without checks of their own and rely on this.
  if (F.size() > 0 && (F.minCoeff() < 0 || F.maxCoeff() >= V.rows())) {
    vx_logger::Log(spdlog::level::err, "a face names a missing vertex", "shape::write");
    return false;
  }
  AtomicFile file(path);
  {
    // The inner block ends the stream's life, and so closes the temporary file, before Commit is
    // called. Binary mode keeps line ends as a single newline on every platform.
    std::ofstream out(file.TempPath(), std::ios::binary | std::ios::trunc);
    if (!out) {
      vx_logger::Log(spdlog::level::err, "cannot open " + path, "shape::write");
      return false;
    }
    // A global locale could otherwise put a comma in decimals or group the digits of large
    // indices, which mesh readers would misread.
    out.imbue(std::locale::classic());
    out.precision(std::numeric_limits<double>::max_digits10);
    writer(out, V, F);
    // Buffered text may fail only when it reaches the disk; flushing first lets the check below
    // see that failure.
    out.flush();
    if (!out) {
      vx_logger::Log(spdlog::level::err, "cannot write " + path, "shape::write");
      return false;
    }
  }
  // Reached only after a complete write, so the earlier error returns leave without committing.
  if (!file.Commit()) {
    vx_logger::Log(spdlog::level::err, "cannot replace " + path, "shape::write");
    return false;
  }
  return true;
}

}  // namespace geometries
}  // namespace vx
