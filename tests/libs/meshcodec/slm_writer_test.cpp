// The "slm" writer: byte layout, JSON document, extras and the stored face order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "libs/meshcodec/face_order.h"
#include "libs/meshcodec/glb_container.h"
#include "tests/libs/meshcodec/codec_fixtures.h"

namespace {

using namespace codec_test;
using Json = nlohmann::json;

// Copies the four bytes because the offset need not be aligned for a uint32_t. The value comes out
// in the host's byte order, which matches GLB's little-endian fields on a little-endian machine.
// The caller makes sure that offset + 4 lies within the string.
uint32_t U32At(const std::string &bytes, size_t offset) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value.
std::string JsonChunk(const std::string &file) {
  draco_sl::GlbChunks chunks;
  EXPECT_TRUE(draco_sl::SplitGlb(file.data(), file.size(), &chunks).ok());
  return chunks.json;
}

// Reads `path` back and checks that reordering the returned faces by the stored
// "face_index" gives the faces of `input` in their original order.
void ExpectFaceOrderRestored(const std::string &path, const SoupMesh &input, int level) {
  // Starts with text that is not JSON: if the read left it in place, the parse below would throw.
  std::string extras = "caller text";
  auto result = draco_sl::ReadMeshFromFile(path, extras);
  ASSERT_TRUE(result.ok()) << result.status().error_msg();
  const draco_sl::Mesh &decoded = *result.value();
  ASSERT_EQ(decoded.num_faces(), input.faces.size());
  const Json stored = Json::parse(extras);
  ASSERT_TRUE(stored.contains("face_index")) << extras;
  const std::vector<int> order = stored["face_index"].get<std::vector<int>>();
  const size_t n = input.faces.size();
  // Level 0 keeps the faces in input order and stores an empty list. At the other levels the list
  // has one entry per face.
  if (level == 0) {
    EXPECT_TRUE(order.empty());
  } else {
    ASSERT_EQ(order.size(), n);
    // With n entries, each in [0, n) and none repeated, the list is a permutation. The range
    // checks come first because k indexes the vector.
    std::vector<bool> seen(n, false);
    for (int k : order) {
      ASSERT_GE(k, 0);
      ASSERT_LT(size_t(k), n);
      EXPECT_FALSE(seen[k]);
      seen[k] = true;
    }
  }
  for (size_t f = 0; f < n; ++f) {
    // Entry f says where input face f ended up in the file: with [2,0,1], input face 0 is decoded
    // face 2.
    const uint32_t stored_at = level == 0 ? uint32_t(f) : uint32_t(order[f]);
    const std::array<Vec3, 3> expected = {input.points[input.faces[f][0]],
                                          input.points[input.faces[f][1]],
                                          input.points[input.faces[f][2]]};
    // Positions were quantised on writing, so corners are compared within a tolerance. An ASSERT
    // here leaves this helper but not the calling test, which goes on with its next case.
    ASSERT_TRUE(SameTriangle(FaceCorners(decoded, stored_at), expected, 1e-4f))
        << "face " << f << " level " << level;
  }
}

// A named input mesh. The name goes into failure traces and file names, and the replay test also
// derives its expected result from it.
struct RoundTripCase {
  const char *name;
  SoupMesh mesh;
};

TEST(SlmWriter, FaceIndexRestoresWriterOrderAtEveryLevel) {
  // The grid has more than 1000 faces (valence Edgebreaker at levels 6 and up),
  // the small meshes use the standard traversal; the open box has a hole.
  const RoundTripCase cases[] = {{"grid", Grid(40, 15)},
                                 {"tetrahedron", Tetrahedron()},
                                 {"open_box", OpenBox()}};
  const auto dir = TempDir("roundtrip");
  for (const RoundTripCase &c : cases) {
    // Fails if the grid fixture ever shrinks below the size it was chosen for, instead of quietly
    // losing the large-mesh path.
    ASSERT_GE(c.mesh.faces.size(), std::string(c.name) == "grid" ? 1000u : 4u);
    // Level 0 covers the empty list; the other levels cover a stored permutation on both sides of
    // the change at level 6.
    for (int level : {0, 1, 6, 10}) {
      SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level));
      const std::string path = (dir / (std::string(c.name) + std::to_string(level) + ".slm")).string();
      auto mesh = BuildSoup(c.mesh);
      draco_sl::GltfEncoder encoder;
      ASSERT_EQ(encoder.saveDracoMeshToGlb(path, mesh, "", level, 22, true), 0);
      ExpectFaceOrderRestored(path, c.mesh, level);
    }
  }
}

TEST(SlmWriter, FacesThatRepeatAPositionAreKept) {
  // Draco's Edgebreaker coder drops faces with a repeated position entry; the
  // writer keeps them so that every face and the face order survive. Level 0
  // (sequential coding, as group files are written) must keep them as well,
  // and the file must decode: Draco's sequential decoder refuses more points
  // than three per face.
  SoupMesh mesh = Grid(10, 10);
  // The first face repeats its point in corners 0 and 1 and sits in the middle, so dropping it
  // would shift the number of each later face. The second repeats it in corners 0 and 2 and comes
  // last.
  mesh.faces.insert(mesh.faces.begin() + 5, Tri{3, 3, 20});
  mesh.faces.push_back({7, 30, 7});
  const auto dir = TempDir("degenerate");
  for (int level : {0, 1, 6}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const std::string path = (dir / ("d" + std::to_string(level) + ".slm")).string();
    auto soup = BuildSoup(mesh);
    ASSERT_EQ(draco_sl::GltfEncoder().saveDracoMeshToGlb(path, soup, "", level, 22, true), 0);
    ExpectFaceOrderRestored(path, mesh, level);
  }
}

