// The glTF, GLB and "slm" reader: indexed meshes, node transforms, extras text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "libs/meshcodec/glb_container.h"
#include "tests/libs/meshcodec/codec_fixtures.h"

namespace {

using namespace codec_test;
using Json = nlohmann::json;

std::string Base64(const std::string &bytes) {
  static const char *table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) n |= uint8_t(bytes[i + 2]);
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? table[n & 63] : '=';
  }
  return out;
}

// A text glTF with one triangle (3 float positions, 3 uint16 indices) in a data
// URI; `nodes`, `primitive` and `extras` are spliced in.
std::string OneTriangleGltf(const std::string &nodes, const std::string &scene_nodes,
                            const std::string &primitive_extra, const std::string &extras,
                            float first_x = 0) {
  const float positions[9] = {first_x, 0, 0, 1, 0, 0, 0, 2, 0};
  const uint16_t indices[3] = {0, 1, 2};
  std::string buffer(reinterpret_cast<const char *>(positions), 36);
  buffer.append(reinterpret_cast<const char *>(indices), 6);
  buffer.append(2, '\0');
  return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":)" + scene_nodes +
         R"(}],"nodes":)" + nodes +
         R"(,"meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1)" +
         primitive_extra +
         R"(}]}],"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","max":[1,2,0],"min":[0,0,0]},)"
         R"({"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"}],)"
         R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":6}],)"
         R"("buffers":[{"byteLength":44,"uri":"data:application/octet-stream;base64,)" +
         Base64(buffer) + R"("}])" + extras + "}";
}

draco_sl::StatusOr<std::unique_ptr<draco_sl::Mesh>> ReadText(const std::string &name,
                                                             const std::string &gltf,
                                                             std::string &extras) {
  const auto path = TempDir("gltf_" + name) / (name + ".gltf");
  WriteFile(path, gltf);
  return draco_sl::GltfDecoder().DecodeFromFile(path.string(), extras);
}

TEST(GltfReader, NodesAreVisitedDepthFirstWithTheirTransforms) {
  // Node 0 holds the mesh and has node 1 (translated by 5 in x, same mesh) as
  // child: six points, two faces, the second face on points 3, 4, 5.
  std::string extras;
  auto result = ReadText("nodes",
                         OneTriangleGltf(R"([{"mesh":0,"children":[1]},{"mesh":0,"translation":[5,0,0]}])",
                                         "[0]", "", ""),
                         extras);
  ASSERT_TRUE(result.ok()) << result.status().error_msg();
  const draco_sl::Mesh &mesh = *result.value();
  ASSERT_EQ(mesh.num_points(), 6u);
  ASSERT_EQ(mesh.num_faces(), 2u);
  EXPECT_EQ(mesh.num_attributes(), 1);
  EXPECT_EQ(mesh.face(draco_sl::FaceIndex(1))[0].value(), 3u);
  EXPECT_EQ(mesh.face(draco_sl::FaceIndex(1))[2].value(), 5u);
  EXPECT_TRUE(SameTriangle(FaceCorners(mesh, 1), {Vec3{5, 0, 0}, Vec3{6, 0, 0}, Vec3{5, 2, 0}}, 0));
  EXPECT_TRUE(extras.empty());
}

TEST(GltfReader, MirroringNodeKeepsFacesOutward) {
  std::string extras;
  auto result = ReadText("mirror", OneTriangleGltf(R"([{"mesh":0,"scale":[-1,1,1]}])", "[0]", "", ""),
                         extras);
  ASSERT_TRUE(result.ok()) << result.status().error_msg();
  // Corners (a, c, b): the mirrored triangle keeps its outward winding.
  EXPECT_TRUE(SameTriangle(FaceCorners(*result.value(), 0),
                           {Vec3{0, 0, 0}, Vec3{0, 2, 0}, Vec3{-1, 0, 0}}, 0));
}

TEST(GltfReader, RefusedDocuments) {
  struct Case {
    const char *name;
    std::string gltf;
    const char *message;
  } cases[] = {
      {"strip", OneTriangleGltf(R"([{"mesh":0}])", "[0]", R"(,"mode":5)", ""),
       "Primitive does not contain triangles."},
      {"cycle", OneTriangleGltf(R"([{"mesh":0,"children":[1]},{"children":[0]}])", "[0]", "", ""),
       "Node hierarchy has a cycle."},
      {"bad_node", OneTriangleGltf(R"([{"mesh":0}])", "[4]", "", ""), "Invalid node index."},
  };
  for (const Case &c : cases) {
    std::string extras = "kept";
    auto result = ReadText(c.name, c.gltf, extras);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.status().error_msg_string(), c.message);
    EXPECT_EQ(result.status().code(), -1);
    EXPECT_EQ(extras, "kept");
  }
  const auto dir = TempDir("gltf_ext");
  std::string extras;
  auto wrong = draco_sl::GltfDecoder().DecodeFromFile((dir / "m.obj").string(), extras);
  EXPECT_EQ(wrong.status().error_msg_string(), "Unknown input file extension.");
  WriteFile(dir / "bad.glb", "glTF not really");
  auto bad = draco_sl::GltfDecoder().DecodeFromFile((dir / "bad.glb").string(), extras);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().error_msg_string().rfind("TinyGLTF failed to load glb file: ", 0), 0u);
  // Nesting far beyond any real document is refused instead of exhausting the
  // stack; the caller's extras stay.
  const int depth = 100000;
  const std::string deep = R"({"a":)" + std::string(depth, '[') + "1" + std::string(depth, ']') + "}";
  auto mesh = BuildSoup(Tetrahedron());
  ASSERT_EQ(draco_sl::GltfEncoder().saveDracoMeshToGlb((dir / "deep.slm").string(), mesh, deep, 6,
                                                       22, false),
            0);
  extras = "kept";
  auto refused = draco_sl::GltfDecoder().DecodeFromFile((dir / "deep.slm").string(), extras);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().error_msg_string(),
            "TinyGLTF failed to load glb file: JSON nesting is too deep.");
  EXPECT_EQ(extras, "kept");
}

