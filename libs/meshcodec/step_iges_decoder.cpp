#include "libs/meshcodec/step_iges_decoder.h"

#include <BRepMesh_IncrementalMesh.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <IGESControl_Reader.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <Message_ProgressRange.hxx>
#include <STEPControl_Reader.hxx>
#include <TopoDS_Shape.hxx>

#include "libs/meshcodec/occ_shape_convert.h"
#include "libs/meshcodec/reader_sandbox.h"

namespace draco_sl {

std::mutex StepDecoder::decode_mutex;
std::mutex IgesDecoder::decode_mutex;

namespace {

constexpr const char *kReadFailure = "Unable to read input file.";

// OpenCASCADE's default messenger prints the readers' progress and warnings on
// standard output, where the tools' result line goes. Its printers are removed
// once per process before the first read.
void SilenceOpenCascade() {
  static std::once_flag once;
  std::call_once(once, [] {
    const Handle(Message_Messenger) &messenger = Message::DefaultMessenger();
    messenger->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
  });
}

template <typename Reader>
StatusOr<std::unique_ptr<Mesh>> ReadCadFile(const std::string &path) {
  SilenceOpenCascade();
  Reader reader;
  if (reader.ReadFile(path.c_str()) != IFSelect_RetDone) {
    return Status(Status::IO_ERROR, kReadFailure);
  }
  reader.NbRootsForTransfer();
  reader.TransferRoots(Message_ProgressRange());
  TopoDS_Shape shape = reader.OneShape();
  // Deflection relative to each edge's size, so that parts of any scale get a
  // comparable tessellation.
  BRepMesh_IncrementalMesh mesher(shape, 0.001, Standard_True, 0.5, Standard_False);
  (void)mesher;
  return OccShapeConvert::to_draco_mesh(shape);
}

}  // namespace

// OpenCASCADE runs in a child process: it crashes and recurses without end on
// malformed files.
StatusOr<std::unique_ptr<Mesh>> StepDecoder::DecodeFromFile(const std::string &path) {
  std::lock_guard<std::mutex> lock(decode_mutex);
  return ReadInSandbox([&] { return ReadCadFile<STEPControl_Reader>(path); }, kReadFailure);
}

StatusOr<std::unique_ptr<Mesh>> IgesDecoder::DecodeFromFile(const std::string &path) {
  std::lock_guard<std::mutex> lock(decode_mutex);
  return ReadInSandbox([&] { return ReadCadFile<IGESControl_Reader>(path); }, kReadFailure);
}

}  // namespace draco_sl