TEST(SlmWriter, DuplicateAndCoincidentFacesKeepTheirOrder) {
  // Faces that cannot be told apart by position take the exact, slower path.
  SoupMesh mesh = Grid(12, 12);
  // One copy goes to the end and one to the front. The insertion moves each face up by one, so the
  // source of the front copy is now face 41.
  mesh.faces.push_back(mesh.faces[10]);
  mesh.faces.insert(mesh.faces.begin(), mesh.faces[40]);
  // Taken before the point is added, so n is the index of the new point.
  const int n = static_cast<int>(mesh.points.size());
  mesh.points.push_back(mesh.points[mesh.faces[3][0]]);  // a coincident, separate point
  // Same corner positions as face 3 but another point index: a match by position finds two
  // candidates, though the index triples differ.
  mesh.faces.push_back({n, mesh.faces[3][1], mesh.faces[3][2]});
  const auto dir = TempDir("duplicates");
  const std::string path = (dir / "dup.slm").string();
  auto soup = BuildSoup(mesh);
  ASSERT_EQ(draco_sl::GltfEncoder().saveDracoMeshToGlb(path, soup, "", 6, 22, true), 0);
  ExpectFaceOrderRestored(path, mesh, 6);
}

TEST(SlmWriter, MatchedFaceOrderEqualsLabelledEncoding) {
  // The fast derivation (matching quantized corners) against the exact one.
  auto mesh = BuildSoup(Grid(30, 20));
  // The settings live on the mesh, where the encoder reads them. Both derivations receive 10 -
  // level, the speed that belongs to this compression level; another value would describe a
  // different traversal and so a different face order.
  for (int level : {1, 6, 10}) {
    mesh->SetCompressionEnabled(true);
    draco_sl::DracoCompressionOptions options;
    options.compression_level = level;
    options.quantization_position.SetQuantizationBits(22);
    mesh->SetCompressionOptions(options);
    draco_sl::EncoderBuffer glb;
    ASSERT_TRUE(draco_sl::GltfEncoder().EncodeToBuffer(*mesh, &glb, "", false).ok());
    draco_sl::GlbChunks chunks;
    ASSERT_TRUE(draco_sl::SplitGlb(glb.data(), glb.size(), &chunks).ok());
    std::vector<int> matched, labelled;
    // Works from the mesh and the compressed data in the binary chunk, whereas the labelled
    // derivation below gets no encoded bytes and serves as the independent reference.
    ASSERT_TRUE(draco_sl::DeriveFaceOrder(*mesh, chunks.bin.data(), chunks.bin.size(),
                                          10 - level, &matched)
                    .ok());
    ASSERT_TRUE(draco_sl::DeriveFaceOrderByLabels(*mesh, 10 - level, &labelled).ok());
    EXPECT_EQ(matched, labelled) << "level " << level;
  }
}

// A closed torus of (around x tube) quads split in two, faces shuffled so that
// the encoder's order differs from the input order.
SoupMesh Torus(int around, int tube, float offset) {
  SoupMesh m;
  for (int i = 0; i < around; ++i) {
    for (int j = 0; j < tube; ++j) {
      const float u = 6.2831853f * float(i) / float(around), v = 6.2831853f * float(j) / float(tube);
      // The ring has radius 3 and the tube radius 1; offset moves the whole torus along x, so that
      // it can stand clear of another part.
      m.points.push_back({(3 + std::cos(v)) * std::cos(u) + offset, (3 + std::cos(v)) * std::sin(u), std::sin(v)});
    }
  }
  for (int i = 0; i < around; ++i) {
    for (int j = 0; j < tube; ++j) {
      // Point (i, j) has index i * tube + j, and the remainders join the last row and column to
      // the first, which closes the surface. For 8 x 5 and i = 7, j = 4 the corners are a = 39, b
      // = 4, c = 0, d = 35, giving faces (39,4,0) and (39,0,35).
      const int a = i * tube + j, b = ((i + 1) % around) * tube + j;
      const int c = ((i + 1) % around) * tube + (j + 1) % tube, d = i * tube + (j + 1) % tube;
      m.faces.push_back({a, b, c});
      m.faces.push_back({a, c, d});
    }
  }
  // A shuffle with a fixed formula in place of random numbers, so each run sees the same order.
  // The swap partner lies in 0..k: for k = 1 it is 104736 % 2 = 0. The list must not be empty,
  // since size() - 1 would wrap around.
  for (size_t k = m.faces.size() - 1; k > 0; --k) {
    std::swap(m.faces[k], m.faces[(k * 104729u + 7u) % (k + 1)]);
  }
  return m;
}