TEST(GltfReader, ExtrasComeBackVerbatim) {
  // Integers beyond 32 bits, nulls and empty containers are kept; keys sorted.
  const auto dir = TempDir("gltf_extras");
  struct Case {
    std::string written;
    std::string read;
  } cases[] = {
      {R"({"s":"ü","o":{"x":null},"n":null,"e":[],"big":4294967297,"neg":-5,"f":0.5})",
       R"({"big":4294967297,"e":[],"f":0.5,"n":null,"neg":-5,"o":{"x":null},"s":"ü"})"},
      {R"({"face_index":[]})", R"({"face_index":[]})"},
      {"{}", ""},
      {"", ""},
      {"[1,2]", ""},
  };
  for (const Case &c : cases) {
    const std::string path = (dir / "x.slm").string();
    auto mesh = BuildSoup(Tetrahedron());
    ASSERT_EQ(draco_sl::GltfEncoder().saveDracoMeshToGlb(path, mesh, c.written, 6, 22, false), 0);
    std::string extras = "previous";
    auto result = draco_sl::GltfDecoder().DecodeFromFile(path, extras);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(extras, c.read) << c.written;
  }
}

// What the reader hands out for a document, from a parse of the whole JSON
// text: the extras text, the "face_index" list that text holds (when it is a
// list of numbers) and whether the document is JSON at all.
struct ExtrasOracle {
  bool valid = false;
  std::string extras;
  bool has_list = false;
  std::vector<int> list;
};

ExtrasOracle ParseWhole(const std::string &document) {
  ExtrasOracle oracle;
  const Json parsed = Json::parse(document, nullptr, false);
  oracle.valid = !parsed.is_discarded() && parsed.is_object();
  if (!oracle.valid || !parsed.contains("extras")) return oracle;
  const Json &extras = parsed["extras"];
  if (!extras.is_object() || extras.empty()) return oracle;
  oracle.extras = extras.dump();
  const Json reread = Json::parse(oracle.extras);
  if (reread.contains("face_index") && reread["face_index"].is_array()) {
    oracle.has_list = true;
    for (const Json &v : reread["face_index"]) {
      if (!v.is_number_integer()) oracle.has_list = false;
      if (oracle.has_list) oracle.list.push_back(v.get<int>());
    }
  }
  return oracle;
}

// The JSON chunk and BIN chunk of a Draco-compressed tetrahedron; documents
// are the chunk's text with one more top-level member text appended.
struct TetraGlb {
  std::string json, bin;
  TetraGlb() {
    draco_sl::EncoderBuffer image;
    auto mesh = BuildSoup(Tetrahedron());
    EXPECT_TRUE(draco_sl::GltfEncoder().EncodeToBuffer(*mesh, &image, "", false).ok());
    draco_sl::GlbChunks chunks;
    EXPECT_TRUE(draco_sl::SplitGlb(image.data(), image.size(), &chunks).ok());
    bin = chunks.bin;
    json = chunks.json.substr(0, chunks.json.rfind('}'));
  }
  std::string Document(const std::string &member) const { return json + "," + member + "}"; }
  std::string Image(const std::string &document) const {
    draco_sl::EncoderBuffer image;
    draco_sl::AppendGlb(document, bin, &image);
    return std::string(image.data(), image.size());
  }
};

// Decodes `document` and checks the extras text, the list handed over and
// success against ParseWhole; returns whether the list was handed over.
bool ExpectReadAsParsed(const TetraGlb &glb, const std::string &document) {
  SCOPED_TRACE(document.substr(glb.json.size()));
  const ExtrasOracle oracle = ParseWhole(document);
  const std::string image = glb.Image(document);
  draco_sl::DecoderBuffer buffer;
  buffer.Init(image.data(), image.size());
  draco_sl::GltfDecoder decoder;
  std::string extras = "kept";
  auto mesh = decoder.DecodeFromBuffer(&buffer, extras);
  const draco_sl::FaceIndexList list = decoder.TakeFaceIndex();
  EXPECT_EQ(mesh.ok(), oracle.valid);
  if (!mesh.ok()) {
    EXPECT_EQ(extras, "kept");
    EXPECT_FALSE(list.read);
    return false;
  }
  EXPECT_EQ(mesh.value()->num_faces(), 4u);
  EXPECT_EQ(extras, oracle.extras);
  if (list.read) {
    EXPECT_TRUE(oracle.has_list);
    EXPECT_EQ(list.values, oracle.list);
  }
  EXPECT_FALSE(decoder.TakeFaceIndex().read);  // handed over once
  return list.read;
}

