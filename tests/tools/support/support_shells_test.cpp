// The support tool run end to end on threaded rods: every piece of the
// written support mesh must stand on the base, the platform or the part, or
// it would print as loose resin.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/io/glb_file_handler.h"
#include "core/io/wide_path.h"
#include "core/mesh/mesh.h"
#include "core/mesh/primitive_shapes.h"
#include "tools/tool_runner.h"
#include "tests/tools/support/covered_share.h"
#include "tests/tools/support/support_settings.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using V3 = core::_Vector3<double>;
using support_coverage::CoveredShare;

// A threaded rod lifted `lift` mm: core radius `radius`, a triangular thread
// `depth` deep with pitch `pitch`, `length` long, its axis along x (lying) or
// z (standing), centred over (60, 34).
struct Rod {
  const char* name;
  bool lying;
  double radius, depth, pitch, length, lift;
};

core::Mesh ThreadedRod(const Rod& r) {
  const int around = 120;
  const int along = static_cast<int>(std::lround(r.length / r.pitch * 24));
  const double pi = 3.14159265358979323846;
  core::Mesh m;
  auto& v = m.GetVertices();
  auto& f = m.GetFaces();
  const double outer = r.radius + r.depth;
  auto place = [&](double rad, double t, double s) {
    const double a = rad * std::cos(t), b = rad * std::sin(t);
    return r.lying ? V3(60 - r.length / 2 + s, 34 + a, r.lift + outer + b) : V3(60 + a, 34 + b, r.lift + s);
  };
  for (int j = 0; j <= along; ++j)
    for (int i = 0; i < around; ++i) {
      const double t = 2 * pi * i / around, s = r.length * j / along;
      const double phase = std::fmod(s / r.pitch - t / (2 * pi) + 1000, 1.0);
      v.push_back(place(r.radius + r.depth * (1 - 2 * std::fabs(phase - 0.5)), t, s));
    }
  const int32_t ends = static_cast<int32_t>(v.size());
  v.push_back(place(0, 0, 0));
  v.push_back(place(0, 0, r.length));
  for (int j = 0; j < along; ++j)
    for (int i = 0; i < around; ++i) {
      const int32_t a = j * around + i, b = j * around + (i + 1) % around, c = a + around, d = b + around;
      f.insert(f.end(), {a, b, d, a, d, c});
    }
  for (int i = 0; i < around; ++i) {
    const int32_t a = i, b = (i + 1) % around;
    f.insert(f.end(), {ends, b, a});
    f.insert(f.end(), {ends + 1, along * around + a, along * around + b});
  }
  // Outward faces whatever the handedness of the parametrisation.
  double volume = 0;
  for (std::size_t k = 0; k < f.size(); k += 3) volume += v[f[k]].Dot(v[f[k + 1]].Cross(v[f[k + 2]]));
  if (volume < 0)
    for (std::size_t k = 0; k < f.size(); k += 3) std::swap(f[k + 1], f[k + 2]);
  return m;
}

// Whether `at` lies inside or on the closed triangle set `faces`: on a face
// (within 1e-6 mm in z), or by the parity of the faces that a ray straight up
// crosses, from `at` moved by a tiny odd offset so that the ray misses the
// edges and vertices of the (gridded) mesh.
bool Inside(const std::vector<V3>& v, const std::vector<std::size_t>& faces, const V3& at) {
  const V3 p(at.x + 1.2345e-7, at.y + 2.3456e-7, at.z);
  bool inside = false;
  for (std::size_t k = 0; k + 2 < faces.size(); k += 3) {
    const V3 &a = v[faces[k]], &b = v[faces[k + 1]], &c = v[faces[k + 2]];
    if ((a.x < p.x && b.x < p.x && c.x < p.x) || (a.x > p.x && b.x > p.x && c.x > p.x) ||
        (a.y < p.y && b.y < p.y && c.y < p.y) || (a.y > p.y && b.y > p.y && c.y > p.y) ||
        (a.z < p.z && b.z < p.z && c.z < p.z))
      continue;
    auto edge = [&](const V3& s, const V3& t) { return (t.x - s.x) * (p.y - s.y) - (t.y - s.y) * (p.x - s.x); };
    const double e0 = edge(a, b), e1 = edge(b, c), e2 = edge(c, a);
    if (!(e0 > 0 && e1 > 0 && e2 > 0) && !(e0 < 0 && e1 < 0 && e2 < 0)) continue;
    // Height of the face above p, from the plane through a, b, c.
    const V3 n = (b - a).Cross(c - a);
    if (n.z == 0) continue;
    const double z = a.z - (n.x * (p.x - a.x) + n.y * (p.y - a.y)) / n.z;
    if (std::fabs(z - p.z) <= 1e-6) return true;
    if (z > p.z) inside = !inside;
  }
  return inside;
}