// A latitude-longitude sphere: poles with fans, every vertex on the hull.
SoupMesh Sphere(int around, int rings) {
  SoupMesh m;
  // The poles are points 0 and 1, and the rings - 1 rings of points follow from index 2. Sphere(6,
  // 5) has 2 + 4 * 6 = 26 points and 48 faces; Sphere(23, 31) has 1380 faces, which puts it over
  // the 1000 mark.
  m.points.push_back({0, 0, 5});
  m.points.push_back({0, 0, -5});
  for (int r = 1; r < rings; ++r) {
    for (int s = 0; s < around; ++s) {
      const float t = 3.1415927f * float(r) / float(rings), p = 6.2831853f * float(s) / float(around);
      m.points.push_back({5 * std::sin(t) * std::cos(p), 5 * std::sin(t) * std::sin(p), 5 * std::cos(t)});
    }
  }
  // The remainder lets callers pass s + 1 on the last column: with 6 around, at(1, 6) is at(1, 0),
  // point 2.
  auto at = [&](int r, int s) { return 2 + (r - 1) * around + s % around; };
  for (int s = 0; s < around; ++s) {
    m.faces.push_back({0, at(1, s), at(1, s + 1)});
    // Runs round the ring in the opposite sense to the upper fan, so that neighbouring faces cross
    // their shared edge in opposite directions and the surface is consistently oriented.
    m.faces.push_back({1, at(rings - 1, s + 1), at(rings - 1, s)});
    // Joins ring r to ring r + 1. With two rings there is a single ring of points, the loop does
    // not run, and Sphere(4, 2) is an octahedron of 8 faces.
    for (int r = 1; r + 1 < rings; ++r) {
      m.faces.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1)});
      m.faces.push_back({at(r, s), at(r + 1, s + 1), at(r, s + 1)});
    }
  }
  return m;
}

// Two soups as one mesh.
SoupMesh Both(const SoupMesh &a, const SoupMesh &b) {
  SoupMesh m = a;
  // The second soup's indices move up by the first one's point count. Points are not merged, so
  // the parts stay separate components even where they coincide.
  const int n = static_cast<int>(a.points.size());
  m.points.insert(m.points.end(), b.points.begin(), b.points.end());
  for (const Tri &f : b.faces) m.faces.push_back({f[0] + n, f[1] + n, f[2] + n});
  return m;
}

TEST(SlmWriter, ReplayedFaceOrderEqualsTheDecodedOne) {
  // Closed manifolds (one or several components, genus 0 and 1, fans, over and
  // under 1000 faces: standard and valence traversal) at levels 5 and up take
  // the replay; the list must be the one read off the bitstream and the exact
  // labelled one. Open, non-manifold and flipped meshes, and lower levels,
  // must refuse the replay.
  SoupMesh flipped = Torus(8, 5, 0);
  // Swapping two corners reverses the face, which then runs along its edges in the same direction
  // as its neighbours.
  std::swap(flipped.faces[3][1], flipped.faces[3][2]);
  SoupMesh pinched = Both(Tetrahedron(), Tetrahedron());
  for (Tri &f : pinched.faces) {
    // Point 4 is the second tetrahedron's first point. Its faces now use point 0 instead; point 4
    // stays in the list without a face.
    for (int &v : f) v = v == 4 ? 0 : v;  // the two share one vertex
  }
  // Four faces on one edge, two of them along each of its directions.
  SoupMesh fin = Both(Tetrahedron(), Tetrahedron());
  for (Tri &f : fin.faces) {
    // Redirects points 4 and 5 to 0 and 1, so both tetrahedra use the edge 0-1 and each brings two
    // faces to it.
    for (int &v : f) v = v == 4 ? 0 : v == 5 ? 1 : v;
  }
  const RoundTripCase cases[] = {{"tetrahedron", Tetrahedron()},
                                 {"torus", Torus(40, 17, 0)},
                                 {"small torus", Torus(10, 6, 0)},
                                 {"small sphere", Sphere(6, 5)},
                                 {"octa", Sphere(4, 2)},
                                 {"sphere", Sphere(23, 31)},
                                 {"two parts", Both(Sphere(9, 7), Torus(11, 6, 20))},
                                 {"grid", Grid(20, 10)},
                                 {"open box", OpenBox()},
                                 {"flipped face", flipped},
                                 {"pinched vertex", pinched},
                                 {"shared edge", fin}};
  for (const RoundTripCase &c : cases) {
    // The expectation is tied to the case names. A new mesh that must refuse the replay has to be
    // added here, or it will be taken for a closed one.
    const bool closed = std::string(c.name) != "grid" && std::string(c.name) != "open box" &&
                        std::string(c.name) != "flipped face" && std::string(c.name) != "pinched vertex" &&
                        std::string(c.name) != "shared edge";
    auto mesh = BuildSoup(c.mesh);
    // Levels 4 and 5 stand on either side of the point where the replay begins.
    for (int level : {1, 4, 5, 6, 10}) {
      SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level));
      mesh->SetCompressionEnabled(true);
      draco_sl::DracoCompressionOptions options;
      options.compression_level = level;
      options.quantization_position.SetQuantizationBits(22);
      mesh->SetCompressionOptions(options);
      draco_sl::EncoderBuffer glb;
      ASSERT_TRUE(draco_sl::GltfEncoder().EncodeToBuffer(*mesh, &glb, "", false).ok());
      draco_sl::GlbChunks chunks;
      ASSERT_TRUE(draco_sl::SplitGlb(glb.data(), glb.size(), &chunks).ok());
      std::vector<int> derived, decoded, labelled;
      ASSERT_TRUE(draco_sl::DeriveFaceOrder(*mesh, chunks.bin.data(), chunks.bin.size(), 10 - level, &derived).ok());
      ASSERT_TRUE(draco_sl::DeriveFaceOrderFromBitstream(*mesh, chunks.bin.data(), chunks.bin.size(),
                                                         10 - level, &decoded)
                      .ok());
      ASSERT_TRUE(draco_sl::DeriveFaceOrderByLabels(*mesh, 10 - level, &labelled).ok());
      // These two comparisons hold for each mesh and level, including those where the replay
      // refuses: the general entry point must give the right list whichever way it gets there.
      EXPECT_EQ(derived, decoded);
      EXPECT_EQ(decoded, labelled);
      std::vector<int> replayed;
      const bool replays = level >= 5 && closed;
      // The return value tells whether the replay applied. The list is compared only when it did.
      ASSERT_EQ(draco_sl::ReplayFaceOrder(*mesh, 10 - level, &replayed), replays);
      if (replays) {
        EXPECT_EQ(replayed, decoded);
      }
    }
  }
}

