// ModelConvert: extension lists, matrix-pair readers and writers, scenes of
// matrix pairs, and the conversions between decoded meshes and matrices.

#include "core/io/model_convert.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <utility>

#include "core/io/atomic_file.h"
#include "core/mesh/mesh.h"
#include "core/base/parallel.h"
#include "core/io/matrix_mesh_ops.h"
#include "core/io/mesh_convert.h"
#include "core/io/model_convert_internal.h"
#include "core/io/tool_log.h"
#include "libs/meshcodec/extras_face_index.h"
#include "libs/meshcodec/gltf_decoder.h"
#include "libs/meshcodec/gltf_encoder.h"
#include "libs/meshcodec/json_tree.h"
#include "libs/meshcodec/mesh_io.h"
#include "libs/meshcodec/output_file.h"
#include "libs/meshcodec/triangle_soup_mesh_builder.h"

namespace ModelConvert {

// Carries triangle meshes between files and vertex/face matrix pairs, with the codec's mesh as the
// form in between. Reading decodes the file, takes an optional face order from its extras text,
// fills the matrices and then cleans them; writing builds a codec mesh, encodes it into a
// temporary and commits that, except for .gltf, which is written in place. Results are int codes
// with 0 for success, and the reasons for a failure go to the tool log, which the public readers
// and writers set up before their first message. The extension lists decide what is accepted
// before the codec is called.
const std::vector<std::string> InputExtensions = {"stl", "obj", "ply", "glb", "gltf", "slm",
                                                  "step", "stp", "iges", "igs", "fbx"};
// WriteDracoMesh and SaveFailureMessage take an extension they do not name for STL, so a new entry
// here needs a branch of its own in both.
const std::vector<std::string> OutputExtensions = {"stl", "obj", "ply", "glb", "gltf", "slm"};
const std::vector<std::string> SceneExtensions = {"glb", "gltf", "slm"};

namespace internal {

void Info(const std::string& message) { core_io::ToolLogInfo(message); }
void Error(const std::string& message) { core_io::ToolLogError(message); }

// False, with the reason logged, when `file` has no temporary (its folder
// takes no new file): the writers would report a codec error for the empty name.
bool HasTemporary(const AtomicFile& file, const std::string& path) {
  if (!file.TempPath().empty()) return true;
  Error("Output file could not be opened: no temporary can be created beside " + path);
  return false;
}

// An exact comparison, without a dot and sensitive to case: callers pass the result of
// LowercaseFileExtension, and the lists must stay lowercase.
bool Accepted(const std::vector<std::string>& list, const std::string& ext) {
  return std::find(list.begin(), list.end(), ext) != list.end();
}

namespace {

// An element of the face order as an int. A fraction is cut off, as the
// JSON library's conversion does; a floating-point number beyond int (which
// that conversion would leave undefined) reads as -1, no face, so that the
// order is no permutation and is ignored.
int FaceIndexValue(const nlohmann::json& value) {
  if (value.is_number_float()) {
    const double v = value.get<double>();
    // The open bounds lie one past int on either side because the fraction is cut afterwards:
    // 2147483647.9 passes and gives 2147483647, while 2147483648.0 gives -1. The negated form also
    // sends NaN, which fails both comparisons, to -1.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return -1;
    return static_cast<int>(v);
  }
  return value.get<int>();
}

}  // namespace

// Tries the quick cut of the list first and falls back to a full parse. The answer is empty when
// no recovery is asked for, the text is empty or it has no "face_index"; text that is not JSON
// throws instead. The values are returned unchecked, and RecoverFaceOrder decides later whether
// they can be used.
std::vector<int> FaceOrderFromExtras(const std::string& extras, bool recover) {
  std::vector<int> order;
  if (!recover || extras.empty()) return order;
  // One value per face: built and freed so that running out of memory is a
  // std::bad_alloc (json_tree.h).
  json_tree::JsonTree tree;
  // A plain list of integers is read off the text; the parser checks the
  // rest, which is JSON exactly when the whole text is.
  draco_sl::FaceIndexCut cut;
  if (draco_sl::CutFaceIndex(extras, draco_sl::FaceIndexPlace::kTopLevel, &cut)) {
    json_tree::JsonTree::Parse(cut.rest, &tree);
    if (tree.value.is_discarded()) json_tree::JsonTree::ParseOrThrow(extras, &tree);  // raises its error
    const nlohmann::json& rest = tree.value;
    // The cut values count only when the parsed rest holds an empty list under the key, the place
    // they were taken from. If anything else stands there, they are dropped and the whole text is
    // parsed below.
    if (rest.is_object() && rest.contains("face_index") && rest.at("face_index").is_array() &&
        rest.at("face_index").empty()) {
      // The move is spelled out because a member of a local object is not moved by a plain return,
      // and the list can hold one value per face.
      return std::move(cut.values);
    }
  }
  json_tree::JsonTree::ParseOrThrow(extras, &tree);
  const nlohmann::json& parsed = tree.value;
  if (!parsed.is_object() || !parsed.contains("face_index")) return order;
  const nlohmann::json& list = parsed.at("face_index");
  // A single value counts as one element so that the loop below indexes it and raises the type
  // error; null and an empty object count as zero and give an empty order without an error.
  size_t count = 1;
  if (list.is_array() || list.is_object()) {
    count = list.size();
  } else if (list.is_null()) {
    count = 0;
  }
  order.reserve(count);
  // Indexing a non-array (a non-empty object or a single value) raises the
  // JSON library's type error, as does an element that is no number.
  for (size_t i = 0; i < count; ++i) order.push_back(FaceIndexValue(list[i]));
  return order;
}

// Prefers the list the decoder already gathered and parses the text only when there is none. The
// values are moved out while `list.read` stays set, so a second call with the same list returns an
// empty order.
std::vector<int> FaceOrderFromExtras(const std::string& extras, draco_sl::FaceIndexList& list, bool recover) {
  if (!recover) return std::vector<int>();
  if (list.read) return std::exchange(list.values, std::vector<int>());
  return FaceOrderFromExtras(extras, recover);
}

// With the length equal to `count`, every value in range and none repeated, each face must occur
// exactly once. For three faces, {2, 0, 1} passes and {0, 0, 2} fails at its second 0. An empty
// order for zero faces passes.
bool IsPermutation(const std::vector<int>& order, size_t count) {
  if (order.size() != count) return false;
  std::vector<char> seen(count, 0);
  for (int v : order) {
    if (v < 0 || static_cast<size_t>(v) >= count || seen[static_cast<size_t>(v)]) return false;
    seen[static_cast<size_t>(v)] = 1;
  }
  return true;
}

// A list of the wrong length, such as the empty one from a file without a face index, is passed
// over without a message; only one of the right length that is no permutation is logged as an
// error. Either way the faces keep their decoded order and the read goes on.
bool RecoverFaceOrder(const std::vector<int>& face_order, size_t face_count) {
  bool recover = face_order.size() == face_count;
  if (recover && !IsPermutation(face_order, face_count)) {
    Error("ModelConvert: face index is not a permutation of the faces, ignored");
    recover = false;
  }
  if (recover) Info("ModelConvert: face index will be recovered");
  return recover;
}

int DecodeModelFile(const std::string& path, std::string& extras, DracoMeshPtr& mesh,
                    draco_sl::FaceIndexList* face_index) {
  const std::string ext = draco_sl::LowercaseFileExtension(path);
  if (!Accepted(InputExtensions, ext)) {
    Error("ModelConvert: unsupport input file type" + ext);
    return core::kInvalidParameter;
  }
  auto decoded = draco_sl::ReadMeshFromFile(path, draco_sl::Options(), nullptr, extras, face_index);
  if (!decoded.ok()) {
    Error("ModelConvert: failed to decode the input file: " + decoded.status().error_msg_string());
    return decoded.status().code();
  }
  mesh = std::move(decoded).value();
  return 0;
}

// Appends to `meshes` without clearing it, in the scene's mesh order. Nodes and instances are not
// consulted, so a mesh comes out once however often the scene places it.
int DecodeSceneMeshes(const std::string& path, std::string& extras, std::vector<DracoMeshPtr>& meshes) {
  draco_sl::GltfDecoder decoder;
  auto decoded = decoder.DecodeFromFileToScene(path, extras);
  if (!decoded.ok()) {
    Error("ModelConvert: failed to decode the input file: " + decoded.status().error_msg_string());
    return decoded.status().code();
  }
  std::unique_ptr<draco_sl::Scene> scene = std::move(decoded).value();
  for (int i = 0; i < scene->NumMeshes(); ++i) {
    // A copy is needed because the scene owns its meshes and is destroyed when this function
    // returns.
    auto copy = std::make_unique<draco_sl::Mesh>();
    copy->Copy(scene->GetMesh(draco::MeshIndex(i)));
    meshes.push_back(std::move(copy));
  }
  return 0;
}

// Consumes `meshes`: both branches move the vector into the encoder, so a caller must not use it
// afterwards. Null entries are passed on, only without compression settings.
int WriteDracoScene(const std::string& path, const std::string& ext, std::vector<DracoMeshPtr>& meshes,
                    const std::string& extras, int compression_level, int position_bits) {
  // As the codec's own writer does, a missing output folder is created when
  // its parent exists.
  if (!draco_sl::EnsureOutputFolder(path)) {
    Error("ModelConvert: the output folder does not exist");
    return core::kIoError;
  }
  for (DracoMeshPtr& mesh : meshes) {
    if (mesh) ApplyCompression(*mesh, compression_level, position_bits);
  }
  draco_sl::GltfEncoder encoder;
  // ".gltf" names its buffer file after itself and is written in place.
  if (ext == "gltf") return encoder.saveDracoMeshListToGlb(path, std::move(meshes), extras);
  // Through a temporary that keeps the extension (the codec picks the
  // container by it), so that a run publishes the file with its others.
  AtomicFile file(path);
  if (!HasTemporary(file, path)) return core::kIoError;
  const int code = encoder.saveDracoMeshListToGlb(file.TempPath(), std::move(meshes), extras);
  if (code != 0) return code;
  return file.Commit() ? core::kOk : core::kIoError;
}

// Null stands for no position attribute or one with fewer than three components. The pointer
// belongs to the mesh and is valid only as long as the mesh is.
const draco_sl::PointAttribute* PositionAttribute(const draco_sl::Mesh& mesh) {
  const int id = mesh.GetNamedAttributeId(draco_sl::GeometryAttribute::POSITION);
  if (id < 0) return nullptr;
  const draco_sl::PointAttribute* att = mesh.attribute(id);
  if (att == nullptr || att->num_components() < 3) return nullptr;
  return att;
}

// Goes from point to stored value: under an identity mapping the numbers are the same, otherwise
// the map is asked, and several points may share one value.
bool ReadPosition(const draco_sl::PointAttribute& att, draco_sl::PointIndex point, float out[3]) {
  const draco_sl::AttributeValueIndex value =
      att.is_mapping_identity() ? draco_sl::AttributeValueIndex(point.value()) : att.mapped_index(point);
  // The index comes from decoded data and can lie past the stored values, so it is checked before
  // anything is read through it.
  if (value.value() >= att.size()) return false;
  return att.ConvertValue<float, 3>(value, out);
}

void ApplyCompression(draco_sl::Mesh& mesh, int compression_level, int position_bits) {
  mesh.SetCompressionEnabled(true);
  mesh.SetCompressionOptions(draco_sl::StandardCompressionOptions(compression_level, position_bits));
}

// When `keep` declines, the result is 0 with `*kept` false and the target is not published. A
// caller that passes `keep` must pass `kept` too, because the branches with a temporary look up
// the verdict only there.
int WriteDracoMesh(const std::string& path, const std::string& ext, DracoMeshPtr& mesh, const std::string& extras,
                   int compression_level, int position_bits, bool add_face_index, const char* saveFailure,
                   const std::function<bool()>& keep, bool* kept) {
  if (kept != nullptr) *kept = true;
  // Whether the file may be published: `keep` beside the encode into the
  // temporary, when there is one.
  auto encodeBesideKeep = [&](const std::function<int()>& encode) {
    if (!keep) return encode();
    int code = 0;
    bool keepIt = false;
    // Isolated: while the check waits inside its own parallel loops, its
    // thread never takes up the encode, which would hold the check's end.
    core::RunSideBySide([&] { code = encode(); }, [&] { keepIt = core::Isolated(keep); });
    if (kept != nullptr) *kept = keepIt;
    return code;
  };
  // glb, gltf and "slm" go through the codec's writer, after a missing output
  // folder is created when its parent exists (".gltf" names its buffer file
  // after itself and is written in place). The OBJ, PLY and STL writers refuse
  // a missing folder. Every other file goes through a temporary that replaces
  // the target only when complete.
  if (ext == "glb" || ext == "slm" || ext == "gltf") {
    if (!draco_sl::EnsureOutputFolder(path)) {
      Error("ModelConvert: the output folder does not exist");
      return core::kIoError;
    }
    draco_sl::GltfEncoder encoder;
    if (ext == "gltf") {
      // Written in place: the check comes first.
      if (keep && !keep()) {
        if (kept != nullptr) *kept = false;
        return 0;
      }
      return encoder.saveDracoMeshToGlb(path, mesh, extras, compression_level, position_bits, add_face_index);
    }
    // Through a temporary that keeps the extension, so that a run publishes
    // the file with its others.
    AtomicFile file(path);
    if (!HasTemporary(file, path)) return core::kIoError;
    const int code = encodeBesideKeep([&] {
      return encoder.saveDracoMeshToGlb(file.TempPath(), mesh, extras, compression_level, position_bits,
                                        add_face_index);
    });
    // Looked at before `code`, so that a declined file counts as a success even when its encode
    // failed.
    if (kept != nullptr && !*kept) return 0;
    if (code != 0) return code;
    if (!file.Commit()) {
      Error(saveFailure);
      return core::kIoError;
    }
    return 0;
  }
  if (!AtomicFile::ParentFolderExists(path)) {
    Error(saveFailure);
    return core::kIoError;
  }
  AtomicFile file(path);
  // The convention is reversed from the branch above: these encoders report success as true or ok,
  // turned into 1, so a non-zero result means the file was encoded.
  const bool ok = encodeBesideKeep([&] {
    if (ext == "obj") return draco_sl::ObjEncoder().EncodeToFile(*mesh, file.TempPath()) ? 1 : 0;
    if (ext == "ply") return draco_sl::PlyEncoder().EncodeToFile(*mesh, file.TempPath()) ? 1 : 0;
    return draco_sl::StlEncoder().EncodeToFile(*mesh, file.TempPath()).ok() ? 1 : 0;
  }) != 0;
  if (kept != nullptr && !*kept) return 0;
  if (!ok || !file.Commit()) {
    Error(saveFailure);
    return core::kIoError;
  }
  return 0;
}

// Checks a flat corner list without stopping early; an empty list is valid. The flag only ever
// goes from true to false and is read after the loop, so relaxed stores are enough. With three
// vertices, 0 to 2 pass and 3 fails.
bool CornersNameVertices(const int32_t* corners, size_t count, size_t vertexCount) {
  std::atomic<bool> valid{true};
  core::ParallelFor(count, 1 << 16, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i)
      if (corners[i] < 0 || static_cast<size_t>(corners[i]) >= vertexCount) valid.store(false, std::memory_order_relaxed);
  });
  return valid.load();
}

