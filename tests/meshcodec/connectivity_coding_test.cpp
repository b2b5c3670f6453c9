// The codec library's Edgebreaker connectivity functions stand in for Draco's
// own while Draco encodes and decodes: Draco's calls must reach them, and every
// table, file and decoded mesh must equal what Draco alone gives. Draco alone is
// a private copy of libdraco opened so that its calls bind inside itself.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <draco/attributes/geometry_attribute.h>
#include <draco/compression/decode.h>
#include <draco/compression/entropy/shannon_entropy.h>
#include <draco/compression/expert_encode.h>
#include <draco/core/decoder_buffer.h>
#include <draco/core/encoder_buffer.h>
#include <draco/mesh/corner_table.h>
#include <draco/mesh/mesh.h>
#include <draco/mesh/mesh_misc_functions.h>

#include "meshcodec/codec_bindings.h"
#include "meshcodec/draco_reference.h"
#include "meshcodec/face_lists.h"

namespace {

using namespace codec_test;

constexpr const char *kReplaced[] = {
    "_ZN5draco30CreateCornerTableFromAttributeEPKNS_4MeshENS_17GeometryAttribute4TypeE",
    "_ZN5draco38CreateCornerTableFromPositionAttributeEPKNS_4MeshE",
    "_ZN5draco34CreateCornerTableFromAllAttributesEPKNS_4MeshE",
    "_ZN5draco11CornerTable4InitERKNS_15IndexTypeVectorINS_9IndexTypeIjNS_19FaceIndex_tag_type_EEESt5arrayINS2_IjNS_"
    "21VertexIndex_tag_type_EEELm3EEEE",
    "_ZNK5draco11CornerTable16ConfidentValenceENS_9IndexTypeIjNS_21VertexIndex_tag_type_EEE",
    "_ZNK5draco11CornerTable7ValenceENS_9IndexTypeIjNS_21VertexIndex_tag_type_EEE",
    "_ZN5draco26MeshEdgebreakerEncoderImplINS_38MeshEdgebreakerTraversalValenceEncoderEE18EncodeConnectivityEv",
    "_ZN5draco26MeshEdgebreakerEncoderImplINS_38MeshEdgebreakerTraversalValenceEncoderEE9FindHolesEv",
    "_ZN5draco26MeshEdgebreakerEncoderImplINS_38MeshEdgebreakerTraversalValenceEncoderEE28EncodeConnectivityFromCornerENS_"
    "9IndexTypeIjNS_21CornerIndex_tag_type_EEE",
    "_ZN5draco26MeshEdgebreakerEncoderImplINS_38MeshEdgebreakerTraversalValenceEncoderEE31CheckAndStoreTopologySplitEventEii"
    "NS_12EdgeFaceNameEi",
    "_ZN5draco26MeshEdgebreakerDecoderImplINS_38MeshEdgebreakerTraversalValenceDecoderEE21AssignPointsToCornersEi",
    // The depth-first attribute sequencer's vtable.
    "_ZTVN5draco22MeshTraversalSequencerINS_19DepthFirstTraverserINS_11CornerTableENS_36MeshAttributeIndicesEncodingObserverIS2_"
    "EEEEEE",
};

std::vector<Shape> Cases() {
  std::vector<Shape> cases = AwkwardShapes();
  // Large enough for the steps done in parallel: many shells whose faces
  // interleave, and one large sphere with a degenerate face that shares its
  // vertices with the sphere.
  Faces many_shells;
  for (uint32_t k = 0; k < 30; ++k) many_shells = Join(many_shells, Sphere(16, 20, k * 322));
  Faces big_degenerate = Sphere(100, 120);
  big_degenerate.insert(big_degenerate.begin() + 777, Face{500, 500, 501});
  cases.push_back({"support-like pieces", SupportLike(3000)});
  cases.push_back({"large sphere", Shuffled(Sphere(150, 200), 5)});
  cases.push_back({"many interleaved shells", Shuffled(many_shells, 7)});
  cases.push_back({"large sphere with a degenerate face", big_degenerate});
  cases.push_back({"small random soup", RandomSoup(60, 9, 1)});
  cases.push_back({"large random soup", RandomSoup(120000, 20000, 2)});
  return cases;
}

struct Encoded {
  bool ok = false;
  std::string message;
  std::vector<char> bytes;
};

// Encodes as the slm writer does (speed 4 takes the valence traversal; 0 and
// 6 the other traversal orders), through `encode` or, if null, the process's
// Draco, whose calls reach the codec library.
Encoded Encode(const draco::Mesh &mesh, int speed, EncodeFn encode) {
  draco::ExpertEncoder encoder(mesh);
  encoder.SetSpeedOptions(speed, speed);
  encoder.SetAttributeQuantization(0, 22);
  draco::EncoderBuffer buffer;
  const draco::Status status = encode != nullptr ? encode(&encoder, &buffer) : encoder.EncodeToBuffer(&buffer);
  Encoded e;
  e.ok = status.ok();
  e.message = status.error_msg_string();
  e.bytes.assign(buffer.data(), buffer.data() + buffer.size());
  return e;
}

// Both fail alike, or both decode to the same mesh.
void ExpectSameMesh(const Decoded &want, const Decoded &got, const std::string &name) {
  ASSERT_EQ(got.ok, want.ok) << name;
  if (want.ok) codec_test::ExpectSameMesh(*want.mesh, *got.mesh, name);
}

void ExpectSameTable(const draco::CornerTable *want, const draco::CornerTable *got, const std::string &name) {
  ASSERT_EQ(got == nullptr, want == nullptr) << name;
  if (want == nullptr) return;
  const draco::CornerTable &a = *want, &b = *got;
  ASSERT_EQ(b.num_corners(), a.num_corners()) << name;
  ASSERT_EQ(b.num_vertices(), a.num_vertices()) << name;
  EXPECT_EQ(b.NumDegeneratedFaces(), a.NumDegeneratedFaces()) << name;
  EXPECT_EQ(b.NumIsolatedVertices(), a.NumIsolatedVertices()) << name;
  EXPECT_EQ(b.NumNewVertices(), a.NumNewVertices()) << name;
  int wrong_corners = 0, wrong_vertices = 0;
  for (draco::CornerIndex c(0); c < static_cast<uint32_t>(a.num_corners()); ++c) {
    wrong_corners += b.Opposite(c) != a.Opposite(c) || b.Vertex(c) != a.Vertex(c);
  }
  for (draco::VertexIndex v(0); v < static_cast<uint32_t>(a.num_vertices()); ++v) {
    wrong_vertices += b.LeftMostCorner(v) != a.LeftMostCorner(v) || b.Valence(v) != a.Valence(v) ||
                      b.VertexParent(v) != a.VertexParent(v);
  }
  EXPECT_EQ(wrong_corners, 0) << name;
  EXPECT_EQ(wrong_vertices, 0) << name;
}

TEST(ConnectivityCoding, DracoCallsReachTheCodecLibrarysDefinitions) {
  for (const char *symbol : kReplaced) {
    void *used = dlsym(RTLD_DEFAULT, symbol);
    ASSERT_NE(used, nullptr) << symbol;
    EXPECT_NE(LibraryOf(used).find("meshcodec"), std::string::npos) << symbol << " in " << LibraryOf(used);
  }
}

// The tool binary resolves libdraco's calls of every replaced function here.
TEST(ConnectivityCoding, SupportToolBindsTheCodecLibrarysDefinitions) {
  codec_test::ExpectSupportToolBindsToCodecLibrary(std::vector<std::string>(std::begin(kReplaced), std::end(kReplaced)));
}

// Corner tables from an attribute's point mapping, identity or not, equal
// Draco's own in every getter.
TEST(ConnectivityCoding, CornerTablesFromAttributesEqualDracosOwn) {
  using CreateFn = std::unique_ptr<draco::CornerTable> (*)(const draco::Mesh *);
  const auto own_position = Reference<CreateFn>("_ZN5draco38CreateCornerTableFromPositionAttributeEPKNS_4MeshE");
  const auto own_all = Reference<CreateFn>("_ZN5draco34CreateCornerTableFromAllAttributesEPKNS_4MeshE");
  if (own_position == nullptr || own_all == nullptr) GTEST_SKIP() << "no private copy of Draco under this build";
  for (const Shape &c : Cases()) {
    for (const bool corner_points : {false, true}) {
      const auto mesh = MakeMesh(c.faces, corner_points);
      const std::string name = c.name + (corner_points ? ", corner points" : "");
      ExpectSameTable(own_position(mesh.get()).get(), draco::CreateCornerTableFromPositionAttribute(mesh.get()).get(),
                      name);
      ExpectSameTable(own_all(mesh.get()).get(), draco::CreateCornerTableFromAllAttributes(mesh.get()).get(), name);
    }
  }
  // No position attribute: no table.
  draco::Mesh bare;
  bare.AddFace({{draco::PointIndex(0), draco::PointIndex(1), draco::PointIndex(2)}});
  EXPECT_EQ(draco::CreateCornerTableFromPositionAttribute(&bare), nullptr);
}

// The encoded bytes equal Draco's own, and decoding them gives Draco's own
// mesh, for every shape, point mapping and traversal.
TEST(ConnectivityCoding, EncodedBytesAndDecodedMeshesEqualDracosOwn) {
  const auto own_encode = Reference<EncodeFn>(kEncodeToBuffer);
  const auto own_decode = Reference<DecodeFn>(kDecodeMesh);
  for (const Shape &c : Cases()) {
    for (const bool corner_points : {false, true}) {
      for (const bool second : {false, true}) {
        if (second && c.faces.size() > 20000) continue;
        const auto mesh = MakeMesh(c.faces, corner_points, second);
        for (const int speed : {4, 0, 6}) {
          const std::string name = c.name + (corner_points ? ", corner points" : "") +
                                   (second ? ", second attribute" : "") + ", speed " + std::to_string(speed);
          const Encoded ours = Encode(*mesh, speed, nullptr);
          const Decoded decoded = DecodeWhole(ours.bytes, nullptr);
          EXPECT_EQ(decoded.ok, ours.ok) << name;
          if (own_encode == nullptr || own_decode == nullptr) continue;  // still run for the sanitizers
          const Encoded want = Encode(*mesh, speed, own_encode);
          ASSERT_EQ(ours.ok, want.ok) << name << ": " << want.message << " / " << ours.message;
          EXPECT_EQ(ours.message, want.message) << name;
          EXPECT_TRUE(ours.bytes == want.bytes) << name << ": " << ours.bytes.size() << " bytes, Draco "
                                                << want.bytes.size();
          if (!want.ok) continue;
          ExpectSameMesh(DecodeWhole(want.bytes, own_decode), decoded, name);
        }
      }
    }
  }
}

// A damaged file is rejected exactly when Draco rejects it and otherwise
// decodes to Draco's mesh; under the sanitizers the decoding itself is the test.
TEST(ConnectivityCoding, DamagedFilesDecodeAsDracoDecodesThem) {
  const auto own_decode = Reference<DecodeFn>(kDecodeMesh);
  Faces holed = Sphere(8, 10);
  holed.erase(holed.begin() + 20, holed.begin() + 22);
  for (const Faces &faces : {holed, SupportLike(40)}) {
    for (const bool second : {false, true}) {
      const Encoded file = Encode(*MakeMesh(faces, false, second), 4, nullptr);
      ASSERT_TRUE(file.ok);
      std::mt19937 random(11);
      std::vector<std::vector<char>> damaged;
      for (size_t length = 0; length < file.bytes.size(); length += 1 + length / 8) {
        damaged.emplace_back(file.bytes.begin(), file.bytes.begin() + static_cast<std::ptrdiff_t>(length));
      }
      for (int i = 0; i < 300; ++i) {
        std::vector<char> bytes = file.bytes;
        const int flips = 1 + static_cast<int>(random() % 3);
        for (int k = 0; k < flips; ++k) bytes[random() % bytes.size()] ^= static_cast<char>(1u << (random() % 8));
        damaged.push_back(std::move(bytes));
      }
      for (size_t i = 0; i < damaged.size(); ++i) {
        const Decoded ours = DecodeWhole(damaged[i], nullptr);
        if (own_decode == nullptr) continue;
        ExpectSameMesh(DecodeWhole(damaged[i], own_decode), ours, "damaged file " + std::to_string(i));
      }
    }
  }
}

}  // namespace
