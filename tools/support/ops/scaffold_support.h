#pragma once
// The support tool's algorithm object: one request, all its parts supported
// together. Init reads and checks the request and prepares the run; AlgGo
// (Run) places the parts, finds the anchor points, grows the supports and the
// base (with a shell when the generator's own base is off) and writes every
// result file; WriteResultJson names those files for the result line.
//
// Result files, n = processCode + "-" + stepId, all in the request's `path`:
//   n.slm, n-base.slm, n-shell.slm   support, base and shell meshes
//   n.slm.matrix.json                the placement the supports refer to
//   n.slm.anchor.txt                 the anchor points (read back by a rebuild); with
//                                    scaffoldSupportRemoveDeletedPoint off also those
//                                    that got no support, marked "failed"
//   n-full.json, n-lowest.json       positions of the supported anchors, the lowest ones
//   n-failed.json                    anchors that got no support, with the reason
// A part that needs no supports gives no support or base mesh: retFilePath
// and baseFilePath are then empty lists.

#include <array>
#include <chrono>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/matrix4.h"
#include "core/io/file_options.h"
#include "core/io/glb_file_handler.h"
#include "core/mesh/mesh.h"
#include "framework/basic_alg.h"
#include "printing/support/structure/support_elements.h"
#include "tools/support/ops/mesh_support.h"
#include "tools/support/ops/support_params.h"

// Whole milliseconds since `start` (truncated), for the run's timing lines.
long long MillisecondsSince(std::chrono::steady_clock::time_point start);

// UTF-8 to wide text (code points up to 0x10FFFF, a leading byte order mark
// kept as a character); invalid UTF-8 throws std::range_error.
std::wstring Utf8ToWString(const std::string& text);

class ScaffoldSupport : public BasicAlg<params::support::MeshScaffoldSupportParams> {
 public:
  // Edited points of a part moved into the placement of the last generation.
  struct SplitPoints {
    std::vector<params::JavaPoint> deleted;
    std::vector<params::JavaPoint> kept;
  };

  ScaffoldSupport();

  vtx::VtxErrorPtr Init(const std::string& mode, const std::string& argument);
  vtx::VtxErrorPtr ParseInput(const std::string& mode, const std::string& argument);
  vtx::VtxErrorPtr AlgGo() override { return Run(); }
  // Runs the steps; on any failure (returned or thrown) removes every result
  // file this run wrote, and work files are removed on every exit.
  vtx::VtxErrorPtr Run();
  vtx::VtxErrorPtr RunSteps();
  // The result data of a successful run (file names and flags).
  nlohmann::json WriteResultJson();

  // Steps of the run, public for the tests.
  // Reads, places and checks every part, writes the matrix file, collects the
  // anchor points of a rebuild and each part's no-support faces.
  vtx::VtxErrorPtr PlaceParts(std::vector<core::Mesh>& placedMeshes, core::Mesh& combined);
  vtx::VtxErrorPtr GenerateSupportAndBase(std::vector<core::Mesh> meshes, const std::vector<core::Mesh*>& modelMeshes,
                                          std::vector<std::shared_ptr<core::Mesh>>& supportMeshesOut,
                                          std::vector<core::Mesh>& baseMeshesOut, core::Mesh& combinedMesh);
  SplitPoints SplitEditSupportPoints(const std::vector<params::JavaPoint>& points) const;
  printing::AnchorPoint MakeAnchorFromPoint(double x, double y, double z) const;
  vtx::VtxErrorPtr GenerateModelShell(const std::array<double, 3>& boxMin, const std::array<double, 3>& boxMax);
  vtx::VtxErrorPtr WriteSupportResults();
  vtx::VtxErrorPtr ConvertToSlmWithUserData(const std::string& source, const std::string& target,
                                            const std::string& userData);
  // `mesh` as "slm" with the user data, written whole or not at all.
  vtx::VtxErrorPtr WriteSlmWithUserData(const core::Mesh& mesh, const std::string& target,
                                        const std::string& userData);
  // nullptr for status 0, otherwise the failure the status describes.
  vtx::VtxErrorPtr ConversionResult(int status);
  // The two point files; -2 naming the file that cannot be written.
  vtx::VtxErrorPtr WritePointFiles();