const char* SaveFailureMessage(const std::string& ext) {
  if (ext == "obj") return "ModelConvert: failed to save the decoded mesh as OBJ";
  if (ext == "ply") return "ModelConvert: failed to save the decoded mesh as PLY";
  return "ModelConvert: failed to save the decoded mesh as STL";
}

}  // namespace internal

using namespace internal;

// Row i of V is point i and the corners in F are point numbers, so nothing is merged here. Both
// matrices are resized before the checks, which means that after a failure they hold incomplete
// rows and must not be used.
int DracoMeshToVF(const DracoMeshPtr& mesh, VertexMatrix& V, FaceMatrix& F, const std::vector<int>& face_order) {
  const uint32_t n = mesh->num_points();
  const uint32_t m = mesh->num_faces();
  V.resize(n, 3);
  F.resize(m, 3);
  const draco_sl::PointAttribute* att = PositionAttribute(*mesh);
  // A mesh without points may lack the attribute: the loop below then has nothing to visit and
  // never dereferences the null pointer.
  if (att == nullptr && n > 0) {
    Error("ModelConvert: bad model");
    return core::kBadModel;
  }
  // Points are independent: read them in parallel and report the first bad
  // one in point order, so the outcome does not depend on scheduling.
  std::atomic<uint32_t> firstBad{n};
  core::ParallelFor(n, 8192, [&](size_t begin, size_t end) {
    for (auto i = static_cast<uint32_t>(begin); i != static_cast<uint32_t>(end); ++i) {
      float p[3];
      const bool read = ReadPosition(*att, draco_sl::PointIndex(i), p);
      if (!read || std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2])) {
        uint32_t current = firstBad.load();
        // Keeps the minimum over all threads: a failed exchange reloads `current`, and the loop
        // ends once a number at least as small is stored. With 50 stored, point 20 replaces it and
        // point 70 leaves it.
        while (i < current && !firstBad.compare_exchange_weak(current, i)) {
        }
        continue;
      }
      V(i, 0) = p[0];
      V(i, 1) = p[1];
      V(i, 2) = p[2];
    }
  });
  if (firstBad.load() < n) {
    float p[3];
    // The loop records only the point's number, so the point is read again to tell a NaN, where
    // the read succeeds, from a position that cannot be read.
    const bool nan = ReadPosition(*att, draco_sl::PointIndex(firstBad.load()), p);
    Error(nan ? "ModelConvert: found NAN coordinate" : "ModelConvert: bad model");
    return core::kBadModel;
  }
  const bool recover = RecoverFaceOrder(face_order, m);
  core::ParallelFor(m, 1 << 14, [&](size_t begin, size_t end) {
    for (auto i = static_cast<uint32_t>(begin); i != static_cast<uint32_t>(end); ++i) {
      // `face_order[i]` is the decoded face that goes to row i: with {2, 0, 1}, row 0 receives
      // decoded face 2. The permutation check above is what keeps this index in range.
      const auto& face = mesh->face(draco_sl::FaceIndex(recover ? static_cast<uint32_t>(face_order[i]) : i));
      F(i, 0) = static_cast<int>(face[0].value());
      F(i, 1) = static_cast<int>(face[1].value());
      F(i, 2) = static_cast<int>(face[2].value());
    }
  });
  return 0;
}

