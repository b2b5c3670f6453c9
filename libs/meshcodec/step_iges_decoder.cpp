#include "libs/meshcodec/step_iges_decoder.h"

#include "libs/meshcodec/reader_plugin.h"

namespace draco_sl {

std::mutex StepDecoder::decode_mutex;
std::mutex IgesDecoder::decode_mutex;

namespace {

constexpr const char *kReadFailure = "Unable to read input file.";

StatusOr<std::unique_ptr<Mesh>> ReadCadFile(ReaderPluginFormat format, const std::string &path) {
  ReaderPluginRequest request;
  request.format = format;
  request.path = path.c_str();
  return ReadThroughPluginInSandbox(kCadReaderPlugin, request, kReadFailure);
}

}  // namespace

// OpenCASCADE runs in a child process: it crashes and recurses without end on
// malformed files.
StatusOr<std::unique_ptr<Mesh>> StepDecoder::DecodeFromFile(const std::string &path) {
  std::lock_guard<std::mutex> lock(decode_mutex);
  return ReadCadFile(ReaderPluginFormat::kStep, path);
}

StatusOr<std::unique_ptr<Mesh>> IgesDecoder::DecodeFromFile(const std::string &path) {
  std::lock_guard<std::mutex> lock(decode_mutex);
  return ReadCadFile(ReaderPluginFormat::kIges, path);
}

}  // namespace draco_sl
