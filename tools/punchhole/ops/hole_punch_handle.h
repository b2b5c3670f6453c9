// The punchhole tool's algorithm object: checks the request, punches every
// hole template job into a plain part (jobs chained, each on the previous
// result) or into chosen models of a group file, then writes the punched
// model, its plugs, hull and model attributes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <nlohmann/json.hpp>

#include "framework/basic_alg.h"
#include "tools/punchhole/ops/punch_error.h"
#include "tools/punchhole/ops/punch_params.h"

// Most holes one request may punch, over all its jobs (each hole is a cut of
// the part; a larger request is refused before any work).
inline constexpr std::size_t kMaxPunchHoles = 512;

// One hole template job as the punch consumes it: every pose of the job and
// the template of its last hole.
struct HoleTemplateJob {
  std::string templatePath;
  std::vector<std::vector<double>> poses;
};

class HolePunchHandle : public BasicAlg<params::punch::PunchParams> {
 public:
  vtx::VtxErrorPtr AlgGo() override;
  vtx::VtxErrorPtr CheckPunchFile();

  // Writes the plugs (moved so that their box centres lie at the origin) with
  // their hulls and appends one entry per written plug to outHolePlugs. kOk,
  // or the first failing write code (entries before it stay).
  model_ops::Status SavePunchResult(std::vector<Eigen::MatrixXd>& plugVs, const std::vector<Eigen::MatrixXi>& plugFs);
  // Attributes of the punched model into modelAttrDto; its hull to
  // path/outHullFileName.
  vtx::VtxErrorPtr UpdateModelsInfo(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const std::string& outPath);
  nlohmann::json MakeResultJson() const;

  // The group road's per-model punch (see vx::group::PunchOperation): a
  // punch::PunchError as the int the group road carries.
  int PunchInGroupTask(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::MatrixXd& outV,
                       Eigen::MatrixXi& outF, std::vector<Eigen::MatrixXd>& plugVs,
                       std::vector<Eigen::MatrixXi>& plugFs, const std::string& templatePath,
                       const std::vector<double>& modelMatrix, const std::vector<std::vector<double>>& poses,
                       std::vector<double>& outValues, bool isTryPunchThrough, bool reservePlug,
                       float holePlugOffset, float topExtension);

  bool isGroupModel = false;
  std::shared_ptr<params::punch::PunchParams> params;
  std::vector<double> modelMatrix;
  std::vector<std::int32_t> modelIndices;
  std::vector<HoleTemplateJob> holeTemplates;
  std::string outHullFileName;
  std::string outFileName;
  std::vector<double> outMatrix;
  nlohmann::json modelAttrDto;
  nlohmann::json outHolePlugs;

 private:
  vtx::VtxErrorPtr PunchGroupModel(Eigen::MatrixXd& V, Eigen::MatrixXi& F, const std::string& outPath);
  vtx::VtxErrorPtr PunchCommonModel(Eigen::MatrixXd& V, Eigen::MatrixXi& F, std::vector<Eigen::MatrixXd>& plugVs,
                                    std::vector<Eigen::MatrixXi>& plugFs);
  // The error of a failed punch: translated, with the cause's text.
  vtx::VtxErrorPtr PunchFailure(punch::PunchError error, const char* format);
  // Logs that the holes remove the whole part.
  punch::PunchError PartRemoved();
};

vtx::VtxErrorPtr InitPunchParams(HolePunchHandle& handle, const std::string& mode, const std::string& argument);

// Plug file name: "hole_plug-<stepId>-number_<i>-since_<stamp>.slm", the stamp
// printed as its low 32 bits.
std::string PlugFileName(const std::string& stepId, int index, std::int64_t stamp);
// A stamp for one save call of `count` plugs into `dir`: the current time in
// milliseconds, but above every stamp taken before in this process and past
// any stamp whose plug or hull names already exist there.
std::int64_t TakePlugStamp(const std::string& dir, const std::string& stepId, std::size_t count);
// Moves every column so that its (max + min) / 2 becomes 0.
void CenterPlugMesh(Eigen::MatrixXd& V);
// Attributes of one plug into `attributes`, its hull to hullPath.
vtx::VtxErrorPtr ReserveHolePlugModelInfo(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                                          const std::string& hullPath, nlohmann::json& attributes);
