// The punch: cuts the holes of one hole template job into a part and, on
// request, makes the plugs that close them again.
//
// The part comes and goes in its own frame with its placement matrix; poses
// place the template in the platform frame (16 doubles column by column, see
// punch_template.h); plugs come back in the platform frame. Codes: 0; -9 a
// pose misses the part (or lies too shallow for its surface); -11 an
// unusable placement, pose list or template; -12 a Boolean failed; -13 the
// plug offset is not below the first pose's first or second column length;
// a template reader's code passed on.
#pragma once

#include <string>
#include <vector>

#include <Eigen/Core>

#include "tools/punchhole/ops/punch_error.h"

namespace punch {

// outV/outF (and plugV/plugF with reservePlug) are written only on success;
// outMatrix receives modelMatrix once the transform format is accepted.
PunchError PunchHole(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::MatrixXd& outV, Eigen::MatrixXi& outF,
                     Eigen::MatrixXd& plugV, Eigen::MatrixXi& plugF, const std::string& templatePath,
                     const std::vector<double>& modelMatrix, const std::vector<std::vector<double>>& poses,
                     std::vector<double>& outMatrix, bool isTryPunchThrough, bool reservePlug, float holePlugOffset);

// PunchHole with the plug cut into its edge-connected pieces (coincident
// points welded, duplicate faces resolved), in the order of their lowest
// face. On success plugVs/plugFs are replaced; on failure left as they were.
// topExtension is part of the interface only.
PunchError PunchHoleWithTemplates(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::MatrixXd& outV,
                                  Eigen::MatrixXi& outF, std::vector<Eigen::MatrixXd>& plugVs,
                                  std::vector<Eigen::MatrixXi>& plugFs, const std::string& templatePath,
                                  const std::vector<double>& modelMatrix, const std::vector<std::vector<double>>& poses,
                                  std::vector<double>& outMatrix, bool isTryPunchThrough, bool reservePlug,
                                  float holePlugOffset, float topExtension);

}  // namespace punch