// Distance from `p` to triangle abc.
double DistanceToTriangle(const V3& p, const V3& a, const V3& b, const V3& c) {
  const V3 ab = b - a, ac = c - a, n = ab.Cross(ac);
  const double nn = n.Dot(n);
  if (nn > 0) {
    // Inside the prism over the face: the distance to its plane.
    const V3 ap = p - a;
    const double u = ap.Cross(ac).Dot(n) / nn, w = ab.Cross(ap).Dot(n) / nn;
    if (u >= 0 && w >= 0 && u + w <= 1) return std::fabs(ap.Dot(n)) / std::sqrt(nn);
  }
  auto toSegment = [&](const V3& s, const V3& t) {
    const V3 d = t - s;
    const double len = d.Dot(d), k = len > 0 ? std::clamp((p - s).Dot(d) / len, 0.0, 1.0) : 0.0;
    return (s + d * k - p).Length();
  };
  return std::min({toSegment(a, b), toSegment(b, c), toSegment(c, a)});
}

// Whether `p` lies inside the closed triangle set `faces` or within `reach` of it.
bool InsideOrNear(const std::vector<V3>& v, const std::vector<std::size_t>& faces, const V3& p, double reach) {
  for (std::size_t k = 0; k + 2 < faces.size(); k += 3) {
    const V3 &a = v[faces[k]], &b = v[faces[k + 1]], &c = v[faces[k + 2]];
    if (std::min({a.x, b.x, c.x}) > p.x + reach || std::max({a.x, b.x, c.x}) < p.x - reach ||
        std::min({a.y, b.y, c.y}) > p.y + reach || std::max({a.y, b.y, c.y}) < p.y - reach ||
        std::min({a.z, b.z, c.z}) > p.z + reach || std::max({a.z, b.z, c.z}) < p.z - reach)
      continue;
    if (DistanceToTriangle(p, a, b, c) <= reach) return true;
  }
  return Inside(v, faces, p);
}

// How far above a group's lowest point its foot reaches.
constexpr double kFootBand = 0.2;

// The foot of every group of support pieces that hold together: its vertices
// within kFootBand of its lowest point. A piece is a set of faces joined by
// shared vertices (vertices joined by exact position: the writer may repeat a
// vertex per face); two pieces hold together when a vertex of one lies inside
// or on the other (the segments of one support overlap at their joints
// instead of sharing vertices).
std::vector<std::vector<V3>> GroupFeet(const core::Mesh& mesh) {
  const auto& vin = mesh.GetVertices();
  const auto& fin = mesh.GetFaces();
  std::map<std::tuple<double, double, double>, std::size_t> ids;
  std::vector<V3> v;
  std::vector<std::size_t> f;
  for (int32_t i : fin) {
    const V3& p = vin[static_cast<std::size_t>(i)];
    const auto [it, fresh] = ids.try_emplace({p.x, p.y, p.z}, v.size());
    if (fresh) v.push_back(p);
    f.push_back(it->second);
  }
  std::vector<std::size_t> parent(v.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  auto find = [&](std::size_t a) {
    while (parent[a] != a) a = parent[a] = parent[parent[a]];
    return a;
  };
  for (std::size_t k = 0; k + 2 < f.size(); k += 3)
    for (int e = 1; e < 3; ++e) parent[find(f[k + e])] = find(f[k]);
  struct Piece {
    std::vector<std::size_t> faces, vertices;
    V3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
  };
  std::map<std::size_t, std::size_t> pieceOf;
  std::vector<Piece> pieces;
  for (std::size_t k = 0; k + 2 < f.size(); k += 3) {
    const auto [it, fresh] = pieceOf.try_emplace(find(f[k]), pieces.size());
    if (fresh) pieces.emplace_back();
    for (int e = 0; e < 3; ++e) pieces[it->second].faces.push_back(f[k + e]);
  }
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto it = pieceOf.find(find(i));
    if (it == pieceOf.end()) continue;
    Piece& piece = pieces[it->second];
    piece.vertices.push_back(i);
    piece.lo = V3(std::min(piece.lo.x, v[i].x), std::min(piece.lo.y, v[i].y), std::min(piece.lo.z, v[i].z));
    piece.hi = V3(std::max(piece.hi.x, v[i].x), std::max(piece.hi.y, v[i].y), std::max(piece.hi.z, v[i].z));
  }
  std::vector<std::size_t> group(pieces.size());
  std::iota(group.begin(), group.end(), std::size_t{0});
  auto top = [&](std::size_t a) {
    while (group[a] != a) a = group[a] = group[group[a]];
    return a;
  };
  const double slack = 1e-3;
  auto enters = [&](const Piece& a, const Piece& b) {
    for (std::size_t i : a.vertices) {
      const V3& p = v[i];
      if (p.x < b.lo.x - slack || p.x > b.hi.x + slack || p.y < b.lo.y - slack || p.y > b.hi.y + slack ||
          p.z < b.lo.z - slack || p.z > b.hi.z + slack)
        continue;
      if (Inside(v, b.faces, p)) return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < pieces.size(); ++i)
    for (std::size_t j = i + 1; j < pieces.size(); ++j) {
      const Piece &a = pieces[i], &b = pieces[j];
      if (a.lo.x > b.hi.x + slack || b.lo.x > a.hi.x + slack || a.lo.y > b.hi.y + slack || b.lo.y > a.hi.y + slack ||
          a.lo.z > b.hi.z + slack || b.lo.z > a.hi.z + slack || top(i) == top(j))
        continue;
      if (enters(a, b) || enters(b, a)) group[top(j)] = top(i);
    }
  std::map<std::size_t, double> lowest;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto [it, fresh] = lowest.try_emplace(top(i), pieces[i].lo.z);
    it->second = std::min(it->second, pieces[i].lo.z);
  }
  std::map<std::size_t, std::vector<V3>> feet;
  for (std::size_t i = 0; i < pieces.size(); ++i)
    for (std::size_t k : pieces[i].vertices)
      if (v[k].z <= lowest[top(i)] + kFootBand) feet[top(i)].push_back(v[k]);
  std::vector<std::vector<V3>> out;
  for (auto& [g, points] : feet) out.push_back(std::move(points));
  return out;
}

