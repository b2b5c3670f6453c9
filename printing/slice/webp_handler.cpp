/*
 * Encodes pixel buffers of one to four channels as lossless WebP and decodes WebP data into an
 * image. The export calls share one encoder, which fills a libwebp memory writer; the bytes then
 * go to a file or are handed to the caller. Whoever calls the encoder sets up the writer first and
 * must clear it or pass its memory on, also after a failure. The file import reads everything into
 * memory and continues with the buffer import. The handler keeps no state between calls.
 */
#include "printing/slice/webp_handler.h"

#include <webp/decode.h>
#include <webp/encode.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/image/image.h"
#include "core/io/wide_path.h"

namespace printing {

namespace {

void LogTo(const char* tag, const std::string& message) {
  core::Singleton<core::Logger>::Instance().Log(tag, message);
}

// Encodes into a memory writer; false when setup or import fails.
bool Encode(const unsigned char* pixels, int width, int height, int channels, int level, WebPMemoryWriter& writer) {
  WebPConfig config;
  WebPPicture picture;
  // Both calls return 0 when the libwebp headers and the linked library disagree on the ABI
  // version.
  if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 75.0f) || !WebPPictureInit(&picture)) return false;
  if (level < 0) level = 0;
  if (level <= 8) {
    WebPConfigLosslessPreset(&config, level);
  } else {
    config.lossless = 1;
    config.quality = 100.0f;
    config.method = level == 9 ? 5 : 6;
  }
  config.lossless = 1;
  if (channels < 1 || channels > 4 || width <= 0 || height <= 0) return false;
  // Has to be set before the import, which then keeps full ARGB samples. Otherwise the import
  // would convert to subsampled YUV and exact colours would be lost.
  picture.use_argb = 1;
  picture.width = width;
  picture.height = height;
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  int ok = 0;
  if (channels == 1) {
    std::vector<unsigned char> rgb(3 * n);
    // Grey is repeated in all three colours, so 200 becomes (200, 200, 200). The stride of 3 *
    // width means rows without padding.
    for (size_t i = 0; i < n; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = pixels[i];
    ok = WebPPictureImportRGB(&picture, rgb.data(), 3 * width);
  } else if (channels == 2) {
    std::vector<unsigned char> rgba(4 * n);
    for (size_t i = 0; i < n; ++i) {
      // Grey with alpha widens to four bytes: the pair (200, 50) becomes (200, 200, 200, 50).
      rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = pixels[2 * i];
      rgba[4 * i + 3] = pixels[2 * i + 1];
    }
    ok = WebPPictureImportRGBA(&picture, rgba.data(), 4 * width);
  } else if (channels == 3) {
    ok = WebPPictureImportRGB(&picture, pixels, 3 * width);
  } else {
    ok = WebPPictureImportRGBA(&picture, pixels, 4 * width);
  }
  if (!ok) {
    WebPPictureFree(&picture);
    return false;
  }
  ok = WebPEncode(&config, &picture);
  // Frees the picture's own samples. The encoded bytes belong to the writer and stay with the
  // caller.
  WebPPictureFree(&picture);
  return ok != 0;
}

}  // namespace

bool WebPHandler::Export(const std::wstring& path, const unsigned char* pixels, int width, int height, int channels,
                         int level) {
  if (channels < 1 || channels > 4) return false;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  const bool encoded = Encode(pixels, width, height, channels, level, writer);
  FILE* f = nullptr;
  if (FOpenWideChecked(&f, path.c_str(), L"wb") != 0 || !f) {
    WebPMemoryWriterClear(&writer);
    LogTo("WebPHandler::Export", "open file " + WidePathToUtf8(path) + " failed");
    return false;
  }
  const bool written = encoded && writer.size > 0 && std::fwrite(writer.mem, 1, writer.size, f) == writer.size;
  // The result of fclose counts too, because buffered bytes may fail to reach the disk only at
  // this point.
  const bool closed = std::fclose(f) == 0;
  WebPMemoryWriterClear(&writer);
  if (!written || !closed) {
    LogTo("WebPHandler::Export", "write file " + WidePathToUtf8(path) + " failed");
    return false;
  }
  return true;
}

bool WebPHandler::Export(const std::wstring& path, const core::Image& image) {
  return Export(path, image.GetData(), image.GetWidth(), image.GetHeight(), image.GetChannels(), 6);
}

bool WebPHandler::Export(const std::wstring& path, const std::shared_ptr<core::Image>& image) {
  // A null image gives false without a log entry.
  return image && Export(path, *image);
}

unsigned char* WebPHandler::ExportToMemory(const unsigned char* pixels, int width, int height, int channels,
                                           size_t& size, int level) {
  if (channels < 1 || channels > 4) return nullptr;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  if (!Encode(pixels, width, height, channels, level, writer) || writer.size == 0) {
    WebPMemoryWriterClear(&writer);
    size = 0;
    return nullptr;
  }
  size = writer.size;
  // Ownership of the bytes passes to the caller, so the writer is not cleared on this path. They
  // come from libwebp's allocator, which is why ReleaseBuffer uses WebPFree.
  return writer.mem;
}

unsigned char* WebPHandler::ExportToMemory(const core::Image& image, size_t& size, int level) {
  return ExportToMemory(image.GetData(), image.GetWidth(), image.GetHeight(), image.GetChannels(), size, level);
}

void WebPHandler::ReleaseBuffer(unsigned char* buffer) { WebPFree(buffer); }

bool WebPHandler::Import(const std::wstring& path, core::Image& image) {
  FILE* f = nullptr;
  if (FOpenWideChecked(&f, path.c_str(), L"rb") != 0 || !f) {
    LogTo("WebPHandler::Import", "open file " + WidePathToUtf8(path) + " failed");
    return false;
  }
  std::vector<unsigned char> data;
  unsigned char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + got);
  std::fclose(f);
  // An empty file and a read that fails at once both end here.
  if (data.empty()) {
    LogTo("WebPHandler::Import", "read " + WidePathToUtf8(path) + " failed");
    return false;
  }
  return Import(data.data(), data.size(), image);
}

bool WebPHandler::Import(const unsigned char* buffer, size_t count, core::Image& image) {
  if (!buffer || count == 0) {
    LogTo("WebPHandler::Import", " buffer is nullptr ");
    return false;
  }
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) {
    LogTo("WebPHandler::Import", " Init Decoder Config failed! Library version may be mismatch!\n ");
    return false;
  }
  if (WebPGetFeatures(buffer, count, &config.input) != VP8_STATUS_OK) {
    LogTo("WebPHandler::Import", " Input data is error!\n ");
    return false;
  }
  // The features come from the header alone, before any pixel is decoded. The colour space must be
  // chosen before WebPDecode, since it fixes the layout of the output buffer.
  const int channels = config.input.has_alpha ? 4 : 3;
  config.output.colorspace = channels == 4 ? MODE_RGBA : MODE_RGB;
  if (WebPDecode(buffer, count, &config) != VP8_STATUS_OK) return false;
  const int w = config.output.width, h = config.output.height;
  image.Resize(w, h, channels);
  // One copy is enough because libwebp allocated this buffer with rows of w * channels bytes: 100
  // by 50 pixels in RGB are 15000 bytes. The image has to hold its rows packed in the same way.
  std::memcpy(image.GetData(), config.output.u.RGBA.rgba, static_cast<size_t>(w) * h * channels);
  WebPFreeDecBuffer(&config.output);
  return true;
}

}  // namespace printing
