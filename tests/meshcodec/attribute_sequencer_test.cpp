// The codec library's depth-first attribute sequencer stands in for Draco's
// own while Draco encodes and decodes. Draco's own sequencer is run on a twin
// object given libdraco's own vtable, Draco's own encoder and decoder are a
// private copy of libdraco opened so that its calls bind inside itself.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <draco/compression/decode.h>
#include <draco/compression/entropy/shannon_entropy.h>
#include <draco/compression/expert_encode.h>
#include <draco/core/decoder_buffer.h>
#include <draco/core/encoder_buffer.h>
#include <draco/mesh/mesh.h>
#include <draco/mesh/mesh_misc_functions.h>

#include "libs/meshcodec/attribute_sequencer.h"
#include "libs/meshcodec/draco_own.h"
#include "meshcodec/codec_bindings.h"
#include "meshcodec/draco_reference.h"
#include "meshcodec/face_lists.h"

namespace {

using namespace codec_test;
using draco::CornerIndex;
using draco::PointIndex;
using draco::VertexIndex;
using Observer = draco::MeshAttributeIndicesEncodingObserver<draco::CornerTable>;
using Traverser = draco::DepthFirstTraverser<draco::CornerTable, Observer>;
using draco_sl::DepthFirstSequencer;

// libdraco's own vtable of the sequencer, at its address point.
void *OwnVtable() {
  void *vtable = draco_sl::DracoOwnDefinition(draco_sl::kDepthFirstSequencerVtable);
  return vtable == nullptr ? nullptr : static_cast<char *>(vtable) + 2 * sizeof(void *);
}

// What a sequencer leaves behind: the return value, the point order and the
// encoding data the prediction schemes read afterwards.
struct Sequence {
  bool ok = false;
  std::vector<PointIndex> points;
  std::vector<CornerIndex> value_to_corner;
  std::vector<int32_t> vertex_to_value;
  int num_values = 0;
};

// Runs a sequencer built as libdraco's Edgebreaker coders build one, with the
// process's definition or, when `own`, with libdraco's own vtable.
Sequence Sequenced(const draco::Mesh &mesh, const draco::CornerTable &table, const std::vector<CornerIndex> *order,
             bool own) {
  draco::MeshAttributeIndicesEncodingData data;
  data.vertex_to_encoded_attribute_value_index_map.assign(table.num_vertices(), -1);
  DepthFirstSequencer sequencer(&mesh, &data);
  Traverser traverser;
  traverser.Init(&table, Observer(&table, &mesh, &sequencer, &data));
  if (order != nullptr) sequencer.SetCornerOrder(*order);
  sequencer.SetTraverser(traverser);
  void *const ours = *reinterpret_cast<void **>(&sequencer);
  if (own) *reinterpret_cast<void **>(&sequencer) = OwnVtable();
  // Called through the vtable, as libdraco calls it: the compiler may not
  // bind the call to the type it sees.
  draco::PointsSequencer *base = &sequencer;
  asm volatile("" : "+r"(base));
  Sequence s;
  s.ok = base->GenerateSequence(&s.points);
  *reinterpret_cast<void **>(&sequencer) = ours;
  s.value_to_corner = data.encoded_attribute_value_index_to_corner_map;
  s.vertex_to_value = data.vertex_to_encoded_attribute_value_index_map;
  s.num_values = data.num_values;
  return s;
}

void ExpectSameSequence(const Sequence &want, const Sequence &got, const std::string &name) {
  EXPECT_EQ(got.ok, want.ok) << name;
  EXPECT_TRUE(got.points == want.points) << name << ": " << got.points.size() << " points, Draco "
                                         << want.points.size();
  EXPECT_TRUE(got.value_to_corner == want.value_to_corner) << name;
  EXPECT_TRUE(got.vertex_to_value == want.vertex_to_value) << name;
  EXPECT_EQ(got.num_values, want.num_values) << name;
}

std::vector<Shape> Cases() {
  std::vector<Shape> cases = AwkwardShapes();
  Faces interleaved;
  for (uint32_t k = 0; k < 30; ++k) interleaved = Join(interleaved, Sphere(16, 20, k * 322));
  cases.push_back({"support-like pieces", SupportLike(2000)});
  cases.push_back({"interleaved shells", Shuffled(interleaved, 7)});
  cases.push_back({"large random soup", RandomSoup(60000, 10000, 2)});
  return cases;
}

// The orders a sequencer is handed: none (the decoder's face order), one
// corner of each face in a shuffled order, and every corner with invalid
// ones among them (only a face's first corner met starts a walk).
std::vector<std::vector<CornerIndex>> Orders(const draco::CornerTable &table, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<CornerIndex> one_per_face, every_corner;
  for (uint32_t f = 0; f < static_cast<uint32_t>(table.num_faces()); ++f) {
    one_per_face.push_back(CornerIndex(3 * f + random() % 3));
  }
  std::shuffle(one_per_face.begin(), one_per_face.end(), random);
  for (uint32_t c = 0; c < static_cast<uint32_t>(table.num_corners()); ++c) every_corner.push_back(CornerIndex(c));
  std::shuffle(every_corner.begin(), every_corner.end(), random);
  for (size_t i = 0; i < every_corner.size(); i += 7) every_corner.insert(every_corner.begin() + i, draco::kInvalidCornerIndex);
  return {one_per_face, every_corner};
}

TEST(AttributeSequencer, DracoReachesTheCodecLibrarysSequencer) {
  void *used = dlsym(RTLD_DEFAULT, draco_sl::kDepthFirstSequencerVtable);
  ASSERT_NE(used, nullptr);
  EXPECT_NE(LibraryOf(used).find("meshcodec"), std::string::npos) << LibraryOf(used);
  // Draco's own vtable, the oracle below, is libdraco's and names other code.
  void *own = OwnVtable();
  ASSERT_NE(own, nullptr);
  EXPECT_NE(LibraryOf(own).find("libdraco"), std::string::npos) << LibraryOf(own);
  const auto mesh = MakeMesh(Sphere(3, 4), false);
  const auto table = draco::CreateCornerTableFromPositionAttribute(mesh.get());
  draco::MeshAttributeIndicesEncodingData data;
  const DepthFirstSequencer sequencer(mesh.get(), &data);
  EXPECT_NE(LibraryOf(*reinterpret_cast<void *const *>(&sequencer)).find("meshcodec"), std::string::npos);
}

TEST(AttributeSequencer, SupportToolBindsTheCodecLibrarysSequencer) {
  ExpectSupportToolBindsToCodecLibrary({draco_sl::kDepthFirstSequencerVtable});
}

// For every shape, point mapping and corner order, the sequence and the
// encoding data equal Draco's own.
TEST(AttributeSequencer, SequencesEqualDracosOwn) {
  if (OwnVtable() == nullptr) GTEST_SKIP() << "libdraco's vtable not found";
  for (const Shape &c : Cases()) {
    for (const bool corner_points : {false, true}) {
      const auto mesh = MakeMesh(c.faces, corner_points);
      const auto table = draco::CreateCornerTableFromPositionAttribute(mesh.get());
      ASSERT_NE(table, nullptr) << c.name;
      const std::string name = c.name + (corner_points ? ", corner points" : "");
      ExpectSameSequence(Sequenced(*mesh, *table, nullptr, true), Sequenced(*mesh, *table, nullptr, false), name + ", face order");
      const auto orders = Orders(*table, 5);
      for (size_t i = 0; i < orders.size(); ++i) {
        ExpectSameSequence(Sequenced(*mesh, *table, &orders[i], true), Sequenced(*mesh, *table, &orders[i], false),
                           name + ", order " + std::to_string(i));
      }
    }
  }
}

// A table whose corner has no vertex, or whose vertex has no left-most corner
// (as a damaged file's may), is walked as Draco walks it: a missing vertex
// fails the sequence where Draco's fails, keeping what came before it.
TEST(AttributeSequencer, DamagedTablesAsDracosOwn) {
  if (OwnVtable() == nullptr) GTEST_SKIP() << "libdraco's vtable not found";
  const auto mesh = MakeMesh(Join(Sphere(6, 8), Sphere(3, 5, 60)), false);
  const auto clean = draco::CreateCornerTableFromPositionAttribute(mesh.get());
  const uint32_t num_corners = static_cast<uint32_t>(clean->num_corners());
  const auto order = Orders(*clean, 9)[0];
  for (const uint32_t corner : {0u, 1u, 2u, 77u, num_corners / 2, num_corners - 1}) {
    draco::CornerTable table = *clean;
    table.MapCornerToVertex(CornerIndex(corner), draco::kInvalidVertexIndex);
    const std::string name = "no vertex at corner " + std::to_string(corner);
    const Sequence want = Sequenced(*mesh, table, nullptr, true);
    if (corner < 3) {
      EXPECT_FALSE(want.ok) << name;  // the first face's corners are all read
    }
    ExpectSameSequence(want, Sequenced(*mesh, table, nullptr, false), name);
    ExpectSameSequence(Sequenced(*mesh, table, &order, true), Sequenced(*mesh, table, &order, false), name + ", order");
  }
  for (const uint32_t vertex : {0u, 5u, 30u, 61u}) {
    draco::CornerTable table = *clean;
    table.SetLeftMostCorner(VertexIndex(vertex), draco::kInvalidCornerIndex);
    const std::string name = "no left-most corner at vertex " + std::to_string(vertex);
    ExpectSameSequence(Sequenced(*mesh, table, nullptr, true), Sequenced(*mesh, table, nullptr, false), name);
    ExpectSameSequence(Sequenced(*mesh, table, &order, true), Sequenced(*mesh, table, &order, false), name + ", order");
  }
}

// A sequencer whose traverser's flags were sized for its table before the
// table grew a vertex is not one libdraco builds: it takes Draco's own walk,
// found in libdraco's vtable, with Draco's results.
TEST(AttributeSequencer, OtherLayoutsTakeDracosOwnWalk) {
  if (OwnVtable() == nullptr) GTEST_SKIP() << "libdraco's vtable not found";
  const auto mesh = MakeMesh(Join(Sphere(5, 7), Sphere(3, 4, 40)), false);
  const auto table = draco::CreateCornerTableFromPositionAttribute(mesh.get());
  Sequence runs[2];
  for (const bool own : {true, false}) {
    draco::CornerTable grown = *table;
    draco::MeshAttributeIndicesEncodingData data;
    DepthFirstSequencer sequencer(mesh.get(), &data);
    Traverser traverser;
    traverser.Init(&grown, Observer(&grown, mesh.get(), &sequencer, &data));
    grown.AddNewVertex();
    data.vertex_to_encoded_attribute_value_index_map.assign(grown.num_vertices(), -1);
    sequencer.SetTraverser(traverser);
    void *const ours = *reinterpret_cast<void **>(&sequencer);
    if (own) *reinterpret_cast<void **>(&sequencer) = OwnVtable();
    draco::PointsSequencer *base = &sequencer;
    asm volatile("" : "+r"(base));
    Sequence &s = runs[own ? 0 : 1];
    s.ok = base->GenerateSequence(&s.points);
    *reinterpret_cast<void **>(&sequencer) = ours;
    s.value_to_corner = data.encoded_attribute_value_index_to_corner_map;
    s.vertex_to_value = data.vertex_to_encoded_attribute_value_index_map;
    s.num_values = data.num_values;
  }
  EXPECT_TRUE(runs[0].ok);
  EXPECT_EQ(runs[0].num_values, table->num_vertices() - table->NumIsolatedVertices());
  ExpectSameSequence(runs[0], runs[1], "grown table");
}

// Where Draco's walk would index past its arrays, the codec library's fails
// instead (the sanitizers check that it reads nothing out of bounds).
TEST(AttributeSequencer, IndicesPastTheTableFail) {
  const auto mesh = MakeMesh(Sphere(4, 6), false);
  const auto clean = draco::CreateCornerTableFromPositionAttribute(mesh.get());
  const uint32_t num_corners = static_cast<uint32_t>(clean->num_corners());
  const uint32_t num_vertices = static_cast<uint32_t>(clean->num_vertices());
  {
    const std::vector<CornerIndex> order = {CornerIndex(0), CornerIndex(num_corners)};
    EXPECT_FALSE(Sequenced(*mesh, *clean, &order, false).ok) << "order corner past the table";
  }
  {
    draco::CornerTable table = *clean;
    table.MapCornerToVertex(CornerIndex(1), VertexIndex(num_vertices));
    EXPECT_FALSE(Sequenced(*mesh, table, nullptr, false).ok) << "vertex past the table";
  }
  {
    draco::CornerTable table = *clean;
    table.SetLeftMostCorner(VertexIndex(3), CornerIndex(num_corners + 5));
    EXPECT_FALSE(Sequenced(*mesh, table, nullptr, false).ok) << "left-most corner past the table";
  }
  {
    // Every edge cut on one side only but those the boundary test reads: the
    // vertices stay interior while the corners around them lead nowhere,
    // where Draco's walk would step off the table.
    draco::CornerTable table = *clean;
    std::vector<bool> keep(num_corners, false);
    for (VertexIndex v(0); v < num_vertices; ++v) keep[table.Next(table.LeftMostCorner(v)).value()] = true;
    for (uint32_t c = 0; c < num_corners; ++c) {
      if (!keep[c]) table.SetOppositeCorner(CornerIndex(c), draco::kInvalidCornerIndex);
    }
    EXPECT_FALSE(Sequenced(*mesh, table, nullptr, false).ok) << "open rings";
  }
  {
    draco::CornerTable table = *clean;
    table.SetOppositeCorner(CornerIndex(4), CornerIndex(num_corners + 9));
    table.SetOppositeCorner(CornerIndex(5), CornerIndex(num_corners + 9));
    table.SetOppositeCorner(CornerIndex(3), CornerIndex(num_corners + 9));
    EXPECT_FALSE(Sequenced(*mesh, table, nullptr, false).ok) << "opposite corner past the table";
  }
}

// ------------------------------------------------------------- whole files

// Encoded at `speed` with 22 position bits, as the slm writer does, through
// `encode` or, if null, the process's Draco.
std::vector<char> Encode(const draco::Mesh &mesh, int speed, EncodeFn encode, bool *ok) {
  draco::ExpertEncoder encoder(mesh);
  encoder.SetSpeedOptions(speed, speed);
  encoder.SetAttributeQuantization(0, 22);
  draco::EncoderBuffer buffer;
  *ok = (encode != nullptr ? encode(&encoder, &buffer) : encoder.EncodeToBuffer(&buffer)).ok();
  return std::vector<char>(buffer.data(), buffer.data() + buffer.size());
}

// Faces and position bits per point of the decoded mesh; empty when decoding
// fails.
std::vector<uint32_t> DecodedValues(const std::vector<char> &bytes, DecodeFn decode, bool *ok) {
  draco::DecoderBuffer buffer;
  buffer.Init(bytes.data(), bytes.size());
  draco::Decoder decoder;
  auto result = decode != nullptr ? decode(&decoder, &buffer) : decoder.DecodeMeshFromBuffer(&buffer);
  *ok = result.ok();
  std::vector<uint32_t> out;
  if (!*ok) return out;
  const draco::Mesh &mesh = *result.value();
  const draco::PointAttribute *pos = mesh.GetNamedAttribute(draco::GeometryAttribute::POSITION);
  for (draco::FaceIndex f(0); f < mesh.num_faces(); ++f) {
    for (int k = 0; k < 3; ++k) out.push_back(mesh.face(f)[k].value());
  }
  for (PointIndex p(0); pos != nullptr && p < mesh.num_points(); ++p) {
    uint32_t xyz[3] = {};
    pos->GetMappedValue(p, xyz);
    out.insert(out.end(), xyz, xyz + 3);
  }
  return out;
}

// Files equal Draco's own byte for byte, at the writer's speed and at the
// fastest Edgebreaker one (another traversal, one connectivity for all).
TEST(AttributeSequencer, EncodedFilesEqualDracosOwn) {
  const auto own_encode = Reference<EncodeFn>(kEncodeToBuffer);
  if (own_encode == nullptr) GTEST_SKIP() << "no private copy of Draco under this build";
  for (const Shape &c : Cases()) {
    for (const bool corner_points : {false, true}) {
      const auto mesh = MakeMesh(c.faces, corner_points);
      for (const int speed : {4, 6}) {
        const std::string name = c.name + (corner_points ? ", corner points" : "") + ", speed " + std::to_string(speed);
        bool ok = false, want_ok = false;
        const std::vector<char> ours = Encode(*mesh, speed, nullptr, &ok);
        const std::vector<char> want = Encode(*mesh, speed, own_encode, &want_ok);
        EXPECT_EQ(ok, want_ok) << name;
        EXPECT_TRUE(ours == want) << name << ": " << ours.size() << " bytes, Draco " << want.size();
      }
    }
  }
}

// Truncated and bit-flipped files decode as Draco decodes them (or fail as
// Draco's decoding fails); under the sanitizers the decoding itself is the test.
TEST(AttributeSequencer, DamagedFilesDecodeAsDracoDecodesThem) {
  const auto own_decode = Reference<DecodeFn>(kDecodeMesh);
  Faces holed = Sphere(8, 10);
  holed.erase(holed.begin() + 20, holed.begin() + 22);
  for (const Faces &faces : {holed, SupportLike(40), RandomSoup(80, 30, 4)}) {
    bool ok = false;
    const std::vector<char> file = Encode(*MakeMesh(faces, true), 4, nullptr, &ok);
    ASSERT_TRUE(ok);
    std::vector<std::vector<char>> damaged;
    for (size_t length = 0; length < file.size(); length += 1 + length / 8) {
      damaged.emplace_back(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
    }
    std::mt19937 random(13);
    for (int i = 0; i < 400; ++i) {
      std::vector<char> bytes = file;
      const int flips = 1 + static_cast<int>(random() % 3);
      for (int k = 0; k < flips; ++k) bytes[random() % bytes.size()] ^= static_cast<char>(1u << (random() % 8));
      damaged.push_back(std::move(bytes));
    }
    for (size_t i = 0; i < damaged.size(); ++i) {
      bool ours_ok = false, want_ok = false;
      const std::vector<uint32_t> ours = DecodedValues(damaged[i], nullptr, &ours_ok);
      if (own_decode == nullptr) continue;
      const std::vector<uint32_t> want = DecodedValues(damaged[i], own_decode, &want_ok);
      EXPECT_EQ(ours_ok, want_ok) << "damaged file " << i;
      EXPECT_TRUE(ours == want) << "damaged file " << i;
    }
  }
}

}  // namespace