TEST(GltfReader, FaceIndexReadOffTheTextEqualsTheWholeParse) {
  const TetraGlb glb;
  struct Case {
    const char *member;
    bool read;  // the list is handed over beside the text
  } cases[] = {
      {R"("extras":{"face_index":[3,0,2,1]})", true},
      {"\"extras\" : {\n \"b\":1, \"face_index\" :\t[ 3 ,0,\r\n2 , 1 ] , \"a\":[0.5,\"x\",null]}", true},
      {R"("extras":{"face_index":[]})", true},
      {R"("extras":{"face_index":[2147483647,-2147483648,0,-1]})", true},
      // Strings with escapes and brackets around the list, and keys to sort.
      {R"("x":"\"extras\":{\"face_index\":[7]}","extras":{"s":"a\"],\"face_index\":[9]","face_index":[1,0],"t":"\\"})",
       true},
      {R"("extras":{"s":"\u00e9\/\ud83d\ude00","ü":{"\u00fc":1},"face_index":[0]})", true},
      {R"("extras":{"o":{"face_index":[5],"extras":{}},"face_index":[0,1]},"meshes2":{"extras":{"face_index":[4]}})",
       true},
      // Handed to the whole parse: escaped or repeated keys, other types, numbers
      // the list cannot hold as written, and no list.
      {R"("extras":{"face\u005findex":[1,0,2,3]})", false},
      {R"("extr\u0061s":{"face_index":[1,0,2,3]})", false},
      {R"("extras":{"face_index":[0,1,2,3],"face_index":[3,2,1,0]})", false},
      {R"("extras":{"face_index":[0,1,2,3]},"extras":{"a":2})", false},
      {R"("extras":{"a":2},"extras":{"face_index":[0,1]})", false},
      {R"("extras":{"face_index":{"0":1}})", false},
      {R"("extras":{"face_index":5})", false},
      {R"("extras":{"face_index":null})", false},
      {R"("extras":{"face_index":[1,"2",3]})", false},
      {R"("extras":{"face_index":[1,true,null,[1]]})", false},
      {R"("extras":{"face_index":[1.0,2]})", false},
      {R"("extras":{"face_index":[1e2,2E0]})", false},
      {R"("extras":{"face_index":[-0,1]})", false},
      {R"("extras":{"face_index":[2147483648]})", false},
      {R"("extras":{"face_index":[-2147483649]})", false},
      {R"("extras":{"face_index":[99999999999999999999,18446744073709551615]})", false},
      {R"("extras":{"o":{"face_index":[1]}})", false},
      {R"("extras":[{"face_index":[1]}])", false},
      {R"("extras":{})", false},
      // Not JSON: refused as before.
      {R"("extras":{"face_index":[01]})", false},
      {R"("extras":{"face_index":[1,2,]})", false},
      {R"("extras":{"face_index":[1,,2]})", false},
      {R"("extras":{"face_index":[+1]})", false},
      {R"("extras":{"face_index":[1 2]})", false},
      {R"("extras":{"face_index":[1,2})", false},
      {R"("extras":{"face_index":[1,2])", false},
      {R"("extras":{"face_index":[1],})", false},
      {"\"extras\":{\"s\":\"\xff\",\"face_index\":[0]}", false},
      {"\"extras\":{\"s\":\"a\tb\",\"face_index\":[0]}", false},
      {R"("extras":{"s":"\x","face_index":[0]})", false},
      {R"("extras":{"face_index":[0]}} )", false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ExpectReadAsParsed(glb, glb.Document(c.member)), c.read) << c.member;
  }
  // Lists long enough to be read in pieces, compact and spaced, and with one
  // fault put where pieces meet, in the middle or at the end.
  std::string compact, spaced;
  for (int k = 0; k < 40000; ++k) {
    compact += (k ? "," : "") + std::to_string((k * 7919) % 40000 - 5);
    spaced += (k ? (k % 3 ? ", " : " ,\n ") : " ") + std::to_string((k * 7919) % 40000);
  }
  EXPECT_TRUE(ExpectReadAsParsed(glb, glb.Document(R"("extras":{"face_index":[)" + compact + "]}")));
  EXPECT_TRUE(ExpectReadAsParsed(glb, glb.Document(R"("extras":{"face_index":[)" + spaced + " ]}")));
  const char *faults[] = {",,", ",01", ".5", ",-0", " 7", ",2147483648", ",\"x\"", ",[1]", ",1e2", ","};
  for (const char *fault : faults) {
    for (const size_t at : {size_t(1) << 16, compact.size() / 2, compact.size()}) {
      std::string list = compact;
      size_t place = list.find(',', at > 3 ? at - 3 : 0);
      if (place == std::string::npos) place = list.size();
      list.insert(place, fault);
      EXPECT_FALSE(ExpectReadAsParsed(glb, glb.Document(R"("extras":{"face_index":[)" + list + "]}")))
          << fault << " at " << place;
    }
  }
  // Every single-byte change of a document with a list: the reader agrees with
  // the whole parse whether or not it reads the list itself.
  const std::string member = R"("extras":{"a":"\"","face_index":[12, 0,-3],"z":{"face_index":[1]}})";
  const std::string document = glb.Document(member);
  int read = 0;
  for (size_t at = glb.json.size(); at < document.size(); ++at) {
    for (const char c : std::string(" ,[]{}\":-0.e\\xu")) {
      std::string changed = document;
      changed[at] = c;
      read += ExpectReadAsParsed(glb, changed);
    }
  }
  EXPECT_GT(read, 0);
}

