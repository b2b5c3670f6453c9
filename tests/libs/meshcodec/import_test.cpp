// File import by extension, the OBJ and PLY readers, and the mesh builder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <string>

#include <draco/compression/encode.h>

#include "libs/meshcodec/obj_decoder.h"
#include "tests/libs/meshcodec/codec_fixtures.h"

namespace {

using namespace codec_test;

// The two triangles share the edge b-c. A soup gives each face its own three points, so corner k
// of face f is point 3 * f + k and face 1 starts at point 3. Only the stored values merge: the six
// corners a, b, c, c, b, d leave four entries.
TEST(MeshBuilder, SoupKeepsPointsAndMergesEqualEntries) {
  const float a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0}, d[3] = {1, 1, 0};
  draco_sl::TriangleSoupMeshBuilder builder;
  builder.Start(2);
  const int att = builder.AddAttribute(draco_sl::GeometryAttribute::POSITION, 3, draco_sl::DT_FLOAT32);
  builder.SetAttributeValuesForFace(att, draco_sl::FaceIndex(0), a, b, c);
  builder.SetAttributeValuesForFace(att, draco_sl::FaceIndex(1), c, b, d);
  auto mesh = builder.Finalize();
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->num_points(), 6u);
  EXPECT_EQ(mesh->attribute(att)->size(), 4u);
  EXPECT_EQ(mesh->face(draco_sl::FaceIndex(1))[0].value(), 3u);
  EXPECT_TRUE(SameTriangle(FaceCorners(*mesh, 1), {Vec3{0, 1, 0}, Vec3{1, 0, 0}, Vec3{1, 1, 0}}, 0));
  EXPECT_FALSE(builder.Finalize());  // the builder is empty afterwards
}

// Points, faces, entries, mapping and element type of two meshes agree.
void ExpectSameBuiltMesh(const draco_sl::Mesh &a, const draco_sl::Mesh &b, const std::string &name) {
  // The counts come first because the loops below index both meshes with a's counts. A failing
  // ASSERT leaves only this helper, so the calling test goes on with its next case.
  ASSERT_EQ(a.num_faces(), b.num_faces()) << name;
  ASSERT_EQ(a.num_points(), b.num_points()) << name;
  ASSERT_EQ(a.num_attributes(), b.num_attributes()) << name;
  // Gathered into one flag, so a mesh that differs in many faces gives one failure instead of
  // thousands of lines. The mapping check below works the same way.
  bool faces = true;
  for (uint32_t f = 0; f < a.num_faces(); ++f) faces &= a.face(draco_sl::FaceIndex(f)) == b.face(draco_sl::FaceIndex(f));
  EXPECT_TRUE(faces) << name;
  for (int i = 0; i < a.num_attributes(); ++i) {
    const draco_sl::PointAttribute &x = *a.attribute(i), &y = *b.attribute(i);
    ASSERT_EQ(x.size(), y.size()) << name;
    EXPECT_EQ(x.is_mapping_identity(), y.is_mapping_identity()) << name;
    EXPECT_EQ(a.GetAttributeElementType(i), b.GetAttributeElementType(i)) << name;
    bool mapping = true;
    for (uint32_t p = 0; p < a.num_points(); ++p)
      mapping &= x.mapped_index(draco_sl::PointIndex(p)) == y.mapped_index(draco_sl::PointIndex(p));
    EXPECT_TRUE(mapping) << name;
    // Either both attributes have a buffer or neither has. After this check, testing x alone is
    // enough before both are dereferenced.
    ASSERT_EQ(x.buffer() == nullptr, y.buffer() == nullptr) << name;
    if (x.buffer() == nullptr) continue;
    // The sizes must agree before memcmp reads that many bytes from both. Comparing bytes is
    // stricter than comparing floats: 0.0f and -0.0f count as different, and a NaN matches a NaN
    // with the same bits.
    ASSERT_EQ(x.buffer()->data_size(), y.buffer()->data_size()) << name;
    EXPECT_EQ(std::memcmp(x.buffer()->data(), y.buffer()->data(), x.buffer()->data_size()), 0) << name;
  }
}

