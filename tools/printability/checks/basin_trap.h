// The cup (basin trap) check: cuts the placed part into horizontal sections
// one step apart, follows the pockets (cavity contours) of every section
// upward and reports the pockets that sit on material and so hold resin when
// the part is printed upside down from the platform.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/printability/checks/basin_trap_records.h"

namespace printability {

// Most levels a run may cut; a larger count is refused as invalid input.
inline constexpr double kMaxBasinTrapLevels = 1000000.0;

// Runs the check on the placed `mesh` (read only). Levels sit at
// z(i) = i * stepZ + zmin + 0.01. Results:
//   -1   the mesh has no vertices, halfedges and faces (`jsonText` untouched);
//   -100 stepZ is not finite and positive, the part's box is not finite, or
//        the run would cut more than kMaxBasinTrapLevels levels (`jsonText` untouched);
//   -2   the cup mesh could not be written (`jsonText` already set);
//   n >= 0 the number of reported cups.
// `jsonText` is {"cupsInfo":[{"height","point":[x,y,zmin],"volume"},...]}
// (null when every cup is below `filter`), or empty when no cup started.
// With a non-empty `cupMeshPath` the reported cups are written there as one
// scene with the text as extras (nothing is written without a reported cup).
int32_t DetectBasinTrap(const SurfaceMesh& mesh, const std::string& cupMeshPath, std::string& jsonText, double stepZ,
                        double filter);

// Reads `meshPath`, places it by the 3x4 row-major `matrix` and runs
// DetectBasinTrap; -1 when the file cannot be read.
int32_t DetectBasinTrapFile(const std::string& meshPath, const std::array<double, 12>& matrix,
                            const std::string& cupMeshPath, std::string& jsonText, double stepZ, double filter);

// ---- Steps of the detector, exposed for tests ----

// Appends a cup started by `section` (whose copy sits at allPockets position
// `sectionIndex`) and points the section at it.
void addCup(std::vector<CupInfo>& cups, PocketSection& section, int32_t sectionIndex);

// Once per section: the outlines of the section's own level that lie inside
// its contour become its islands (one: islandIndices; several: their union's
// outer boundaries in unitedIslands).
void findPocketIslands(PocketSection& section, const std::vector<SectionPolygon>& outlines);

// The islands of a section as counter-clockwise double polygons (outlines
// named by islandIndices, or the united islands rounded to doubles).
std::vector<SectionPolygon> PocketIslands(const PocketSection& section, const std::vector<SectionPolygon>& outlines);

// Tries the outline `below` of the level below as the floor of `pocket`: when
// the pocket lies wholly inside it, a cup starts (copy into allPockets, addCup,
// islands, reference point) and `found` is set. Does nothing once `found` is set.
void tryStartCup(bool& found, const SectionPolygon& below, const std::vector<SectionPolygon>& outlinesHere,
                 PocketSection& pocket, std::vector<PocketSection>& allPockets, std::vector<CupInfo>& cups);

// Starts cups for the pockets of one level (all of them when pocketIndex < 0,
// else only that one) on the outlines of the level below, visiting the
// candidate outlines whose boxes overlap in position order.
void startCupsAtLevel(std::vector<CupInfo>& cups, std::vector<PocketSection>& allPockets,
                      std::vector<PocketSection>& pockets, const std::vector<SectionPolygon>& outlinesBelow,
                      const std::vector<SectionPolygon>& outlinesHere, int32_t pocketIndex);

// The point of the section (contour minus `holes`) farthest from its
// boundary, on a raster of `resolution` pixels along the longer side of the
// contour's box (plus a 4-pixel margin). A contour of zero width or height
// gives its first vertex.
void BasinTrapSectionDistance(const SectionPolygon& contour, const std::vector<SectionPolygon>* holes,
                              int32_t resolution, double& x, double& y);

// ---- Cup mesh output ----

// Writes the non-merged cups as one scene at `path` (extras: `extras`): per
// cup a stack of triangulated sheets, one per pocket section (every other
// level from 11 levels on, the top level always). 0 when written or when no
// cup has a sheet (nothing written), else the writer's negative status.
int32_t saveCupMeshes(const std::string& path, std::vector<CupInfo>& cups, const std::vector<PocketSection>& allPockets,
                      const std::string& extras);

// The level positions a cup of `levelCount` levels contributes sheets for.
std::vector<size_t> CupSheetLevels(size_t levelCount);

// Redraws a contour on a raster (scaleX, scaleY cells per unit) and traces its
// outer boundary; a raster side outside 9..8000 cells copies the input.
void retraceContour(const SectionPolygon& input, SectionPolygon& output, double scaleX, double scaleY);

}  // namespace printability