// A null `out` is the only sign of failure, so it is reset first and a mesh from an earlier call
// cannot pass for the result. V may have fewer than three columns only when it has no rows.
void VFToDracoMesh(const VertexMatrix& V, const FaceMatrix& F, DracoMeshPtr& out) {
  out.reset();
  if (!core_io::FaceIndicesValid(V, F) || (V.rows() > 0 && V.cols() < 3)) return;
  const size_t vertexCount = static_cast<size_t>(V.rows());
  const size_t faceCount = static_cast<size_t>(F.rows());
  std::vector<float> xyz(3 * vertexCount);
  std::vector<int32_t> corners(3 * faceCount);
  core::ParallelFor(vertexCount, 8192, [&](size_t begin, size_t end) {
    // Copied element by element into x, y, z runs, which the builder reads whatever the matrix's
    // storage order: the y of vertex 2 lands at 3 * 2 + 1 = 7.
    for (size_t r = begin; r < end; ++r)
      for (int k = 0; k < 3; ++k) xyz[3 * r + k] = static_cast<float>(V(static_cast<Eigen::Index>(r), k));
  });
  core::ParallelFor(faceCount, 8192, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i)
      for (int k = 0; k < 3; ++k) corners[3 * i + k] = F(static_cast<Eigen::Index>(i), k);
  });
  draco_sl::TriangleSoupMeshBuilder builder;
  builder.Start(static_cast<int>(faceCount));
  const int att = builder.AddAttribute(draco_sl::GeometryAttribute::POSITION, 3, draco_sl::DT_FLOAT32);
  builder.SetAttributeValuesForAllFaces(att, xyz.data(), vertexCount, corners.data());
  out = builder.Finalize();
}

