// The raw layer image format "vxi": a 48-byte little-endian header followed by
// zlib-packed run-length, value and (mode 1) gray streams.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace core {
class Image;
}

namespace printing {

class BinHandler {
 public:
  static constexpr size_t kHeaderSize = 48;

  // Mode 0: plain run lengths; mode 1: gray-edge coding (pixels other than 0
  // and 255 go to the gray stream and become 1 in `pixels`). Any other mode,
  // or a width/height above 65535, writes nothing and returns false.
  bool ExportToFile(const std::wstring& path, unsigned char* pixels, int count, int width, int height, int mode);
  bool ExportToMemory(std::stringstream& out, unsigned char* pixels, int count, int width, int height, int mode);
  // Difference coding (signed 16-bit run lengths of equal pixel differences).
  bool ExportCodeToFile(const std::wstring& path, const unsigned char* pixels, int count, int width, int height);
  bool ExportCodeToMemory(std::stringstream& out, const unsigned char* pixels, int count, int width, int height);

  // Decoders. `output` holds capacity bytes and must be zero where the image
  // is 0 (zero pixels are skipped). False when the file cannot be opened, the
  // header's sizes disagree with the data, the streams do not inflate to the
  // stated sizes, or the runs do not fit width x height within capacity.
  bool ReadBin(const std::wstring& path, unsigned char* output, size_t capacity);
  bool ReadBin(const std::wstring& path, const std::wstring& pngPath);
  bool ReadBinCode(const std::wstring& path, unsigned char* output, size_t capacity);
  bool ReadBinCode(const std::wstring& path);
  // The same decoders over an in-memory file.
  static bool DecodeBin(const std::string& data, unsigned char* output, size_t capacity, int* width = nullptr,
                        int* height = nullptr, bool grayAsValue = false);
  static bool DecodeBinCode(const std::string& data, unsigned char* output, size_t capacity);

  // 255 wherever either mask is non-zero; a null mask is skipped.
  void MergeMasks(unsigned char* destination, size_t count, const unsigned char* first,
                  const unsigned char* second);
  bool MergeMasks(core::Image& destination, size_t count, const core::Image* first, const core::Image* second);

 private:
  static bool Encode(std::string& out, unsigned char* pixels, int count, int width, int height, int mode);
  static bool EncodeCode(std::string& out, const unsigned char* pixels, int count, int width, int height);
};

}  // namespace printing
