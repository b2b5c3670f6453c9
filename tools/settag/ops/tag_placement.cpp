/*
 * Places a flat tag mesh on a part by ray picking and key presses, then punches it into the part
 * and writes the result. The exported functions check their values, build the tag from rendered
 * text or an image, and hand it to one shared routine that reads the part, runs the placing step,
 * punches and saves. A placement session keeps the tag's vertices and a 16-value column-major
 * matrix in step with each other. A click has to hit the part before keys do anything, and a run
 * that ends without a placement is an error.
 */
#include "tools/settag/ops/tag_placement.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include <Eigen/Geometry>
#include <opencv2/core.hpp>

#include "core/math/geometry_helpers.h"
#include "framework/tool_logger.h"
#include "tools/model_ops/files/model_file_reader.h"
#include "tools/model_ops/files/model_file_writer.h"
#include "tools/settag/ops/tag_viewer.h"

namespace {

// The viewer's default camera looks along -z with +y up.
const Eigen::Vector3d kCameraUp(0.0, 1.0, 0.0);

core::Vector3d ToCore(const Eigen::Vector3d& v) { return core::Vector3d(v.x(), v.y(), v.z()); }

// Axis-angle rotation; a zero axis turned by more than 3 radians is read as x
// (the only half turn whose axis the cross product cannot give).
Eigen::Matrix3d Rotation(Eigen::Vector3d axis, double angle) {
  // This must run before the axis is normalised. An angle near zero with a zero axis is left
  // alone: the axis terms vanish and the result is close to the identity.
  if (axis.norm() == 0.0 && angle > 3.0) axis = Eigen::Vector3d::UnitX();
  const double len = axis.norm();
  if (len > 0.0) axis /= len;
  Eigen::Matrix3d cross;
  cross << 0, -axis.z(), axis.y(), axis.z(), 0, -axis.x(), -axis.y(), axis.x(), 0;
  // Rodrigues' formula. For a half turn about x it gives diag(1, -1, -1) up to rounding, which
  // sends +z to -z.
  return std::cos(angle) * Eigen::Matrix3d::Identity() + std::sin(angle) * cross +
         (1.0 - std::cos(angle)) * axis * axis.transpose();
}

double Milliseconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

// givenV keeps the tag as it was passed in, and workingV is the copy that clicks and keys change.
// Faces are never edited, so givenF serves both.
TagPlacementSession::TagPlacementSession(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const TagMesh& tag,
                                         float step_)
    : partV(V), partF(F), step(step_) {
  ModelConvert::SurfaceMeshToVF(tag, givenV, givenF);  // an empty tag stays empty
  workingV = givenV;
}

// Picks the nearest face under the ray and rebuilds the placement there. Members are written only
// after the last check, so a false return leaves an earlier placement as it was.
bool TagPlacementSession::OnMouseDown(const Eigen::RowVector3d& origin, const Eigen::RowVector3d& direction) {
  // The direction may have any length except zero, since the hit point is computed as origin + t *
  // direction with the same unnormalised vector.
  if (!origin.allFinite() || !direction.allFinite() || direction.norm() == 0.0) return false;
  const core::Vector3d o = ToCore(origin.transpose()), d = ToCore(direction.transpose());
  int face = -1;
  double nearest = std::numeric_limits<double>::infinity();
  for (Eigen::Index f = 0; f < partF.rows(); ++f) {
    const Eigen::Vector3d a = partV.row(partF(f, 0)), b = partV.row(partF(f, 1)), c = partV.row(partF(f, 2));
    double t = 0.0;
    // t > 0 drops hits behind the ray's start. The strict t < nearest keeps the lower face index
    // when two faces are hit at the same distance, as on a shared edge.
    if (core::RayTriangleIntersect(o, d, ToCore(a), ToCore(b), ToCore(c), t) && t > 0.0 && t < nearest) {
      nearest = t;
      face = static_cast<int>(f);
    }
  }
  if (face < 0) return false;
  // The normal's side follows the winding: corners that run counter-clockwise seen from outside
  // give a normal pointing out of the part.
  const Eigen::Vector3d a = partV.row(partF(face, 0)), b = partV.row(partF(face, 1)), c = partV.row(partF(face, 2));
  Eigen::Vector3d n = (b - a).cross(c - a);
  // A face without a normal, or one facing along the camera's up vector, gives
  // no frame for the tag: the click is left unused.
  if (!(n.norm() > 0.0)) return false;
  n.normalize();
  const Eigen::Vector3d up = kCameraUp - (n.dot(kCameraUp) / (kCameraUp.norm() * n.norm())) * kCameraUp;
  if (!(up.norm() > 0.0)) return false;
  const Eigen::Vector3d u = up.normalized();
  const Eigen::Vector3d hit = origin.transpose() + nearest * direction.transpose();
  // n has unit length here, so the tag's origin sits one model unit off the surface, on the side
  // the normal points to.
  const Eigen::Vector3d P = hit + n;

  // RA turns +z onto the normal. For n = (1, 0, 0) the axis is z × n = +y and the angle 90
  // degrees. For n = (0, 0, -1) the cross product is zero and the angle is pi, which is the case
  // Rotation reads as a turn about x. The clamp matters because rounding can leave n.z slightly
  // above 1, and acos would then return NaN.
  const Eigen::Matrix3d RA = Rotation(Eigen::Vector3d::UnitZ().cross(n), std::acos(std::clamp(n.z(), -1.0, 1.0)));
  const Eigen::Matrix3d RB = Rotation(Eigen::Vector3d::UnitY().cross(u), std::acos(std::clamp(u.y(), -1.0, 1.0)));
  const Eigen::Matrix3d R = RA * RB;

  // Starts from givenV, not workingV, so a new click replaces the moves and scalings made since
  // the last one instead of adding to them.
  workingV.resize(givenV.rows(), 3);
  for (Eigen::Index i = 0; i < givenV.rows(); ++i) workingV.row(i) = (R * givenV.row(i).transpose() + P).transpose();
  // The columns of R are the directions the tag's own x and y take on the part. The move keys
  // slide along them, and they stay unit length when the tag is scaled.
  axisX = R.col(0).transpose();
  axisY = R.col(1).transpose();
  // Column-major 4x4: element (row, col) is at 4 * col + row, the translation is at 12 to 14, and
  // entries 3, 7 and 11 stay 0.
  placement.assign(16, 0.0);
  for (int col = 0; col < 3; ++col)
    for (int row = 0; row < 3; ++row) placement[static_cast<size_t>(4 * col + row)] = R(row, col);
  for (int row = 0; row < 3; ++row) placement[static_cast<size_t>(12 + row)] = P[row];
  placement[15] = 1.0;
  return true;
}

bool TagPlacementSession::OnKeyDown(int key) {
  // Before a click there is no placement to change.
  if (placement.empty()) return true;
  // One key press moves the tag a fifth of the step: with step 10 that is 2 units, and after one
  // press of key 61 the step is 11 and the move 2.2.
  const float a = static_cast<float>(static_cast<double>(step) * 0.2);
  Eigen::RowVector3d move = Eigen::RowVector3d::Zero();
  double s = 0.0;
  // Keys 61 and 45 scale the tag and the step by the same factor, so moves stay in proportion to
  // the tag's size. The factor is a float widened to double, so that both use the same value.
  if (key == 61) {
    s = static_cast<double>(1.1f);
    step *= 1.1f;
  } else if (key == 45) {
    s = static_cast<double>(0.9f);
    step *= 0.9f;
  } else {
    // Clearing bit 32 folds lower case onto upper case: 'a' is 97 and becomes 65, 'A'.
    switch (key & ~32) {
      case 'A': move = -static_cast<double>(a) * axisX; break;
      case 'D': move = static_cast<double>(a) * axisX; break;
      case 'S': move = -static_cast<double>(a) * axisY; break;
      case 'W': move = static_cast<double>(a) * axisY; break;
      default: return true;
    }
  }
  if (s != 0.0) {
    // One centre for the vertices and the list: the placement's translation,
    // so that the list keeps describing the working tag.
    const Eigen::RowVector3d centre(placement[12], placement[13], placement[14]);
    for (Eigen::Index i = 0; i < workingV.rows(); ++i) workingV.row(i) = centre + s * (workingV.row(i) - centre);
    // Only the three columns of the linear part are scaled. With vertices at R * v + P, scaling
    // about P gives s * R * v + P, so the translation must stay unchanged. Repeated presses
    // multiply: two at 1.1 give 1.21.
    for (size_t i = 0; i < 12; ++i) placement[i] *= s;
    return true;
  }
  // The same offset goes to the vertices and to the translation entries; changing one without the
  // other would make the list describe a different tag.
  workingV.rowwise() += move;
  for (int r = 0; r < 3; ++r) placement[static_cast<size_t>(12 + r)] += move[r];
  return true;
}

// Hands back the working tag and the list, narrowed to float. With no successful click, out is
// empty, and callers use that to tell that nothing was placed.
void TagPlacementSession::Finish(TagMesh& tag, std::vector<float>& out) const {
  tag.clear();
  ModelConvert::CheckModel(workingV, givenF, tag);  // a tag without faces comes back empty
  out.assign(placement.begin(), placement.end());
}

void move_tag(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, TagMesh& tag, std::vector<float>& placement,
              float step, const std::vector<TagPlacementEvent>& events) {
  // The session takes its copy of the tag's geometry here, which is why Finish may clear and
  // refill the same object.
  TagPlacementSession session(V, F, tag, step);
  // Events are replayed in order and their return values ignored: a click that misses keeps the
  // previous placement, and keys before the first hit change neither the tag nor the step.
  for (const TagPlacementEvent& e : events) {
    if (e.kind == TagPlacementEvent::Kind::kClick)
      session.OnMouseDown(e.origin, e.direction);
    else
      session.OnKeyDown(e.key);
  }
  session.Finish(tag, placement);
}

namespace {

std::vector<float> IdentityPlacement() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// The tag values plus the tag's height, which sizes the tag and the move keys.
TagError CheckFileTagValues(const std::vector<float>& tm, const std::vector<float>& tt, float thickness, float density,
                            float height) {
  if (TagError r = CheckTagParams(tm, tt, thickness, density); r != TagError::kOk) return r;
  // Written as !(height > 0) so that NaN is refused along with zero and negative values; isfinite
  // then refuses infinity.
  if (!(height > 0.0f) || !std::isfinite(height)) {
    vx_logger::LogError("SetTag: invalid transform format");
    return TagError::kBadInput;
  }
  return TagError::kOk;
}

// Reading, placing, punching and writing: the part of both forms after the
// flat tag is built. Without events the tag is placed in the viewer window and
// the result is shown in a second one.
TagError PlaceAndPunch(const std::string& inPath, const std::string& outPath, TagMesh& flat,
                       const std::vector<float>& tm, float thickness, bool convex, bool booleanForEmboss, float step,
                       const std::vector<TagPlacementEvent>* events, std::chrono::steady_clock::time_point started) {
  vx_logger::LogInfo("SetTag: reading input file");
  const auto readStart = std::chrono::steady_clock::now();
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  if (int r = model_ops::ReadModelFile(inPath, V, F, true, false); r != 0) return TagErrorOf(r);
  // io gathers only the read and write times, so that the total can be logged with and without
  // them.
  double io = Milliseconds(readStart);

  vx_logger::LogInfo("SetTag: adjust tag position");
  // Filled by the placing step; it is separate from the identity list the callers build the flat
  // tag with.
  std::vector<float> tt;
  if (events)
    move_tag(V, F, flat, tt, step, *events);
  else
    move_tag(V, F, flat, tt, step);
  // No click hit the part: there is no placement to punch with.
  if (tt.size() != 16) {
    vx_logger::LogError("SetTag: invalid transform format");
    return TagError::kBadInput;
  }
  vx_logger::LogInfo("SetTag: punch tag");
  Eigen::MatrixXd VR;
  Eigen::MatrixXi FR;
  // flat now holds the tag as placed. It is given up here, so neither this function nor its
  // callers may use its contents afterwards.
  if (TagError r = PunchTag(V, F, VR, FR, std::move(flat), tm, thickness, tt, convex, true, booleanForEmboss);
      r != TagError::kOk)
    return r;

  vx_logger::LogInfo("SetTag: saving result");
  const auto writeStart = std::chrono::steady_clock::now();
  if (int r = model_ops::WriteSolidModelFile(outPath, VR, FR, 1, 6, 22); r != 0) return TagErrorOf(r);
  io += Milliseconds(writeStart);
  vx_logger::LogInfo("SetTag: end of algorithm");
  // The time spent looking at the result is not the algorithm's.
  const double all = Milliseconds(started);
  // all has to be taken before this call. A null events pointer is what selects the windowed form,
  // here and in the placing step.
  if (!events) ShowTagResult(VR, FR);
  vx_logger::LogInfo("SetTag: tag spent " + std::to_string(static_cast<long long>(all - io)) + "ms without IO");
  vx_logger::LogInfo("SetTag: tag spent " + std::to_string(static_cast<long long>(all)) + "ms with IO");
  return TagError::kOk;
}

}  // namespace

namespace {

TagError TextFromFiles(const std::string& inPath, const std::string& outPath, const std::wstring& text,
                       const std::string& fontPath, bool convex, bool booleanForEmboss, float textHeight,
                       float thickness, float density, const std::vector<TagPlacementEvent>* events) {
  const auto started = std::chrono::steady_clock::now();
  const std::vector<float> tm = IdentityPlacement(), tt = IdentityPlacement();
  // Checked first, so bad values are refused before any rendering or file reading is done.
  if (TagError r = CheckFileTagValues(tm, tt, thickness, density, textHeight); r != TagError::kOk) return r;
  vx_logger::LogInfo("SetTag: render text to img");
  int lines = 1;
  cv::Mat image;
  if (TagError r = RenderTextToImage(text, fontPath, lines, image); r != TagError::kOk) return r;
  TagMesh flat;
  vx_logger::LogInfo("SetTag: create tag");
  // The scale is the height divided by 256, whatever number of rows the rendered image has: a
  // height of 10 gives 0.0390625.
  if (TagError r = CreateTagMesh(flat, image, tt, textHeight * 0.00390625f, density, 0.0f); r != TagError::kOk)
    return r;
  // The height is passed again as the step, so a tag of height 10 first moves 2 units per key
  // press.
  return PlaceAndPunch(inPath, outPath, flat, tm, thickness, convex, booleanForEmboss, textHeight, events, started);
}

TagError ImageFromFiles(const std::string& inPath, const std::string& outPath, const std::string& imagePath,
                        bool convex, bool booleanForEmboss, float imageHeight, float thickness, float density,
                        const std::vector<TagPlacementEvent>* events) {
  const auto started = std::chrono::steady_clock::now();
  const std::vector<float> tm = IdentityPlacement(), tt = IdentityPlacement();
  if (TagError r = CheckFileTagValues(tm, tt, thickness, density, imageHeight); r != TagError::kOk) return r;
  vx_logger::LogInfo("SetTag: process img");
  float offset = 0.0f;
  cv::Mat image;
  // Also sets offset, which goes on to CreateTagMesh; the text form passes 0 there.
  if (TagError r = ReceiveTagImage(imagePath, image, offset); r != TagError::kOk) return r;
  TagMesh flat;
  vx_logger::LogInfo("SetTag: create tag");
  // Here the scale follows the image: height 20 over 400 rows gives 0.05 per row. The division
  // needs an image with at least one row.
  if (TagError r = CreateTagMesh(flat, image, tt, imageHeight / static_cast<float>(image.rows), density, offset);
      r != TagError::kOk)
    return r;
  return PlaceAndPunch(inPath, outPath, flat, tm, thickness, convex, booleanForEmboss, imageHeight, events, started);
}

}  // namespace

// The address is non-null even for an empty list, so no window opens; an empty list places nothing
// and ends in kBadInput once the part has been read.
TagError SetTagTextFromFiles(const std::string& inPath, const std::string& outPath, const std::wstring& text,
                             const std::string& fontPath, bool convex, bool booleanForEmboss, float textHeight,
                             float thickness, float density, const std::vector<TagPlacementEvent>& events) {
  return TextFromFiles(inPath, outPath, text, fontPath, convex, booleanForEmboss, textHeight, thickness, density,
                       &events);
}

// The null pointer makes the shared code place the tag in the viewer window and show the result
// afterwards.
TagError SetTagTextFromFiles(const std::string& inPath, const std::string& outPath, const std::wstring& text,
                             const std::string& fontPath, bool convex, bool booleanForEmboss, float textHeight,
                             float thickness, float density) {
  return TextFromFiles(inPath, outPath, text, fontPath, convex, booleanForEmboss, textHeight, thickness, density,
                       nullptr);
}

// Replays the given events as the text form does, so the list needs at least one click that hits
// the part.
TagError SetTagImageFromFiles(const std::string& inPath, const std::string& outPath, const std::string& imagePath,
                              bool convex, bool booleanForEmboss, float imageHeight, float thickness, float density,
                              const std::vector<TagPlacementEvent>& events) {
  return ImageFromFiles(inPath, outPath, imagePath, convex, booleanForEmboss, imageHeight, thickness, density,
                        &events);
}

TagError SetTagImageFromFiles(const std::string& inPath, const std::string& outPath, const std::string& imagePath,
                              bool convex, bool booleanForEmboss, float imageHeight, float thickness, float density) {
  return ImageFromFiles(inPath, outPath, imagePath, convex, booleanForEmboss, imageHeight, thickness, density,
                        nullptr);
}