TEST(MeshBuilder, AllFacesAtOnceBuildWhatFaceByFaceBuilds) {
  // Indexed meshes whose corners share positions in every awkward way: equal
  // positions under several vertex numbers, unused vertices, faces that
  // repeat a corner, signed zeros (equal, yet not the same bytes), NaN,
  // several shells, all corners distinct, and one large enough for the
  // parallel paths. The mesh and the encoded file equal the face-by-face
  // build's.
  auto awkward = [] {
    SoupMesh m = Grid(12, 9);
    const size_t n = m.points.size();
    // Copy number k repeats point 3 * k and gets the number n + k, so there are (n + 2) / 3
    // copies, numbered from n upwards.
    for (size_t i = 0; i < n; i += 3) m.points.push_back(m.points[i]);  // repeats under new numbers
    m.points.push_back({7, 7, 7});                                       // used by no face
    // Moves the second corner of each fourth face onto a copy: a corner 7 becomes n + 2, which
    // repeats point 6. The modulo keeps the result among the copies, so the point {7, 7, 7} behind
    // them stays unused.
    for (size_t f = 0; f < m.faces.size(); f += 4) m.faces[f][1] = int(n + (m.faces[f][1] / 3) % ((n + 2) / 3));
    m.faces[5][2] = m.faces[5][0];  // repeats a corner
    // Overwritten only after the copies were taken, so copy n still holds the position point 0 had
    // before. Points 0 and 1 now compare equal but differ in the sign bit of x, which shows whose
    // bytes a merged entry keeps.
    m.points[0] = {0.0f, -0.0f, 0.0f};
    m.points[1] = {-0.0f, -0.0f, 0.0f};
    return m;
  };
  auto shells = [] {
    SoupMesh m = Tetrahedron();
    SoupMesh box = OpenBox();
    // Read before the box's points are appended; it is the number the box's first vertex will get.
    // The box's faces are shifted by it, or they would name the tetrahedron's vertices.
    const int base = int(m.points.size());
    for (Vec3 p : box.points) m.points.push_back({p[0] + 20, p[1], p[2]});
    for (Tri t : box.faces) m.faces.push_back({t[0] + base, t[1] + base, t[2] + base});
    // Added without an offset, so these faces name the vertices of the first shell and each of its
    // triangles occurs twice.
    for (Tri t : Tetrahedron().faces) m.faces.push_back(t);  // the same shell again
    return m;
  };
  // Point 3 * f + k is {f, k, f * k}. No two points agree in both f and k, so none of the 150
  // corners can merge with another.
  auto distinct = [] {
    SoupMesh m;
    for (int f = 0; f < 50; ++f) {
      for (int k = 0; k < 3; ++k) m.points.push_back({float(f), float(k), float(f * k)});
      m.faces.push_back({3 * f, 3 * f + 1, 3 * f + 2});
    }
    return m;
  };
  auto withNan = [] {
    SoupMesh m = Tetrahedron();
    m.points.push_back({std::nanf(""), 0, 0});
    m.points.push_back({std::nanf(""), 0, 0});
    // The numbers 4 and 5 mean the two NaN points only while Tetrahedron() has exactly four
    // points. A NaN is unequal even to itself, so what merging does with them depends on how
    // values are compared; both builds have to decide alike.
    m.faces.push_back({4, 5, 1});
    return m;
  };
  struct Case {
    const char *name;
    SoupMesh mesh;
    // When false, the case ends after the two built meshes are compared and nothing is encoded.
    bool encode;
  };
  const Case cases[] = {
      {"awkward", awkward(), true},       {"shells", shells(), true}, {"distinct corners", distinct(), true},
      {"one face", SoupMesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}}, true},
      {"no face", SoupMesh{{{0, 0, 0}}, {}}, false},   {"nan", withNan(), false},
      {"large", Grid(300, 200), true},
  };
  for (const Case &test : cases) {
    const SoupMesh &m = test.mesh;
    // Three vertex numbers per face, in face order, so face f owns the elements 3 * f to 3 * f +
    // 2. In the case without faces the vector stays empty and its data() may be null.
    std::vector<int32_t> corners;
    for (const Tri &t : m.faces) corners.insert(corners.end(), t.begin(), t.end());
    draco_sl::TriangleSoupMeshBuilder builder;
    builder.Start(static_cast<int>(m.faces.size()));
    const int att = builder.AddAttribute(draco_sl::GeometryAttribute::POSITION, 3, draco_sl::DT_FLOAT32);
    builder.SetAttributeValuesForAllFaces(att, m.points.data(), m.points.size(), corners.data());
    std::unique_ptr<draco_sl::Mesh> atOnce = builder.Finalize();
    std::unique_ptr<draco_sl::Mesh> faceByFace = BuildSoup(m);
    ASSERT_TRUE(atOnce && faceByFace) << test.name;
    // The face-by-face mesh is the reference. Both meshes are compared before encoding, so a
    // difference in the build shows up here first and not just as two unequal files.
    ExpectSameBuiltMesh(*atOnce, *faceByFace, test.name);
    if (!test.encode) continue;
    std::string files[2];
    draco_sl::Mesh *built[2] = {atOnce.get(), faceByFace.get()};
    for (int k = 0; k < 2; ++k) {
      // Both meshes get the same settings, so unequal files can only come from the meshes
      // themselves or from an encoder that does not repeat its own output.
      built[k]->SetCompressionEnabled(true);
      built[k]->SetCompressionOptions(draco_sl::StandardCompressionOptions(6, 22));
      draco_sl::EncoderBuffer buffer;
      ASSERT_TRUE(draco_sl::GltfEncoder().EncodeToBuffer(*built[k], &buffer, "", false).ok()) << test.name;
      files[k].assign(buffer.data(), buffer.size());
    }
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary files in full when
    // they differ.
    EXPECT_TRUE(files[0] == files[1]) << test.name;
  }
}

