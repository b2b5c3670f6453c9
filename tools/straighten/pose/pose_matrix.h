#pragma once
// The placement matrices of the pose search and the file names that go with a
// part mesh.

#include <array>
#include <string>
#include <vector>

namespace straighten_pose {

// A 4x4 matrix stored column by column: element 4c + r is row r of column c,
// the translation is in elements 12, 13 and 14.
using PoseMatrix = std::array<double, 16>;

PoseMatrix IdentityPose();

// Copies the part matrix's groups into `out` (group c into column c) over the
// identity. False, `out` unchanged, when there are more than four groups or a
// group holds more than four numbers; shorter groups fill only their first
// elements.
bool PoseFromGroups(const std::vector<std::vector<double>>& groups, PoseMatrix& out);

// The convex hull companion that the host stores beside a part mesh: the file
// name's text before its last "." (the whole name when it has none) followed
// by "-hull.slm", in the same folder. Dots in folder names do not count:
// /d/set.2/part gives /d/set.2/part-hull.slm.
std::string PartHullPath(const std::string& meshPath);

// The hull file of the file entries of the search: "-hull" inserted before
// the file name's last "." (part.stl gives part-hull.stl). Empty when the file
// name has no "." or only one as its first or last character.
std::string HullPathBesideModel(const std::string& modelPath);

}  // namespace straighten_pose