TEST(GltfReader, SlmReadFromFileAndBufferAlike) {
  const auto dir = TempDir("gltf_buffer");
  const std::string path = (dir / "UPPER.SLM").string();
  auto mesh = BuildSoup(OpenBox());
  ASSERT_EQ(draco_sl::GltfEncoder().saveDracoMeshToGlb(path, mesh, "", 0, 22, true), 0);
  std::string from_file, from_buffer;
  std::vector<std::string> files;
  auto a = draco_sl::GltfDecoder().DecodeFromFile(path, &files, from_file);
  ASSERT_TRUE(a.ok()) << a.status().error_msg();
  EXPECT_EQ(files, std::vector<std::string>{path});
  // Level 0 keeps the faces in order and stores an empty list, which is read
  // back as it was written.
  EXPECT_EQ(from_file, R"({"face_index":[]})");
  const std::string bytes = ReadFile(path);
  draco_sl::DecoderBuffer buffer;
  buffer.Init(bytes.data(), bytes.size());
  auto b = draco_sl::GltfDecoder().DecodeFromBuffer(&buffer, from_buffer);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(from_buffer, from_file);
  ASSERT_EQ(a.value()->num_faces(), 10u);
  ASSERT_EQ(b.value()->num_faces(), 10u);
  const SoupMesh box = OpenBox();
  for (uint32_t f = 0; f < 10; ++f) {
    EXPECT_TRUE(SameTriangle(FaceCorners(*a.value(), f),
                             {box.points[box.faces[f][0]], box.points[box.faces[f][1]],
                              box.points[box.faces[f][2]]},
                             1e-5f));
  }
}

TEST(GltfReader, ArraysEqualTheDecodedMesh) {
  // Placed several times, mirrored, with extras, Draco-compressed, with bytes
  // past its stated length, or refused: the flat arrays, from a fixed or a
  // writable image, hold the decoded mesh's points and faces, or the same
  // failure.
  std::string compressed;
  {
    const auto path = TempDir("gltf_arrays") / "box.slm";
    auto box = BuildSoup(OpenBox());
    ASSERT_EQ(draco_sl::GltfEncoder().saveDracoMeshToGlb(path.string(), box, R"({"k":1})", 6, 22, true), 0);
    compressed = ReadFile(path);
  }
  // The text document's buffer moved into the binary chunk.
  auto glb = [](const std::string &gltf) {
    Json document = Json::parse(gltf);
    document["buffers"][0].erase("uri");
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 2, 0};
    const uint16_t triangle[3] = {0, 1, 2};
    std::string bin(reinterpret_cast<const char *>(positions), 36);
    bin.append(reinterpret_cast<const char *>(triangle), 6);
    bin.append(2, '\0');
    draco_sl::EncoderBuffer image;
    draco_sl::AppendGlb(document.dump(), bin, &image);
    return std::string(image.data(), image.size());
  };
  const std::string images[] = {
      glb(OneTriangleGltf(R"([{"mesh":0,"children":[1]},{"mesh":0,"translation":[5,0,0]}])", "[0]", "", "")),
      glb(OneTriangleGltf(R"([{"mesh":0,"children":[1]},{"mesh":0,"scale":[-1,1,1]}])", "[0]", "", "")),
      glb(OneTriangleGltf(R"([{"mesh":0}])", "[0]", "", R"(,"extras":{"a":[1,2]})")),
      compressed,
      compressed + std::string(8, '\0'),  // bytes past the stated length
      glb(OneTriangleGltf(R"([{"mesh":0}])", "[0]", R"(,"mode":5)", "")),
  };
  int decoded = 0;
  for (const std::string &image : images) {
    draco_sl::DecoderBuffer a, b;
    a.Init(image.data(), image.size());
    b.Init(image.data(), image.size());
    std::string extras_mesh, extras_arrays;
    auto mesh = draco_sl::GltfDecoder().DecodeFromBuffer(&a, extras_mesh);
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    const draco_sl::Status status =
        draco_sl::GltfDecoder().DecodeFromBufferToArrays(&b, &positions, &indices, extras_arrays);
    ASSERT_EQ(status.ok(), mesh.ok());
    // A writable image (its JSON chunk rewritten in place) reads the same.
    std::string writable = image;
    std::vector<float> positions_in_place;
    std::vector<uint32_t> indices_in_place;
    std::string extras_in_place;
    const draco_sl::Status in_place = draco_sl::GltfDecoder().DecodeFromWritableBufferToArrays(
        writable.data(), writable.size(), &positions_in_place, &indices_in_place, extras_in_place);
    ASSERT_EQ(in_place.ok(), status.ok());
    EXPECT_EQ(in_place.error_msg_string(), status.error_msg_string());
    EXPECT_TRUE(positions_in_place == positions);
    EXPECT_TRUE(indices_in_place == indices);
    EXPECT_EQ(extras_in_place, extras_arrays);
    if (!mesh.ok()) {
      EXPECT_EQ(status.error_msg_string(), mesh.status().error_msg_string());
      continue;
    }
    const draco_sl::Mesh &m = *mesh.value();
    ++decoded;
    EXPECT_EQ(extras_arrays, extras_mesh);
    ASSERT_EQ(positions.size(), 3 * size_t(m.num_points()));
    ASSERT_EQ(indices.size(), 3 * size_t(m.num_faces()));
    const draco_sl::PointAttribute *att = m.GetNamedAttribute(draco_sl::GeometryAttribute::POSITION);
    for (uint32_t p = 0; p < m.num_points(); ++p) {
      float value[3];
      att->GetValue(att->mapped_index(draco_sl::PointIndex(p)), value);
      EXPECT_EQ(std::memcmp(value, &positions[3 * p], sizeof(value)), 0) << p;
    }
    for (uint32_t f = 0; f < m.num_faces(); ++f)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(indices[3 * f + k], m.face(draco_sl::FaceIndex(f))[k].value());
  }
  EXPECT_EQ(decoded, 5);  // all but the triangle strip
}

