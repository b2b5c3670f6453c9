// The codec library's Edgebreaker connectivity decoder stands in for Draco's
// own: Draco's calls must reach it, and every file, intact or damaged, must
// decode to exactly what Draco alone gives. Two oracles: Draco's own
// DecodeConnectivity() run inside the same decoder pipeline (available in
// every build), and a private copy of libdraco opened with RTLD_DEEPBIND, all
// of whose calls bind inside itself (not under AddressSanitizer).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <draco/attributes/geometry_attribute.h>
#include <draco/compression/decode.h>
#include <draco/compression/entropy/shannon_entropy.h>
#include <draco/compression/expert_encode.h>
#include <draco/compression/mesh/mesh_edgebreaker_decoder.h>
#include <draco/compression/mesh/mesh_edgebreaker_decoder_impl.h>
#include <draco/compression/mesh/mesh_edgebreaker_traversal_valence_decoder.h>
#include <draco/core/decoder_buffer.h>
#include <draco/core/encoder_buffer.h>
#include <draco/mesh/corner_table.h>
#include <draco/mesh/mesh.h>

#include "libs/meshcodec/draco_own.h"
#include "meshcodec/codec_bindings.h"
#include "meshcodec/draco_reference.h"
#include "meshcodec/face_lists.h"

namespace {

using namespace codec_test;

constexpr const char *kDecodeConnectivity =
    "_ZN5draco26MeshEdgebreakerDecoderImplINS_38MeshEdgebreakerTraversalValenceDecoderEE18DecodeConnectivityEv";

using ValenceImpl = draco::MeshEdgebreakerDecoderImpl<draco::MeshEdgebreakerTraversalValenceDecoder>;
using OwnConnectivityFn = bool (*)(ValenceImpl *);

// Draco's Edgebreaker mesh decoder whose valence connectivity step is either
// the one the process's vtable reaches (the codec library's) or Draco's own
// definition inside libdraco; everything else is the same code.
class ProbeDecoder : public draco::MeshEdgebreakerDecoder {
 public:
  explicit ProbeDecoder(bool own) : own_(own) {}

 protected:
  bool DecodeConnectivity() override {
    auto *valence = dynamic_cast<ValenceImpl *>(impl_.get());
    if (!own_ || valence == nullptr) return MeshEdgebreakerDecoder::DecodeConnectivity();
    static const auto own = draco_sl::DracoOwn<OwnConnectivityFn>(kDecodeConnectivity);
    return own(valence);
  }

