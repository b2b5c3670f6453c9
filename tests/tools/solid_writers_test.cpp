// group, mirrorcopy and split as subprocesses on a dense, turned part whose
// slivers the 22-bit quantisation of the written files collapses: every file
// they write, decoded, is a closed and consistently oriented solid by directed
// half-edges (each part of a group file on its own).

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "core/io/model_convert.h"
#include "core/mesh/mesh.h"
#include "core/mesh/solid_check.h"
#include "hollow/hollow_fixtures.h"
#include "modelCopyDto.pb.h"
#include "modelGroup.pb.h"
#include "modelSplitDto.pb.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using hollow_fixtures::F3;
using hollow_fixtures::V3;
using tool_runner::RequestFields;
using tool_runner::TempDir;

// A bumpy sphere of radius 50, turned about a slanted axis, with about 100 of
// its edges split 1e-5 from one end: the two faces beside each such vertex are
// slivers whose short edge vanishes once the file's positions are quantised
// (a step of about 3e-5 over a box of 120), while the mesh as given is a
// sound solid.
void SliverPart(V3& V, F3& F, double shift_x = 0) {
  hollow_fixtures::Sphere(50, 160, 80, V, F);
  const Eigen::Matrix3d turn =
      Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
  for (Eigen::Index r = 0; r < V.rows(); ++r) {
    Eigen::Vector3d p = V.row(r).transpose();
    p *= 1 + 0.05 * std::sin(5 * p.x() / 50) * std::cos(4 * p.y() / 50);
    V.row(r) = (turn * p).transpose();
  }
  std::map<std::pair<int, int>, Eigen::Index> directed;
  for (Eigen::Index f = 0; f < F.rows(); ++f)
    for (int k = 0; k < 3; ++k) directed[{F(f, k), F(f, (k + 1) % 3)}] = f;
  std::set<Eigen::Index> touched;
  std::vector<std::array<int, 3>> added;
  for (Eigen::Index f = 0; f < F.rows(); f += 251) {
    const int a = F(f, 0), b = F(f, 1);
    const Eigen::Index g = directed.at({b, a});
    if (touched.count(f) || touched.count(g)) continue;
    touched.insert(f);
    touched.insert(g);
    const Eigen::RowVector3d along = (V.row(b) - V.row(a)).normalized();
    const int m = static_cast<int>(V.rows());
    V.conservativeResize(m + 1, 3);
    V.row(m) = V.row(a) + 1e-5 * along;
    // f = (a, b, c) becomes (a, m, c) and (m, b, c); g = (b, a, d) likewise.
    int c = F(f, 2), d = -1;
    for (int k = 0; k < 3; ++k)
      if (F(g, k) != a && F(g, k) != b) d = F(g, k);
    F.row(f) << a, m, c;
    added.push_back({m, b, c});
    F.row(g) << b, m, d;
    added.push_back({m, a, d});
  }
  const Eigen::Index rows = F.rows();
  F.conservativeResize(rows + static_cast<Eigen::Index>(added.size()), 3);
  for (std::size_t i = 0; i < added.size(); ++i) F.row(rows + static_cast<Eigen::Index>(i)) << added[i][0], added[i][1], added[i][2];
  V.col(0).array() += shift_x;
}

// An OBJ with every digit of the positions (the input is read as floats, so
// the slivers stay apart in the input).
void WriteObj(const std::string& path, const V3& V, const F3& F) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  for (Eigen::Index r = 0; r < V.rows(); ++r) std::fprintf(out, "v %.9g %.9g %.9g\n", V(r, 0), V(r, 1), V(r, 2));
  for (Eigen::Index f = 0; f < F.rows(); ++f) std::fprintf(out, "f %d %d %d\n", F(f, 0) + 1, F(f, 1) + 1, F(f, 2) + 1);
  std::fclose(out);
}