TEST(SlmWriter, SlmAndGlbAreIdenticalByteForByte) {
  const auto dir = TempDir("identical");
  // The names differ in stem, extension and letter case, and none of that may find its way into
  // the bytes.
  const std::string extras = R"({"user":{"name":"part 7"},"z":[1,2]})";
  std::string bytes[3];
  const char *names[3] = {"a.slm", "a.glb", "b.SLM"};
  for (int i = 0; i < 3; ++i) {
    // A new mesh for each file, so that nothing an earlier write set on the mesh can influence the
    // next.
    auto mesh = BuildSoup(Grid(20, 10));
    ASSERT_EQ(draco_sl::GltfEncoder().saveDracoMeshToGlb((dir / names[i]).string(), mesh,
                                                         extras, 6, 22, true),
              0);
    bytes[i] = ReadFile(dir / names[i]);
  }
  // Without this, three files that could not be read would compare as equal.
  EXPECT_FALSE(bytes[0].empty());
  EXPECT_EQ(bytes[0], bytes[1]);
  EXPECT_EQ(bytes[0], bytes[2]);
}

TEST(SlmWriter, ContainerLayoutAndDocumentMembers) {
  const auto dir = TempDir("layout");
  const std::string path = (dir / "t.slm").string();
  auto mesh = BuildSoup(Tetrahedron());
  ASSERT_EQ(draco_sl::GltfEncoder().saveDracoMeshToGlb(path, mesh, "", 6, 22, true), 0);
  const std::string file = ReadFile(path);
  // The 12-byte header and two 8-byte chunk headers make 28 bytes, the least that the fixed
  // offsets below can be read from.
  ASSERT_GE(file.size(), 28u);
  EXPECT_EQ(file.substr(0, 4), "glTF");
  EXPECT_EQ(U32At(file, 4), 2u);
  EXPECT_EQ(U32At(file, 8), file.size());
  // The JSON length is at byte 12, its type at 16 and its text at 20. The binary chunk follows
  // directly, with its length at 20 + json_length, its type 4 bytes later and its data at 28 +
  // json_length.
  const uint32_t json_length = U32At(file, 12);
  EXPECT_EQ(json_length % 4, 0u);
  EXPECT_EQ(file.substr(16, 4), "JSON");
  const std::string json_chunk = file.substr(20, json_length);
  // After the closing brace come one newline and then at most three spaces, which pad the chunk to
  // a multiple of four.
  const size_t last_brace = json_chunk.rfind('}');
  EXPECT_EQ(json_chunk[last_brace + 1], '\n');
  EXPECT_EQ(json_chunk.find_first_not_of(' ', last_brace + 2), std::string::npos);
  EXPECT_LT(json_chunk.size() - (last_brace + 2), 4u);
  const uint32_t bin_length = U32At(file, 20 + json_length);
  // The length is given because the type ends in a zero byte, where a plain literal would be cut
  // to three characters.
  EXPECT_EQ(file.substr(24 + json_length, 4), std::string("BIN\0", 4));
  // Nothing may follow the binary chunk.
  EXPECT_EQ(28 + json_length + bin_length, file.size());
  EXPECT_EQ(bin_length % 4, 0u);

  // Readable layout: one member per line, two spaces per level.
  EXPECT_EQ(json_chunk.substr(0, 14), "{\n  \"asset\": {");
  EXPECT_NE(json_chunk.find("\n  \"extras\": {\"face_index\":["), std::string::npos);

  std::vector<std::string> members;
  // The ordered type keeps members as they stand in the file; the plain Json type sorts its keys
  // and could not show the order.
  const auto ordered = nlohmann::ordered_json::parse(JsonChunk(file));
  for (const auto &item : ordered.items()) members.push_back(item.key());
  const Json document = Json::parse(JsonChunk(file));
  const std::vector<std::string> expected = {
      "asset",    "scenes",      "scene",   "nodes",
      "meshes",   "materials",   "accessors", "bufferViews",
      "buffers",  "extensionsRequired", "extensionsUsed", "extras"};
  EXPECT_EQ(members, expected);
  EXPECT_EQ(document["asset"]["version"], "2.0");
  EXPECT_EQ(document["asset"]["generator"], "draco_decoder");
  EXPECT_EQ(document["scene"], 0);
  EXPECT_FALSE(document["nodes"][0].contains("matrix"));
  const auto &primitive = document["meshes"][0]["primitives"][0];
  EXPECT_EQ(primitive["mode"], 4);
  EXPECT_EQ(primitive["material"], 0);
  EXPECT_EQ(primitive["indices"], 0);
  EXPECT_TRUE(primitive["extensions"]["KHR_draco_mesh_compression"].contains("attributes"));
  EXPECT_EQ(document["materials"][0]["pbrMetallicRoughness"]["baseColorFactor"],
            Json({0.75, 0.75, 0.75, 1}));
  EXPECT_EQ(document["accessors"][0]["componentType"], 5121);
  // Four faces with three corners each. The accessor has no buffer view because the indices are
  // inside the Draco data.
  EXPECT_EQ(document["accessors"][0]["count"], 12);
  EXPECT_FALSE(document["accessors"][0].contains("bufferView"));
  EXPECT_EQ(document["accessors"][1]["componentType"], 5126);
  EXPECT_EQ(document["accessors"][1]["max"], Json({10, 10, 10}));
  EXPECT_EQ(document["buffers"][0]["byteLength"], bin_length);
  EXPECT_FALSE(document["buffers"][0].contains("uri"));
  EXPECT_EQ(document["extensionsRequired"], Json({"KHR_draco_mesh_compression"}));
  EXPECT_EQ(document["extensionsUsed"], Json({"KHR_draco_mesh_compression"}));
}