 private:
  bool own_;
};

struct Probed {
  bool ok = false;
  std::string message;
  std::unique_ptr<draco::Mesh> mesh = std::make_unique<draco::Mesh>();
  std::unique_ptr<ProbeDecoder> decoder;
};

Probed DecodeProbe(const std::vector<char> &bytes, bool own) {
  Probed p;
  p.decoder = std::make_unique<ProbeDecoder>(own);
  draco::DecoderBuffer buffer;
  buffer.Init(bytes.data(), bytes.size());
  const draco::DecoderOptions options;
  const draco::Status status = p.decoder->Decode(options, &buffer, p.mesh.get());
  p.ok = status.ok();
  p.message = status.error_msg_string();
  return p;
}

DecodeFn ReferenceDecode() { return Reference<DecodeFn>(kDecodeMesh); }

// The decoder's own corner table, down to every vertex's left-most corner.
void ExpectSameTable(const draco::CornerTable *a, const draco::CornerTable *b, const std::string &name) {
  ASSERT_EQ(b == nullptr, a == nullptr) << name;
  if (a == nullptr) return;
  ASSERT_EQ(b->num_corners(), a->num_corners()) << name;
  ASSERT_EQ(b->num_vertices(), a->num_vertices()) << name;
  int wrong = 0;
  for (draco::CornerIndex c(0); c < static_cast<uint32_t>(a->num_corners()); ++c) {
    wrong += a->Vertex(c) != b->Vertex(c) || a->Opposite(c) != b->Opposite(c);
  }
  for (draco::VertexIndex v(0); v < static_cast<uint32_t>(a->num_vertices()); ++v) {
    wrong += a->LeftMostCorner(v) != b->LeftMostCorner(v);
  }
  EXPECT_EQ(wrong, 0) << name;
}

// The codec library's connectivity step against Draco's own in the same
// pipeline: the same status and message, table, per-attribute seam tables and
// decoded mesh; and, where the private copy exists, the whole decoder's mesh.
void ExpectDecodesAsDraco(const std::vector<char> &bytes, const std::string &name, DecodeFn reference) {
  const Probed ours = DecodeProbe(bytes, false);
  const Probed own = DecodeProbe(bytes, true);
  ASSERT_EQ(ours.ok, own.ok) << name << ": " << ours.message << " / Draco: " << own.message;
  EXPECT_EQ(ours.message, own.message) << name;
  if (own.ok) {
    ExpectSameMesh(*own.mesh, *ours.mesh, name);
    ExpectSameTable(own.decoder->GetCornerTable(), ours.decoder->GetCornerTable(), name);
    for (int i = 0; i < own.mesh->num_attributes(); ++i) {
      const draco::MeshAttributeCornerTable *x = own.decoder->GetAttributeCornerTable(i);
      const draco::MeshAttributeCornerTable *y = ours.decoder->GetAttributeCornerTable(i);
      ASSERT_EQ(y == nullptr, x == nullptr) << name << " attribute " << i;
      if (x == nullptr) continue;
      ASSERT_EQ(y->num_vertices(), x->num_vertices()) << name << " attribute " << i;
      int wrong = 0;
      for (draco::CornerIndex c(0); c < static_cast<uint32_t>(x->num_corners()); ++c) {
        wrong += x->Vertex(c) != y->Vertex(c) || x->IsCornerOppositeToSeamEdge(c) != y->IsCornerOppositeToSeamEdge(c);
      }
      EXPECT_EQ(wrong, 0) << name << " attribute " << i;
    }
  }
  if (reference == nullptr) return;
  const Decoded whole = DecodeWhole(bytes, nullptr), want = DecodeWhole(bytes, reference);
  ASSERT_EQ(whole.ok, want.ok) << name << " (whole decoder)";
  if (want.ok) ExpectSameMesh(*want.mesh, *whole.mesh, name + " (whole decoder)");
}

// A mesh over the faces' vertex ids. Without extra attributes every vertex is
// a point; with them every corner is a point, and each extra attribute takes
// values that change across some edges, so that the file carries seams.
std::unique_ptr<draco::Mesh> MeshWithAttributes(const Faces &faces, int extra_attributes) {
  std::unique_ptr<draco::Mesh> mesh = MakeMesh(faces, extra_attributes > 0);
  const uint32_t num_points = mesh->num_points();
  for (int a = 0; a < extra_attributes; ++a) {
    // The value at a corner depends on its vertex and on its face's group:
    // faces of different groups meet along seams.
    std::map<uint64_t, uint32_t> index_of;
    std::vector<uint32_t> corner_value(num_points);
    for (uint32_t c = 0; c < num_points; ++c) {
      const uint64_t group = (c / 3) % static_cast<uint32_t>(5 + 4 * a) == 0 ? c / 3 : 0;
      const uint64_t key = (uint64_t{faces[c / 3][c % 3]} << 32) | group;
      corner_value[c] = index_of.emplace(key, static_cast<uint32_t>(index_of.size())).first->second;
    }
    draco::GeometryAttribute generic;
    generic.Init(a == 0 ? draco::GeometryAttribute::TEX_COORD : draco::GeometryAttribute::GENERIC, nullptr, 2,
                 draco::DT_FLOAT32, false, 8, 0);
    const int g = mesh->AddAttribute(generic, false, static_cast<uint32_t>(index_of.size()));
    for (const auto &[key, index] : index_of) {
      const float value[2] = {static_cast<float>(key >> 32) * 0.25f, static_cast<float>(key & 0xffffffffu) + a};
      mesh->attribute(g)->SetAttributeValue(draco::AttributeValueIndex(index), value);
    }
    for (uint32_t c = 0; c < num_points; ++c) {
      mesh->attribute(g)->SetPointMapEntry(draco::PointIndex(c), draco::AttributeValueIndex(corner_value[c]));
    }
  }
  return mesh;
}

// Encoded as the slm writer does: speed 4 (and 0) takes the valence
// traversal, 6 the plain one. Draco picks the plain one for meshes under a
// thousand faces whatever the speed; the small shapes here ask for valence.
std::vector<char> Encode(const draco::Mesh &mesh, int speed) {
  draco::ExpertEncoder encoder(mesh);
  encoder.SetSpeedOptions(speed, speed);
  if (speed < 5) encoder.options().SetGlobalInt("edgebreaker_method", draco::MESH_EDGEBREAKER_VALENCE_ENCODING);
  encoder.SetAttributeQuantization(0, 22);
  for (int i = 1; i < mesh.num_attributes(); ++i) encoder.SetAttributeQuantization(i, 12);
  draco::EncoderBuffer buffer;
  if (!encoder.EncodeToBuffer(&buffer).ok()) return {};
  return {buffer.data(), buffer.data() + buffer.size()};
}

std::vector<Shape> Shapes() {
  std::vector<Shape> shapes = AwkwardShapes();
  Faces interleaved;
  for (uint32_t k = 0; k < 20; ++k) interleaved = Join(interleaved, Sphere(8, 10, k * 82));
  shapes.push_back({"interleaved shells", Shuffled(interleaved, 9)});
  shapes.push_back({"support-like pieces", SupportLike(2000)});
  shapes.push_back({"small random soup", RandomSoup(60, 9, 1)});
  shapes.push_back({"large random soup", RandomSoup(60000, 12000, 2)});
  return shapes;
}

TEST(ConnectivityDecoding, DracoCallsReachTheCodecLibrarysDefinition) {
  void *used = dlsym(RTLD_DEFAULT, kDecodeConnectivity);
  ASSERT_NE(used, nullptr);
  EXPECT_NE(LibraryOf(used).find("meshcodec"), std::string::npos) << LibraryOf(used);
  void *own = draco_sl::DracoOwnDefinition(kDecodeConnectivity);
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, used);
}