// The directed half-edge check of faces [begin, end) of a decoded file, equal
// points welded as the tools weld their input.
bool SolidRange(const V3& V, const F3& F, Eigen::Index begin, Eigen::Index end) {
  std::map<std::array<double, 3>, int> ids;
  core::Mesh mesh;
  std::vector<int> id(static_cast<std::size_t>(V.rows()), -1);
  for (Eigen::Index f = begin; f < end; ++f)
    for (int k = 0; k < 3; ++k) {
      const int v = F(f, k);
      if (id[v] >= 0) continue;
      const auto [it, added] = ids.emplace(std::array<double, 3>{V(v, 0), V(v, 1), V(v, 2)}, int(ids.size()));
      if (added) mesh.AddVertex(V(v, 0), V(v, 1), V(v, 2));
      id[v] = it->second;
    }
  for (Eigen::Index f = begin; f < end; ++f) mesh.AddFace(id[F(f, 0)], id[F(f, 1)], id[F(f, 2)]);
  const core::SolidCheck check = core::CheckSolid(mesh);
  EXPECT_TRUE(check.IsSolid()) << "faces " << begin << ".." << end << ": closed " << check.closed << " manifold "
                               << check.manifold << " oriented " << check.oriented;
  return check.IsSolid();
}

// Every part of a written file (the parts of its "start_faces", or the whole
// mesh) is a solid as stored; returns the number of parts.
std::size_t ExpectPartsSolid(const std::string& path) {
  SCOPED_TRACE(path);
  V3 V;
  F3 F;
  std::string extras;
  EXPECT_EQ(ModelConvert::ReadModel(path, V, F, extras, false, false, true), 0);
  std::vector<Eigen::Index> starts{0};
  const json data = json::parse(extras.empty() ? "null" : extras, nullptr, false);
  if (data.is_object() && data.contains("start_faces")) starts = data["start_faces"].get<std::vector<Eigen::Index>>();
  for (std::size_t p = 0; p < starts.size(); ++p)
    SolidRange(V, F, starts[p], p + 1 < starts.size() ? starts[p + 1] : F.rows());
  return starts.size();
}

json Line(const tool_runner::ToolResult& r) {
  const auto lines = r.Lines();
  EXPECT_EQ(lines.size(), 1u) << r.out;
  return lines.empty() ? json() : json::parse(lines.front());
}

class SolidWritersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"out", "logs", "a", "b", "split"}) fs::create_directory(dir / d);
    fields.path = dir / "out";
    fields.logPath = dir / "logs";
    V3 V;
    F3 F;
    SliverPart(V, F);
    WriteObj(part, V, F);
  }
  json Run(const char* tool, const google::protobuf::Message& dto) {
    const std::string request = dir / "request.txt";
    tool_runner::WritePRequest(request, tool_runner::MakePreCommon(fields, dto));
    return Line(tool_runner::RunTool(tool_runner::ToolPath(tool), {"--p", request}));
  }
  // Every mesh file in `folder`, each part checked.
  void ExpectFolderSolid(const std::string& folder) {
    const auto names = tool_runner::ListFiles(folder);
    EXPECT_FALSE(names.empty()) << folder;
    for (const std::string& name : names) ExpectPartsSolid(folder + "/" + name);
  }

  TempDir dir;
  RequestFields fields;
  const std::string part = dir / "part.obj";
};

// A turned and moved placement in the 16 numbers of a request.
std::vector<double> Placement(double angle, double x) {
  const Eigen::Matrix3d R = Eigen::AngleAxisd(angle, Eigen::Vector3d(3, -1, 2).normalized()).toRotationMatrix();
  std::vector<double> m(16, 0.0);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[static_cast<std::size_t>(4 * c + r)] = R(r, c);
  m[12] = x;
  m[15] = 1;
  return m;
}