TEST(MeshBuilder, IndexedModeKeepsEverythingAsSet) {
  const float p[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}};
  draco_sl::TriangleSoupMeshBuilder builder;
  // The second argument sets the number of points, which makes this the indexed mode: points are
  // numbered by the caller and shared by faces, instead of three new ones per face.
  builder.Start(1, 4);
  const int att = builder.AddAttribute(draco_sl::GeometryAttribute::POSITION, 3, draco_sl::DT_FLOAT32);
  for (uint32_t i = 0; i < 4; ++i) builder.SetPointAttributeValues(att, draco_sl::PointIndex(i), p[i]);
  builder.SetPointIndexForFace(draco_sl::FaceIndex(0), draco_sl::PointIndex(0), draco_sl::PointIndex(1),
                               draco_sl::PointIndex(2));
  // A face index equal to the face count grows the mesh by one face.
  builder.SetPointIndexForFace(draco_sl::FaceIndex(1), draco_sl::PointIndex(1), draco_sl::PointIndex(3),
                               draco_sl::PointIndex(0));
  auto mesh = builder.Finalize(true);
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->num_faces(), 2u);
  EXPECT_EQ(mesh->num_points(), 4u);
  EXPECT_EQ(mesh->attribute(att)->size(), 4u);  // equal values 2 and 3 stay apart
  EXPECT_EQ(mesh->face(draco_sl::FaceIndex(1))[1].value(), 3u);
  // Every point at once sets what the points one by one set.
  for (const bool keep : {true, false}) {
    draco_sl::TriangleSoupMeshBuilder one, all;
    std::unique_ptr<draco_sl::Mesh> built[2];
    draco_sl::TriangleSoupMeshBuilder *builders[2] = {&one, &all};
    for (int k = 0; k < 2; ++k) {
      // Both faces are announced here, so setting face 1 below does not grow the mesh as it did
      // above.
      builders[k]->Start(2, 4);
      const int id = builders[k]->AddAttribute(draco_sl::GeometryAttribute::POSITION, 3, draco_sl::DT_FLOAT32);
      // Builder 0 sets point by point and serves as the reference; builder 1 hands over the whole
      // array in one call. The faces set afterwards are the same for both.
      if (k == 0) {
        for (uint32_t i = 0; i < 4; ++i) builders[k]->SetPointAttributeValues(id, draco_sl::PointIndex(i), p[i]);
      } else {
        builders[k]->SetPointAttributeValuesForAllPoints(id, p);
      }
      builders[k]->SetPointIndexForFace(draco_sl::FaceIndex(0), draco_sl::PointIndex(0), draco_sl::PointIndex(1),
                                        draco_sl::PointIndex(2));
      builders[k]->SetPointIndexForFace(draco_sl::FaceIndex(1), draco_sl::PointIndex(3), draco_sl::PointIndex(1),
                                        draco_sl::PointIndex(0));
      built[k] = builders[k]->Finalize(keep);
      ASSERT_TRUE(built[k]);
    }
    ExpectSameBuiltMesh(*built[1], *built[0], keep ? "all points, kept" : "all points, merged");
  }
}