TEST(SlmWriter, OutOfRangeSettingsAreRefusedBeforeWriting) {
  const auto dir = TempDir("refused");
  // One step past each upper limit, and one step below the lowest level.
  struct Case {
    int level, bits;
    const char *message;
  } cases[] = {{11, 22, "Compression level is out of range [0-10]."},
               {-1, 22, "Compression level is out of range [0-10]."},
               {6, 31, "Position quantization is out of range [0-30]."}};
  std::vector<std::string> reported;
  auto previous = draco_sl::SetMessageHandler(
      [&](const std::string &line) { reported.push_back(line); });
  for (const Case &c : cases) {
    const auto path = dir / "refused.slm";
    auto mesh = BuildSoup(Tetrahedron());
    EXPECT_EQ(draco_sl::GltfEncoder().saveDracoMeshToGlb(path.string(), mesh, "", c.level,
                                                         c.bits, true),
              -1);
    EXPECT_FALSE(std::filesystem::exists(path));
    // The mesh keeps the settings it was given, so the status can be read back.
    const auto status = draco_sl::GltfEncoder().EncodeFile(*mesh, path.string(), "", true);
    EXPECT_EQ(status.error_msg_string(), c.message);
  }
  draco_sl::SetMessageHandler(previous);
  // Each refusal reports the writer's line and then its cause.
  ASSERT_EQ(reported.size(), 6u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(reported[2 * i], "Failed to encode mesh to slm/glb/gltf.");
    EXPECT_EQ(reported[2 * i + 1], std::string("GltfEncoder: ") + cases[i].message);
  }
}

// The writer's grid spans the box of all points: a far point makes the
// part's own corners share grid points, which the writer refuses and the
// check function counts beforehand.
TEST(SlmWriter, FacesCollapsedByTheQuantisationAreRefused) {
  // A grid of b bits has 2^b - 1 steps along the longest side of the box. At 1e5 and 22 bits a
  // step is about 0.024, small beside a part about 10 across. At 1e5 and 4 bits it is about 6667,
  // so the three near corners fall on one grid point and all four faces lose a corner.
  struct Case {
    const char *name;
    float far_x;       // the tetrahedron's first corner moved here
    int bits;
    uint64_t collapsed;
  } cases[] = {{"as it is", 0.f, 22, 0},
               {"far but the grid still fine", 1e5f, 22, 0},
               {"far beyond the grid", 1e30f, 22, 4},
               {"coarse grid", 1e5f, 4, 4}};
  const auto dir = TempDir("collapse");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SoupMesh tetrahedron = Tetrahedron();
    tetrahedron.points[0][0] = c.far_x;
    auto mesh = BuildSoup(tetrahedron);
    EXPECT_EQ(draco_sl::CountFacesCollapsedByQuantisation(*mesh, c.bits), c.collapsed);
    // The same mesh as flat arrays, three floats per point and three indices per face. The
    // overload for raw arrays must count as the one for meshes does.
    std::vector<float> positions;
    for (const Vec3 &p : tetrahedron.points) positions.insert(positions.end(), p.begin(), p.end());
    std::vector<uint32_t> faces;
    for (const Tri &t : tetrahedron.faces) faces.insert(faces.end(), t.begin(), t.end());
    EXPECT_EQ(draco_sl::CountFacesCollapsedByQuantisation(positions.data(), tetrahedron.points.size(), faces.data(),
                                                          tetrahedron.faces.size(), c.bits),
              c.collapsed);
    const auto path = dir / "part.slm";
    // The path is reused in each pass, so a file left by an earlier case would spoil the existence
    // check below.
    std::filesystem::remove(path);
    // In these cases either no face collapses or all four do, so the two functions agree. The
    // sliver below shows that a collapsed face alone does not make a grid too coarse.
    EXPECT_EQ(draco_sl::QuantisationGridTooCoarse(*mesh, c.bits), c.collapsed > 0);
    EXPECT_EQ(draco_sl::GltfEncoder().saveDracoMeshToGlb(path.string(), mesh, "", 6, c.bits, true),
              c.collapsed == 0 ? 0 : -1);
    EXPECT_EQ(std::filesystem::exists(path), c.collapsed == 0);
  }
  // A sliver thinner than a grid step on a grid fine for the part is written
  // (degenerate in the file, as always): a 20 x 20 grid of faces with one
  // corner moved a hundredth of a step off another point's position.
  SoupMesh grid = Grid(20, 20);
  // The point must remain a different float from points[0]: corners that were equal before
  // quantisation are not counted, as the last check of this test shows.
  grid.points[1] = grid.points[0];
  grid.points[1][0] += 1e-8f;
  auto slivered = BuildSoup(grid);
  EXPECT_GT(draco_sl::CountFacesCollapsedByQuantisation(*slivered, 22), 0u);
  EXPECT_FALSE(draco_sl::QuantisationGridTooCoarse(*slivered, 22));
  const auto sliver_path = dir / "sliver.slm";
  EXPECT_EQ(draco_sl::GltfEncoder().saveDracoMeshToGlb(sliver_path.string(), slivered, "", 6, 22, true), 0);
  // Faces whose corners were one point before are no collapse of the writer.
  SoupMesh flat = Tetrahedron();
  flat.points[1] = flat.points[0];
  EXPECT_EQ(draco_sl::CountFacesCollapsedByQuantisation(*BuildSoup(flat), 22), 0u);
}

