/*
 * Writes packed pixel arrays as PNG and reads PNG back into images, both on disk and in memory.
 * Export and Import drive libpng's row-level interface and recover from its errors through setjmp,
 * while the memory encoders, ExportToFile and ImportFromMemory use the simplified png_image
 * interface, which reports failure by return value. The file writers go through an AtomicFile and
 * commit it only after the stream has closed without error. Both importers deliver 8-bit samples
 * in grey, grey-alpha, RGB or RGBA order and resize the target image only once decoding has
 * succeeded. Some failures leave the file writers as a thrown C string instead of a false result,
 * so callers have to handle both.
 */
#include "core/io/png_handler.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "core/image/image.h"
#include "core/io/atomic_file.h"
#include "core/io/io_log.h"
#include "core/io/wide_path.h"

namespace {

// Gatekeeper for the writers: the channel range 1 to 4 is what makes the `channels - 1` table
// lookups below valid. The length of the data cannot be checked here, so the caller must supply
// height rows of width * channels samples without padding.
bool ValidLayout(const unsigned char* data, int width, int height, int channels) {
  return data != nullptr && width > 0 && height > 0 && channels >= 1 && channels <= 4;
}

// Needs channels in 1..4, so ValidLayout has to run first. The linear formats make libpng read the
// pixels as 16-bit linear-light samples instead of bytes, so `linear` also doubles the size of the
// input that is read.
png_uint_32 SimplifiedFormat(int channels, bool linear) {
  static const png_uint_32 kPlain[4] = {PNG_FORMAT_GRAY, PNG_FORMAT_GA, PNG_FORMAT_RGB, PNG_FORMAT_RGBA};
  static const png_uint_32 kLinear[4] = {PNG_FORMAT_LINEAR_Y, PNG_FORMAT_LINEAR_Y_ALPHA, PNG_FORMAT_LINEAR_RGB,
                                         PNG_FORMAT_LINEAR_RGB_ALPHA};
  return linear ? kLinear[channels - 1] : kPlain[channels - 1];
}

png_image MakeWriteImage(int width, int height, int channels, bool fast, bool linear) {
  png_image image;
  // libpng requires the control structure to be zeroed and its version set before first use; the
  // opaque pointer in particular must start out null.
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = SimplifiedFormat(channels, linear);
  image.flags = fast ? PNG_IMAGE_FLAG_FAST : 0;
  return image;
}

// Encoded length of the simplified writer's stream, 0 on failure.
size_t QueryEncodedSize(const unsigned char* data, int width, int height, int channels, bool fast, bool linear) {
  png_image image = MakeWriteImage(width, height, channels, fast, linear);
  png_alloc_size_t length = 0;
  // With a null destination libpng encodes the whole image just to count the bytes, so a query
  // followed by EncodeInto costs two encodings. Row stride 0 means tightly packed rows, and the
  // zero before `data` keeps linear input at 16 bits in the file.
  if (!png_image_write_to_memory(&image, nullptr, &length, 0, data, 0, nullptr)) return 0;
  return static_cast<size_t>(length);
}

// Must be given the same pixels, format and `fast` flag as the size query, since the length
// depends on all of them. `written` is set only on success.
bool EncodeInto(const unsigned char* data, unsigned char* destination, size_t room, int width, int height,
                int channels, bool fast, bool linear, size_t& written) {
  png_image image = MakeWriteImage(width, height, channels, fast, linear);
  // In and out value: the room available going in, the encoded length coming out.
  png_alloc_size_t length = room;
  if (!png_image_write_to_memory(&image, destination, &length, 0, data, 0, nullptr)) return false;
  if (length > room) return false;
  written = static_cast<size_t>(length);
  return true;
}

}  // namespace