TEST(MeshBuilder, AttributeWithoutValuesHoldsZeroEntries) {
  // An attribute nobody sets still gets a zero entry per point, merged into
  // one unless the values are kept; a mesh without points stores none.
  struct Case {
    // Two faces make six points, hence six zero entries when values are kept and one when they are
    // merged. Without faces there are no points and so no entry.
    int faces;
    bool keep;
    uint32_t entries;
  } cases[] = {{2, true, 6}, {2, false, 1}, {0, true, 0}};
  for (const Case &c : cases) {
    draco_sl::TriangleSoupMeshBuilder builder;
    builder.Start(c.faces);
    const int att = builder.AddAttribute(draco_sl::GeometryAttribute::POSITION, 3, draco_sl::DT_FLOAT32);
    auto mesh = builder.Finalize(c.keep);
    ASSERT_TRUE(mesh);
    const draco_sl::PointAttribute &a = *mesh->attribute(att);
    EXPECT_EQ(a.size(), c.entries) << c.faces << c.keep;
    for (uint32_t p = 0; p < mesh->num_points(); ++p) {
      // Starts at a value other than the expected zero, so a conversion that reports success
      // without writing anything is caught. The extra parentheses in the next line keep the macro
      // from splitting its argument at the comma in <float, 3>.
      float v[3] = {1, 1, 1};
      ASSERT_TRUE((a.ConvertValue<float, 3>(a.mapped_index(draco_sl::PointIndex(p)), v)));
      EXPECT_TRUE(v[0] == 0 && v[1] == 0 && v[2] == 0) << c.faces << c.keep << p;
    }
  }
}

