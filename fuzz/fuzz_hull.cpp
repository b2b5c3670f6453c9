// The hull the model parameters write, from a part's faces against the hull
// of its rows alone. The part is a latitude-longitude sphere decoded from
// the bytes (tessellation, stretch, turn, the grid its rows are rounded to,
// as a file rounds them), damaged as parts near a hull are: corners pushed
// in or out, corners moved onto others, faces turned, a face's corners
// swapped with its neighbour's. Whatever the faces, the hull must be the one
// of the rows: the same corners, as many faces, the same volume, every face
// a triangle of rows given. Anything else aborts.
//
// Input layout (missing bytes read as zero):
//   bytes 0-1: stacks 3 + (b mod 90), slices 3 + (b mod 180)
//   byte 2: grid bits 4 + (b mod 19); byte 3: stretch; bytes 4-5: turn
//   then damage records of 3 bytes until the input ends (at most 32):
//     kind (mod 4), two bytes that pick rows or faces (mod their count)
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <set>

#include "core/io/model_parameter.h"
#include "core/io/positions_as_written.h"
#include "fuzz/fuzz_shapes.h"

namespace {

using namespace fuzz_shapes;

std::set<std::array<double, 3>> Corners(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  std::set<std::array<double, 3>> corners;
  for (Eigen::Index f = 0; f < F.rows(); ++f)
    for (int k = 0; k < 3; ++k) {
      const Eigen::Index v = F(f, k);
      if (v < 0 || v >= V.rows()) Finding("a hull face refers to a row that is not there");
      corners.insert({V(v, 0), V(v, 1), V(v, 2)});
    }
  return corners;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  const int stacks = 3 + static_cast<int>(in.Next() % 90), slices = 3 + static_cast<int>(in.Next() % 180);
  const int bits = 4 + static_cast<int>(in.Next() % 19);
  const unsigned stretch = in.Next(), turnA = in.Next(), turnB = in.Next();
  Mesh m = Sphere(10.0, slices, stacks);
  Eigen::Vector3d scale(1.0 + (stretch & 3) * 0.5, 1.0 + ((stretch >> 2) & 3) * 0.25, 1.0 + ((stretch >> 4) & 3));
  m.V = (m.V * scale.asDiagonal()).eval();
  m.V = (m.V * Rotation(turnA, turnB).transpose()).eval();
  for (int record = 0; record < 32 && size > 6 + 3 * static_cast<size_t>(record); ++record) {
    const unsigned kind = in.Next() % 4, a = in.Next() * 256u + in.Next();
    const Eigen::Index rows = m.V.rows(), faces = m.F.rows();
    switch (kind) {
      case 0:  // a corner pushed in or out
        m.V.row(a % rows) *= (a & 1) ? 1.0 + 1e-3 * ((a >> 1) % 64) : 1.0 - 1e-3 * ((a >> 1) % 64);
        break;
      case 1:  // a corner moved onto the next
        m.V.row(a % rows) = m.V.row((a + 1) % rows);
        break;
      case 2:  // a face turned
        std::swap(m.F(a % faces, 1), m.F(a % faces, 2));
        break;
      default:  // a corner of a face swapped with the next face's
        std::swap(m.F(a % faces, 0), m.F((a + 1) % faces, 0));
        break;
    }
  }
  const Eigen::MatrixXd V = core_io::PositionsAsWritten(m.V, m.F, bits);
  Eigen::MatrixXd HV, PV;
  Eigen::MatrixXi HF, PF;
  mp2::ConvexHull(V, m.F, HV, HF);
  mp2::ConvexHull(V, PV, PF);
  if (HF.rows() != PF.rows()) Finding("the hull from the faces has another face count than the hull of the rows");
  if (HF.rows() == 0) return 0;
  const auto corners = Corners(HV, HF);
  if (corners != Corners(PV, PF)) Finding("the hull from the faces has other corners than the hull of the rows");
  std::set<std::array<double, 3>> given;
  for (Eigen::Index v = 0; v < V.rows(); ++v) given.insert({V(v, 0), V(v, 1), V(v, 2)});
  for (const auto& c : corners)
    if (!given.count(c)) Finding("a hull corner is no row of the part");
  const double ours = SignedVolume(HV, HF), points = SignedVolume(PV, PF);
  if (!(std::abs(ours - points) <= 1e-9 * std::abs(points) + 1e-12))
    Finding("the hull from the faces has another volume than the hull of the rows");
  return 0;
}