TEST(GltfReader, HostileHierarchiesAndCountsAreRefusedBeforeTheyCostMemory) {
  // A chain of nodes far deeper than the call stack would allow.
  std::string chain = R"([{"mesh":0,"children":[1]})";
  const int length = 100000;
  for (int i = 1; i < length - 1; ++i) chain += R"(,{"children":[)" + std::to_string(i + 1) + "]}";
  chain += R"(,{"mesh":0}])";
  // One node named twice by each parent: 2^40 placements from 41 nodes.
  std::string doubling = "[";
  for (int i = 0; i < 40; ++i) {
    doubling += R"({"mesh":0,"children":[)" + std::to_string(i + 1) + "," + std::to_string(i + 1) + "]},";
  }
  doubling += R"({"mesh":0}])";
  const std::string one = OneTriangleGltf(R"([{"mesh":0}])", "[0]", "", "");
  const auto replaced = [](std::string text, const std::string &from, const std::string &to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  // Four children of each node, all the next one: 4^40 placements.
  std::string quadrupling = "[";
  for (int i = 0; i < 40; ++i) {
    const std::string next = std::to_string(i + 1);
    quadrupling += R"({"mesh":0,"children":[)" + next + "," + next + "," + next + "," + next + "]},";
  }
  quadrupling += R"({"mesh":0}])";
  const std::pair<const char *, std::string> cases[] = {
      {"node_chain", OneTriangleGltf(chain, "[0]", "", "")},
      {"doubling", OneTriangleGltf(doubling, "[0]", "", "")},
      {"quadrupling", OneTriangleGltf(quadrupling, "[0]", "", "")},
      {"node_cycle", OneTriangleGltf(R"([{"mesh":0,"children":[1]},{"mesh":0,"children":[0]}])", "[0]", "", "")},
      {"accessor_offset_2^31", replaced(one, R"({"bufferView":0,"componentType":5126)",
                                        R"({"bufferView":0,"byteOffset":2147483648,"componentType":5126)")},
      {"not_a_number", OneTriangleGltf(R"([{"mesh":0}])", "[0]", "", "", std::nanf(""))},
      {"infinity", OneTriangleGltf(R"([{"mesh":0}])", "[0]", "", "", HUGE_VALF)},
      {"position_count", replaced(one, R"("count":3,"type":"VEC3")", R"("count":300000000,"type":"VEC3")")},
      {"index_count", replaced(one, R"("count":3,"type":"SCALAR")", R"("count":4294967295,"type":"SCALAR")")},
      {"position_without_view",
       replaced(one, R"({"bufferView":0,"componentType":5126,"count":3)", R"({"componentType":5126,"count":300000000)")},
  };
  // The scene read (split's) walks and checks the document as the mesh read does.
  for (const auto &[name, gltf] : cases) {
    SCOPED_TRACE(name);
    std::string extras = "kept";
    auto result = ReadText(name, gltf, extras);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(extras, "kept");
    const auto path = TempDir("gltf_" + std::string(name)) / "scene.gltf";
    WriteFile(path, gltf);
    auto scene = draco_sl::GltfDecoder().DecodeFromFileToScene(path.string(), extras);
    EXPECT_FALSE(scene.ok());
    EXPECT_EQ(extras, "kept");
  }
}

TEST(GltfReader, ManyPlacementsOfOneCompressedMeshAreBoundedByTheFileSize) {
  const auto dir = TempDir("gltf_reuse");
  const std::string path = (dir / "grid.slm").string();
  auto mesh = BuildSoup(Grid(200, 200));
  ASSERT_EQ(draco_sl::GltfEncoder().saveDracoMeshToGlb(path, mesh, "", 6, 14, false), 0);
  const std::string bytes = ReadFile(path);
  draco_sl::GlbChunks chunks;
  ASSERT_TRUE(draco_sl::SplitGlb(bytes.data(), bytes.size(), &chunks).ok());
  const auto placed = [&](int count) {
    Json document = Json::parse(chunks.json);
    Json nodes = Json::array(), roots = Json::array();
    for (int i = 0; i < count; ++i) {
      nodes.push_back({{"mesh", 0}, {"translation", {i * 300.0, 0.0, 0.0}}});
      roots.push_back(i);
    }
    document["nodes"] = nodes;
    document["scenes"] = Json::array({{{"nodes", roots}}});
    document["scene"] = 0;
    draco_sl::EncoderBuffer image;
    draco_sl::AppendGlb(document.dump(), chunks.bin, &image);
    std::string extras;
    draco_sl::DecoderBuffer buffer;
    buffer.Init(image.data(), image.size());
    return draco_sl::GltfDecoder().DecodeFromBuffer(&buffer, extras);
  };
  // A few placements of the mesh are a scene; hundreds from a file of a few
  // kilobytes claim far more than the file could hold.
  auto few = placed(3);
  ASSERT_TRUE(few.ok()) << few.status().error_msg();
  EXPECT_EQ(few.value()->num_faces(), 3 * mesh->num_faces());
  auto many = placed(1000);
  ASSERT_FALSE(many.ok());
  EXPECT_EQ(many.status().error_msg_string(), "Decoded mesh is too large for its file.");
}

TEST(MeshCodecLimits, QuantisableExtentsAndDecodeBudget) {
  const double zero[3] = {0, 0, 0};
  const double big[3] = {3e38, 3e38, 3e38};
  const double small[3] = {-3e38, 0, 0};
  const double mm[3] = {100, 100, 100};
  const double wide[3] = {1e33, 1, 1};
  EXPECT_TRUE(draco_sl::QuantisableExtent(zero, mm, 22));
  EXPECT_FALSE(draco_sl::QuantisableExtent(small, big, 22));  // the extent overflows
  EXPECT_FALSE(draco_sl::QuantisableExtent(zero, wide, 22));  // extent * 2^22 overflows
  EXPECT_TRUE(draco_sl::QuantisableExtent(zero, wide, 2));
  const double nan[3] = {std::nan(""), 0, 0};
  EXPECT_FALSE(draco_sl::QuantisableExtent(nan, mm, 22));

  unsetenv("RESIN_MAX_DECODE_FACTOR");
  EXPECT_EQ(draco_sl::DecodedSizeBudget(1000), draco_sl::kMinDecodeBudget);
  EXPECT_EQ(draco_sl::DecodedSizeBudget(uint64_t{1} << 30), draco_sl::kDefaultDecodeFactor << 30);
  setenv("RESIN_MAX_DECODE_FACTOR", "2", 1);
  EXPECT_EQ(draco_sl::DecodedSizeBudget(uint64_t{1} << 30), uint64_t{2} << 30);
  setenv("RESIN_MAX_DECODE_FACTOR", "x", 1);
  EXPECT_EQ(draco_sl::DecodedSizeBudget(uint64_t{1} << 30), draco_sl::kDefaultDecodeFactor << 30);
  unsetenv("RESIN_MAX_DECODE_FACTOR");
  EXPECT_EQ(draco_sl::DecodedSizeBudget(UINT64_MAX), UINT64_MAX);
}

}  // namespace

