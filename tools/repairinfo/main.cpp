// The repairinfo tool: reads a --p or --args request and prints the shell
// report of the part's mesh file (as stored, without its placement).

#include <filesystem>
#include <string>

#include "framework/file_utils.h"
#include "framework/tool_frame.h"
#include "framework/tool_logger.h"
#include "framework/tool_profiles.h"
#include "framework/vtx_error.h"
#include "tools/model_ops/status.h"
#include "tools/repairinfo/repair_parse_params.h"
#include "tools/model_ops/repair/shell_report.h"

namespace {

using Request = params::CommonParam<params::repair::RepairParseParams>;

vtx::VtxErrorPtr RepairParseRun(Request& request, nlohmann::json& data) {
  const std::string logName = FileNameOf(request.logPath);
  vx_logger::LogInfo("Consumer repair parse info started");
  const params::repair::RepairParseParams& params = *request.params;
  const std::string meshPath = params.partInfo ? params.partInfo->inFilePath : std::string();
  // A FIFO or device under any name would block or never end the reader.
  if (!IsRegularFile(meshPath)) {
    vx_logger::LogError(FormatString("mesh file <slm> not exist: [%s]", meshPath.c_str()), "custom");
    data = nlohmann::json{{"logPath", logName}};
    return std::make_shared<vtx::VtxError>(model_ops::kStreamError);
  }
  const model_ops::ShellParseConfig config{true, true, params.checkSelfIntersectShell, true,
                                           params.checkIntersectionShip, params.fastParse};
  vx_logger::LogInfo(FormatString("[RepairParse] Consumer repair parse fast: %d, check self: %d",
                                  params.fastParse ? 1 : 0, params.checkSelfIntersectShell ? 1 : 0));
  std::string report;
  model_ops::FileDefects defects;
  if (const int code = model_ops::LoadMeshAndParseShells(meshPath, config, report, &defects);
      code == model_ops::kBadModel) {
    // A coordinate that is not a number, or a face that points past the
    // vertices: the file is refused, not reported on.
    vx_logger::LogError(FormatString("[RepairParse] mesh file is bad: [%s]", meshPath.c_str()));
    data = nlohmann::json{{"logPath", logName}};
    return std::make_shared<vtx::VtxError>(code);
  }
  if (model_ops::IsEmptyShellReport(report)) {
    vx_logger::LogError("[RepairParse] repair parse failed, connot get model repair params");
    data = nlohmann::json{{"logPath", logName}};
    return std::make_shared<vtx::VtxError>(model_ops::kRepairParseFailed);
  }
  // What the reading cleaned away has no key of its own in the report.
  if (defects.duplicateFaces + defects.zeroAreaFaces + defects.nonManifoldEdges != 0) {
    vx_logger::LogInfo(FormatString("[RepairParse] the file holds %llu duplicated faces, %llu zero-area faces and "
                                    "%llu non-manifold edges",
                                    static_cast<unsigned long long>(defects.duplicateFaces),
                                    static_cast<unsigned long long>(defects.zeroAreaFaces),
                                    static_cast<unsigned long long>(defects.nonManifoldEdges)));
  }
  data = nlohmann::json{{"logPath", logName}, {"needRepaired", report}};
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  ToolStaticInit();
  RunTool(argc, argv, tool_profiles::RepairInfo(),
          InlineToolHooks<params::repair::RepairParseParams>{RepairParseDtoUnpack, RepairParseDtoFromJson,
                                                             RepairParseRun});
  return 0;
}