// Reorders the rows into a private buffer, then encodes that buffer with libpng. An invalid
// layout, a libpng error or a failed close or commit returns false; a failed info structure or an
// unopened file throws a C string. For 16-bit output no byte swap is requested, so each sample
// must arrive with its most significant byte first, as PNG stores it.
bool PNGHandler::Export(const std::wstring& path, const unsigned char* data, int width, int height, int channels,
                        bool fast, int /*level*/, bool flipVertical, bool mirror, bool sixteenBit) {
  const char* tag = "PNGHandler::Export";
  if (!ValidLayout(data, width, height, channels)) {
    core_io::LogCore(tag, std::string("invalid image layout"));
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) {
    core_io::LogCore(tag, std::string("create png write struct failed"));
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    core_io::LogCore(tag, std::string("create png info struct failed"));
    png_destroy_write_struct(&png, nullptr);
    throw "create png info struct failed";
  }
  const std::string target = WidePathToUtf8(path);
  AtomicFile file(target);
  // An empty converted path is never opened and takes the same failure branch as a file that
  // cannot be opened.
  FILE* fp = target.empty() ? nullptr : file.OpenStream();
  if (fp == nullptr) {
    core_io::LogCore(tag, L"open file " + path + L" failed");
    png_destroy_write_struct(&png, &info);
    throw "open png file file";
  }

  const size_t sampleBytes = sixteenBit ? 2 : 1;
  const size_t pixelBytes = static_cast<size_t>(channels) * sampleBytes;
  const size_t rowBytes = static_cast<size_t>(width) * pixelBytes;
  // Everything that outlives a libpng error is set up before the jump target.
  std::vector<unsigned char> buffer(rowBytes * static_cast<size_t>(height));
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    const unsigned char* src = data + static_cast<size_t>(y) * rowBytes;
    // The flip only changes the destination row: with height 4, source row 0 lands in row 3 and
    // source row 3 in row 0.
    const int imageRow = flipVertical ? height - 1 - y : y;
    unsigned char* dst = buffer.data() + static_cast<size_t>(imageRow) * rowBytes;
    if (!mirror) {
      std::memcpy(dst, src, rowBytes);
    } else {
      for (int x = 0; x < width; ++x) {
        // Whole pixels move, so the channel order and the bytes of a 16-bit sample stay intact.
        // With width 5, pixel 0 goes to column 4 and pixel 2 stays in place.
        std::memcpy(dst + static_cast<size_t>(width - 1 - x) * pixelBytes, src + static_cast<size_t>(x) * pixelBytes,
                    pixelBytes);
      }
    }
    rows[static_cast<size_t>(imageRow)] = dst;
  }

  // A libpng error in any call below comes back here with a nonzero value. The branch has to
  // release the write structures and close the stream itself, and it discards the pending file so
  // that no partial PNG is committed.
  if (setjmp(png_jmpbuf(png))) {
    core_io::LogCore(tag, std::string("set jump failed"));
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
    file.Discard();
    return false;
  }
  png_init_io(png, fp);
  static const int kColorTypes[4] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                     PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), sixteenBit ? 16 : 8,
               kColorTypes[channels - 1], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  // Trades file size for speed with a low compression level and no row filtering; otherwise
  // libpng's defaults apply. Both settings must be made before png_write_info.
  if (fast) {
    png_set_compression_level(png, 3);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  }
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes the buffered tail, so a full disk may show up only here. The result is tested
  // before Commit, which is skipped when the close failed.
  const bool closed = std::fclose(fp) == 0;
  if (!closed || !file.Commit()) {
    core_io::LogCore(tag, L"write file " + path + L" failed");
    return false;
  }
  return true;
}

// The two unnamed integers have no effect. The image is written unflipped and unmirrored, with its
// data taken as one byte per sample.
bool PNGHandler::ExportImage(const std::wstring& path, const core::Image& image, int, int, bool fast) {
  return Export(path, image.GetData(), image.GetWidth(), image.GetHeight(), image.GetChannels(), fast, 0, false,
                false, false);
}

bool PNGHandler::ExportImage(const std::wstring& path, const std::shared_ptr<core::Image>& image, int a, int b,
                             bool fast) {
  // A null pointer gives false without a log entry, unlike an image with an invalid layout, which
  // Export logs.
  if (!image) return false;
  return ExportImage(path, *image, a, b, fast);
}

// Returns an array from new[] that the caller must release with delete[], or null on failure, in
// which case `size` is left unchanged.
unsigned char* PNGHandler::ExportToMemory(const unsigned char* data, int width, int height, int channels,
                                          size_t& size, bool fast, bool linear) {
  const char* tag = "PNGHandler::ExportToMemory";
  const size_t needed = ValidLayout(data, width, height, channels)
                            ? QueryEncodedSize(data, width, height, channels, fast, linear)
                            : 0;
  if (needed == 0) {
    core_io::LogCore(tag, std::string("query memory size failed"));
    return nullptr;
  }
  auto* out = new unsigned char[needed];
  size_t written = 0;
  if (!EncodeInto(data, out, needed, width, height, channels, fast, linear, written)) {
    delete[] out;
    core_io::LogCore(tag, std::string("write to memory failed"));
    return nullptr;
  }
  size = written;
  return out;
}