namespace {

// One triangle in a GLB whose BIN chunk holds `pad` bytes, three float
// positions, three uint32 indices and 4 spare bytes; `buffers` is the
// document's "buffers" array and `index_buffer` the buffer the index view
// names.
const float kTriangle[9] = {0, 0, 0, 1, 0, 0, 0, 2, 0};

std::string TriangleBin(size_t pad) {
  const uint32_t corners[3] = {0, 1, 2};
  std::string bin(pad, '\0');
  bin.append(reinterpret_cast<const char *>(kTriangle), 36);
  bin.append(reinterpret_cast<const char *>(corners), 12);
  bin.append(4, '\0');
  return bin;
}

std::string TriangleDocument(size_t pad, const std::string &buffers, int index_buffer,
                             const std::string &more = "") {
  return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
         R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)"
         R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},)"
         R"({"bufferView":1,"componentType":5125,"count":3,"type":"SCALAR"}],)"
         R"("bufferViews":[{"buffer":0,"byteOffset":)" +
         std::to_string(pad) + R"(,"byteLength":36},{"buffer":)" + std::to_string(index_buffer) +
         R"(,"byteOffset":)" + std::to_string(pad + 36) + R"(,"byteLength":12}],"buffers":)" + buffers + more + "}";
}

std::string TriangleGlb(size_t pad, const std::string &buffers, int index_buffer = 0,
                        const std::string &more = "") {
  std::string bin = TriangleBin(pad);
  bin.resize((bin.size() + 3) / 4 * 4, '\0');
  draco_sl::EncoderBuffer image;
  draco_sl::AppendGlb(TriangleDocument(pad, buffers, index_buffer, more), bin, &image);
  return std::string(image.data(), image.size());
}

