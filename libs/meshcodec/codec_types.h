// The vocabulary of the mesh codec library: the Draco types the library works on,
// re-exported under draco_sl, and the library's diagnostic message hook.
#pragma once

#include <cstdint>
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

// libmeshcodec is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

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

// True when points whose coordinates span [low, high] per axis can be quantised
// to `bits` bits: every bound finite in single precision and every extent
// times 2^bits still finite there. Draco's quantisation divides by and scales
// the extent in single precision; beyond this it overflows and its entropy
// coder then runs off its tables.
bool QuantisableExtent(const double low[3], const double high[3], int bits);

// The most bytes of decoded geometry (12 per point and 12 per face, counted
// over every placement of a shared mesh) a reader builds from `input_bytes` of
// input: RESIN_MAX_DECODE_FACTOR (a positive decimal number, default
// kDefaultDecodeFactor) times the input size, and never less than
// kMinDecodeBudget. A file claiming more is refused before it is built.
constexpr uint64_t kDefaultDecodeFactor = 16;
constexpr uint64_t kMinDecodeBudget = uint64_t{64} << 20;
uint64_t DecodedSizeBudget(uint64_t input_bytes);

// Status code of the STEP/IGES converter for a shape without any triangulated
// face; one beyond Draco's own codes (0 to -6).
constexpr int kEmptyModelCode = -7;

// The one coordinate rule of the readers: a mesh with a position coordinate
// that is NaN, infinite or beyond kMaxCoordinate (reader_limits.h) never leaves
// the library, whatever its format; the readers apply it to the placed points,
// after the file's own transforms. Later stages (welds that sort by value,
// rasterizers that cast to cells, quantisation) are undefined or collapse on
// such values. `CheckFinitePositions` reports the first such point and fails
// with kEmptyModelCode, the code of an unusable model.
bool AllFinite(const float *values, size_t count);
// Finite and within kMaxCoordinate in magnitude, times `scale` (the unit a
// caller multiplies the values by).
bool AllWithinCoordinateBound(const float *values, size_t count, double scale = 1.0);
Status CheckFinitePositions(const float *xyz, size_t num_points);
Status CheckFinitePositions(const Mesh &mesh);

// The "face_index" list of a model file's top-level extras as its reader read it
// off the file, beside the extras text: `read` is set only when the text holds
// the list as a plain array of integers within int, and `values` are then the
// numbers the JSON library reads from the extras text's "face_index". Otherwise
// the caller parses the extras text itself.
struct FaceIndexList {
  bool read = false;
  std::vector<int> values;
};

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

#pragma GCC visibility pop
