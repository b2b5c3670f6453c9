#pragma once
// The straighten tool's algorithm object: one request, one part, the part's
// new matrix in the result line.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/basic_alg.h"
#include "tools/straighten/straighten.h"
#include "tools/straighten/straighten_params.h"

class StraightenHandler : public BasicAlg<params::Straighten::StraightenParams> {
 public:
  // Runs the posture engine; for a head model with segment parsing on, also
  // writes the face file (-2 when it cannot be written).
  vtx::VtxErrorPtr AlgGo() override;
  // {"logPath", "matrixArray"} and, after a head model's face file,
  // "parseSegmentInfo" with its bare file name.
  nlohmann::json MakeResultJson();

  // Set by InitStraightenParams after a successful intake.
  std::shared_ptr<::params::Straighten::StraightenParams> params;
  std::shared_ptr<Straighten> straighten;
  nlohmann::json matrixArray;     // null until a posture was applied
  std::string noSupportFacePath;  // the face file written by AlgGo, if any
};

// Reads the request ("--p" or "--args") into the handler and opens the tool log.
vtx::VtxErrorPtr ParseInput(StraightenHandler& handler, const std::string& mode, const std::string& argument);
// ParseInput, then the posture engine; logs "[Straighten] Init straighten
// params error" on failure.
vtx::VtxErrorPtr InitStraightenParams(StraightenHandler& handler, const std::string& mode,
                                      const std::string& argument);