TEST_F(SolidWritersTest, GroupUngroupAndMirrorCopyWriteSolids) {
  ModelGroupDto group;
  for (const double x : {0.0, 130.0}) {
    auto* p = group.add_partinfolist();
    p->set_partname("part");
    p->set_infilepath(part);
    for (double v : Placement(0.3 + x / 200, x)) p->add_adaptmatrix4(v);
  }
  group.set_isgroup(true);
  group.set_outputpartpath(dir / "out");
  const json grouped = Run("group", group);
  ASSERT_EQ(grouped["code"], 0) << grouped;
  EXPECT_EQ(ExpectPartsSolid(dir / "out/P-7.slm"), 2u);
  const std::string groupFile = dir / "group.slm";
  fs::rename(dir / "out/P-7.slm", groupFile);

  ModelGroupDto ungroup;
  auto* g = ungroup.add_partinfolist();
  g->set_partname("part");
  g->set_infilepath(groupFile);
  for (double v : grouped["data"]["outModels"][0]["tmtMatrix"].get<std::vector<double>>()) g->add_adaptmatrix4(v);
  ungroup.set_isgroup(false);
  ungroup.add_ungrouplists(dir / "a");
  ungroup.add_ungrouplists(dir / "b");
  const json parts = Run("group", ungroup);
  ASSERT_EQ(parts["code"], 0) << parts;
  ExpectFolderSolid(dir / "a");
  ExpectFolderSolid(dir / "b");

  // The group file and the part itself, mirrored.
  fs::remove_all(dir / "out");
  fs::create_directory(dir / "out");
  for (const std::string& input : {groupFile, part}) {
    SCOPED_TRACE(input);
    ModelCopyDto copy;
    auto* p = copy.add_partinfolist();
    p->set_partname("part");
    p->set_infilepath(input);
    p->set_modeltype("model");
    for (double v : Placement(1.1, 5)) p->add_adaptmatrix4(v);
    copy.set_axis(1);
    copy.set_outputpartpath(dir / "out");
    const json mirrored = Run("mirrorcopy", copy);
    ASSERT_EQ(mirrored["code"], 0) << mirrored;
    ExpectFolderSolid(dir / "out");
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
  }
}

TEST_F(SolidWritersTest, SplitCheckAndSplitWriteSolids) {
  // Two separate sliver parts in one file: the check writes one mesh per
  // component, the split one file per selected piece and the remainder.
  V3 V, W;
  F3 F, G;
  SliverPart(V, F);
  SliverPart(W, G, 140);
  V3 both(V.rows() + W.rows(), 3);
  both << V, W;
  F3 faces(F.rows() + G.rows(), 3);
  faces << F, (G.array() + static_cast<int>(V.rows())).matrix();
  const std::string scene = dir / "two.obj";
  WriteObj(scene, both, faces);

  fields.path = dir.path();
  ModelSplitDto check;
  check.mutable_partinfo()->set_partname("part");
  check.mutable_partinfo()->set_infilepath(scene);
  check.set_checkmodelsplitting(true);
  check.set_maxcc(4);
  const json checked = Run("split", check);
  ASSERT_EQ(checked["code"], 0) << checked;
  std::vector<ModelConvert::VertexMatrix> Vs;
  std::vector<ModelConvert::FaceMatrix> Fs;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadSceneModels(dir / "P-7.slm", Vs, Fs, extras, false, false), 0);
  ASSERT_EQ(Vs.size(), 2u);
  for (std::size_t k = 0; k < Vs.size(); ++k) SolidRange(Vs[k], Fs[k], 0, Fs[k].rows());

  ModelSplitDto split;
  split.mutable_partinfo()->set_partname("part");
  split.mutable_partinfo()->set_infilepath(dir / "P-7.slm");
  for (double v : Placement(0.4, 3)) split.mutable_partinfo()->add_adaptmatrix4(v);
  split.add_postobesplited(0);
  split.add_outputpartpaths(dir / "split/a");
  split.add_outputpartpaths(dir / "split/b");
  const json pieces = Run("split", split);
  ASSERT_EQ(pieces["code"], 0) << pieces;
  ExpectFolderSolid(dir / "split/a");
  ExpectFolderSolid(dir / "split/b");
}

}  // namespace
