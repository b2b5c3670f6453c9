// The STEP and IGES readers on OpenCASCADE, as a plugin of the codec library:
// the file's shape is triangulated and its faces' triangulations are collected
// into one positions-only mesh.
#include <BRepMesh_IncrementalMesh.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <IGESControl_Reader.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <Message_ProgressRange.hxx>
#include <STEPControl_Reader.hxx>
#include <TopoDS_Shape.hxx>

#include <mutex>
#include <string>

#include "libs/meshcodec/plugins/occ_shape_convert.h"
#include "libs/meshcodec/reader_plugin.h"

namespace draco_sl {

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

}  // namespace draco_sl

// Called in a reader child process (ReadInSandbox).
extern "C" __attribute__((visibility("default"))) void resin_read_mesh(
    const draco_sl::ReaderPluginRequest *request, draco_sl::ReaderPluginReply *reply) {
  using draco_sl::ReaderPluginFormat;
  const bool step = request->format == ReaderPluginFormat::kStep;
  if ((!step && request->format != ReaderPluginFormat::kIges) || request->path == nullptr) return;
  try {
    auto result = step ? draco_sl::ReadCadFile<STEPControl_Reader>(request->path)
                       : draco_sl::ReadCadFile<IGESControl_Reader>(request->path);
    reply->status = result.status();
    if (result.ok()) reply->mesh = std::move(result).value();
  } catch (...) {
    // OpenCASCADE reports malformed input by throwing Standard_Failure.
    draco_sl::ReportMessage(std::string(step ? "STEP" : "IGES") +
                            " reader stopped on an exception; the file is not read.");
  }
}
