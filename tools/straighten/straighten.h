#pragma once
// The posture engine: turns the request's posture type into a factor search
// with placement on the platform, the head-model orientation, or no change.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/part_info.h"
#include "framework/vtx_error.h"
#include "tools/straighten/multi_factor_straighten.h"
#include "tools/straighten/pose/pose_matrix.h"
#include "tools/straighten/straighten_params.h"

class Straighten {
 public:
  explicit Straighten(std::shared_ptr<::params::Straighten::StraightenParams> record);

  // Runs the request's posture. On success `out` holds the part's new matrix
  // as 16 numbers in column order (null for postures 1, 3 and 4). Exceptions
  // become error -201.
  vtx::VtxErrorPtr StraightenModel(nlohmann::json& out);

  // Postures 2, 5, 7, 8, 9: the pose search, then the part set down on z = 0.
  vtx::VtxErrorPtr PlaceModel();
  // Posture 6: the head-model orientation; fills noSupportFaceJson when
  // segment parsing is on.
  vtx::VtxErrorPtr BjdHead();

  std::shared_ptr<::params::Straighten::StraightenParams> params;
  nlohmann::json resultMatrix;    // written by a successful strategy
  std::string noSupportFaceJson;  // the head model's no-support faces
  std::shared_ptr<MultiFactorStraighten> multiFactor;
};
