// Placing the flat tag on a part by hand, and the file-driven developer forms
// of the tag step that use it. The tools run without a display, so there is no
// viewer window: the person's clicks and key presses arrive as a list of
// events, a click as the model-space ray under the cursor (the view's camera
// has up vector (0, 1, 0)), a key as the viewer's key code.
#pragma once

#include <string>
#include <vector>

#include <Eigen/Core>

#include "tools/settag/ops/tag_ops.h"

struct TagPlacementEvent {
  enum class Kind { kClick, kKey };
  Kind kind = Kind::kKey;
  Eigen::RowVector3d origin = Eigen::RowVector3d::Zero();     // click: a point of the ray
  Eigen::RowVector3d direction = Eigen::RowVector3d::Zero();  // click: the ray's direction
  int key = 0;

  static TagPlacementEvent Click(const Eigen::RowVector3d& origin, const Eigen::RowVector3d& direction) {
    TagPlacementEvent e;
    e.kind = Kind::kClick;
    e.origin = origin;
    e.direction = direction;
    return e;
  }
  static TagPlacementEvent Key(int code) {
    TagPlacementEvent e;
    e.key = code;
    return e;
  }
};

// The state one placement shares between the click and the key handler.
class TagPlacementSession {
 public:
  // V, F: the part (kept by reference for the session's life); tag: the flat
  // tag in its own frame; step: the base length of a move key.
  TagPlacementSession(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const TagMesh& tag, float step);

  // A click: true when the ray hits the part at t > 0 (nearest hit, faces of
  // either orientation) on a face with a usable frame; the tag is then placed
  // afresh from the given tag, one model unit off the face along its normal,
  // turned so that +z follows the normal. False (nothing changed) for a miss,
  // a degenerate face or a normal along the camera's up vector.
  bool OnMouseDown(const Eigen::RowVector3d& origin, const Eigen::RowVector3d& direction);
  // A key: A/D and S/W (either case) move the tag by 0.2 x step along its X and
  // Y axis, "=" and "-" scale it by 1.1 and 0.9 about the placement's current
  // translation and scale the step alike. Keys before the first click and other
  // keys change nothing. Always true.
  bool OnKeyDown(int key);

  bool IsPlaced() const { return !placement.empty(); }
  float Step() const { return step; }
  const Eigen::MatrixXd& WorkingVertices() const { return workingV; }
  // 16 values column by column ([R P; 0 0 0 1], scaled), empty before a click.
  const std::vector<double>& Placement() const { return placement; }
  // Rebuilds `tag` from the working tag and replaces `out` by the placement
  // in single precision (empty before a click).
  void Finish(TagMesh& tag, std::vector<float>& out) const;

 private:
  const Eigen::MatrixXd& partV;
  const Eigen::MatrixXi& partF;
  Eigen::MatrixXd givenV, workingV;
  Eigen::MatrixXi givenF;
  Eigen::RowVector3d axisX = Eigen::RowVector3d::Zero(), axisY = Eigen::RowVector3d::Zero();
  std::vector<double> placement;
  float step;
};

// Runs the events through a session on the part and hands back the tag as last
// placed and its placement (empty when no click hit the part).
void move_tag(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, TagMesh& tag, std::vector<float>& placement,
              float step, const std::vector<TagPlacementEvent>& events);

// The tag step from files: the tag is built in its own frame (scale = height /
// 256 per pixel for text, height / rows for a picture), placed by `events`,
// punched into the part read from inPath and the result written to outPath.
// Results of the tag step; kBadInput when the events never place the tag; a
// reader's or writer's status.
TagError SetTagTextFromFiles(const std::string& inPath, const std::string& outPath, const std::wstring& text,
                             const std::string& fontPath, bool convex, bool booleanForEmboss, float textHeight,
                             float thickness, float density, const std::vector<TagPlacementEvent>& events);
TagError SetTagImageFromFiles(const std::string& inPath, const std::string& outPath, const std::string& imagePath,
                              bool convex, bool booleanForEmboss, float imageHeight, float thickness, float density,
                              const std::vector<TagPlacementEvent>& events);
// The same, placed by hand in the viewer window (tag_viewer.h), the result
// shown in a second window once written; kBadInput as above when no click hit the
// part or there is no display.
TagError SetTagTextFromFiles(const std::string& inPath, const std::string& outPath, const std::wstring& text,
                             const std::string& fontPath, bool convex, bool booleanForEmboss, float textHeight,
                             float thickness, float density);
TagError SetTagImageFromFiles(const std::string& inPath, const std::string& outPath, const std::string& imagePath,
                              bool convex, bool booleanForEmboss, float imageHeight, float thickness, float density);