TEST(ConnectivityDecoding, SupportToolBindsTheCodecLibrarysDefinition) {
  ExpectSupportToolBindsToCodecLibrary({kDecodeConnectivity});
}

// Every shape, traversal and attribute layout decodes to Draco's own result.
TEST(ConnectivityDecoding, DecodedMeshesEqualDracosOwn) {
  const DecodeFn reference = ReferenceDecode();
  for (const Shape &shape : Shapes()) {
    for (const int extra : {0, 1, 2}) {
      if (extra > 0 && shape.faces.size() > 20000) continue;
      const auto mesh = MeshWithAttributes(shape.faces, extra);
      for (const int speed : {4, 0, 6}) {
        const std::string name = shape.name + ", " + std::to_string(extra) + " extra attributes, speed " +
                                 std::to_string(speed);
        const std::vector<char> bytes = Encode(*mesh, speed);
        if (bytes.empty()) continue;  // refused by the encoder (e.g. only degenerate faces)
        ASSERT_TRUE(DecodeWhole(bytes, nullptr).ok) << name;  // no comparison of two refusals
        ExpectDecodesAsDraco(bytes, name, reference);
      }
    }
  }
}

// Truncated and bit-flipped files are refused exactly when Draco refuses them
// and otherwise decode to Draco's mesh; under the sanitizers the decoding
// itself is checked too.
TEST(ConnectivityDecoding, DamagedFilesDecodeAsDracoDecodesThem) {
  const DecodeFn reference = ReferenceDecode();
  Faces holed = Sphere(8, 10);
  holed.erase(holed.begin() + 20, holed.begin() + 22);
  const Faces pieces = Shuffled(Join(SupportLike(30), Sphere(5, 6, 400)), 4);
  // Large enough for the table to be filled while the symbols are read.
  const Faces support = SupportLike(2600);
  int files = 0;
  for (const Faces *faces : {static_cast<const Faces *>(&holed), &pieces, &support}) {
    for (const int extra : {0, 2}) {
      const bool large = faces->size() > 10000;
      if (large && extra > 0) continue;
      const std::vector<char> file = Encode(*MeshWithAttributes(*faces, extra), 4);
      ASSERT_FALSE(file.empty());
      std::mt19937 random(17 + extra);
      std::vector<std::vector<char>> damaged;
      for (size_t length = 0; length < file.size(); length += large ? 1 + length / 16 : 1) {
        damaged.emplace_back(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
      }
      for (int i = 0; i < (large ? 300 : 1200); ++i) {
        std::vector<char> bytes = file;
        const int flips = 1 + static_cast<int>(random() % 4);
        // Most flips land in the connectivity, which leads the file.
        const size_t span = i % 2 == 0 ? std::min<size_t>(bytes.size(), 64) : bytes.size();
        for (int k = 0; k < flips; ++k) bytes[random() % span] ^= static_cast<char>(1u << (random() % 8));
        damaged.push_back(std::move(bytes));
      }
      for (size_t i = 0; i < damaged.size(); ++i) {
        ExpectDecodesAsDraco(damaged[i], "damaged file " + std::to_string(files) + "." + std::to_string(i), reference);
        if (HasFatalFailure()) return;
      }
      ++files;
    }
  }
}

// Headers whose counts no mesh can have are refused before anything is sized
// from them: decoding runs with the address space capped a little above its
// current use, where a table sized from such a count could not be allocated.
TEST(ConnectivityDecoding, ImpossibleCountsAreRefusedWithoutLargeAllocations) {
  const std::vector<char> file = Encode(*MeshWithAttributes(Sphere(6, 8), 0), 4);
  ASSERT_FALSE(file.empty());
  // The valence Edgebreaker header: "DRACO", version 2.2, mesh, Edgebreaker,
  // flags (no metadata), then the valence traversal's id; the connectivity
  // counts follow as varints.
  constexpr size_t kCounts = 12;
  ASSERT_GT(file.size(), kCounts);
  ASSERT_EQ(std::string(file.data(), 5), "DRACO");
  ASSERT_EQ(file[5], 2);
  ASSERT_EQ(file[6], 2);
  ASSERT_EQ(file[11], 2);
  auto varint = [](uint64_t v) {
    std::vector<char> out;
    do {
      out.push_back(static_cast<char>((v & 0x7f) | (v > 0x7f ? 0x80 : 0)));
      v >>= 7;
    } while (v != 0);
    return out;
  };
  // vertices, faces, attribute data (one byte), symbols, split symbols.
  auto header = [&](std::vector<std::vector<char>> fields) {
    std::vector<char> bytes(file.begin(), file.begin() + kCounts);
    for (const auto &f : fields) bytes.insert(bytes.end(), f.begin(), f.end());
    bytes.resize(bytes.size() + 64, 0);
    return bytes;
  };
  const std::vector<char> none(1, 0);
  const std::vector<char> overlong = {'\xff', '\xff', '\xff', '\xff', '\xff', '\xff', '\x01'};
  const std::vector<std::pair<std::string, std::vector<char>>> cases = {
      {"faces past a corner index", header({varint(3), varint(0x60000000), none, varint(0x60000000), varint(0)})},
      {"more vertices than corners", header({varint(1000000), varint(10), none, varint(10), varint(0)})},
      {"more symbols than faces", header({varint(3), varint(100), none, varint(4000000), varint(0)})},
      {"faces beyond the symbols' third", header({varint(30), varint(400000000), none, varint(90), varint(0)})},
      {"more splits than symbols", header({varint(3), varint(10), none, varint(10), varint(300000000)})},
      {"overlong vertex count", header({overlong, varint(10), none, varint(10), varint(0)})},
      {"overlong face count", header({varint(3), overlong, none, varint(10), varint(0)})},
      {"overlong symbol count", header({varint(3), varint(10), none, overlong, varint(0)})},
      {"negative vertex count", header({varint(0xffffffffu), varint(10), none, varint(10), varint(0)})},
  };
  const DecodeFn reference = ReferenceDecode();
#ifndef CODEC_TEST_ADDRESS_SANITIZED
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t in_use = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
  const bool capped = before.rlim_max == RLIM_INFINITY || before.rlim_max > in_use + (rlim_t{1} << 28);
#endif
  for (const auto &[name, bytes] : cases) {
    bool refused = false, threw = false;
#ifndef CODEC_TEST_ADDRESS_SANITIZED
    if (capped) {
      rlimit cap = before;
      cap.rlim_cur = in_use + (rlim_t{1} << 28);
      ASSERT_EQ(setrlimit(RLIMIT_AS, &cap), 0);
    }
#endif
    try {
      refused = !DecodeProbe(bytes, false).ok;
    } catch (const std::bad_alloc &) {
      threw = true;
    }
#ifndef CODEC_TEST_ADDRESS_SANITIZED
    if (capped) {
      ASSERT_EQ(setrlimit(RLIMIT_AS, &before), 0);
    }
#endif
    EXPECT_FALSE(threw) << name;
    EXPECT_TRUE(refused) << name;
    ExpectDecodesAsDraco(bytes, name, reference);
  }
}

}  // namespace
