/*
 * Runs exact boolean operations and overlap tests on section polygons. The boolean CGAL calls are
 * made inside SignalJumpGuard::Run, after the operands have passed the usability tests, and
 * computed pieces reach the caller's vector only when the run reports success. The overlap search
 * narrows the candidates by bounding box first and lets the callback confirm each pair exactly.
 */
#include "tools/printability/checks/section_polygons.h"

#include <CGAL/Boolean_set_operations_2.h>
#include <CGAL/box_intersection_d.h>

#include <algorithm>
#include <iterator>

#include "framework/signal_jump_guard.h"
#include "framework/tool_logger.h"

namespace printability {
namespace {

bool UsableOrLogged(const ExactPolygonWithHoles& polygon, const char* operation) {
  if (IsUsablePolygonWithHoles(polygon)) return true;
  vx_logger::LogWarn(std::string(operation) + ": unusable section polygon left out");
  return false;
}

// One unusable operand rejects the whole operation, and checking stops there, so at most one
// warning is logged per call.
bool AllUsable(const ExactPolygonWithHoles& A, const std::vector<ExactPolygonWithHoles>& Bs,
               const char* operation) {
  if (!UsableOrLogged(A, operation)) return false;
  for (const auto& B : Bs) {
    if (!UsableOrLogged(B, operation)) return false;
  }
  return true;
}

}  // namespace

void getDifference(const ExactPolygonWithHoles& A, const std::vector<ExactPolygonWithHoles>& Bs,
                   std::vector<ExactPolygonWithHoles>& out) {
  // With nothing to subtract, A is handed on as it is, without the usability check.
  if (Bs.empty()) {
    out.push_back(A);
    return;
  }
  if (!AllUsable(A, Bs, "getDifference")) return;
  // Holds what is left of A so far; each B is cut from every piece. Taking 2..4 and then 6..8 from
  // a bar 0..10 leaves 0..2 and 4..10, then 0..2, 4..6 and 8..10.
  std::vector<ExactPolygonWithHoles> current{A};
  const bool done = SignalJumpGuard::Run([&] {
    for (const auto& B : Bs) {
      std::vector<ExactPolygonWithHoles> next;
      for (const auto& piece : current) CGAL::difference(piece, B, std::back_inserter(next));
      current.swap(next);
    }
    return true;
  });
  if (done) out.swap(current);
}

void getIntersection(const ExactPolygonWithHoles& A, const std::vector<ExactPolygonWithHoles>& Bs,
                     std::vector<ExactPolygonWithHoles>& out) {
  if (!AllUsable(A, Bs, "getIntersection")) return;
  std::vector<ExactPolygonWithHoles> local;
  const bool done = SignalJumpGuard::Run([&] {
    // Pieces are gathered per B and not united: a bar 0..10 with Bs 0..6 and 4..10 gives two
    // pieces that share 4..6. An empty Bs gives an empty result.
    for (const auto& B : Bs) CGAL::intersection(A, B, std::back_inserter(local));
    return true;
  });
  if (done) out.swap(local);
}

void SectionOverlapCallback(SectionOverlapContext& context, std::size_t a, std::size_t b) {
  const std::size_t id = a == context.queryBox.front().id() ? b : a;
  const auto found = context.polygonOfBox.find(id);
  if (found == context.polygonOfBox.end()) return;
  const ExactPolygon& candidate = context.candidates[size_t(found->second)];
  if (!IsUsablePolygon(context.query, CGAL::COUNTERCLOCKWISE) ||
      !IsUsablePolygon(candidate, CGAL::COUNTERCLOCKWISE)) {
    vx_logger::LogWarn("SectionOverlapCallback: unusable section polygon left out");
    return;
  }
  // Stays false if the guarded test is cut short, so a failed test counts as no overlap.
  bool overlap = false;
  SignalJumpGuard::Run([&] {
    overlap = CGAL::do_intersect(context.query, candidate);
    return true;
  });
  if (overlap) context.overlapping.push_back(found->second);
}

std::vector<int32_t> OverlappingSectionPolygons(const ExactPolygon& query, const std::vector<ExactPolygon>& candidates) {
  std::vector<int32_t> overlapping;
  if (candidates.empty() || query.is_empty()) return overlapping;
  std::vector<SectionBox> queryBox{SectionBox(query.bbox())};
  std::vector<SectionBox> boxes;
  std::map<std::size_t, int32_t> polygonOfBox;
  for (size_t j = 0; j < candidates.size(); ++j) {
    if (candidates[j].is_empty()) continue;
    boxes.emplace_back(candidates[j].bbox());
    // The box search reorders its boxes and empty candidates get none, so positions cannot be
    // matched up. With candidates {P, empty, Q}, Q's box is the second one added, but its id maps
    // to 2.
    polygonOfBox[boxes.back().id()] = int32_t(j);
  }
  SectionOverlapContext context{queryBox, polygonOfBox, query, candidates, overlapping};
  CGAL::box_intersection_d(boxes.begin(), boxes.end(), queryBox.begin(), queryBox.end(),
                           [&](const SectionBox& a, const SectionBox& b) {
                             SectionOverlapCallback(context, a.id(), b.id());
                           });
  // Answered in region order, each overlapping region once.
  std::sort(overlapping.begin(), overlapping.end());
  overlapping.erase(std::unique(overlapping.begin(), overlapping.end()), overlapping.end());
  return overlapping;
}

}  // namespace printability
