// Wall thickness check: the faces of a placed part whose wall is thinner than
// a threshold, reported by their polygon index in the part's model file.
//
// Per face, the 100 surface samples nearest to its centroid are looked at;
// those within 15° of the inward normal (cosine ≥ 0.9659258) give the wall
// thickness as their mean distance. A face whose mean is within the threshold
// is thin only when a ray from its centroid along the inward normal also meets
// the part within the threshold (samples of a hole's wall beside a rim face
// fall in the cone without bounding the material); it is reported with the
// larger of the two. When no sample lies in the cone but all 100 are within
// the threshold, the ray alone decides. Faces matched to the file's polygons
// within a few single-precision steps. Every length is in the placed part's
// unit.
#pragma once

#include <string>
#include <vector>

#include "core/io/surface_mesh.h"
#include "tools/printability/checks/placement.h"
#include "tools/printability/checks/thickness_result.h"

namespace printability {

// detectThickness: the check on the placed part. `placedMesh` is the part as the entry loaded
// it and placed it by `matrix` (3x4, row major, through PlaceMesh); the
// model file at `path` is read again as a raw polygon soup whose points go
// through the same placement, so that thin faces map back to file polygons by
// exact position. Results: kThinFaces, `out` holds their JSON; kNoThinFaces,
// `out` untouched; kFailed the soup cannot be read, the mesh is not a
// triangle mesh or a face cannot be measured; kBadParams a threshold not
// finite and positive, an empty path or a matrix with a non-finite number.
// Declared in entry_checks.h:
// ThicknessResult detectThickness(path, out, threshold, placedMesh, matrix);

// The measurement on `mesh`, with the soup (in the mesh's frame) used to name
// the thin faces: `out` becomes [{"<polygon index>": thickness}, ...] in
// ascending thickness (equal ones in face order), "null" when no thin face
// maps to a polygon. A face at exactly the threshold is thin. Returns
// kThinFaces, kNoThinFaces or kFailed as detectThickness; kFailed also for a
// face without sample neighbours or with neighbours all at its centroid (out
// untouched).
ThicknessResult ThicknessByRays(const ModelConvert::SurfaceMesh& mesh, std::string& out,
                                const std::vector<ModelConvert::Point>& points,
                                const std::vector<std::vector<int>>& polygons, double threshold);

// Replaces `samples` with an even grid covering of the surface: every vertex,
// points along every edge and inside every face at a common spacing. The
// spacing starts at the mean edge length and halves while the covering holds
// 99999 points or fewer and the spacing stays above 1e-4; a round that would
// exceed kMaxSurfaceSamples points is not made (the first one is coarsened to
// fit), so the sample count stays bounded whatever the mesh.
void SampleSurfacePoints(const ModelConvert::SurfaceMesh& mesh, std::vector<ModelConvert::Point>& samples);
constexpr size_t kMaxSurfaceSamples = 8u << 20;

// Shape-diameter thickness of every face into the face property "f:sdf", in
// the model's length unit: from the face's centroid, 5 segments as long as
// the part's box diagonal in a 90° cone around the inward normal (offsets on
// a Vogel disk), each giving the distance to the nearest other face it
// crosses when it leaves through that face's back; the value is the mean of
// those within 1.5 median absolute deviations of their median (to rounding,
// CGAL's sdf_values before its normalisation). -1 for a face whose
// corners are collinear or whose normal is not a number and for a face no
// segment leaves through the opposite wall. Missing values then take the
// mean of their valued neighbours (or the smallest value of the mesh; they
// stay -1 when no face has one), and all values are smoothed by a bilateral
// filter over the faces within sqrt(faces / 2000) + 1 edge steps. The three
// stages' times go to the tool log. No caller in the tool uses it.
void ThicknessPipeline(ModelConvert::SurfaceMesh& mesh);

}  // namespace printability
