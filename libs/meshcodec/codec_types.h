// The vocabulary of the mesh codec library: the Draco types the library works on,
// re-exported under draco_sl, and the library's diagnostic message hook.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <draco/attributes/geometry_attribute.h>
#include <draco/attributes/point_attribute.h>
#include <draco/compression/draco_compression_options.h>
#include <draco/core/decoder_buffer.h>
#include <draco/core/draco_types.h>
#include <draco/core/encoder_buffer.h>
#include <draco/core/options.h>
#include <draco/core/status.h>
#include <draco/core/status_or.h>
#include <draco/io/file_utils.h>
#include <draco/io/obj_encoder.h>
#include <draco/io/ply_encoder.h>
#include <draco/io/stl_encoder.h>
#include <draco/mesh/mesh.h>
#include <draco/point_cloud/point_cloud.h>
#include <draco/scene/scene.h>

namespace draco_sl {

using draco::Status;
template <typename T>
using StatusOr = draco::StatusOr<T>;

using draco::AttributeValueIndex;
using draco::DataType;
using draco::DecoderBuffer;
using draco::DracoCompressionOptions;
using draco::EncoderBuffer;
using draco::FaceIndex;
using draco::GeometryAttribute;
using draco::Mesh;
using draco::Options;
using draco::PointAttribute;
using draco::PointCloud;
using draco::PointIndex;
using draco::Scene;

using draco::DT_FLOAT32;
using draco::DT_FLOAT64;
using draco::DT_INT32;
using draco::DT_UINT32;

using draco::ObjEncoder;
using draco::PlyEncoder;
using draco::StlEncoder;

using draco::LowercaseFileExtension;

// True when `path` names a regular file (links followed).
bool IsRegularFile(const std::string &path);
// Reads the whole file into `buffer`; false for anything but a regular file,
// which is refused before its contents are read: a FIFO without a writer would
// block the reader for ever and a device may never end. Replaces Draco's
// reader of the same name, which opens whatever the path names.
bool ReadFileToBuffer(const std::string &file_name, std::vector<char> *buffer);
using draco::ReplaceFileExtension;
using draco::SplitPath;

// Status code of the STEP/IGES converter for a shape without any triangulated
// face; one beyond Draco's own codes (0 to -6).
constexpr int kEmptyModelCode = -7;

// Receives the library's diagnostic lines (a failed write, polygons skipped by a
// reader). The library never prints; without a handler the lines are dropped.
// The handler may be called from any thread that uses the library.
using MessageHandler = std::function<void(const std::string &message)>;

// Installs `handler` (an empty function removes it) and returns the previous one.
MessageHandler SetMessageHandler(MessageHandler handler);

// Hands one diagnostic line to the installed handler, if any.
void ReportMessage(const std::string &message);

namespace codec_detail {
// In a forked reader child only (single-threaded): from now on every message
// is appended to `sink` without taking any lock.
void CaptureMessages(std::vector<std::string> *sink);
}  // namespace codec_detail

}  // namespace draco_sl