// The code is both returned and stored in `out`, so that FinishModel can pick up the outcome
// later. The extras are decoded before the matrices and remain in `out` when the conversion fails.
int DecodeModel(const std::string& path, DecodedModel& out, bool recover_face_order) {
  core_io::EnsureToolLogger();
  out = DecodedModel();
  DracoMeshPtr mesh;
  draco_sl::FaceIndexList list;
  if (const int code = DecodeModelFile(path, out.extras, mesh, &list)) return out.code = code;
  if (!mesh) {
    Error("ModelConvert: failed to decode the input file");
    return out.code = core::kError;
  }
  const std::vector<int> order = FaceOrderFromExtras(out.extras, list, recover_face_order);
  out.code = DracoMeshToVF(mesh, out.V, out.F, order);
  return out.code;
}

// Leaves `in` untouched, so one decode can be finished several times with different settings. A
// failed decode is handed through with its matrices, extras and code, without cleaning.
int FinishModel(const DecodedModel& in, VertexMatrix& V, FaceMatrix& F, std::string& extras, bool merge_duplicates,
                bool center) {
  extras = in.extras;
  if (in.code != 0) {
    V = in.V;
    F = in.F;
    return in.code;
  }
  VertexMatrix NV;
  FaceMatrix NF;
  core_io::RemoveUnreferenced(in.V, in.F, NV, NF);
  if (merge_duplicates) {
    // The order matters: only after equal rows are merged do faces on separate copies of a vertex
    // become comparable. If rows 1 and 4 are equal, faces (0, 1, 2) and (0, 4, 2) turn into
    // repeats, and (1, 4, 2) names one vertex twice and can be dropped as degenerate.
    core_io::MergeEqualRows(NV, NF);
    core_io::UniqueFaces(NF);
    core_io::DropDegenerateFaces(NF);
  }
  // Comes last so that vertices removed or merged above have no influence on the shift.
  if (center) core_io::CenterColumns(NV);
  V = std::move(NV);
  F = std::move(NF);
  return 0;
}

