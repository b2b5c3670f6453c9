#include "libs/meshcodec/fbx_decoder.h"

#include "libs/meshcodec/reader_plugin.h"

namespace draco_sl {

namespace {

constexpr const char *kReadFailure = "An error occurred while loading the scene...";

}  // namespace

// Assimp runs in a child process: it crashes, recurses without end and leaks
// on malformed files.
StatusOr<std::unique_ptr<Mesh>> FbxDecoder::DecodeFromFile(const std::string &path) {
  ReaderPluginRequest request;
  request.format = ReaderPluginFormat::kFbx;
  request.path = path.c_str();
  return ReadThroughPluginInSandbox(kFbxReaderPlugin, request, kReadFailure);
}

StatusOr<std::unique_ptr<Mesh>> FbxDecoder::DecodeFromBuffer(const char *data, size_t size) {
  ReaderPluginRequest request;
  request.format = ReaderPluginFormat::kFbx;
  request.data = data;
  request.size = size;
  return ReadThroughPluginInSandbox(kFbxReaderPlugin, request, kReadFailure);
}

}  // namespace draco_sl