json Request(const std::string& part) {
  json params = support_settings::Standard();
  params["meshAreaParallelTimes"] = 4;
  params["scaffoldMaxFailedAnchorShare"] = 1;
  params["partInfoList"] = json::array({{{"partName", "rod"}, {"inFilePath", part},
                                         {"adaptMatrix4", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}}});
  return params;
}

// The grouping itself on boxes: a pillar in two overlapping pieces and a tip
// that only touches the pillar's top face make one group; a box apart from
// them is a group of its own.
TEST(SupportShells, PiecesThatOverlapOrTouchHoldTogether) {
  core::Mesh all;
  auto add = [&](const V3& lo, const V3& hi) {
    core::Mesh box;
    core::MakeBoxMesh(core::BoundingBox(lo, hi), box);
    const int32_t offset = static_cast<int32_t>(all.GetVertices().size());
    for (const V3& p : box.GetVertices()) all.GetVertices().push_back(p);
    for (int32_t i : box.GetFaces()) all.GetFaces().push_back(i + offset);
  };
  add(V3(0, 0, 1.5), V3(1, 1, 4));
  add(V3(0.2, 0.2, 3.5), V3(0.8, 0.8, 6));
  add(V3(0.3, 0.3, 6), V3(0.7, 0.7, 7));
  add(V3(3, 0, 5), V3(4, 1, 6));
  std::vector<std::vector<V3>> feet = GroupFeet(all);
  std::sort(feet.begin(), feet.end(), [](const auto& a, const auto& b) { return a[0].z < b[0].z; });
  ASSERT_EQ(feet.size(), 2u);
  for (const auto& [foot, z] : {std::pair{feet[0], 1.5}, std::pair{feet[1], 5.0}}) {
    EXPECT_EQ(foot.size(), 4u);
    for (const V3& p : foot) EXPECT_EQ(p.z, z);
  }
}

// What a run on a rod gave besides its loose groups.
struct RodRun {
  std::size_t listed = 0, failed = 0;
  double coverage = 0;  // of the downward surface within 3 mm of a listed point
};