TEST(FileImport, ExtensionChoosesTheReaderInAnyCase) {
  const auto dir = TempDir("import_ext");
  std::string stl = "solid s\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n"
                    "   vertex 1 0 0\n   vertex 0 1 0\n  endloop\n endfacet\nendsolid s\n";
  // The extensions mix upper and lower case on purpose. The OBJ and PLY files each hold one quad,
  // which comes back as two triangles, hence the face count of 2 for them below.
  WriteFile(dir / "a.StL", stl);
  WriteFile(dir / "b.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
  WriteFile(dir / "c.PLY", "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\n"
                           "property float y\nproperty float z\nelement face 1\n"
                           "property list uchar int vertex_indices\nend_header\n"
                           "0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n");
  struct Case {
    const char *name;
    uint32_t faces;
  } cases[] = {{"a.StL", 1}, {"b.obj", 2}, {"c.PLY", 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string extras = R"({"caller":1})";
    std::vector<std::string> files;
    auto result = draco_sl::ReadMeshFromFile((dir / c.name).string(), draco_sl::Options(), &files, extras);
    ASSERT_TRUE(result.ok()) << result.status().error_msg();
    EXPECT_EQ(result.value()->num_faces(), c.faces);
    EXPECT_EQ(extras, R"({"caller":1})");  // only glTF-family readers touch it
    // The list holds the file that was read, under the path as the caller passed it, and nothing
    // else, since these formats name no further files here.
    EXPECT_EQ(files, std::vector<std::string>{(dir / c.name).string()});
  }
}

TEST(FileImport, DamagedFilesReachTheReaderOfTheirExtension) {
  // Each reader is recognised by its own failure; the extension's case does not
  // matter, and no failing reader touches the caller's extras.
  const auto dir = TempDir("import_route");
  // Code and message together identify the reader. STEP and IGES share both, so this table cannot
  // tell those two apart, while .slm is shown to take the same path as .glb.
  struct Case {
    const char *name;
    int code;
    const char *message;  // the whole message, or its beginning when `prefix`
    bool prefix;
  } cases[] = {
      {"a.STP", -2, "Unable to read input file.", false},
      {"b.Step", -2, "Unable to read input file.", false},
      {"c.IGS", -2, "Unable to read input file.", false},
      {"d.iGeS", -2, "Unable to read input file.", false},
      {"e.FBX", -2, "An error occurred while loading the scene...", false},
      {"f.GLTF", -1, "TinyGLTF failed to load glTF file: ", true},
      {"g.Glb", -1, "TinyGLTF failed to load glb file: ", true},
      {"h.sLm", -1, "TinyGLTF failed to load glb file: ", true},
      {"i.STL", -2, "Incorrect STL format.", false},
      {"j.dRc", -1, "Error decoding input.", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // OpenCASCADE's IGES reader takes any text as an (empty) IGES file, so the
    // IGES reader is shown by a missing file.
    const std::string extension = draco_sl::LowercaseFileExtension(c.name);
    // The two IGES files are never written, so their reader fails on opening them. The others
    // contain plain text that is valid in none of their formats.
    if (extension != "igs" && extension != "iges") WriteFile(dir / c.name, "damaged");
    std::string extras = "kept";
    auto result = draco_sl::ReadMeshFromFile((dir / c.name).string(), extras);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.status().code(), c.code);
    const std::string message = result.status().error_msg_string();
    if (c.prefix) {
      // rfind with start position 0 can match only at the very beginning, so this is a starts-with
      // test that does not search the rest of the message.
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
    EXPECT_EQ(extras, "kept");
  }
}

// A FIFO in place of a mesh file (or of a file a document names) fails like a
// missing file instead of blocking the reader; so does a device or a folder.
TEST(FileImport, FifosDevicesAndFoldersAreNoMeshFiles) {
  const auto dir = TempDir("import_fifo");
  std::vector<std::string> paths;
  for (const char *name : {"a.stl", "b.obj", "c.ply", "d.step", "e.igs", "f.fbx", "g.glb", "h.drc"}) {
    // mkfifo fails if the name already exists, so the folder must not hold FIFOs from an earlier
    // run. No process ever opens these for writing, and an ordinary blocking open for reading
    // would therefore wait forever.
    ASSERT_EQ(::mkfifo((dir / name).string().c_str(), 0600), 0);
    paths.push_back((dir / name).string());
  }
  // Named like a mesh file, so the extension alone sends it to a reader; only a look at the file
  // type shows that it is a folder.
  std::filesystem::create_directories(dir / "folder.stl");
  paths.push_back((dir / "folder.stl").string());
  // Reading this device never reaches an end, so a reader that loads until end of file would not
  // return. Without an extension it takes the path for Draco bitstreams.
  paths.push_back("/dev/zero");
  // A text glTF whose buffer is a FIFO.
  ASSERT_EQ(::mkfifo((dir / "buffer.bin").string().c_str(), 0600), 0);
  // The document is itself a regular, readable file, so the failure has to come from the buffer it
  // names, which is looked up beside it.
  WriteFile(dir / "i.gltf", R"({"asset":{"version":"2.0"},"buffers":[{"uri":"buffer.bin","byteLength":36}]})");
  paths.push_back((dir / "i.gltf").string());
  // A reader that opens one of these the ordinary way shows up as a hanging test, not as a failed
  // expectation; the trace names the path only once an expectation fails.
  for (const std::string &path : paths) {
    SCOPED_TRACE(path);
    std::string extras = "kept";
    auto result = draco_sl::ReadMeshFromFile(path, extras);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(extras, "kept");
  }
}

TEST(FileImport, OtherNamesAreDracoBitstreams) {
  const auto dir = TempDir("import_drc");
  // Searching the whole path for the last '.' would give the extension "v2/plain" for the file in
  // this folder. Only the file name may be searched.
  std::filesystem::create_directories(dir / "folder.v2");
  auto mesh = BuildSoup(Tetrahedron());
  draco::Encoder encoder;
  draco_sl::EncoderBuffer buffer;
  ASSERT_TRUE(encoder.EncodeMeshToBuffer(*mesh, &buffer).ok());
  // No extension, and a name whose only '.' is in its folder: both are
  // bitstreams.
  for (const auto &name : {dir / "plain", dir / "folder.v2" / "plain"}) {
    // The string is built from pointer and size because a bitstream may contain zero bytes, at
    // which a plain C string would end.
    WriteFile(name, std::string(buffer.data(), buffer.size()));
    std::string extras;
    auto result = draco_sl::ReadMeshFromFile(name.string(), extras);
    ASSERT_TRUE(result.ok()) << name;
    EXPECT_EQ(result.value()->num_faces(), 4u);
  }
  // Content that cannot be decoded and a file that cannot be opened give different messages, so a
  // caller can tell them apart. The code for the missing file is -1 here, where the IGES reader
  // gives -2 with the same message.
  WriteFile(dir / "junk", "not a bitstream");
  std::string extras;
  auto junk = draco_sl::ReadMeshFromFile((dir / "junk").string(), extras);
  EXPECT_EQ(junk.status().error_msg_string(), "Error decoding input.");
  auto missing = draco_sl::ReadMeshFromFile((dir / "missing").string(), extras);
  EXPECT_EQ(missing.status().error_msg_string(), "Unable to read input file.");
  EXPECT_EQ(missing.status().code(), -1);
}

// A PLY with a quad, a triangle and a two-corner polygon, in `format`.
std::string BinaryPly(const char *format, bool big_endian) {
  // With binary_little_endian the header is 220 bytes long. The truncated case below keeps 200,
  // which ends inside the list property line, before end_header and any vertex data. Changing the
  // header text moves that cut.
  std::string text = std::string("ply\nformat ") + format +
                     " 1.0\ncomment written by the test\nelement vertex 4\nproperty double x\n"
                     "property double y\nproperty double z\nproperty uchar red\nelement face 3\n"
                     "property list uchar uint vertex_indices\nend_header\n";
  // Appends a value's bytes as they lie in memory, or reversed for big endian. This gives the
  // named byte order only on a little-endian host. Single bytes need no swapping and are appended
  // directly.
  auto put = [&](const void *value, size_t size) {
    std::string bytes(static_cast<const char *>(value), size);
    if (big_endian) std::reverse(bytes.begin(), bytes.end());
    text += bytes;
  };
  // The coordinates are doubles in the file but are compared as floats later; 0.5 is exact in
  // both. The z of the last vertex makes it recognisable.
  const double xyz[4][3] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0.5}};
  for (const auto &v : xyz) {
    for (double c : v) put(&c, 8);
    // One byte of colour after 24 bytes of coordinates makes a vertex record 25 bytes long. A
    // reader that ignored this property's size would read each following vertex from the wrong
    // place.
    text += char(200);
  }
  // The quad becomes the triangles 0 1 2 and 0 2 3, the second polygon is 0 2 3 again, and the
  // last gives none: three faces in all, of which faces 1 and 2 have the same corners.
  const std::vector<std::vector<uint32_t>> faces = {{0, 1, 2, 3}, {0, 2, 3}, {1, 2}};
  for (const auto &face : faces) {
    text += char(face.size());
    for (uint32_t i : face) put(&i, 4);
  }
  return text;
}

TEST(PlyReader, FormatsPolygonsAndDamage) {
  const auto dir = TempDir("ply");
  // The damaged cases aim at numbers taken from the file. The forged count promises 4000000000
  // vertices with no data behind the header. A list count or index of nan or 1e20 fits no integer
  // type, and converting it to one is undefined in C++, so it has to be refused beforehand.
  struct Case {
    const char *name;
    std::string content;
    int faces;  // -1: must fail
    uint32_t points;
  } cases[] = {
      {"little endian", BinaryPly("binary_little_endian", false), 3, 4},
      {"big endian", BinaryPly("binary_big_endian", true), 3, 4},
      {"point cloud", "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
                      "property float z\nend_header\n1 2 3\n4 5 6\n", 0, 2},
      {"index out of range", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                             "property float y\nproperty float z\nelement face 1\n"
                             "property list uchar int vertex_indices\nend_header\n"
                             "0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n", -1, 0},
      {"truncated", BinaryPly("binary_little_endian", false).substr(0, 200), -1, 0},
      {"forged count", "ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\n"
                       "property float x\nproperty float y\nproperty float z\nend_header\n", -1, 0},
      {"no header end", "ply\nformat ascii 1.0\nelement vertex 1\n", -1, 0},
      // A second vertex element once overran the position buffer.
      {"second vertex element", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n"
                                "property float y\nproperty float z\nelement vertex 3\nproperty float x\n"
                                "property float y\nproperty float z\nend_header\n0 0 0\n1 1 1\n2 2 2\n3 3 3\n",
       -1, 0},
      // An element without properties takes no bytes; its count must not loop.
      {"empty element, huge count", "ply\nformat ascii 1.0\nelement junk 18446744073709551615\n"
                                    "element vertex 1\nproperty float x\nproperty float y\n"
                                    "property float z\nend_header\n1 2 3\n", 0, 1},
      {"NaN list count", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                         "property float z\nelement face 1\nproperty list float int vertex_indices\n"
                         "end_header\n0 0 0\n1 0 0\n0 1 0\nnan 0 1 2\n", -1, 0},
      {"huge list count", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                          "property float z\nelement face 1\nproperty list float int vertex_indices\n"
                          "end_header\n0 0 0\n1 0 0\n0 1 0\n1e20 0 1 2\n", -1, 0},
      {"huge and NaN indices", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                               "property float y\nproperty float z\nelement face 2\n"
                               "property list uchar float vertex_indices\nend_header\n"
                               "0 0 0\n1 0 0\n0 1 0\n3 0 1 1e20\n3 nan 1 2\n", -1, 0},
      // Beyond float range a coordinate reads as an infinity: refused, as NaN is.
      {"coordinates beyond float", "ply\nformat ascii 1.0\nelement vertex 1\nproperty double x\n"
                                   "property double y\nproperty double z\nend_header\n1e300 -1e300 0\n",
       -1, 0},
      {"NaN coordinate", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n"
                         "property float y\nproperty float z\nend_header\n0 nan 0\n",
       -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, so a case must be read before the next is written.
    WriteFile(dir / "m.ply", c.content);
    std::string extras;
    auto result = draco_sl::ReadMeshFromFile((dir / "m.ply").string(), extras);
    if (c.faces < 0) {
      EXPECT_FALSE(result.ok());
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.status().error_msg();
    const draco_sl::Mesh &mesh = *result.value();
    EXPECT_EQ(mesh.num_points(), c.points);
    ASSERT_EQ(mesh.num_faces(), uint32_t(c.faces));
    // Only the two binary files have three faces, so the count picks them out. Another case with
    // three faces would run into these checks as well.
    if (c.faces == 3) {
      // The quad is fanned from its first corner; the two-corner polygon is no face.
      EXPECT_TRUE(SameTriangle(FaceCorners(mesh, 1), {Vec3{0, 0, 0}, Vec3{2, 2, 0}, Vec3{0, 2, 0.5f}}, 0));
      EXPECT_TRUE(SameTriangle(FaceCorners(mesh, 2), {Vec3{0, 0, 0}, Vec3{2, 2, 0}, Vec3{0, 2, 0.5f}}, 0));
    }
  }
}

}  // namespace

namespace {

// The quad's corners mix four forms of reference yet give 4 points, so texture and normal numbers
// do not split a point. A negative index counts back from the latest vertex: with three vertices,
// -3 is the first and -4 names nothing. Vertices that no face uses are dropped only if the mesh
// has faces; without any, each vertex becomes a point.
TEST(ObjReader, CornersIndicesAndSkippedFaces) {
  struct Case {
    const char *name;
    const char *text;
    int faces;  // -1: must fail
    uint32_t points;
    // Counts face lines that were dropped without failing the file. The case with 5 drops an index
    // too high, a zero, a -4 with three vertices, a face of two corners and a number too large to
    // hold. A face placed before its vertices counts too.
    uint64_t skipped;
  } cases[] = {
      {"quad with texture and normal forms", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\n"
                                             "f 1/1/1 2/1/1 3//1 4/1\n", 2, 4, 0},
      {"negative indices", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\n", 1, 3, 0},
      // Debian's Draco reader crashed on this line.
      {"face naming no vertices", " f3 9 9", 0, 0, 0},
      {"missing vertices are skipped", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\nf 1 2 0\nf -4 1 2\n"
                                       "f 1 2\nf 1 2 3\nf 99999999999999999999 1 2\n", 1, 3, 5},
      {"face before its vertices", "f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\n", 0, 3, 1},
      {"unused vertex is no point", "v 5 5 5\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 2 3 4\n", 1, 3, 0},
      {"malformed vertex", "v 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", -1, 0, 0},
      {"vertex beyond float", "v 1e300 0 0\n", -1, 0, 0},
      {"point cloud", "v 0 0 0\nv 1 2 3\n", 0, 2, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    draco_sl::DecoderBuffer buffer;
    // strlen leaves out the terminating zero, so a text such as " f3 9 9" ends at the end of the
    // buffer with neither newline nor zero inside the given length.
    buffer.Init(c.text, std::strlen(c.text));
    draco_sl::Mesh mesh;
    // Created anew for each case, so skipped_faces() can hold only what this text caused.
    draco_sl::ObjDecoder decoder;
    const draco_sl::Status status = decoder.DecodeFromBuffer(&buffer, &mesh);
    if (c.faces < 0) {
      EXPECT_FALSE(status.ok());
      continue;
    }
    ASSERT_TRUE(status.ok()) << status.error_msg();
    EXPECT_EQ(mesh.num_faces(), uint32_t(c.faces));
    EXPECT_EQ(mesh.num_points(), c.points);
    EXPECT_EQ(decoder.skipped_faces(), c.skipped);
  }
}

TEST(ObjReader, FileReadReportsSkippedFaces) {
  const auto dir = TempDir("obj_skip");
  // The second face names vertex 4 of three, so it is dropped while the first is kept.
  WriteFile(dir / "m.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 4\n");
  std::vector<std::string> messages;
  // The handler holds a reference to the local vector and is installed for the whole process, so
  // it must be gone before this test returns.
  auto previous = draco_sl::SetMessageHandler([&](const std::string &m) { messages.push_back(m); });
  std::string extras;
  auto result = draco_sl::ReadMeshFromFile((dir / "m.obj").string(), extras);
  // Restored before the first ASSERT, since a failing ASSERT returns at once and would leave a
  // handler behind that refers to a destroyed vector.
  draco_sl::SetMessageHandler(previous);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value()->num_faces(), 1u);
  EXPECT_TRUE(SameTriangle(FaceCorners(*result.value(), 0), {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}}, 0));
  // An ASSERT, because the next line reads messages[0], which does not exist if nothing was
  // reported. Exactly one message is expected for the whole file.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("skipped 1 faces"), std::string::npos);
}

}  // namespace