TEST(SlmWriter, OutputNamesThatAreRefused) {
  auto mesh = BuildSoup(Tetrahedron());
  // EncodeFile is called directly here, so the test switches compression on itself.
  mesh->SetCompressionEnabled(true);
  draco_sl::GltfEncoder encoder;
  EXPECT_EQ(encoder.EncodeFile(*mesh, "", "", false).error_msg_string(),
            "Output parameter is empty.");
  // A file directly under the root is refused with the same message as an empty name.
  EXPECT_EQ(encoder.EncodeFile(*mesh, "/root_file.slm", "", false).error_msg_string(),
            "Output parameter is empty.");
  const auto dir = TempDir("names");
  EXPECT_EQ(encoder.EncodeFile(*mesh, (dir / "x.obj").string(), "", false).error_msg_string(),
            "gltf_encoder only supports .gltf or .glb output.");
  // A missing folder is created when its parent exists, not deeper.
  for (const char *name : {"x.slm", "x.GLB"}) {
    // Neither "missing" nor "deeper" exists, so the write fails, while "created" lacks just its
    // last folder. On the second pass "created" is already there, and writing into it must work
    // too.
    const draco_sl::Status status = encoder.EncodeFile(*mesh, (dir / "missing" / "deeper" / name).string(), "", false);
    EXPECT_EQ(status.code(), draco_sl::Status::IO_ERROR);
    EXPECT_EQ(status.error_msg_string(),
              "Output glb file could not be opened: " + (dir / "missing" / "deeper" / name).string());
    EXPECT_TRUE(encoder.EncodeFile(*mesh, (dir / "created" / name).string(), "", false).ok());
    EXPECT_TRUE(std::filesystem::exists(dir / "created" / name));
  }
  // The failed write must not leave the outer folder behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  // A null mesh is answered with the error value, not a crash.
  auto null_mesh = std::unique_ptr<draco_sl::Mesh>();
  EXPECT_EQ(encoder.saveDracoMeshToGlb((dir / "n.slm").string(), null_mesh, "", 6, 22, true), -1);
}

// The stored "extras" text of `path`, empty when the member is missing.
std::string StoredExtras(const std::string &path) {
  // The member is parsed and written out again, so spacing and key order are normalised. Checks on
  // the exact stored text have to search the JSON chunk instead.
  const auto document = Json::parse(JsonChunk(ReadFile(path)));
  return document.contains("extras") ? document["extras"].dump() : std::string();
}

TEST(SlmWriter, ExtrasTextWithAndWithoutFaceIndex) {
  const auto dir = TempDir("extras");
  const std::string path = (dir / "e.slm").string();
  // Level 0 keeps the stored list empty, so the expected texts stay short and do not depend on an
  // encoder's face order.
  auto write = [&](const std::string &extras, bool face_index) {
    auto mesh = BuildSoup(Tetrahedron());
    return draco_sl::GltfEncoder().saveDracoMeshToGlb(path, mesh, extras, 0, 22, face_index);
  };
  // With the flag off, an object's text is stored as given, spaces included. With it on, the text
  // is parsed, the list replaced and the result written compactly with sorted keys, so "b" before
  // "a" comes out reversed. One case spells the key with an escape for the underscore: it names
  // the same member and must be replaced as well.
  struct Case {
    std::string extras;
    bool face_index;
    std::string stored_member;  // as it appears in the file, verbatim
  } cases[] = {
      {"", false, ""},
      {"", true, R"({"face_index":[]})"},
      {R"({"b":1,"a":2})", true, R"({"a":2,"b":1,"face_index":[]})"},
      {R"({"b": 1, "a": 2})", false, R"({"b": 1, "a": 2})"},
      {R"({"face_index":[9,9]})", false, R"({"face_index":[9,9]})"},
      {R"({"face_index":[9,9]})", true, R"({"face_index":[]})"},
      {"[1,2]", false, ""},
      // A list read back from a file is replaced, whatever its form.
      {R"({"face_index": [9, 9], "b": 1})", true, R"({"b":1,"face_index":[]})"},
      {R"({"face\u005findex":[9],"face_index":[1.5],"c":"]"})", true, R"({"c":"]","face_index":[]})"},
      {R"({"face_index":[9],"face_index":"x"})", true, R"({"face_index":[]})"},
      {R"({"face_index": [9, 9]})", false, R"({"face_index": [9, 9]})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.extras + (c.face_index ? " on" : " off"));
    ASSERT_EQ(write(c.extras, c.face_index), 0);
    const std::string json = JsonChunk(ReadFile(path));
    // Empty text, or a value that is not an object, leaves the member out altogether when the flag
    // is off.
    if (c.stored_member.empty()) {
      EXPECT_EQ(json.find("\"extras\""), std::string::npos);
    } else {
      // Searching with the line break before and the closing brace after makes the match cover the
      // whole value and shows that it is the last member.
      EXPECT_NE(json.find("\n  \"extras\": " + c.stored_member + "\n}"), std::string::npos)
          << json;
    }
  }
  // An array cannot take a face_index member, so the text that is silently left out with the flag
  // off raises an error with it on.
  EXPECT_THROW(write("[1,2]", true), nlohmann::json::exception);
  EXPECT_THROW(write("{not json", false), nlohmann::json::exception);
  // Text that is not JSON raises what parsing it raises, list or no list.
  for (const std::string text : {R"({"face_index":[1,2])", R"({"face_index":[1,2]} x)", R"({"face_index":[1],"a":tru})"}) {
    // The expected message comes from the JSON library at run time, so the test does not depend on
    // its wording.
    std::string expected;
    try {
      const Json parsed = Json::parse(text);
      (void)parsed;
    } catch (const nlohmann::json::exception &e) {
      expected = e.what();
    }
    // An empty message would mean that the sample parsed after all and proves nothing.
    ASSERT_FALSE(expected.empty()) << text;
    for (const bool face_index : {false, true}) {
      try {
        write(text, face_index);
        ADD_FAILURE() << text;
      } catch (const nlohmann::json::exception &e) {
        EXPECT_EQ(std::string(e.what()), expected) << text;
      }
    }
  }
}

