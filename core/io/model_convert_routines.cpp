// ModelConvert's whole-file conversions: any mesh file to glb/gltf/"slm", and
// glb/gltf/"slm" to STL.

#include <exception>
#include <new>
#include <string>
#include <ostream>

#include "core/io/atomic_file.h"
#include "core/io/model_convert.h"
#include "core/io/model_convert_internal.h"
#include "core/io/tool_log.h"
#include "libs/meshcodec/gltf_decoder.h"

namespace ModelConvert {

using namespace internal;

namespace {

// The path without its extension (the last '.' and what follows), when it has one.
std::string WithoutExtension(const std::string& path) {
  // The cut is made at the last '.' of the whole path, so only the final extension goes:
  // "out/part.v2.obj" gives "out/part.v2".
  if (draco_sl::LowercaseFileExtension(path).empty()) return path;
  return path.substr(0, path.find_last_of('.'));
}

// Writes the mesh as binary STL, replacing the file only once it is complete:
// 0, or the failing code (-2 for a missing folder or a failed replace) after
// the error line.
int WriteStlCopy(const std::string& path, const draco_sl::Mesh& mesh) {
  AtomicFile file(path);
  draco_sl::StlEncoder encoder;
  // The folder and the temporary name are tested first, so the encoder runs only when it has
  // somewhere to write.
  int code = AtomicFile::ParentFolderExists(path) && !file.TempPath().empty()
                 ? static_cast<int>(encoder.EncodeToFile(mesh, file.TempPath()).code())
                 : core::kIoError;
  // Commit is reached only after a successful encode, so a failed one leaves an existing file at
  // path untouched.
  if (code == 0 && !file.Commit()) code = core::kIoError;
  if (code != 0) Error("ModelConvert: failed to save the mesh as STL");
  return code;
}

}  // namespace

namespace {

// ModelToGlb with the input read by `read` (V, F, extras; ReadModel's code).
template <typename Read>
int ModelToGlbWith(const Read& read, const std::string& input_path, const std::string& output_path,
                   const std::string& user_data, bool keep_face_order, int compression_level, int output_stl,
                   int position_bits) {
  // Both extensions, the compression level and the position bits are checked before read is
  // called, so a rejected call has built no mesh and written no file.
  core_io::EnsureToolLogger();
  Info("ModelConvert: algorithm begins");
  const std::string inputExt = draco_sl::LowercaseFileExtension(input_path);
  if (!Accepted(InputExtensions, inputExt)) {
    Error("ModelConvert: unsupport input file type " + inputExt);
    return core::kInvalidParameter;
  }
  if (inputExt == "stl") output_stl = 0;
  std::string output = output_path;
  if (output.empty()) {
    // "a/part.obj" becomes "a/part.glb", while "a/part.glb" would come out as itself and becomes
    // "a/part_convert.glb".
    output = WithoutExtension(input_path) + ".glb";
    // A ".glb" input would be converted onto itself.
    if (output == input_path) output = WithoutExtension(input_path) + "_convert.glb";
  } else {
    const std::string outputExt = draco_sl::LowercaseFileExtension(output);
    if (!Accepted(SceneExtensions, outputExt)) {
      Error("ModelConvert: unsupport output file type " + outputExt);
      return core::kInvalidParameter;
    }
  }
  // The name follows the output, not the input: with no output given, "part.obj" yields
  // "part_convert.stl", but "part.glb" yields "part_convert_convert.stl".
  const std::string stlCopy = WithoutExtension(output) + "_convert.stl";
  // The cast turns a negative level into a very large number (-1 becomes 4294967295 with a 32-bit
  // int), so one comparison rejects both ends of the range. The position bits are tested the same
  // way.
  if (static_cast<unsigned>(compression_level) > 10u) {
    Error("ModelConvert: the range of compress level must be within [0, 10]");
    return core::kInvalidParameter;
  }
  if (static_cast<unsigned>(position_bits) > 30u) {
    Error("ModelConvert: the range of quantization bits must be within [0, 30]");
    return core::kInvalidParameter;
  }

  DracoMeshPtr mesh;
  std::string extras;
  // std::bad_alloc derives from std::exception, so its handler has to come first; the other way
  // round, a lack of memory would be returned as kIoError.
  try {
    // V and F end with the try block, so their memory is free again before the mesh is encoded.
    VertexMatrix V;
    FaceMatrix F;
    const int code = read(V, F, extras);
    if (code != 0) return code;
    VFToDracoMesh(V, F, mesh);
  } catch (const std::bad_alloc&) {
    // Memory, not the file, failed: the run's out-of-memory failure.
    Error("ModelConvert: unable to read input file: not enough memory for its mesh (std::bad_alloc)");
    return core::kOutOfMemory;
  } catch (const std::exception& e) {
    Error(std::string("ModelConvert: unable to read input file: ") + e.what());
    return core::kIoError;
  }
  // No result of VFToDracoMesh is looked at above, so a pointer that is still null is the sign
  // that no mesh was built.
  if (!mesh) {
    Error("ModelConvert: unable to read input file");
    return core::kIoError;
  }
  // The caller's text replaces the input's extras as a whole; the two are not merged.
  const std::string& toWrite = user_data.empty() ? extras : user_data;
  const std::string outputExt = draco_sl::LowercaseFileExtension(output);
  int code = WriteDracoMesh(output, outputExt, mesh, toWrite, compression_level, position_bits, keep_face_order,
                            "ModelConvert: failed to save the mesh");
  if (code != 0) return code;
  if (output_stl > 0) {
    // The copy is encoded from the mesh in memory, not read back from the output, so mesh must
    // still be set after WriteDracoMesh. If this step fails, its code is returned although the
    // main output is already written.
    code = WriteStlCopy(stlCopy, *mesh);
    if (code != 0) return code;
  }
  Info("ModelConvert: end of algorithm");
  return 0;
}

}  // namespace

int ModelToGlb(const std::string& input_path, const std::string& output_path, const std::string& user_data,
               SurfaceMesh& /*mesh*/, bool merge_duplicates, bool center, bool keep_face_order,
               int compression_level, int output_stl, int position_bits) {
  // The captures by reference are sound because ModelToGlbWith calls read before it returns.
  // keep_face_order is used twice: here for reading, and again when the output is written.
  const auto read = [&](VertexMatrix& V, FaceMatrix& F, std::string& extras) {
    return ReadModel(input_path, V, F, extras, merge_duplicates, center, keep_face_order);
  };
  return ModelToGlbWith(read, input_path, output_path, user_data, keep_face_order, compression_level, output_stl,
                        position_bits);
}

// For a model decoded beforehand, input_path is not opened here; it supplies the extension to
// check and the default output name. FinishModel does not receive keep_face_order, so the flag
// affects only the writing.
int ModelToGlb(const DecodedModel& decoded, const std::string& input_path, const std::string& output_path,
               const std::string& user_data, bool merge_duplicates, bool center, bool keep_face_order,
               int compression_level, int output_stl, int position_bits) {
  const auto read = [&](VertexMatrix& V, FaceMatrix& F, std::string& extras) {
    return FinishModel(decoded, V, F, extras, merge_duplicates, center);
  };
  return ModelToGlbWith(read, input_path, output_path, user_data, keep_face_order, compression_level, output_stl,
                        position_bits);
}

int GlbToStl(const std::string& input_path, const std::string& output_path, bool center, bool keep_face_order) {
  core_io::EnsureToolLogger();
  Info("ModelConvert: algorithm begins");
  const std::string inputExt = draco_sl::LowercaseFileExtension(input_path);
  if (!Accepted(SceneExtensions, inputExt)) {
    Error("ModelConvert: unsupport input file type " + inputExt);
    return core::kInvalidParameter;
  }
  std::string output = output_path;
  if (output.empty()) {
    output = WithoutExtension(input_path) + "_recover.stl";
  } else {
    const std::string outputExt = draco_sl::LowercaseFileExtension(output);
    if (outputExt != "stl") {
      Error("ModelConvert: unsupport output file type " + outputExt);
      return core::kInvalidParameter;
    }
  }
  // Centring and restoring the face order work on the V and F matrices, so either one takes the
  // route through ReadModel and WriteModel. With neither, the decoded mesh goes straight to the
  // STL encoder.
  if (center || keep_face_order) {
    VertexMatrix V;
    FaceMatrix F;
    std::string extras;
    // The false is merge_duplicates: vertices are not merged on this route.
    int code = ReadModel(input_path, V, F, extras, false, center, keep_face_order);
    if (code != 0) return code;
    code = WriteModel(output, V, F, std::string(), true, 6, 22, true);
    if (code != 0) return code;
    Info("ModelConvert: end of algorithm");
    return 0;
  }
  DracoMeshPtr mesh;
  {
    // The decoder needs somewhere to put the extras, which are then dropped. The block also ends
    // the decoder and its result before the STL is written, leaving just the mesh moved out of it.
    std::string extras;
    draco_sl::GltfDecoder decoder;
    auto decoded = decoder.DecodeFromFile(input_path, extras);
    if (!decoded.ok()) {
      Error("ModelConvert: unable to decode the input file");
      return decoded.status().code();
    }
    mesh = std::move(decoded).value();
  }
  if (const int code = WriteStlCopy(output, *mesh)) return code;
  Info("ModelConvert: end of algorithm");
  return 0;
}

// The -lv range repeats the [0, 10] check in ModelToGlbWith, so a change to that limit has to be
// made here too.
void PrintModelToGlbUsage(std::ostream& out) {
  out << "Usage: modelToGlb -i <input> [options]\n"
      << "\n"
      << "Main options:\n"
      << "  -h                    show help.\n"
      << "  -o <output>           output file name.\n"
      << "  -stl <output>         output stl file (1) or not (0).\n"
      << "  -lv <value>           compression level [0-10], most=10, least=0, default=6.\n";
}

void PrintGlbToStlUsage(std::ostream& out) {
  out << "Usage: glbToStl -i <input> [options]\n"
      << "\n"
      << "Main options:\n"
      << "  -h                    show help.\n"
      << "  -o <output>           output file name.\n";
}

// Standard error: standard output belongs to the calling program (a tool's
// result line). A caller that wants the text elsewhere passes its own stream.

}  // namespace ModelConvert