int ReadModel(const std::string& path, VertexMatrix& V, FaceMatrix& F, std::string& extras, bool merge_duplicates,
              bool center, bool recover_face_order) {
  DecodedModel decoded;
  // The returned code is not needed here, since `decoded.code` carries it and FinishModel returns
  // it.
  DecodeModel(path, decoded, recover_face_order);
  return FinishModel(decoded, V, F, extras, merge_duplicates, center);
}

// Pair k belongs to mesh k of the scene. Unlike ReadModel, it recovers no face order and keeps
// repeated and degenerate faces after a merge. A mesh that fails to convert ends the read, with
// the pairs before it left in `Vs` and `Fs`.
int ReadSceneModels(const std::string& path, std::vector<VertexMatrix>& Vs, std::vector<FaceMatrix>& Fs,
                    std::string& extras, bool merge_duplicates, bool center) {
  core_io::EnsureToolLogger();
  const std::string ext = draco_sl::LowercaseFileExtension(path);
  if (!Accepted(SceneExtensions, ext)) {
    Error("ModelConvert: unsupport input file type " + ext);
    return core::kInvalidParameter;
  }
  Vs.clear();
  Fs.clear();
  std::vector<DracoMeshPtr> meshes;
  if (const int code = DecodeSceneMeshes(path, extras, meshes)) return code;
  for (const DracoMeshPtr& mesh : meshes) {
    VertexMatrix rawV, NV;
    FaceMatrix rawF, NF;
    if (const int code = DracoMeshToVF(mesh, rawV, rawF, std::vector<int>())) return code;
    core_io::RemoveUnreferenced(rawV, rawF, NV, NF);
    if (merge_duplicates) core_io::MergeEqualRows(NV, NF);
    // Each mesh is centred by itself, so the meshes lose their positions relative to one another.
    if (center) core_io::CenterColumns(NV);
    Vs.push_back(std::move(NV));
    Fs.push_back(std::move(NF));
  }
  return 0;
}