// Runs the tool on `rod` with the request changed by `changes`, and gives the
// lowest point of every group of support pieces that neither ends on the top
// of the base (or the platform) nor stands on the part (a vertex of its foot
// inside or on the part: a foot on a thread's crest or flank sticks out past
// it, its centre does not).
void LooseGroups(const Rod& rod, const json& changes, std::vector<V3>& loose, RodRun* summary = nullptr) {
  tool_runner::TempDir dir;
  fs::create_directory(dir / "out");
  const std::string path = dir / "rod.slm";
  const core::Mesh part = ThreadedRod(rod);
  ASSERT_TRUE(core::GLBFileHandler().Write(::Utf8ToWidePath(path.c_str()), part));
  tool_runner::RequestFields fields;
  fields.processCode = "S";
  fields.stepId = "1";
  fields.path = dir / "out";
  fields.logPath = dir / "support.log";
  const std::string request = dir / "request.json";
  json params = Request(path);
  params.update(changes);
  tool_runner::WriteArgsRequest(request, fields, params);
  const tool_runner::ToolResult run = tool_runner::RunTool(tool_runner::ToolPath("support"), {"--args", request});
  ASSERT_EQ(run.Lines().size(), 1u) << run.out;
  const json line = json::parse(run.Lines()[0]);
  ASSERT_EQ(line["code"], 0) << line;
  EXPECT_TRUE(run.caughtSignals.empty()) << run.caughtSignals;

  core::Mesh supports;
  ASSERT_TRUE(core::GLBFileHandler().Read(::Utf8ToWidePath((dir / "out/S-1.slm").c_str()), supports));
  ASSERT_GT(supports.GetFaceCount(), 0u);
  // A point listed as supported has support within 1 mm of it: the anchors
  // of pieces left out are listed as failed instead.
  std::ifstream fullFile(dir / "out/S-1-full.json");
  std::vector<V3> listed;
  for (const json& q : json::parse(fullFile)) {
    const V3 at(q[0].get<double>(), q[1].get<double>(), q[2].get<double>());
    const bool built = std::any_of(supports.GetVertices().begin(), supports.GetVertices().end(),
                                   [&](const V3& v) { return (v - at).Length() <= 1.0; });
    EXPECT_TRUE(built) << "listed point without a support at " << at.x << " " << at.y << " " << at.z;
    listed.push_back(at);
  }
  if (summary) {
    std::ifstream failedFile(dir / "out/S-1-failed.json");
    summary->listed = listed.size();
    summary->failed = json::parse(failedFile).size();
    summary->coverage = CoveredShare(part, listed, 3.0);
  }
  const std::vector<std::size_t> partFaces(part.GetFaces().begin(), part.GetFaces().end());
  const double baseTop = params["scaffoldBaseHeight"].get<double>(), tolerance = 0.1;
  // A foot on a sharp crest touches the part along a line, not with its
  // vertices; the written coordinates are rounded too.
  constexpr double kTouch = 0.02;
  for (const std::vector<V3>& foot : GroupFeet(supports)) {
    const V3 low = *std::min_element(foot.begin(), foot.end(), [](const V3& a, const V3& b) { return a.z < b.z; });
    if (low.z <= baseTop + tolerance) continue;
    if (!std::any_of(foot.begin(), foot.end(),
                     [&](const V3& p) { return InsideOrNear(part.GetVertices(), partFaces, p, kTouch); }))
      loose.push_back(low);
  }
}

// No group of support pieces on a threaded rod ends in the air: a tip whose
// pillar was never built, or that stops short of the part below it, prints
// as loose resin.
TEST(SupportShells, EveryPieceOnAThreadedRodStandsOnTheBaseOrThePart) {
  const Rod rods[] = {
      {"lying fine thread", true, 4.0, 0.6, 1.0, 24, 5},
      {"lying coarse thread", true, 3.0, 0.8, 2.0, 16, 5},
      {"standing coarse thread", false, 3.0, 0.8, 2.0, 16, 5},
      // Deep wide threads: supports under the upper turns land on the lower.
      {"standing deep thread", false, 6.0, 1.2, 3.0, 20, 5},
  };
  for (const Rod& rod : rods) {
    SCOPED_TRACE(rod.name);
    std::vector<V3> loose;
    LooseGroups(rod, json::object(), loose);
    for (const V3& p : loose) ADD_FAILURE() << "a support piece ends in the air at " << p.x << " " << p.y << " " << p.z;
  }
}

// Long tips between the turns of a standing thread dip beside the sharp crest
// of the turn below, 0.2 to 0.3 mm short of it, and join the part only higher
// up: each would start as an island in the layer that prints its lowest
// point. They are ended on the turn below instead, so that with the default
// share of failed points the run succeeds with every point held.
TEST(SupportShells, LongTipsBetweenTurnsReachThePartBelow) {
  std::vector<V3> loose;
  RodRun run;
  LooseGroups({"standing coarse thread", false, 3.0, 0.8, 2.0, 16, 5},
              {{"scaffoldSupportTopLength", 1.5}, {"scaffoldMaxFailedAnchorShare", 0.05}}, loose, &run);
  for (const V3& p : loose) ADD_FAILURE() << "a support piece ends in the air at " << p.x << " " << p.y << " " << p.z;
  EXPECT_GT(run.listed, 80u);
  EXPECT_EQ(run.failed, 0u);
  EXPECT_GE(run.coverage, 0.95);
}

}  // namespace
