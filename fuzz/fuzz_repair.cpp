// The repair on small damaged parts decoded from the bytes: one to three
// coarse primitives (boxes, UV spheres, cylinders; see fuzz_shapes.h) in one
// file, damaged as scans and exports are: faces taken out (holes, pinched
// where two share a corner), faces turned, faces given twice, scraps hanging
// from a rim by one corner, and every corner its own vertex, jittered far
// below the part's size. The soup is written as a binary STL, read by the
// repair tool's reader and repaired with every fix on, as the tool does,
// once with the whole pool and once on one thread. A refusal is a sound
// answer. A success must be a solid: finite, closed and consistently
// oriented by directed half-edges, of positive volume; the same at either
// thread count; and the solid writer's file of it, when it writes one, must
// read back as a solid. Anything else aborts.
//
// Input layout (missing bytes read as zero):
//   byte 0: primitive count 1 + (b mod 3)
//   then 8 bytes per primitive (fuzz_shapes::Primitive)
//   then up to 24 damage records of 3 bytes until the input ends:
//     kind (mod 6), two bytes that pick faces (mod the face count) or sizes
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/parallel.h"
#include "core/io/model_convert.h"
#include "core/io/surface_mesh.h"
#include "fuzz/fuzz_shapes.h"
#include "tools/model_ops/files/model_file_writer.h"
#include "tools/model_ops/repair/repair_model.h"
#include "tools/model_ops/files/surface_mesh_loader.h"

namespace {

using namespace fuzz_shapes;

struct Soup {
  std::vector<Eigen::Vector3d> corners;  // three per face
};

Soup Join(const std::vector<Mesh>& parts) {
  Soup soup;
  for (const Mesh& m : parts)
    for (Eigen::Index f = 0; f < m.F.rows(); ++f)
      for (int k = 0; k < 3; ++k) soup.corners.push_back(m.V.row(m.F(f, k)).transpose());
  return soup;
}

size_t Faces(const Soup& s) { return s.corners.size() / 3; }

void RemoveFace(Soup& s, size_t f) {
  s.corners.erase(s.corners.begin() + static_cast<std::ptrdiff_t>(3 * f),
                  s.corners.begin() + static_cast<std::ptrdiff_t>(3 * f + 3));
}

// Damage from one record; the part keeps at least four faces.
void Damage(Soup& s, unsigned kind, unsigned a, unsigned b, double size, bool& unweld, double& jitter) {
  const size_t n = Faces(s);
  if (n < 4) return;
  const size_t f = a % n, g = b % n;
  switch (kind % 6) {
    case 0:  // a hole
      RemoveFace(s, f);
      break;
    case 1: {  // two holes, or one pinched where the faces share a corner
      const size_t first = std::max(f, g), second = std::min(f, g);
      RemoveFace(s, first);
      if (second != first) RemoveFace(s, second);
      break;
    }
    case 2:  // a face turned
      std::swap(s.corners[3 * f + 1], s.corners[3 * f + 2]);
      break;
    case 3:  // a face given twice
      for (int k = 0; k < 3; ++k) s.corners.push_back(s.corners[3 * f + static_cast<size_t>(k)]);
      break;
    case 4: {  // a scrap on one corner of a face, outward or across it
      const Eigen::Vector3d p = s.corners[3 * f], q = s.corners[3 * f + 1], r = s.corners[3 * f + 2];
      Eigen::Vector3d normal = (q - p).cross(r - p);
      if (!(normal.norm() > 0)) break;
      normal.normalize();
      const double reach = size * (0.01 + 0.05 * (b % 8));
      const Eigen::Vector3d along = (q - p).normalized();
      s.corners.push_back(p);
      s.corners.push_back(p + reach * (b & 8 ? -normal : normal) + reach * along);
      s.corners.push_back(p + reach * (b & 16 ? normal : 0.5 * normal) - reach * along);
      break;
    }
    default:  // every corner its own vertex
      unweld = true;
      jitter = std::max(jitter, size * 1e-9 * (1 + a % 100));
      break;
  }
}

// A deterministic jitter per corner (coincident corners of different faces
// move apart).
void Jitter(Soup& s, double amount) {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (Eigen::Vector3d& p : s.corners)
    for (int c = 0; c < 3; ++c) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      p[c] += amount * (static_cast<double>(state >> 11) / static_cast<double>(1ull << 53) * 2.0 - 1.0);
    }
}

bool WriteStl(const std::string& path, const Soup& s) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  char header[80] = {};
  std::fwrite(header, 1, sizeof header, out);
  const auto count = static_cast<uint32_t>(Faces(s));
  std::fwrite(&count, sizeof count, 1, out);
  for (size_t f = 0; f < Faces(s); ++f) {
    float record[12] = {};
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c) record[3 + 3 * k + c] = static_cast<float>(s.corners[3 * f + static_cast<size_t>(k)][c]);
    const uint16_t attribute = 0;
    std::fwrite(record, sizeof record, 1, out);
    std::fwrite(&attribute, sizeof attribute, 1, out);
  }
  return std::fclose(out) == 0;
}