TEST(SlmWriter, TextGltfOutputCarriesTheSameDocument) {
  const auto dir = TempDir("gltf");
  const SoupMesh input = Grid(25, 20);
  auto mesh = BuildSoup(input);
  ASSERT_EQ(draco_sl::GltfEncoder().saveDracoMeshToGlb((dir / "m.gltf").string(), mesh,
                                                       R"({"k":true})", 6, 22, true),
            0);
  // The text form puts the binary data into a second file with the same stem. The document refers
  // to it by bare name, so the two must stay in one folder.
  EXPECT_TRUE(std::filesystem::exists(dir / "m.bin"));
  const auto document = Json::parse(ReadFile(dir / "m.gltf"));
  EXPECT_EQ(document["buffers"][0]["uri"], "m.bin");
  EXPECT_TRUE(document["extras"]["k"].get<bool>());
  // Reading through the .gltf also proves that the companion file is found and that the face order
  // survives in this form.
  ExpectFaceOrderRestored((dir / "m.gltf").string(), input, 6);
}

TEST(SlmWriter, ScenesNeverStoreFaceIndex) {
  const auto dir = TempDir("scene");
  const std::string mesh_path = (dir / "m.slm").string();
  auto mesh = BuildSoup(OpenBox());
  ASSERT_EQ(draco_sl::GltfEncoder().saveDracoMeshToGlb(mesh_path, mesh, "", 6, 16, true), 0);
  std::string extras;
  // The source file does hold a face_index, and decoding hands it to the caller through extras.
  // The scene written next gets its own extras text, and the old list must not come along.
  auto scene = draco_sl::GltfDecoder().DecodeFromFileToScene(mesh_path, extras);
  ASSERT_TRUE(scene.ok()) << scene.status().error_msg();
  EXPECT_NE(extras.find("face_index"), std::string::npos);
  const std::string scene_path = (dir / "s.slm").string();
  ASSERT_EQ(draco_sl::GltfEncoder().saveDracoSceneToGlb(scene_path, *scene.value(),
                                                        R"({"group":1})", 6, 22),
            0);
  EXPECT_EQ(StoredExtras(scene_path), R"({"group":1})");
  std::string read_back;
  auto again = draco_sl::ReadMeshFromFile(scene_path, read_back);
  ASSERT_TRUE(again.ok());
  // The five sides of the open box, two triangles each.
  EXPECT_EQ(again.value()->num_faces(), 10u);
  EXPECT_EQ(read_back, R"({"group":1})");
}

// A piece list as the tools write it, every piece moved to a place of its own.
SoupMesh Moved(SoupMesh m, int k) {
  // Pieces stand in rows of 17, 3 units apart, with five heights. Piece 40 moves by 18 in x (40 %
  // 17 = 6), by 6 in y (40 / 17 = 2) and by 0 in z. The soup was passed by value, so the caller's
  // copy keeps its place.
  for (Vec3 &p : m.points) {
    p[0] += 3.0f * float(k % 17);
    p[1] += 3.0f * float(k / 17);
    p[2] += 0.25f * float(k % 5);
  }
  return m;
}

// Faces that use one point twice, and a face of three points on one line.
SoupMesh WithDegenerateFaces() {
  SoupMesh m = OpenBox();
  // The new point becomes index 8, which the face {0, 1, 8} relies on: OpenBox has to keep its
  // eight points.
  m.points.push_back({2, 0, 0});
  m.faces.push_back({0, 1, 1});
  m.faces.push_back({0, 1, 8});
  // All three corners on one point, against two in the first added face. The face between them has
  // three different points and no area.
  m.faces.push_back({4, 4, 4});
  return m;
}

// Puts level 6 and 22 bits on the mesh itself, the values the whole-scene writer is also called
// with. The two files can match only while these settings agree.
std::unique_ptr<draco_sl::Mesh> CompressedPiece(const SoupMesh &m) {
  auto mesh = BuildSoup(m);
  mesh->SetCompressionEnabled(true);
  mesh->SetCompressionOptions(draco_sl::StandardCompressionOptions(6, 22));
  return mesh;
}

