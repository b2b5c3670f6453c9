// Cup mesh output of the cup check: each reported cup as a stack of flat,
// triangulated sheets (pocket minus islands) at the heights of its sections.
#include <CGAL/boost/graph/copy_face_graph.h>
#include <CGAL/boost/graph/helpers.h>

#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "core/io/model_convert.h"
#include "tools/printability/checks/basin_trap.h"

namespace printability {

// Below 11 levels every position is returned. From 11 on the step is 2 while that stays in range,
// then 1, so the top is kept: 11 levels give 0, 2, ..., 10, and 12 give 0, 2, ..., 10, 11.
std::vector<size_t> CupSheetLevels(size_t levelCount) {
  std::vector<size_t> positions;
  // Tall cups contribute every other level from the bottom, and their top.
  for (size_t i = 0; i < levelCount;) {
    positions.push_back(i);
    i += (levelCount >= 11 && i + 2 < levelCount) ? 2 : 1;
  }
  return positions;
}

// Returns 0 without writing a file when no cup yields a sheet; otherwise only a negative writer
// status gets through. Sheets are appended to each cup's own mesh, so whatever it already holds is
// written too.
int32_t saveCupMeshes(const std::string& path, std::vector<CupInfo>& cups, const std::vector<PocketSection>& allPockets,
                      const std::string& extras) {
  std::vector<SurfaceMesh> meshes;
  for (CupInfo& cup : cups) {
    if (cup.merged || cup.levels.empty()) continue;
    for (size_t position : CupSheetLevels(cup.levels.size())) {
      for (int32_t s : cup.levels[position]) {
        const PocketSection& section = allPockets[static_cast<size_t>(s)];
        // Slot 0 is the outer contour and the islands follow; they are keyed by section index, not
        // by level position.
        std::vector<SectionPolygon> contours(1);
        simplifyContour(contours.front(), section.contour);
        const auto islands = cup.islands.find(s);
        if (islands != cup.islands.end()) {
          for (const SectionPolygon& island : islands->second) {
            contours.emplace_back();
            simplifyContour(contours.back(), island);
          }
        }
        SurfaceMesh sheet;
        triangulateSection(contours, sheet, section.z);
        CGAL::copy_face_graph(sheet, cup.mesh);
      }
    }
    if (!CGAL::is_empty(cup.mesh)) meshes.push_back(cup.mesh);
  }
  if (meshes.empty()) return 0;
  const int status = ModelConvert::WriteScene(path, meshes, extras, true, 6, 22);
  return status < 0 ? status : 0;
}

// Draws the outline as a raster stroke and reads back its outer boundary; scales are pixels per
// input unit. The fallback replaces the output but the traced path appends, so pass it in empty.
void retraceContour(const SectionPolygon& input, SectionPolygon& output, double scaleX, double scaleY) {
  double minX = std::numeric_limits<double>::infinity(), minY = minX;
  double maxX = -std::numeric_limits<double>::infinity(), maxY = maxX;
  for (auto it = input.vertices_begin(); it != input.vertices_end(); ++it) {
    minX = std::min(minX, it->x());
    minY = std::min(minY, it->y());
    maxX = std::max(maxX, it->x());
    maxY = std::max(maxY, it->y());
  }
  // Four pixels of margin per side keep the thick stroke inside the raster: an extent of 10 at
  // scale 5 gives 58.
  const double width = (maxX - minX) * scaleX + 8.0;
  const double height = (maxY - minY) * scaleY + 8.0;
  // Also refuses NaN and infinite sizes before they reach an int.
  if (!(width >= 9.0 && width < 8001.0 && height >= 9.0 && height < 8001.0)) {
    // An empty input also ends here, its bounds still infinite, as does an extent under one pixel.
    output = input;
    return;
  }
  cv::Mat raster = cv::Mat::zeros(static_cast<int>(height), static_cast<int>(width), CV_8UC1);
  std::vector<cv::Point> pixels;
  for (auto it = input.vertices_begin(); it != input.vertices_end(); ++it) {
    pixels.emplace_back(static_cast<int>((it->x() - minX) * scaleX + 4), static_cast<int>((it->y() - minY) * scaleY + 4));
  }
  cv::polylines(raster, std::vector<std::vector<cv::Point>>{pixels}, true, cv::Scalar(255), 2, cv::LINE_8);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(raster, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  if (contours.empty()) return;
  for (const cv::Point& p : contours.front()) {
    // Undoes margin, scale and offset: at scale 10, pixel 29 becomes minX + 2.5.
    output.push_back({(p.x - 4) / scaleX + minX, (p.y - 4) / scaleY + minY});
  }
}

}  // namespace printability