int WriteModel(const std::string& path, const VertexMatrix& V, const FaceMatrix& F, const std::string& extras,
               bool reserved_flag, int compression_level, int position_bits, bool add_face_index) {
  bool kept = true;
  return WriteModelIf(path, V, F, extras, reserved_flag, compression_level, position_bits, add_face_index, {}, kept);
}

// `kept` is set before anything can fail, so an early error does not look like a declined file: 0
// with `kept` false means that `keep` said no and nothing was published.
int WriteModelIf(const std::string& path, const VertexMatrix& V, const FaceMatrix& F, const std::string& extras,
                 bool /*reserved_flag*/, int compression_level, int position_bits, bool add_face_index,
                 const std::function<bool()>& keep, bool& kept) {
  kept = true;
  core_io::EnsureToolLogger();
  const std::string ext = draco_sl::LowercaseFileExtension(path);
  if (!Accepted(OutputExtensions, ext)) {
    Error("ModelConvert: unsupport output file type" + ext);
    return core::kInvalidParameter;
  }
  DracoMeshPtr mesh;
  VFToDracoMesh(V, F, mesh);
  if (!mesh) {
    Error("ModelConvert: bad model");
    return core::kBadModel;
  }
  return WriteDracoMesh(path, ext, mesh, extras, compression_level, position_bits, add_face_index,
                        SaveFailureMessage(ext), keep, &kept);
}