struct Arrays {
  bool ok = false;
  std::string message;
  std::vector<float> positions;
  std::vector<uint32_t> indices;
};

Arrays ViewOf(std::string image) {
  Arrays out;
  draco_sl::GltfDecoder decoder;
  draco_sl::GltfDecoder::GeometryView view;
  std::string extras;
  const draco_sl::Status status = decoder.DecodeFromWritableBufferToView(image.data(), image.size(), &view, extras);
  out.ok = status.ok();
  out.message = status.error_msg_string();
  if (out.ok) {
    out.positions.assign(view.positions, view.positions + 3 * view.num_points);
    out.indices.assign(view.indices, view.indices + 3 * view.num_faces);
  }
  return out;
}

}  // namespace

TEST(GltfReader, EmbeddedBuffersAreReadInTheBinChunkWithinTheirStatedLength) {
  // The BIN chunk holds 52 + pad bytes (56 with pad 2, after padding).
  struct Case {
    const char *name;
    size_t pad;
    std::string buffers;
    int index_buffer;
    const char *message;  // null: the triangle is read
  } cases[] = {
      {"whole chunk", 0, R"([{"byteLength":52}])", 0, nullptr},
      {"shorter than the chunk", 0, R"([{"byteLength":48}])", 0, nullptr},
      {"unaligned values", 2, R"([{"byteLength":54}])", 0, nullptr},
      {"two buffers in one chunk", 0, R"([{"byteLength":36},{"byteLength":48}])", 1, nullptr},
      // The index view lies in the chunk but past the buffer's stated end.
      {"view past the stated length", 0, R"([{"byteLength":44}])", 0, "Indices accessor is out of bounds."},
      {"one byte", 0, R"([{"byteLength":1}])", 0, "POSITION accessor is out of bounds."},
      {"longer than the chunk", 0, R"([{"byteLength":60}])", 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = TriangleGlb(c.pad, c.buffers, c.index_buffer);
    const Arrays in_place = ViewOf(image);
    // The same image read without being changed, through the array interface.
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    std::string extras;
    draco_sl::DecoderBuffer buffer;
    buffer.Init(image.data(), image.size());
    const draco_sl::Status fixed =
        draco_sl::GltfDecoder().DecodeFromBufferToArrays(&buffer, &positions, &indices, extras);
    EXPECT_EQ(fixed.ok(), in_place.ok);
    EXPECT_EQ(fixed.error_msg_string(), in_place.message);
    if (std::string(c.name) == "longer than the chunk") {
      // tinygltf's own refusal, as without the in-chunk reading.
      EXPECT_FALSE(in_place.ok);
      EXPECT_NE(in_place.message.find("Invalid `byteLength'"), std::string::npos) << in_place.message;
      continue;
    }
    if (c.message != nullptr) {
      EXPECT_FALSE(in_place.ok);
      EXPECT_EQ(in_place.message, c.message);
      continue;
    }
    ASSERT_TRUE(in_place.ok) << in_place.message;
    EXPECT_EQ(in_place.positions, std::vector<float>(kTriangle, kTriangle + 9));
    EXPECT_EQ(in_place.indices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(positions, in_place.positions);
    EXPECT_EQ(indices, in_place.indices);
  }
}

TEST(GltfReader, PlainValuesAreViewedInTheImageItself) {
  // An image stored in a buffer view reaches tinygltf's image callback as a
  // pointer into its own copy of the buffer, so that document keeps the copy.
  for (const bool with_image : {false, true}) {
    SCOPED_TRACE(with_image);
    std::string image = TriangleGlb(0, R"([{"byteLength":52}])", 0,
                                    with_image ? R"(,"images":[{"bufferView":1,"mimeType":"image/png"}])" : "");
    draco_sl::GltfDecoder decoder;
    draco_sl::GltfDecoder::GeometryView view;
    std::string extras;
    ASSERT_TRUE(decoder.DecodeFromWritableBufferToView(image.data(), image.size(), &view, extras).ok());
    const auto inside = [&](const void *p) {
      return static_cast<const char *>(p) >= image.data() && static_cast<const char *>(p) < image.data() + image.size();
    };
    EXPECT_EQ(inside(view.positions), !with_image);
    EXPECT_EQ(inside(view.indices), !with_image);
    ASSERT_EQ(view.num_points, 3u);
    EXPECT_EQ(std::memcmp(view.positions, kTriangle, sizeof(kTriangle)), 0);
  }
}

namespace {

// Texture coordinates, tangents and the per-face material of a GLB built here:
// one mirroring node holds a mesh of two primitives over the same three
// positions, the first with TEXCOORD_0 and TANGENT and material 1, the second
// with neither and material 0. Values sit on the indexed points of their
// primitive, V flipped to 1 - V and the tangent turned by the normal matrix;
// points of the second primitive keep zeros; each face carries its
// primitive's material.
TEST(GltfReader, TextureCoordinatesTangentsAndFaceMaterials) {
  const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 2, 0};
  const uint32_t corners[3] = {0, 1, 2};
  const float uv[6] = {0, 0, 1, 0, 0.25f, 1};
  const float tangents[12] = {1, 0, 0, 1, 0, 1, 0, -1, 0, 0, 1, 1};
  std::string bin(reinterpret_cast<const char *>(positions), 36);
  bin.append(reinterpret_cast<const char *>(corners), 12);
  bin.append(reinterpret_cast<const char *>(uv), 24);
  bin.append(reinterpret_cast<const char *>(tangents), 48);
  const std::string document =
      R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0,"scale":[-1,1,1]}],)"
      R"("materials":[{"name":"a"},{"name":"b"}],)"
      R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":2,"TANGENT":3},"indices":1,"material":1},)"
      R"({"attributes":{"POSITION":0},"indices":1,"material":0}]}],)"
      R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},)"
      R"({"bufferView":1,"componentType":5125,"count":3,"type":"SCALAR"},)"
      R"({"bufferView":2,"componentType":5126,"count":3,"type":"VEC2"},)"
      R"({"bufferView":3,"componentType":5126,"count":3,"type":"VEC4"}],)"
      R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":12},)"
      R"({"buffer":0,"byteOffset":48,"byteLength":24},{"buffer":0,"byteOffset":72,"byteLength":48}],)"
      R"("buffers":[{"byteLength":120}]})";
  draco_sl::EncoderBuffer image;
  draco_sl::AppendGlb(document, bin, &image);
  const auto path = TempDir("gltf_surface") / "surface.glb";
  WriteFile(path, std::string(image.data(), image.size()));
  std::string extras;
  auto result = draco_sl::GltfDecoder().DecodeFromFile(path.string(), extras);
  ASSERT_TRUE(result.ok()) << result.status().error_msg();
  const draco_sl::Mesh &mesh = *result.value();
  ASSERT_EQ(mesh.num_points(), 6u);
  ASSERT_EQ(mesh.num_faces(), 2u);
  const auto *texcoord = mesh.GetNamedAttribute(draco_sl::GeometryAttribute::TEX_COORD);
  const auto *tangent = mesh.GetNamedAttribute(draco_sl::GeometryAttribute::TANGENT);
  const auto *material = mesh.GetNamedAttribute(draco_sl::GeometryAttribute::MATERIAL);
  ASSERT_NE(texcoord, nullptr);
  ASSERT_NE(tangent, nullptr);
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(mesh.GetNamedAttribute(draco_sl::GeometryAttribute::NORMAL), nullptr);
  EXPECT_EQ(mesh.NumNamedAttributes(draco_sl::GeometryAttribute::TEX_COORD), 1);
  const float expected_uv[6][2] = {{0, 1}, {1, 1}, {0.25f, 0}, {0, 0}, {0, 0}, {0, 0}};
  // x mirrored: the normal matrix turns (x, y, z) into (-x, y, z).
  const float expected_tangent[6][4] = {{-1, 0, 0, 1}, {0, 1, 0, -1}, {0, 0, 1, 1}, {0}, {0}, {0}};
  for (uint32_t p = 0; p < 6; ++p) {
    SCOPED_TRACE(p);
    float value[4] = {};
    texcoord->GetValue(texcoord->mapped_index(draco_sl::PointIndex(p)), value);
    EXPECT_FLOAT_EQ(value[0], expected_uv[p][0]);
    EXPECT_FLOAT_EQ(value[1], expected_uv[p][1]);
    tangent->GetValue(tangent->mapped_index(draco_sl::PointIndex(p)), value);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(value[c], expected_tangent[p][c], 1e-6);
  }
  for (uint32_t f = 0; f < 2; ++f) {
    for (int k = 0; k < 3; ++k) {
      uint32_t value = 99;
      material->ConvertValue<uint32_t>(material->mapped_index(mesh.face(draco_sl::FaceIndex(f))[k]), 1, &value);
      EXPECT_EQ(value, f == 0 ? 1u : 0u) << "face " << f;
    }
  }
  // A document with one material gets no material attribute.
  std::string one = document;
  one.replace(one.find(R"(,{"name":"b"})"), 13, "");
  one.replace(one.find(R"("material":1)"), 12, R"("material":0)");
  draco_sl::EncoderBuffer single;
  draco_sl::AppendGlb(one, bin, &single);
  WriteFile(path, std::string(single.data(), single.size()));
  auto plain = draco_sl::GltfDecoder().DecodeFromFile(path.string(), extras);
  ASSERT_TRUE(plain.ok()) << plain.status().error_msg();
  EXPECT_EQ(plain.value()->GetNamedAttribute(draco_sl::GeometryAttribute::MATERIAL), nullptr);
}

}  // namespace
