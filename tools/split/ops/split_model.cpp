/*
 * Splits a scene file into one file per selected mesh plus one file holding all the others merged.
 * SplitModel checks the request, the component information and the matrix before it writes
 * anything, then passes each piece to WritePiece. That function places the piece, centres it and
 * records where it belongs. Names, centres and matrices are collected in locals and reach the
 * caller's outputs only after the last write has succeeded, so a failure leaves those outputs as
 * they were.
 */
#include "tools/split/ops/split_model.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/io/atomic_file.h"
#include "core/io/model_convert.h"
#include "core/io/surface_mesh.h"
#include "framework/tool_logger.h"
#include "tools/model_ops/files/model_file_writer.h"
#include "tools/model_ops/status.h"

namespace split_ops {
namespace {

using SurfaceMesh = ModelConvert::SurfaceMesh;
using Point = ModelConvert::Point;

bool IsTriple(const nlohmann::json& v) {
  return v.is_array() && v.size() == 3 && v[0].is_number() && v[1].is_number() && v[2].is_number();
}

// File name of `path` without its last extension; '/' and '\' both separate.
std::string StemOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Only the last extension goes: "a/b.c/model.v2.slm" gives "model.v2". A name such as ".slm"
  // gives an empty stem, which SplitModel refuses.
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// An affine placement and the inverse of its rotation and scale part. The inverse leaves out the
// translation, so it is meant for differences between placed points, not for the points
// themselves.
struct Placement {
  double m[3][4];     // rows of M: placed = m·(p, 1)
  double inv[3][3];   // inverse of the linear block
};

// Reads the first three rows of the row-major matrix and inverts the 3×3 block through its
// cofactors. For a diagonal of 2, 4, 5 the determinant is 40 and c00 is 20, so inv[0][0] becomes
// 20 / 40 = 0.5. False means that the block has no usable inverse.
bool MakePlacement(const PartMatrix& matrix, Placement& out) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) out.m[r][c] = matrix[4 * r + c];
  }
  const auto& a = out.m;
  const double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  const double c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
  const double c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  const double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
  if (!std::isfinite(det) || det == 0.0) return false;
  const double k = 1.0 / det;
  out.inv[0][0] = c00 * k;
  out.inv[1][0] = c01 * k;
  out.inv[2][0] = c02 * k;
  out.inv[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * k;
  out.inv[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * k;
  out.inv[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * k;
  out.inv[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * k;
  out.inv[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * k;
  out.inv[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * k;
  // A determinant can be nonzero yet so small that 1 / det overflows; the infinite or NaN entries
  // this leaves are caught here.
  for (const auto& row : out.inv) {
    for (double v : row) {
      if (!std::isfinite(v)) return false;
    }
  }
  return true;
}

// Places a copy of `piece`, centres it on its placed box and writes it.
int WritePiece(const SurfaceMesh& piece, const Placement& placement, const PartMatrix& matrix,
               const std::string& path, nlohmann::json& centreList, std::vector<PartMatrix>& pieceMatrices) {
  SurfaceMesh copy = piece;
  // The limits start reversed so that the first vertex sets both. A piece without vertices keeps
  // them, and they cancel to a centre of 0.
  double lo[3] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                  std::numeric_limits<double>::max()};
  double hi[3] = {std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest(),
                  std::numeric_limits<double>::lowest()};
  for (auto v : copy.vertices()) {
    const Point& p = copy.point(v);
    double q[3];
    for (int r = 0; r < 3; ++r) {
      q[r] = placement.m[r][0] * p.x() + placement.m[r][1] * p.y() + placement.m[r][2] * p.z() + placement.m[r][3];
      lo[r] = std::min(lo[r], q[r]);
      hi[r] = std::max(hi[r], q[r]);
    }
    copy.point(v) = Point(q[0], q[1], q[2]);
  }
  const double c[3] = {(lo[0] + hi[0]) / 2.0, (lo[1] + hi[1]) / 2.0, (lo[2] + hi[2]) / 2.0};
  // Undoes rotation and scale but not the shift to the centre, so the stored vertices keep the
  // source's orientation and size around their own origin. With scale 2 and translation 10, X from
  // 1 to 3 is placed at 12 to 16 with centre 14; the differences -2 to 2 become -1 to 1. Applying
  // the recorded matrix gives 2 · (-1) + 14 = 12 again.
  for (auto v : copy.vertices()) {
    const Point& p = copy.point(v);
    const double d[3] = {p.x() - c[0], p.y() - c[1], p.z() - c[2]};
    double s[3];
    for (int r = 0; r < 3; ++r) s[r] = placement.inv[r][0] * d[0] + placement.inv[r][1] * d[1] + placement.inv[r][2] * d[2];
    copy.point(v) = Point(s[0], s[1], s[2]);
  }
  centreList.push_back({c[0], c[1], c[2]});
  // Keeps the linear block of the request, replaces the translation by the centre and sets the
  // last row to 0 0 0 1. This matrix takes the written file back to its placed position.
  PartMatrix record = matrix;
  record[3] = c[0];
  record[7] = c[1];
  record[11] = c[2];
  record[12] = record[13] = record[14] = 0.0;
  record[15] = 1.0;
  pieceMatrices.push_back(record);
  const std::string extras = nlohmann::json{{"move", {c[0], c[1], c[2]}}}.dump();
  return model_ops::WriteSolidModelFile(path, copy, extras, 1, 6, 22);
}

}  // namespace

SplitError SplitModel(const std::string& meshPath, std::vector<uint32_t>& positions, const std::string& outputDir,
                      std::vector<std::string>& outputPaths, std::string& centres, const PartMatrix& matrix,
                      std::vector<PartMatrix>& pieceMatrices) {
  if (meshPath.empty() || positions.empty()) return SplitError::kInputError;
  std::vector<SurfaceMesh> meshes;
  std::string extras;
  if (const int status = ModelConvert::ReadSceneMeshList(meshPath, meshes, extras, true, false); status < 0) {
    vx_logger::LogError(fmt::format("Split: reading {} failed [{}]", meshPath, status));
    return SplitError::kLoadFailed;
  }
  const nlohmann::json info = nlohmann::json::parse(extras, nullptr, false);
  if (info.is_discarded()) return SplitError::kJsonError;
  if (!info.is_object() || !info.contains("partInfo")) {
    vx_logger::LogError("Split: the mesh file carries no component information");
    return SplitError::kNoJson;
  }
  const nlohmann::json& partInfo = info["partInfo"];
  const size_t entries = partInfo.is_array() || partInfo.is_object() ? partInfo.size() : 1;
  // Information entries and meshes must correspond one to one, because a position selects by
  // index.
  if (partInfo.is_null() || partInfo.empty() || meshes.empty() || entries != meshes.size() ||
      positions.size() > entries) {
    return SplitError::kInfoSizeError;
  }
  // Sorts the caller's own vector. Duplicates become neighbours, back() is the largest index, and
  // the loop that separates the pieces needs just one cursor. Output follows the sorted order:
  // positions 4 and 1 make mesh 1 part 0 and mesh 4 part 1.
  std::sort(positions.begin(), positions.end());
  if (std::adjacent_find(positions.begin(), positions.end()) != positions.end() ||
      positions.back() >= meshes.size()) {
    return SplitError::kInputError;
  }
  Placement placement;
  if (!MakePlacement(matrix, placement)) return SplitError::kInputError;

  const std::string stem = StemOf(meshPath);
  if (stem.empty()) return SplitError::kNameError;
  const auto entryOk = [](const nlohmann::json& e) {
    return e.is_object() && e.contains("min") && e.contains("max") && IsTriple(e["min"]) && IsTriple(e["max"]);
  };
  if (!partInfo.is_array() && !partInfo.is_object()) return SplitError::kJsonError;
  for (const auto& e : partInfo) {
    if (!entryOk(e)) return SplitError::kJsonError;
  }

  // The remainder gets a name only when it holds geometry, so that every
  // listed name is a file this call wrote.
  SurfaceMesh remainder;
  // Walks meshes and sorted positions together. With five meshes and positions 1 and 4, meshes 0,
  // 2 and 3 are merged into the remainder, which becomes part 2 after the two selected pieces.
  for (size_t k = 0, used = 0; k < meshes.size(); ++k) {
    if (used < positions.size() && positions[used] == k) {
      ++used;
    } else {
      remainder += meshes[k];
      meshes[k] = SurfaceMesh();  // release each unselected piece once appended
    }
  }
  const size_t count = positions.size() + (remainder.number_of_vertices() > 0 ? 1 : 0);
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) {
    const std::string name = stem + "_part" + std::to_string(i) + ".slm";
    // Without an output directory the bare file name is used, which resolves against the working
    // directory.
    names.push_back(outputDir.empty() ? name : (std::filesystem::path(outputDir) / name).string());
  }

  nlohmann::json centreList = nlohmann::json::array();
  std::vector<PartMatrix> records;
  // A failed write takes back the files written before it: the caller gets
  // all pieces or none.
  const auto undo = [&](size_t written) {
    // Here written is the number of finished files and also the index of the one that failed, so
    // that name is logged but not taken back.
    for (size_t i = 0; i < written; ++i) AtomicFile::Unwrite(names[i]);
    vx_logger::LogError(fmt::format("Split: writing {} failed", names[written]));
    return SplitError::kWriteFailed;
  };
  for (size_t i = 0; i < positions.size(); ++i) {
    SurfaceMesh& piece = meshes[positions[i]];
    if (WritePiece(piece, placement, matrix, names[i], centreList, records) < 0) return undo(i);
    // Frees each piece once written, so memory use falls as the loop proceeds.
    piece = SurfaceMesh();
  }
  if (count > positions.size() &&
      WritePiece(remainder, placement, matrix, names.back(), centreList, records) < 0) {
    return undo(count - 1);
  }
  // Names and matrices are appended to what the caller already holds, while centres is replaced.
  // All three lists share one order, with the remainder last if there is one.
  outputPaths.insert(outputPaths.end(), names.begin(), names.end());
  pieceMatrices.insert(pieceMatrices.end(), records.begin(), records.end());
  centres = nlohmann::json{{"preCenter", centreList}}.dump();
  return SplitError::kOk;
}

}  // namespace split_ops