// The file Draco's writer makes for the list as one scene of one node.
std::string WholeSceneFile(const std::string &path, const std::vector<SoupMesh> &pieces,
                           const std::string &extras) {
  draco_sl::Scene scene;
  const auto node = scene.AddNode();
  const auto group = scene.AddMeshGroup();
  for (const SoupMesh &piece : pieces) {
    auto mesh = CompressedPiece(piece);
    // A null result means there was nothing to separate, and the mesh is used as it is. Otherwise
    // the replacement must go in before AddMesh, since Draco's coder would drop faces that repeat
    // a position.
    if (auto separated = draco_sl::SeparateDegenerateFaces(*mesh)) mesh = std::move(separated);
    // The scene takes ownership here, so from now on the piece is reached through its index.
    // Instances are added in list order, which fixes the order in the file.
    const auto index = scene.AddMesh(std::move(mesh));
    scene.GetMeshGroup(group)->AddMeshInstance({index, 0});
  }
  scene.GetNode(node)->SetMeshGroupIndex(group);
  scene.AddRootNodeIndex(node);
  // The function returns the file's bytes, so a failed save is recorded with EXPECT and the
  // comparison in the caller then fails too.
  EXPECT_EQ(draco_sl::GltfEncoder().saveDracoSceneToGlb(path, scene, extras, 6, 22), 0);
  return ReadFile(path);
}

TEST(SlmWriter, MeshListFileEqualsTheWholeSceneFile) {
  const auto dir = TempDir("mesh_list");
  std::vector<SoupMesh> many;
  for (int k = 0; k < 300; ++k) {
    // Three shapes take turns, and the grid's first size runs from 3 to 9, so neighbouring pieces
    // differ in their encoded length.
    many.push_back(Moved(k % 3 == 0 ? Tetrahedron() : k % 3 == 1 ? OpenBox() : Grid(3 + k % 7, 2), k));
  }
  std::vector<SoupMesh> sizes = many;
  // Mixes pieces that need wider indices in among the small ones, so the index type has to be
  // chosen per piece and not once for the file.
  sizes.insert(sizes.begin() + 40, Moved(Grid(20, 20), 1));     // over 256 points
  sizes.insert(sizes.begin() + 150, Moved(Grid(260, 260), 2));  // over 65,536 points
  std::vector<SoupMesh> degenerate = many;
  // Replaces each seventh piece, 43 of the 300, and leaves ordinary ones between them.
  for (int k = 0; k < 300; k += 7) degenerate[k] = Moved(WithDegenerateFaces(), k);
  struct Case {
    const char *name;
    std::vector<SoupMesh> pieces;
    std::string extras;
  };
  const std::vector<Case> cases = {
      {"many small pieces with extras", many, R"({"partInfo":[{"max":[1,2,3]}],"n":1.5e-7})"},
      {"many small pieces, empty extras", many, ""},
      {"extras that are not an object", many, "[1,2]"},
      {"every index width", sizes, "{}"},
      {"degenerate faces", degenerate, R"({"k":1})"},
      {"a few pieces", {Moved(OpenBox(), 0), Moved(Grid(4, 4), 1), Moved(Tetrahedron(), 2)}, R"({"k":1})"},
      {"one piece", {Grid(5, 5)}, ""},
      {"sixteen pieces", std::vector<SoupMesh>(many.begin(), many.begin() + 16), ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = WholeSceneFile((dir / "whole.slm").string(), c.pieces, c.extras);
    std::vector<std::unique_ptr<draco_sl::Mesh>> list;
    // The pieces go in without SeparateDegenerateFaces, unlike in the reference file: equal bytes
    // show that the list writer deals with such faces itself. The list is built anew for each case
    // because the call below takes ownership of it.
    for (const SoupMesh &piece : c.pieces) list.push_back(CompressedPiece(piece));
    const std::string path = (dir / "list.slm").string();
    ASSERT_EQ(draco_sl::GltfEncoder().saveDracoMeshListToGlb(path, std::move(list), c.extras), 0);
    const std::string written = ReadFile(path);
    EXPECT_EQ(written.size(), expected.size());
    // Compared as a plain condition because EXPECT_EQ would print both binary files on a mismatch.
    // The size check above gives a readable first hint.
    EXPECT_TRUE(written == expected);
    std::string extras;
    auto scene = draco_sl::GltfDecoder().DecodeFromFileToScene(path, extras);
    ASSERT_TRUE(scene.ok()) << scene.status().error_msg();
    ASSERT_EQ(scene.value()->NumMeshes(), static_cast<int>(c.pieces.size()));
    for (size_t k = 0; k < c.pieces.size(); ++k) {
      // Mesh k must be piece k: the list's order is kept on writing and reading.
      const draco_sl::Mesh &back = scene.value()->GetMesh(draco::MeshIndex(static_cast<uint32_t>(k)));
      // Faces that use one point twice are kept: they get points of their own.
      ASSERT_EQ(back.num_faces(), c.pieces[k].faces.size()) << k;
      const auto box = back.ComputeBoundingBox();
      // Starts far above any coordinate in use, so the first point replaces it. Moved shifts
      // neighbouring pieces against each other, so two swapped pieces would show a different
      // lowest corner; the tolerance allows for quantisation.
      float low[3] = {1e30f, 1e30f, 1e30f};
      for (const Vec3 &p : c.pieces[k].points) {
        for (int a = 0; a < 3; ++a) low[a] = std::min(low[a], p[a]);
      }
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(box.GetMinPoint()[a], low[a], 1e-3) << k;
    }
  }
}

}  // namespace
