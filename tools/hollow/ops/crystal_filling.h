#pragma once
// The crystal lattice that fills a hollowed part's cavity: copies of a cell
// mesh on a cubic grid, clipped at the inner wall and joined to it, with struts
// under the down-facing ceiling.

#include <string>
#include <vector>

#include "tools/model_ops/igl_mesh.h"
#include "tools/model_ops/status.h"

namespace hollow_ops {

// Largest lattice grid (grid points) and lattice (cell copies times cell
// vertices or faces) the filling builds; beyond them no lattice is made.
constexpr long long kMaxCrystalGridPoints = 16LL * 1024 * 1024;
constexpr long long kMaxLatticeElements = 64LL * 1024 * 1024;
// Largest cell mesh (faces) the filling copies: every boundary copy is
// clipped at the wall, at a cost far above linear in the cell's size, and a
// lattice cell is a few hundred faces.
constexpr long long kMaxCrystalCellFaces = 4096;
// Largest number of strut columns (supportInterval steps across the cavity's
// x extent times those across its y extent).
constexpr long long kMaxStrutColumns = 65536;

// The failures of the filling; a failed filling leaves its outputs untouched.
enum class CrystalError {
  kOk = 0,
  kBadMatrix,      // the placement does not hold 16 values
  kBadDensity,     // crystalDensity outside 1 to 10
  kBadSettings,    // a cell size not finite and positive, or a grid, lattice or strut count beyond the caps
  kBooleanFailed,  // the lattice could not be clipped at the wall, or the struts not joined to it
};

// The error-table code of a filling's failure: a bad placement is an illegal
// model matrix, a density or setting out of range illegal input, a failed
// clip a failed Boolean.
model_ops::Status ToStatus(CrystalError error);

// Appends (V, F) to `mesh`, F raised by the mesh's vertex count; nothing when
// F has no rows.
void AppendIglMesh(model_ops::IglMesh& mesh, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F);

// Fills the cavity enclosed by the wall (V_in, F_in, facing the cavity) with
// copies of the cell mesh (in cell units, centred on the origin). Returns 0
// with the wall and lattice in (V_out, F_out), which may be the input objects.
// A wall larger than 220 units is worked on scaled down to 220 and scaled
// back. A bad density is refused before anything is logged.
CrystalError CrystalFilling(const Eigen::MatrixXd& V_in, const Eigen::MatrixXi& F_in, const Eigen::MatrixXd& V_cell,
                            const Eigen::MatrixXi& F_cell, Eigen::MatrixXd& V_out, Eigen::MatrixXi& F_out,
                            float minCrystalSize, float supportInterval, float supportAngle, float supportMaxSlope,
                            float supportRadius, float supportPeakRadius, float supportPeakLength,
                            int crystalDensity);

// The grid filling in the working frame: classification of the cells by the
// cavity's winding number (and, for cells with every corner outside, by their
// diagonals), inside lattice, boundary lattice clipped by the cavity, struts
// when supportInterval > 0, coincident faces resolved. `out` receives the
// result and stays empty on failure (kBadSettings or kBooleanFailed).
CrystalError FillCrystalGrid(const model_ops::IglMesh& cavity, model_ops::IglMesh& out, const Eigen::MatrixXd& V_cell,
                             const Eigen::MatrixXi& F_cell, float cell, float supportInterval, float supportAngle,
                             float supportMaxSlope, float supportRadius, float supportPeakRadius,
                             float supportPeakLength);

// The filling on a wall given facing outward (it is reversed first) with fixed
// strut settings. kBadMatrix unless `matrix` holds 16 values (not used
// otherwise), kBadDensity for a density outside 1 to 10, else CrystalFilling's
// result.
CrystalError CrystalFillingWithMatrix(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                                      const Eigen::MatrixXd& V_cell, const Eigen::MatrixXi& F_cell,
                                      Eigen::MatrixXd& V_out, Eigen::MatrixXi& F_out, float minCrystalSize,
                                      float supportInterval, float supportAngle, const std::vector<double>& matrix,
                                      int crystalDensity);

// CrystalFillingWithMatrix on mesh files; the result written to out_path
// (level 6, 22 bits, face order). The ToStatus of a failure (the matrix and
// density checked before reading), else the reader's or writer's status.
model_ops::Status CrystalFillingFiles(const std::string& wall_path, const std::string& cell_path,
                                      const std::string& out_path, const std::vector<double>& matrix,
                                      int crystalDensity, float minCrystalSize, float supportInterval,
                                      float supportAngle);

}  // namespace hollow_ops
