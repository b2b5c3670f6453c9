#pragma once
// The hollow tool's algorithm object: one request, one part or group file,
// one result mesh "<processCode>-<stepId>.slm" in the request's directory.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/basic_alg.h"
#include "tools/hollow/ops/hollow_params.h"

class Hollow : public BasicAlg<params::hollow::HollowParams> {
 public:
  vtx::VtxErrorPtr AlgGo() override;
  // {"outFileName", "logPath", "modelAttrDto"}.
  nlohmann::json MakeResultJson() const;

  // Set by InitHollowParams after a successful intake; all AlgGo reads.
  std::shared_ptr<params::hollow::HollowParams> runParams;
  std::string outFileName;
  nlohmann::json modelAttrDto;
};

// Reads the request ("--p" or "--args") into the object and opens the tool log.
vtx::VtxErrorPtr ParseInput(Hollow& hollow, const std::string& mode, const std::string& argument);
// ParseInput, then the run parameters; logs "[Hollow] Init hollow params error"
// on failure.
vtx::VtxErrorPtr InitHollowParams(Hollow& hollow, const std::string& mode, const std::string& argument);