struct Repaired {
  int status = -1;
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  ModelConvert::SurfaceMesh mesh;
};

// The tool's read and repair.
Repaired Repair(const std::string& stl) {
  Repaired out;
  model_ops::SoupLoadCounts counts;
  if (model_ops::ReadSurfaceMeshCounted(stl, out.mesh, counts) != 0) return out;
  model_ops::RepairTask task;
  task.mesh = &out.mesh;
  task.readerReversed = &counts.reversedFaces;
  task.readerGivenBothWays = &counts.givenBothWays;
  task.reorientNormal = task.removeNoiseShells = task.removeIntersectShells = task.removeSmallShells = task.fixHoles =
      true;
  task.restoreOnFailure = false;
  out.status = static_cast<int>(model_ops::RepairModel(task).status);
  if (out.status == 0 && ModelConvert::SurfaceMeshToVF(out.mesh, out.V, out.F) != 0) Finding("repaired mesh has no rows");
  return out;
}

// By the mesh's own vertices: shells that only touch keep corners of their
// own, in memory and in the file.
void CheckSolid(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const char* what) {
  if (!V.allFinite()) Finding(what);
  const Mesh m{V, F};
  if (m.F.rows() < 4 || !ClosedAndOriented(m) || !(SignedVolume(m.V, m.F) > 0)) {
    if (std::getenv("FUZZ_VERBOSE")) {
      std::map<std::pair<int, int>, int> directed;
      for (Eigen::Index f = 0; f < m.F.rows(); ++f)
        for (int k = 0; k < 3; ++k) ++directed[{m.F(f, k), m.F(f, (k + 1) % 3)}];
      int repeated = 0, unmatched = 0;
      for (const auto& [edge, n] : directed) {
        repeated += n > 1;
        unmatched += directed.find({edge.second, edge.first}) == directed.end();
      }
      std::fprintf(stderr, "faces %d, rows %d, repeated directed edges %d, unmatched %d, volume %.9g\n",
                   static_cast<int>(m.F.rows()), static_cast<int>(m.V.rows()), repeated, unmatched,
                   SignedVolume(m.V, m.F));
    }
    Finding(what);
  }
}

template <typename M>
bool Same(const M& a, const M& b) {
  return a.rows() == b.rows() && a.cols() == b.cols() && a == b;
}

const std::string kDir = "/tmp/fuzz_repair_" + std::to_string(getpid());

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  const unsigned count = 1 + in.Next() % 3;
  std::vector<Mesh> parts;
  for (unsigned i = 0; i < count; ++i) parts.push_back(Primitive(in, parts.empty() ? nullptr : &parts.back()));
  Soup soup = Join(parts);
  Eigen::Vector3d lo = soup.corners[0], hi = soup.corners[0];
  for (const Eigen::Vector3d& p : soup.corners) {
    lo = lo.cwiseMin(p);
    hi = hi.cwiseMax(p);
  }
  const double extent = (hi - lo).maxCoeff();
  bool unweld = false;
  double jitter = 0;
  for (int record = 0; record < 24 && size > 1 + 8 * count + 3 * static_cast<size_t>(record); ++record) {
    const unsigned kind = in.Next(), a = in.Next(), b = in.Next();
    Damage(soup, kind, a, b, extent, unweld, jitter);
  }
  if (unweld) Jitter(soup, jitter);

  mkdir(kDir.c_str(), 0700);
  const std::string stl = kDir + "/part.stl", slm = kDir + "/part.slm";
  if (!WriteStl(stl, soup)) return 0;
  Repaired pool = Repair(stl);
  Repaired one;
  {
    const core::ParallelScope oneThread(1);
    one = Repair(stl);
  }
  if (pool.status != one.status) Finding("repair status differs between thread counts");
  if (pool.status != 0) return 0;
  if (!Same(pool.V, one.V) || !Same(pool.F, one.F)) Finding("repaired mesh differs between thread counts");
  CheckSolid(pool.V, pool.F, "repair success that is not a solid");
  std::remove(slm.c_str());
  if (model_ops::WriteSolidModelFile(slm, pool.mesh, 1, 6, 22) != 0) return 0;  // the writer refuses: sound
  Eigen::MatrixXd RV;
  Eigen::MatrixXi RF;
  std::string extras;
  if (ModelConvert::ReadModel(slm, RV, RF, extras, false, false, true) != 0) Finding("written repair cannot be read");
  CheckSolid(RV, RF, "written repair that is not a solid");
  return 0;
}
