// The tag step: text rendering, outline tracing into a flat tag mesh,
// projection onto the part, extrusion into a tag solid and the join.
// Results are TagError values (tag_error.h); an empty mesh passes on the
// conversion's kBadModel.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/io/model_convert.h"
#include "core/io/surface_mesh.h"
#include "core/geometry/winding_tree.h"
#include "tools/settag/ops/tag_error.h"

namespace MeshingTool {
// Nesting level of a triangulation face; -1 while unmarked.
struct FaceInfo2 {
  int nesting_level = -1;
};
}  // namespace MeshingTool

using TagMesh = ModelConvert::SurfaceMesh;

// Limits that keep a tag's cost bounded: the longest text (characters, line
// feeds included) and the largest tag image (pixels, rendered text or picture).
inline constexpr size_t kMaxTagTextLength = 1000;
inline constexpr long long kMaxTagImagePixels = 64LL * 1000 * 1000;

// The finest detail a tag outline keeps, in model units (mm): a traced border
// point that lies closer than this to the simplified outline is dropped,
// whatever the density. Below the pixel a resin printer exposes (some 20 to
// 50 micrometres); finer detail only adds faces that every later stage (the
// join, the check of the file as written) pays for. Text is rendered 256
// pixels to the line, so at density 0.5 only lines below about 4 mm are
// simplified further than the density asks (at density 1, lines below about
// 26 mm).
inline constexpr double kTagOutlineDeviation = 0.01;

// The lowest tag line (mm: the tag height over its lines of text, or the
// picture's height) the outline step draws soundly. Below about twelve times
// kTagOutlineDeviation the thin strokes and dots of the glyphs fall within
// the simplification and the traced outline no longer bounds a solid; the
// bound keeps a margin above that.
inline constexpr double kMinTagLineHeight = 20 * kTagOutlineDeviation;

// True when the bright pixels of the tag image, laid out as CreateTagMesh lays
// them (scale model units per pixel, frame ttMatrix), reach so far beside the
// part (V placed by tmMatrix) that no ray along the tag's normal can meet it:
// the projection would fail on them anyway, so the outline need not be built.
bool TagReachesBesidePart(const Eigen::MatrixXd& V, const std::vector<float>& tmMatrix, const cv::Mat& image,
                          const std::vector<float>& ttMatrix, float scale);

// White glyphs on black, 256 px glyph size, one row of boxes per line.
TagError RenderTextToImage(const std::wstring& text, const std::string& font_path, int& line_count, cv::Mat& image);

// Flat mesh of the bright regions of `image` in z = 0, s model units per pixel,
// centred on the origin, counter-clockwise seen from +z.
TagError ImageToTagOutline(TagMesh& mesh, const cv::Mat& image, const float& s, float density, float k, float offset);
TagError TriangulateTagOutline(TagMesh& mesh);
TagError MakeTagMeshManifold(TagMesh& mesh);

// Whether face `face` turns towards `direction` (angle below 90 degrees; a
// degenerate face counts as facing); `angle` receives the angle in degrees.
bool FaceFacesDirection(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, int face,
                        const Eigen::RowVector3d& direction, double& angle);

// Projects every vertex of the flat tag onto the placed part along -d (or +d
// from inside) into `projected`; kBeyondPart when a vertex misses the part.
TagError CheckTagInsideModel(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const TagMesh& flat,
                             TagMesh& projected, const double d[3], bool convex, float thickness,
                             const model_ops::FastWindingNumberBVH& tree);

// Exact Booleans of a part and a tag solid (the tag step itself joins through
// the winding-number Boolean in PunchTag): first united with or minus second.
// 0 when the Boolean succeeds and its result keeps more than half as many
// faces as the second mesh; otherwise "SetTag: boolean operation failed" and
// kBooleanFailed with VR and FR untouched; a conversion's code passed on for a
// mesh without faces.
TagError TagMeshBoolean(const TagMesh& first, const TagMesh& second, Eigen::MatrixXd& VR, Eigen::MatrixXi& FR,
                        bool unite);
TagError TagMeshBooleanVF(const Eigen::MatrixXd& VA, const Eigen::MatrixXi& FA, const TagMesh& second,
                          Eigen::MatrixXd& VR, Eigen::MatrixXi& FR, bool unite);

// Takes the flat tag over: it is freed once projected, before the join.
TagError PunchTag(Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::MatrixXd& VR, Eigen::MatrixXi& FR, TagMesh flat,
                  const std::vector<float>& tmMatrix, float thickness, const std::vector<float>& ttMatrix, bool convex,
                  bool mergeWithModel, bool booleanForEmboss);

TagError CheckTagParams(const std::vector<float>& tmMatrix, const std::vector<float>& ttMatrix, float thickness,
                        float density);
TagError ReceiveTagImage(const std::string& path, cv::Mat& image, float& offset);
TagError CreateTagMesh(TagMesh& mesh, const cv::Mat& image, const std::vector<float>& ttMatrix, float scale,
                       float density, float offset);

TagError SetTagText(Eigen::MatrixXd& V, Eigen::MatrixXi& F, Eigen::MatrixXd& VR, Eigen::MatrixXi& FR,
                    const std::vector<float>& tmMatrix, const std::vector<float>& ttMatrix, float thickness,
                    float density, std::vector<float>& outMatrix, const std::wstring& text,
                    const std::string& font_path, bool convex, bool mergeWithModel, bool booleanForEmboss);
TagError SetTagImage(Eigen::MatrixXd& V, Eigen::MatrixXi& F, Eigen::MatrixXd& VR, Eigen::MatrixXi& FR,
                     const std::vector<float>& tmMatrix, const std::vector<float>& ttMatrix, float thickness,
                     float density, std::vector<float>& outMatrix, const std::string& image_path, bool convex,
                     bool mergeWithModel, bool booleanForEmboss);