// Can be called twice: a null or too small destination returns false but puts the required length
// in `size`. With capacity 100 and an encoding of 240 bytes, `size` becomes 240 and nothing is
// written. When the layout is invalid or the encoding fails, `size` keeps its old value, so false
// alone does not mean that a length was delivered.
bool PNGHandler::ExportToMemory(const unsigned char* data, unsigned char* destination, size_t capacity, int width,
                                int height, int channels, size_t& size, bool linear) {
  const char* tag = "PNGHandler::ExportToMemory";
  const size_t needed = ValidLayout(data, width, height, channels)
                            ? QueryEncodedSize(data, width, height, channels, false, linear)
                            : 0;
  if (needed == 0) {
    core_io::LogCore(tag, std::string("query memory size failed"));
    return false;
  }
  if (destination == nullptr || needed > capacity) {
    size = needed;
    core_io::LogCore(tag, std::string("destination buffer too small"));
    return false;
  }
  size_t written = 0;
  // `fast` is false here as in the query above, so the measured length applies to this encoding.
  if (!EncodeInto(data, destination, capacity, width, height, channels, false, linear, written)) {
    core_io::LogCore(tag, std::string("write to memory failed"));
    return false;
  }
  size = written;
  return true;
}

unsigned char* PNGHandler::ExportImageToMemory(const core::Image& image, size_t& size) {
  return ExportToMemory(image.GetData(), image.GetWidth(), image.GetHeight(), image.GetChannels(), size, false,
                        false);
}

bool PNGHandler::ExportImageToMemory(const core::Image& image, unsigned char* destination, size_t capacity,
                                     size_t& size) {
  return ExportToMemory(image.GetData(), destination, capacity, image.GetWidth(), image.GetHeight(),
                        image.GetChannels(), size, false);
}

// Never returns false: each failure is logged and then thrown as a C string, so a handler for
// std::exception alone does not see it.
bool PNGHandler::ExportToFile(const unsigned char* data, const std::string& path, int width, int height,
                              int channels, bool fast, bool linear) {
  const char* tag = "PNGHandler::ExportToFile";
  bool ok = false;
  try {
    if (ValidLayout(data, width, height, channels) && !path.empty()) {
      AtomicFile file(path);
      png_image image = MakeWriteImage(width, height, channels, fast, linear);
      if (std::FILE* stream = file.OpenStream()) {
        const bool written = png_image_write_to_stdio(&image, stream, 0, data, 0, nullptr) != 0;
        // The close comes first in the condition so that the stream is closed even when encoding
        // failed; the commit comes last and runs only if both succeeded.
        ok = std::fclose(stream) == 0 && written && file.Commit();
      }
    }
    if (!ok) core_io::LogCore(tag, "write to file failed !!! Path: " + path);
  } catch (const std::exception& e) {
    core_io::LogCore(tag, std::string(e.what()));
    throw "unkonw error";
  }
  // Stands outside the try block and covers an invalid layout, an empty path and failed opening,
  // encoding, closing or committing.
  if (!ok) throw "Save Png fail !!!";
  return true;
}

// Reads only the first 24 bytes and decodes no pixels, so a file cut off after its header still
// yields a size. The outputs are written only on success.
bool PNGHandler::ReadSize(const std::string& path, uint32_t& width, uint32_t& height) {
  // Not blocking: a FIFO under the name must not hang the caller.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  unsigned char head[24];
  size_t got = 0;
  // Anything but a regular file is not read at all; `got` then stays 0 and the length test below
  // rejects it.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    while (got < sizeof(head)) {
      // A read may deliver fewer bytes than asked for, so the loop continues until the header is
      // full, the file ends or a real error occurs. A call interrupted by a signal is repeated.
      const ssize_t n = read(fd, head + got, sizeof(head) - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  }
  close(fd);
  // The signature, then the first chunk: its length 13, "IHDR", the width
  // and the height as big-endian 32-bit numbers.
  static const unsigned char kIhdr[8] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  if (got < sizeof(head) || png_sig_cmp(head, 0, 8) != 0 || std::memcmp(head + 8, kIhdr, 8) != 0) return false;
  const auto big_endian = [](const unsigned char* p) {
    // The cast comes before the shift because a byte of 128 or more, promoted to int, would reach
    // the sign bit when shifted by 24. The bytes 0, 0, 2, 128 give 2 * 256 + 128 = 640.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
  };
  width = big_endian(head + 16);
  height = big_endian(head + 20);
  return true;
}

