#pragma once
// MeshSupport: the support settings of one run, built once from the parameter
// record. The area settings go to the support point detector and the scaffold
// settings to the structure generator, each through the target's own setters
// (which apply the target's clamps).

#include <memory>

#include "printing/support/points/support_area.h"
#include "tools/support/ops/support_params.h"

class MeshSupport {
 public:
  // `record` must hold meshArea and scaffoldParam (start-up refuses a record
  // without them before building this object).
  explicit MeshSupport(std::shared_ptr<params::support::MeshScaffoldSupportParams> record);

  // Copies every member of meshArea and scaffoldParam into the two targets.
  void CopyScaffoldParamsToSettings();

  printing::SupportArea supportArea;
  std::shared_ptr<params::support::MeshScaffoldSupportParams> supportParams;
};

// The area settings alone into a detector (the older form of the copy).
void CopyAreaParamsToSupportArea(const params::support::MeshArea& area, printing::SupportArea& target);
