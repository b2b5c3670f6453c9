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
#include <draco/compression/mesh/mesh_edgebreaker_encoder.h>
#include <draco/compression/mesh/mesh_edgebreaker_encoder_impl.h>
#include <draco/compression/mesh/mesh_edgebreaker_traversal_valence_encoder.h>
#include <draco/core/decoder_buffer.h>
#include <draco/core/encoder_buffer.h>
#include <draco/mesh/corner_table.h>
#include <draco/mesh/mesh.h>
#include <draco/mesh/mesh_misc_functions.h>

#include "meshcodec/codec_bindings.h"
#include "meshcodec/draco_reference.h"
#include "meshcodec/face_lists.h"
#include "libs/meshcodec/draco_own.h"
#include "libs/meshcodec/private_member.h"

namespace {

using namespace codec_test;

// Checks first that the mangled names in this list resolve to the codec library, in this process
// and in the support tool, then compares results with Draco's own at several depths: corner
// tables, encoded bytes, decoded meshes and the encoder's private state. The comparisons lean on
// the binding checks: were a name bound to libdraco itself, Draco would be compared with Draco and
// the difference would go unseen. Shapes from Cases() become meshes through MakeMesh, and each
// result is computed once through the process's symbols and once through a function pointer to
// Draco's definition. In the encode and decode helpers a null pointer selects the process's own
// route.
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

// The shapes shared by the table, byte and state tests. Sizes matter to the callers: those tests
// leave out the second attribute for lists of more than 20000 faces.
std::vector<Shape> Cases() {
  std::vector<Shape> cases = AwkwardShapes();
  // Large enough for the steps done in parallel: many shells whose faces
  // interleave, and one large sphere with a degenerate face that shares its
  // vertices with the sphere.
  Faces many_shells;
  // The last argument grows by 322 a shell: 0 for the first, 322 for the second and 9338 for the
  // thirtieth.
  for (uint32_t k = 0; k < 30; ++k) many_shells = Join(many_shells, Sphere(16, 20, k * 322));
  Faces big_degenerate = Sphere(100, 120);
  // Vertex 500 appears twice, so the face has no area. Placed at index 777 it moves each later
  // face up by one, which shows up code that drops degenerate faces without keeping face numbers
  // in step.
  big_degenerate.insert(big_degenerate.begin() + 777, Face{500, 500, 501});
  // Many holes, most of them first met by a split symbol inside the walk.
  Faces many_holes;
  const Faces big = Sphere(120, 160);
  for (size_t f = 0; f < big.size(); ++f) {
    // Drops faces 7, 60, 113 and so on, one in each run of 53.
    if (f % 53 != 7) many_holes.push_back(big[f]);
  }
  cases.push_back({"support-like pieces", SupportLike(3000)});
  cases.push_back({"large sphere", Shuffled(Sphere(150, 200), 5)});
  cases.push_back({"many interleaved shells", Shuffled(many_shells, 7)});
  cases.push_back({"large sphere with a degenerate face", big_degenerate});
  cases.push_back({"large sphere with many holes", Shuffled(many_holes, 13)});
  cases.push_back({"small random soup", RandomSoup(60, 9, 1)});
  cases.push_back({"large random soup", RandomSoup(120000, 20000, 2)});
  return cases;
}

// The outcome of one encoding. The bytes are kept on failure too, so that a caller can check that
// what a failed encoding wrote does not decode.
struct Encoded {
  bool ok = false;
  std::string message;
  std::vector<char> bytes;
};

// Encodes as the slm writer does (speed 4 takes the valence traversal; 0 and
// 6 the other traversal orders), through `encode` or, if null, the process's
// Draco, whose calls reach the codec library.
Encoded Encode(const draco::Mesh &mesh, int speed, EncodeFn encode) {
  // The encoder refers to the mesh instead of copying it, so the mesh has to outlive this call.
  draco::ExpertEncoder encoder(mesh);
  encoder.SetSpeedOptions(speed, speed);
  // Attribute 0 is quantized to 22 bits, the same setting EncodeCapturing uses, so both helpers
  // drive the encoder alike.
  encoder.SetAttributeQuantization(0, 22);
  draco::EncoderBuffer buffer;
  // Only the entry point differs between the two routes; encoder, options and buffer are set up
  // identically, so a difference in the bytes comes from the encoding itself.
  const draco::Status status = encode != nullptr ? encode(&encoder, &buffer) : encoder.EncodeToBuffer(&buffer);
  Encoded e;
  e.ok = status.ok();
  e.message = status.error_msg_string();
  e.bytes.assign(buffer.data(), buffer.data() + buffer.size());
  return e;
}

// Both fail alike, or both decode to the same mesh.
void ExpectSameMesh(const Decoded &want, const Decoded &got, const std::string &name) {
  // A fatal assertion in a helper leaves only the helper, so the calling test goes on with its
  // next case. It also guards the next line: once the flags agree, want.ok means that both meshes
  // may be dereferenced.
  ASSERT_EQ(got.ok, want.ok) << name;
  if (want.ok) codec_test::ExpectSameMesh(*want.mesh, *got.mesh, name);
}

// Compares two tables through their public getters. Two null tables count as equal; one null table
// against a real one fails.
void ExpectSameTable(const draco::CornerTable *want, const draco::CornerTable *got, const std::string &name) {
  ASSERT_EQ(got == nullptr, want == nullptr) << name;
  if (want == nullptr) return;
  const draco::CornerTable &a = *want, &b = *got;
  // The sizes are asserted, not just expected, because the loops below index both tables by the
  // bounds of the first.
  ASSERT_EQ(b.num_corners(), a.num_corners()) << name;
  ASSERT_EQ(b.num_vertices(), a.num_vertices()) << name;
  EXPECT_EQ(b.NumDegeneratedFaces(), a.NumDegeneratedFaces()) << name;
  EXPECT_EQ(b.NumIsolatedVertices(), a.NumIsolatedVertices()) << name;
  EXPECT_EQ(b.NumNewVertices(), a.NumNewVertices()) << name;
  // Mismatches are counted and reported once per table, since one early slip could otherwise print
  // a failure for each corner of a large mesh.
  int wrong_corners = 0, wrong_vertices = 0;
  for (draco::CornerIndex c(0); c < static_cast<uint32_t>(a.num_corners()); ++c) {
    // The two conditions are joined by ||, so a corner wrong in both its opposite and its vertex
    // adds one, not two.
    wrong_corners += b.Opposite(c) != a.Opposite(c) || b.Vertex(c) != a.Vertex(c);
  }
  for (draco::VertexIndex v(0); v < static_cast<uint32_t>(a.num_vertices()); ++v) {
    // The leftmost corner is compared as well as the valence: two tables can agree on every
    // valence and still start the walk round a vertex at a different corner, which would change
    // the traversal order.
    wrong_vertices += b.LeftMostCorner(v) != a.LeftMostCorner(v) || b.Valence(v) != a.Valence(v) ||
                      b.VertexParent(v) != a.VertexParent(v);
  }
  EXPECT_EQ(wrong_corners, 0) << name;
  EXPECT_EQ(wrong_vertices, 0) << name;
}

TEST(ConnectivityCoding, DracoCallsReachTheCodecLibrarysDefinitions) {
  for (const char *symbol : kReplaced) {
    // RTLD_DEFAULT searches the loaded objects in the global order and returns the first
    // definition, so the answer depends on link and load order. It works for the vtable entry too,
    // which is data and not a function.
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
  // These pointers lead into the private copy of Draco, while the calls by name further down go
  // through the process's symbols.
  const auto own_position = Reference<CreateFn>("_ZN5draco38CreateCornerTableFromPositionAttributeEPKNS_4MeshE");
  const auto own_all = Reference<CreateFn>("_ZN5draco34CreateCornerTableFromAllAttributesEPKNS_4MeshE");
  if (own_position == nullptr || own_all == nullptr) GTEST_SKIP() << "no private copy of Draco under this build";
  for (const Shape &c : Cases()) {
    for (const bool corner_points : {false, true}) {
      const auto mesh = MakeMesh(c.faces, corner_points);
      const std::string name = c.name + (corner_points ? ", corner points" : "");
      // Both tables are temporaries that live until the end of the full expression, so the raw
      // pointers stay valid throughout the comparison.
      ExpectSameTable(own_position(mesh.get()).get(), draco::CreateCornerTableFromPositionAttribute(mesh.get()).get(),
                      name);
      ExpectSameTable(own_all(mesh.get()).get(), draco::CreateCornerTableFromAllAttributes(mesh.get()).get(), name);
    }
  }
  // No position attribute: no table.
  draco::Mesh bare;
  // One face but no attributes, so the position lookup has nothing to find. The expected null is
  // stated directly and needs no reference call.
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
        // Keeps the run time down: the largest shapes are still encoded at all three speeds and
        // with both point mappings, but without the second attribute.
        if (second && c.faces.size() > 20000) continue;
        const auto mesh = MakeMesh(c.faces, corner_points, second);
        for (const int speed : {4, 0, 6}) {
          const std::string name = c.name + (corner_points ? ", corner points" : "") +
                                   (second ? ", second attribute" : "") + ", speed " + std::to_string(speed);
          const Encoded ours = Encode(*mesh, speed, nullptr);
          const Decoded decoded = DecodeWhole(ours.bytes, nullptr);
          // Holds for failures as well: when the encoder refuses a mesh, the bytes it left behind
          // must be refused by the decoder.
          EXPECT_EQ(decoded.ok, ours.ok) << name;
          if (own_encode == nullptr || own_decode == nullptr) continue;  // still run for the sanitizers
          const Encoded want = Encode(*mesh, speed, own_encode);
          // Fatal, as the comparisons below mean little when one side failed; both messages are
          // printed to show which one did.
          ASSERT_EQ(ours.ok, want.ok) << name << ": " << want.message << " / " << ours.message;
          EXPECT_EQ(ours.message, want.message) << name;
          // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes instead of two
          // whole files.
          EXPECT_TRUE(ours.bytes == want.bytes) << name << ": " << ours.bytes.size() << " bytes, Draco "
                                                << want.bytes.size();
          if (!want.ok) continue;
          // Draco's bytes go through Draco's decoder and ours through the process's decoder, so
          // this compares two complete round trips.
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
  // Removes faces 20 and 21, which leaves an opening so that damage can also hit the data written
  // for holes.
  holed.erase(holed.begin() + 20, holed.begin() + 22);
  for (const Faces &faces : {holed, SupportLike(40)}) {
    for (const bool second : {false, true}) {
      const Encoded file = Encode(*MakeMesh(faces, false, second), 4, nullptr);
      ASSERT_TRUE(file.ok);
      // A fixed seed gives the same damaged files on each run, so the number in a failure message
      // identifies a file that can be made again.
      std::mt19937 random(11);
      std::vector<std::vector<char>> damaged;
      // Cuts the file at lengths 0 to 8 one by one, then 10, 12, 14, 16, 19 and on in steps of
      // about an eighth. The start of the file is covered densely and a long file still needs few
      // cuts; the full length is never used.
      for (size_t length = 0; length < file.bytes.size(); length += 1 + length / 8) {
        damaged.emplace_back(file.bytes.begin(), file.bytes.begin() + static_cast<std::ptrdiff_t>(length));
      }
      for (int i = 0; i < 300; ++i) {
        std::vector<char> bytes = file.bytes;
        const int flips = 1 + static_cast<int>(random() % 3);
        // Flips one to three bits per copy. Since C++17 the right side of the assignment is
        // evaluated first, so the bit is drawn before the byte. Two flips may land on the same bit
        // and cancel out; the file is then intact and still has to decode as Draco decodes it.
        for (int k = 0; k < flips; ++k) bytes[random() % bytes.size()] ^= static_cast<char>(1u << (random() % 8));
        damaged.push_back(std::move(bytes));
      }
      for (size_t i = 0; i < damaged.size(); ++i) {
        // Decoded before the check for a reference, so that the damaged input is exercised even
        // where there is nothing to compare with.
        const Decoded ours = DecodeWhole(damaged[i], nullptr);
        if (own_decode == nullptr) continue;
        ExpectSameMesh(DecodeWhole(damaged[i], own_decode), ours, "damaged file " + std::to_string(i));
      }
    }
  }
}

// ---- The state the connectivity encoding leaves in Draco's encoder ----
// Everything the steps after the connectivity read: the encoder's walk state,
// its valence traversal encoder's members and the encoded bytes, as Draco's
// own EncodeConnectivity() leaves them in the same encoder.

using ValenceImpl = draco::MeshEdgebreakerEncoderImpl<draco::MeshEdgebreakerTraversalValenceEncoder>;
using ValenceTraversal = draco::MeshEdgebreakerTraversalValenceEncoder;
using ImplPtr = std::unique_ptr<draco::MeshEdgebreakerEncoderImplInterface>;
// Each of these lines ties a tag type to one private member. MemberOf(Tag{}) then yields a pointer
// to that member, applied with .* to an object. The member type given must match Draco's
// declaration exactly.
DRACO_SL_PRIVATE_MEMBER(ImplOf, ImplPtr, draco::MeshEdgebreakerEncoder, impl_);
DRACO_SL_PRIVATE_MEMBER(VisitedFaces, std::vector<bool>, ValenceImpl, visited_faces_);
DRACO_SL_PRIVATE_MEMBER(VisitedVertices, std::vector<bool>, ValenceImpl, visited_vertex_ids_);
DRACO_SL_PRIVATE_MEMBER(VisitedHoles, std::vector<bool>, ValenceImpl, visited_holes_);
DRACO_SL_PRIVATE_MEMBER(HoleIds, std::vector<int>, ValenceImpl, vertex_hole_id_);
DRACO_SL_PRIVATE_MEMBER(Processed, std::vector<draco::CornerIndex>, ValenceImpl, processed_connectivity_corners_);
DRACO_SL_PRIVATE_MEMBER(Stack, std::vector<draco::CornerIndex>, ValenceImpl, corner_traversal_stack_);
DRACO_SL_PRIVATE_MEMBER(TraversalLengths, std::vector<int>, ValenceImpl, vertex_traversal_length_);
DRACO_SL_PRIVATE_MEMBER(SplitEvents, std::vector<draco::TopologySplitEventData>, ValenceImpl, topology_split_event_data_);
using SplitMap = std::unordered_map<int, int>;
// The map type goes in under an alias because the preprocessor would split std::unordered_map<int,
// int> at its comma into two macro arguments. The IndexTypeVector members below have aliases for
// the same reason.
DRACO_SL_PRIVATE_MEMBER(SplitFaces, SplitMap, ValenceImpl, face_to_split_symbol_map_);
DRACO_SL_PRIVATE_MEMBER(LastSymbolId, int, ValenceImpl, last_encoded_symbol_id_);
DRACO_SL_PRIVATE_MEMBER(NumSplitSymbols, uint32_t, ValenceImpl, num_split_symbols_);
DRACO_SL_PRIVATE_MEMBER(Traversal, ValenceTraversal, ValenceImpl, traversal_encoder_);
using CornerVertices = draco::IndexTypeVector<draco::CornerIndex, draco::VertexIndex>;
using VertexValences = draco::IndexTypeVector<draco::VertexIndex, int>;
DRACO_SL_PRIVATE_MEMBER(Valences, VertexValences, ValenceTraversal, vertex_valences_);
DRACO_SL_PRIVATE_MEMBER(ValenceVertices, CornerVertices, ValenceTraversal, corner_to_vertex_map_);
DRACO_SL_PRIVATE_MEMBER(Contexts, std::vector<std::vector<uint32_t>>, ValenceTraversal, context_symbols_);
DRACO_SL_PRIVATE_MEMBER(PrevSymbol, int32_t, ValenceTraversal, prev_symbol_);
DRACO_SL_PRIVATE_MEMBER(LastCorner, draco::CornerIndex, ValenceTraversal, last_corner_);
DRACO_SL_PRIVATE_MEMBER(NumSymbols, int, ValenceTraversal, num_symbols_);
DRACO_SL_PRIVATE_MEMBER(MinValence, int, ValenceTraversal, min_valence_);
DRACO_SL_PRIVATE_MEMBER(MaxValence, int, ValenceTraversal, max_valence_);
DRACO_SL_PRIVATE_MEMBER(ValenceTable, const draco::CornerTable *, ValenceTraversal, corner_table_);

// A copy that owns all its data, so it stays valid after the encoder is gone. Draco's index types
// are stored as plain uint32_t.
struct EncoderState {
  std::vector<bool> visited_faces, visited_vertices, visited_holes;
  std::vector<int> hole_ids, traversal_lengths, valences;
  std::vector<uint32_t> processed, stack, valence_vertices;
  // Each entry holds the split symbol id, the source symbol id and the source edge, in that order.
  std::vector<std::array<uint32_t, 3>> split_events;
  std::vector<std::pair<int, int>> split_faces;  // in the map's own order
  // Iteration order of an unordered map depends on its bucket count and insertion history, so the
  // count is part of the state to be matched.
  size_t split_buckets = 0;
  int last_symbol_id = 0, prev_symbol = 0, num_symbols = 0, min_valence = 0, max_valence = 0;
  uint32_t num_split_symbols = 0, last_corner = 0;
  // Stored as a comparison and not as a pointer, because two encoders hold their tables at
  // different addresses.
  bool table_is_the_encoders = false;
  std::vector<std::vector<uint32_t>> contexts;
  std::vector<char> bytes;
};

// Unwraps a container of Draco index types into their raw numbers, keeping the order.
template <typename V>
std::vector<uint32_t> Values(const V &v) {
  std::vector<uint32_t> out;
  for (const auto &x : v) out.push_back(x.value());
  return out;
}

// Has to run before any later encoding step, since those steps read and may change the same
// members. It takes the encoder by reference and only reads from it.
EncoderState Capture(ValenceImpl &impl, const draco::EncoderBuffer &buffer) {
  EncoderState s;
  s.visited_faces = impl.*MemberOf(VisitedFaces{});
  s.visited_vertices = impl.*MemberOf(VisitedVertices{});
  s.visited_holes = impl.*MemberOf(VisitedHoles{});
  s.hole_ids = impl.*MemberOf(HoleIds{});
  s.traversal_lengths = impl.*MemberOf(TraversalLengths{});
  s.processed = Values(impl.*MemberOf(Processed{}));
  s.stack = Values(impl.*MemberOf(Stack{}));
  for (const auto &e : impl.*MemberOf(SplitEvents{})) s.split_events.push_back({e.split_symbol_id, e.source_symbol_id, e.source_edge});
  const SplitMap &map = impl.*MemberOf(SplitFaces{});
  // Copied in iteration order and deliberately not sorted, so a map with the same entries in
  // another order counts as different.
  s.split_faces.assign(map.begin(), map.end());
  s.split_buckets = map.bucket_count();
  s.last_symbol_id = impl.*MemberOf(LastSymbolId{});
  s.num_split_symbols = impl.*MemberOf(NumSplitSymbols{});
  // The valence traversal encoder is a member object of the encoder, so reaching its private
  // members takes two steps: first this object, then its fields.
  ValenceTraversal &t = impl.*MemberOf(Traversal{});
  const VertexValences &valences = t.*MemberOf(Valences{});
  s.valences.assign(valences.data(), valences.data() + valences.size());
  const CornerVertices &vertices = t.*MemberOf(ValenceVertices{});
  // This container is indexed by CornerIndex, so the loop walks corners in ascending order and
  // entry i belongs to corner i.
  for (draco::CornerIndex c(0); c < static_cast<uint32_t>(vertices.size()); ++c) s.valence_vertices.push_back(vertices[c].value());
  s.contexts = t.*MemberOf(Contexts{});
  s.prev_symbol = t.*MemberOf(PrevSymbol{});
  s.last_corner = (t.*MemberOf(LastCorner{})).value();
  s.num_symbols = t.*MemberOf(NumSymbols{});
  s.min_valence = t.*MemberOf(MinValence{});
  s.max_valence = t.*MemberOf(MaxValence{});
  // Checks that the traversal encoder still points at the table its encoder owns, not at a copy or
  // a temporary one.
  s.table_is_the_encoders = t.*MemberOf(ValenceTable{}) == impl.GetCornerTable();
  // At this point the buffer ends with the connectivity data; the attributes have not been encoded
  // yet.
  s.bytes.assign(buffer.data(), buffer.data() + buffer.size());
  return s;
}

// Encodes at speed 4 (the valence traversal) through the process's
// EncodeConnectivity() or, if given, Draco's own definition, and keeps the
// encoder's state as it stands right after it.
class CapturingEncoder : public draco::MeshEdgebreakerEncoder {
 public:
  using OwnFn = draco::Status (*)(ValenceImpl *);
  // A null function selects the process's EncodeConnectivity().
  explicit CapturingEncoder(OwnFn own) : own_(own) {}
  bool captured = false;
  std::string message;
  EncoderState state;

 protected:
  // Called by Encode() once the implementation object exists. It runs the chosen definition,
  // copies the state and passes the status on unchanged, so the rest of the encoding proceeds as
  // usual.
  draco::Status EncodeConnectivity() override {
    auto *impl = dynamic_cast<ValenceImpl *>((this->*MemberOf(ImplOf{})).get());
    // Another traversal, or no implementation at all, makes the cast give null. The encoding then
    // continues normally and captured stays false.
    if (impl == nullptr) return MeshEdgebreakerEncoder::EncodeConnectivity();
    // Draco's definition is a member function called through a plain function pointer, with the
    // object passed as the first argument. This relies on the platform's calling convention, where
    // the implicit this is passed in just that way.
    const draco::Status status = own_ != nullptr ? own_(impl) : MeshEdgebreakerEncoder::EncodeConnectivity();
    message = status.error_msg_string();
    // Taken whether or not the status is an error, so the state after a failed connectivity step
    // is compared too.
    state = Capture(*impl, *buffer());
    captured = true;
    return status;
  }

 private:
  OwnFn own_;
};

// The name must be the same EncodeConnectivity symbol as in kReplaced, and its implicit object
// must match the ValenceImpl pointer in OwnFn.
CapturingEncoder::OwnFn DracosOwnEncodeConnectivity() {
  return draco_sl::DracoOwn<CapturingEncoder::OwnFn>(
      "_ZN5draco26MeshEdgebreakerEncoderImplINS_38MeshEdgebreakerTraversalValenceEncoderEE18EncodeConnectivityEv");
}

// What outlives the encoder, which is local to EncodeCapturing.
struct Captured {
  bool captured = false;
  std::string message;
  EncoderState state;
};

// Runs one full encoding with a fresh encoder, so nothing carries over between the two runs being
// compared.
Captured EncodeCapturing(const draco::Mesh &mesh, CapturingEncoder::OwnFn own) {
  CapturingEncoder encoder(own);
  encoder.SetMesh(mesh);
  draco::EncoderOptions options = draco::EncoderOptions::CreateDefaultOptions();
  // Speed 4 selects the valence traversal; with a speed that selects another one, the cast in
  // EncodeConnectivity() would fail and nothing would be captured.
  options.SetSpeed(4, 4);
  options.SetAttributeInt(0, "quantization_bits", 22);
  draco::EncoderBuffer buffer;
  // The overall status is not used here. The connectivity step's own message is what the test
  // compares, and an encoding that stops before that step shows up as captured being false.
  encoder.Encode(options, &buffer);
  return {encoder.captured, encoder.message, std::move(encoder.state)};
}

// Uses only non-fatal expectations, so one run lists every member that differs. Containers are
// compared inside EXPECT_TRUE to keep large vectors out of the output.
void ExpectSameState(const EncoderState &want, const EncoderState &got, const std::string &name) {
  EXPECT_TRUE(got.visited_faces == want.visited_faces) << name;
  EXPECT_TRUE(got.visited_vertices == want.visited_vertices) << name;
  EXPECT_TRUE(got.visited_holes == want.visited_holes) << name;
  EXPECT_TRUE(got.hole_ids == want.hole_ids) << name;
  EXPECT_TRUE(got.traversal_lengths == want.traversal_lengths) << name;
  EXPECT_TRUE(got.processed == want.processed) << name;
  EXPECT_TRUE(got.stack == want.stack) << name;
  EXPECT_TRUE(got.split_events == want.split_events) << name << ": " << got.split_events.size() << " events, Draco "
                                                     << want.split_events.size();
  EXPECT_TRUE(got.split_faces == want.split_faces) << name;
  EXPECT_EQ(got.split_buckets, want.split_buckets) << name;
  EXPECT_EQ(got.last_symbol_id, want.last_symbol_id) << name;
  EXPECT_EQ(got.num_split_symbols, want.num_split_symbols) << name;
  EXPECT_TRUE(got.valences == want.valences) << name;
  EXPECT_TRUE(got.valence_vertices == want.valence_vertices) << name;
  EXPECT_TRUE(got.contexts == want.contexts) << name;
  EXPECT_EQ(got.prev_symbol, want.prev_symbol) << name;
  EXPECT_EQ(got.last_corner, want.last_corner) << name;
  EXPECT_EQ(got.num_symbols, want.num_symbols) << name;
  EXPECT_EQ(got.min_valence, want.min_valence) << name;
  EXPECT_EQ(got.max_valence, want.max_valence) << name;
  EXPECT_EQ(got.table_is_the_encoders, want.table_is_the_encoders) << name;
  EXPECT_TRUE(got.bytes == want.bytes) << name;
}

// The encoder's state after the connectivity, split symbols, events and holes
// included, equals what Draco's own EncodeConnectivity() leaves, with and
// without other attributes.
TEST(ConnectivityCoding, EncoderStateEqualsDracosOwn) {
  const auto own = DracosOwnEncodeConnectivity();
  // Asserted where the other comparisons skip: this test needs Draco's own definition in every
  // build.
  ASSERT_NE(own, nullptr);
  for (const Shape &c : Cases()) {
    for (const bool corner_points : {false, true}) {
      for (const bool second : {false, true}) {
        if (second && c.faces.size() > 20000) continue;
        const auto mesh = MakeMesh(c.faces, corner_points, second);
        const std::string name =
            c.name + (corner_points ? ", corner points" : "") + (second ? ", second attribute" : "");
        const Captured want = EncodeCapturing(*mesh, own);
        const Captured got = EncodeCapturing(*mesh, nullptr);
        // Both runs must reach the connectivity step or both must stop short of it; in the second
        // case there is no state to compare and the next shape is taken.
        ASSERT_EQ(got.captured, want.captured) << name;
        if (!want.captured) continue;
        EXPECT_EQ(got.message, want.message) << name;
        ExpectSameState(want.state, got.state, name);
      }
    }
  }
}

}  // namespace