// Has libpng expand every source to four samples per pixel, then keeps only the channels that the
// source really had. Palette, low-depth grey, transparent and 16-bit files thus share one copy
// loop.
bool PNGHandler::Import(const std::wstring& path, core::Image& image) {
  const char* tag = "PNGHandler::Import";
  FILE* fp = nullptr;
  if (FOpenWideChecked(&fp, path.c_str(), L"rb") != 0) {
    core_io::LogCore(tag, L"open file " + path + L" failed");
    return false;
  }
  unsigned char signature[8] = {0};
  if (std::fread(signature, 1, 8, fp) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    core_io::LogCore(tag, std::string("png check failed"));
    std::fclose(fp);
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) {
    core_io::LogCore(tag, std::string("png create read structure failed"));
    std::fclose(fp);
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    core_io::LogCore(tag, std::string("png create info structure failed"));
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::fclose(fp);
    return false;
  }
  png_infop endInfo = png_create_info_struct(png);
  if (endInfo == nullptr) {
    core_io::LogCore(tag, std::string("png create end info structure failed"));
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(fp);
    return false;
  }
  // Declared ahead of the jump target because longjmp runs no destructors; the return in the error
  // branch still frees them.
  std::vector<unsigned char> pixels;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    core_io::LogCore(tag, std::string("png set jump failed"));
    png_destroy_read_struct(&png, &info, &endInfo);
    std::fclose(fp);
    return false;
  }
  png_init_io(png, fp);
  // The signature was already consumed by the check above, so libpng must be told not to expect
  // those 8 bytes again.
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);

  bool greySource = false;
  // Records alpha that comes from the file, either as a channel or from a tRNS chunk below. The
  // opaque filler added later does not count, so it is dropped again at the end.
  bool hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0;
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) {
    png_set_expand_gray_1_2_4_to_8(png);
    greySource = true;
  }
  if (png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_tRNS_to_alpha(png);
    hasAlpha = true;
  }
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
    greySource = true;
  }
  // Pads pixels without alpha to four samples, so that the row size and the pixel step below hold
  // for every source.
  if (!hasAlpha) png_set_filler(png, 0xffff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // Applies the transformations requested above to the info structure, so it must follow all of
  // them and precede the depth, type and row size queries.
  png_read_update_info(png, info);

  const int depth = png_get_bit_depth(png, info);
  const int type = png_get_color_type(png, info);
  if (depth != 8 && depth != 16) {
    core_io::LogCore(tag, std::string("png bit depth error"));
    png_destroy_read_struct(&png, &info, &endInfo);
    std::fclose(fp);
    return false;
  }
  // Filler does not turn the reported type into RGB with alpha, so plain RGB is also expected here
  // although its rows hold four samples per pixel.
  if (type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGB_ALPHA) {
    core_io::LogCore(tag, std::string("png color type error"));
    png_destroy_read_struct(&png, &info, &endInfo);
    std::fclose(fp);
    return false;
  }
  const size_t sampleBytes = depth == 16 ? 2 : 1;
  const size_t rowBytes = static_cast<size_t>(width) * 4 * sampleBytes;
  // libpng fills this many bytes through each row pointer, and the pointers are spaced `rowBytes`
  // apart, so a larger value would run into the next row. A 16-bit image 10 pixels wide has 10 * 4
  // * 2 = 80 bytes per row.
  if (png_get_rowbytes(png, info) > rowBytes) {
    core_io::LogCore(tag, std::string("png color type error"));
    png_destroy_read_struct(&png, &info, &endInfo);
    std::fclose(fp);
    return false;
  }
  pixels.resize(rowBytes * height);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + y * rowBytes;
  png_read_image(png, rows.data());
  png_read_end(png, endInfo);
  png_destroy_read_struct(&png, &info, &endInfo);
  std::fclose(fp);

  // Grey is judged by the source colour type, so a palette file gives 3 or 4 channels even if its
  // colours are all grey. A 1-bit grey file without transparency gives 1, and with a tRNS chunk 2.
  const int channels = greySource ? (hasAlpha ? 2 : 1) : (hasAlpha ? 4 : 3);
  image.Resize(static_cast<int>(width), static_cast<int>(height), channels);
  unsigned char* out = image.GetData();
  // Sample s of a pixel starts at byte s * sampleBytes; for 16 bits that is its
  // most significant byte.
  static const int kGrey[1] = {0}, kGreyAlpha[2] = {0, 3}, kRgb[3] = {0, 1, 2}, kRgba[4] = {0, 1, 2, 3};
  const int* picks = channels == 1 ? kGrey : channels == 2 ? kGreyAlpha : channels == 3 ? kRgb : kRgba;
  for (png_uint_32 y = 0; y < height; ++y) {
    const unsigned char* src = rows[y];
    for (png_uint_32 x = 0; x < width; ++x) {
      const unsigned char* px = src + x * 4 * sampleBytes;
      // For 16-bit sources the low byte is dropped without rounding: 0x12FF becomes 0x12. Alpha of
      // a 16-bit grey-alpha pixel is sample 3, read from byte 6. The output is filled without gaps
      // between rows.
      for (int c = 0; c < channels; ++c) *out++ = px[picks[c] * sampleBytes];
    }
  }
  return true;
}