  // Path of `name` in the request's output folder.
  std::string OutputPath(const std::string& name) const;
  // Creates the request's output folder when it does not exist (one level).
  void EnsureOutputFolder() const;
  // processCode + "-" + stepId.
  std::string RunName() const;
  // Hidden work file name for `role` ("supporttmp", "basetmp"), tagged with
  // this process's id so that parallel runs and stale leftovers can be told
  // apart.
  std::string WorkFileName(const std::string& role) const;
  // Removes work files that processes no longer running left in the output
  // folder.
  void RemoveStaleWorkFiles() const;
  // Splits the anchor groups, after generation, into the anchors that got a
  // support and those that did not (failedAnchorPoints), logs the count and
  // the reasons, and fails with -606 when more than the allowed share failed.
  vtx::VtxErrorPtr SeparateUnsupportedAnchors(const std::vector<std::set<int32_t>>& failed,
                                              const std::vector<std::set<int32_t>>& skipped,
                                              const std::vector<std::map<int32_t, std::string>>& reasons);

  // -600 naming the extent when the top-view points (x, y) reach beyond
  // [0, platformSizeX] x [0, platformSizeY]; `what` names them in the message,
  // with the distance from the border at which the parts' box leaves them room.
  vtx::VtxErrorPtr CheckOnPlatform(const std::vector<std::array<double, 2>>& points, const char* what) const;

  bool anchorOneSupport = false;
  bool noBase = false;
  bool baseEmpty = false;
  std::shared_ptr<params::support::MeshScaffoldSupportParams> params;
  std::shared_ptr<MeshSupport> meshSupport;
  std::array<double, 3> voxelSize{0, 0, 0};
  std::array<double, 3> modelBoxMin{0, 0, 0};
  // The highest lowest point of the parts: above the platform, a part with no
  // support point at all would float.
  double highestPartBottom = 0;
  // Top view of the placed parts' boxes together: min x, min y, max x, max y.
  std::array<double, 4> partsTopView{0, 0, 0, 0};
  std::vector<std::array<double, 2>> shellCornerPoints;
  core::GLBFileHandler meshHandler;
  FileOptions fileOptions;
  std::vector<std::shared_ptr<core::Mesh>> supportMeshes;
  std::vector<core::Mesh> baseMeshes;
  nlohmann::json supportPointList;
  nlohmann::json lowestPointList;
  nlohmann::json retFilePath;
  nlohmann::json baseFilePath;
  nlohmann::json shellFilePath;
  std::string anchorInfoFile;
  std::string lastMatrixFile;
  // Entry (r, c) is the placement table's [r][c]: placing by it means placing
  // by its transpose. All zero means "not set".
  core::_Matrix4<double> lastMatrix = core::_Matrix4<double>::Zero();
  // The part's table row after row in storage order (placing by it directly).
  core::_Matrix4<double> currentMatrix;
  std::vector<std::vector<printing::AnchorPoint>> anchorGroups;
  // Anchor points that got no support, with the reason.
  std::vector<std::pair<printing::AnchorPoint, std::string>> failedAnchorPoints;
  // Result files this run has written (full paths), removed when it fails.
  std::vector<std::string> writtenFiles;
  // No-support faces of each placed part, in part order (empty: none).
  std::vector<std::vector<int>> noSupportFaceLists;
};

// The start-up hook of the tool frame: ScaffoldSupport::Init.
vtx::VtxErrorPtr InitScaffoldSupport(ScaffoldSupport& support, const std::string& mode, const std::string& argument);

// The placement matrix of a table of four rows of four numbers, row after row
// in storage order (so the fourth row carries the translation).
core::_Matrix4<double> PlacementFromRows(const params::MatrixRows& rows);
// True when no element's magnitude is above 2^-52.
bool IsZeroMatrix(const core::_Matrix4<double>& matrix);