int WriteModel(const std::string& path, const core::Mesh& mesh, double scale, const std::string& extras,
               int compression_level, int position_bits, bool add_face_index) {
  core_io::EnsureToolLogger();
  const std::string ext = draco_sl::LowercaseFileExtension(path);
  if (!Accepted(OutputExtensions, ext)) {
    Error("ModelConvert: unsupport output file type" + ext);
    return core::kInvalidParameter;
  }
  const auto& verts = mesh.GetVertices();
  const auto& faces = mesh.GetFaces();
  // Corners after the last full three are ignored: a list of 10 gives 3 faces, and only the first
  // 9 corners are checked and built.
  const std::size_t faceCount = faces.size() / 3;
  if (!CornersNameVertices(faces.data(), 3 * faceCount, verts.size())) {
    Error("ModelConvert: bad model");
    return core::kBadModel;
  }
  // As VFToDracoMesh builds it from the matrices: one point per corner, the
  // positions as floats.
  DracoMeshPtr built = MeshToDracoMesh(mesh, scale, faces.data(), faceCount);
  if (!built) {
    Error("ModelConvert: bad model");
    return core::kBadModel;
  }
  return WriteDracoMesh(path, ext, built, extras, compression_level, position_bits, add_face_index,
                        SaveFailureMessage(ext));
}

// Builds one root node with one mesh group holding an instance per entry, and leaves `meshes`
// empty. A null entry keeps its place through the mesh index -1, so instance k still stands for
// entry k: a mesh, a null and a mesh give 0, -1 and 1.
void AssembleScene(std::vector<DracoMeshPtr>& meshes, draco_sl::Scene& scene, int compression_level,
                   int position_bits) {
  const auto node = scene.AddNode();
  const auto group = scene.AddMeshGroup();
  for (DracoMeshPtr& mesh : meshes) {
    if (!mesh) {
      scene.GetMeshGroup(group)->AddMeshInstance({draco::MeshIndex(-1), 0});
      continue;
    }
    // Must come before AddMesh, which takes the mesh over and leaves this pointer empty.
    ApplyCompression(*mesh, compression_level, position_bits);
    const draco::MeshIndex index = scene.AddMesh(std::move(mesh));
    scene.GetMeshGroup(group)->AddMeshInstance({index, 0});
  }
  meshes.clear();
  scene.GetNode(node)->SetMeshGroupIndex(group);
  scene.AddRootNodeIndex(node);
}

// Every pair is converted before the file is touched, so one bad pair fails the call without any
// output. Vertex matrices beyond the number of face matrices are ignored.
int WriteSceneModels(const std::string& path, const std::vector<VertexMatrix>& Vs, const std::vector<FaceMatrix>& Fs,
                     const std::string& extras, bool /*reserved_flag*/, int compression_level, int position_bits) {
  core_io::EnsureToolLogger();
  const std::string ext = draco_sl::LowercaseFileExtension(path);
  if (!Accepted(SceneExtensions, ext)) {
    Error("ModelConvert: unsupport output file type " + ext);
    return core::kInvalidParameter;
  }
  if (Vs.size() < Fs.size()) {
    Error("ModelConvert: fewer vertex matrices than face matrices");
    return core::kInvalidParameter;
  }
  std::vector<DracoMeshPtr> meshes;
  for (size_t k = 0; k < Fs.size(); ++k) {
    // A pair without vertices is left out, which shifts the later ones: if pair 1 of three is
    // empty, pair 2 becomes the second mesh passed to the writer.
    if (Vs[k].rows() == 0) continue;
    DracoMeshPtr mesh;
    VFToDracoMesh(Vs[k], Fs[k], mesh);
    if (!mesh) {
      Error("ModelConvert: bad model");
      return core::kBadModel;
    }
    meshes.push_back(std::move(mesh));
  }
  return WriteDracoScene(path, ext, meshes, extras, compression_level, position_bits);
}

}  // namespace ModelConvert