// Keeps the layout that libpng reports for the data and reorders the channels afterwards. Failures
// return false without a log entry, and the image is untouched until decoding has succeeded.
bool PNGHandler::ImportFromMemory(const unsigned char* data, size_t count, core::Image& image) {
  if (data == nullptr || count == 0) return false;
  png_image png;
  std::memset(&png, 0, sizeof(png));
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, data, count)) return false;
  int channels = 0;
  // Only plain 8-bit layouts are listed. libpng marks 16-bit data as linear and palette data as
  // colour-mapped in this field, so both reach the default branch and are refused here, although
  // Import accepts them.
  switch (png.format) {
    case PNG_FORMAT_GRAY: channels = 1; break;
    case PNG_FORMAT_GA:
    case PNG_FORMAT_AG: channels = 2; break;
    case PNG_FORMAT_RGB:
    case PNG_FORMAT_BGR: channels = 3; break;
    case PNG_FORMAT_RGBA:
    case PNG_FORMAT_BGRA:
    case PNG_FORMAT_ARGB:
    case PNG_FORMAT_ABGR: channels = 4; break;
    default:
      png_image_free(&png);
      return false;
  }
  const png_uint_32 format = png.format;
  const size_t width = png.width, height = png.height;
  // The stride counts samples, which equals bytes because only 8-bit formats get this far. Being
  // positive, it stores the top row first.
  const size_t stride = static_cast<size_t>(channels) * width;
  std::vector<unsigned char> buffer(stride * height);
  if (!png_image_finish_read(&png, nullptr, buffer.data(), static_cast<png_int_32>(stride), nullptr)) {
    png_image_free(&png);
    return false;
  }
  png_image_free(&png);

  // Source byte index of each output channel, per stored format.
  int order[4] = {0, 1, 2, 3};
  // An ARGB pixel has alpha in byte 0 and red, green and blue in bytes 1 to 3, so the order 1, 2,
  // 3, 0 yields RGBA. Formats already in output order keep the identity.
  switch (format) {
    case PNG_FORMAT_AG: order[0] = 1, order[1] = 0; break;
    case PNG_FORMAT_BGR: order[0] = 2, order[1] = 1, order[2] = 0; break;
    case PNG_FORMAT_BGRA: order[0] = 2, order[1] = 1, order[2] = 0, order[3] = 3; break;
    case PNG_FORMAT_ARGB: order[0] = 1, order[1] = 2, order[2] = 3, order[3] = 0; break;
    case PNG_FORMAT_ABGR: order[0] = 3, order[1] = 2, order[2] = 1, order[3] = 0; break;
    default: break;
  }
  image.Resize(static_cast<int>(width), static_cast<int>(height), channels);
  unsigned char* out = image.GetData();
  const size_t pixelCount = width * height;
  for (size_t i = 0; i < pixelCount; ++i) {
    const unsigned char* px = buffer.data() + i * channels;
    for (int c = 0; c < channels; ++c) *out++ = px[order[c]];
  }
  return true;
}
