#pragma once
// MeshSupport: the support settings of one run, built once from the parameter
// record. The area settings go to the support point detector and the scaffold
// settings to the structure generator, each through the target's own setters
// (which apply the target's clamps).

#include <memory>

#include "printing/support/points/support_area.h"
#include "printing/support/structure/support_generation_params.h"
#include "tools/support/ops/support_params.h"

class MeshSupport {
 public:
  // `record` must hold meshArea and scaffoldParam (start-up refuses a record
  // without them before building this object).
  explicit MeshSupport(std::shared_ptr<params::support::MeshScaffoldSupportParams> record);

  // Copies every member of meshArea and scaffoldParam into the two targets.
  void CopyScaffoldParamsToSettings();

  printing::SupportArea supportArea;
  SupportGenerationParams generationParams;
  std::shared_ptr<params::support::MeshScaffoldSupportParams> supportParams;
};

// The area settings into a detector.
void CopyAreaParamsToSupportArea(const params::support::MeshArea& area, printing::SupportArea& target);
// The scaffold settings into the generator's record; zones only when
// minLength < maxLength (the record's own filter).
void CopyScaffoldParamsToGeneration(const params::support::ScaffoldParam& scaffold, SupportGenerationParams& target);
// The older form of the copy: the area rows without KdtreeIntersect and the
// scaffold rows down to SupportWidthSmallestRatio. Not used by the run.
void CopyScaffoldParamsToTargets(const params::support::MeshScaffoldSupportParams& record,
                                 printing::SupportArea& area, SupportGenerationParams& generation);
