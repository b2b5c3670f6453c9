// Job archive entries: one in-memory buffer per zip entry, deflated (or
// stored at level 0) and, with a passphrase, encrypted with traditional
// PKWARE encryption.
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/io/wide_path.h"
#include "printing/slice/mesh_slicer.h"

namespace printing {

namespace {

// Traditional PKWARE encryption ("ZipCrypto"): three 32-bit keys updated
// with every plain byte. The Debian build of minizip leaves encryption out,
// so entries are compressed and enciphered here and handed over raw.
class ZipCrypto {
 public:
  explicit ZipCrypto(const char* passphrase) : table_(get_crc_table()) {
    for (const char* p = passphrase; *p; ++p) Update(static_cast<unsigned char>(*p));
  }
  unsigned char Encode(unsigned char plain) {
    const uint32_t t = (keys_[2] & 0xffff) | 2;
    const unsigned char cipher = plain ^ static_cast<unsigned char>(((t * (t ^ 1)) >> 8) & 0xff);
    Update(plain);
    return cipher;
  }

 private:
  uint32_t Crc(uint32_t c, unsigned char b) const { return table_[(c ^ b) & 0xff] ^ (c >> 8); }
  void Update(unsigned char b) {
    keys_[0] = Crc(keys_[0], b);
    keys_[1] = (keys_[1] + (keys_[0] & 0xff)) * 134775813u + 1u;
    keys_[2] = Crc(keys_[2], static_cast<unsigned char>(keys_[1] >> 24));
  }
  const z_crc_t* table_;
  uint32_t keys_[3] = {305419896u, 591751049u, 878082192u};
};

// Raw deflate (window bits -15, memory level 8, default strategy).
bool Deflate(const unsigned char* data, uInt size, int level, std::string& out) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.resize(deflateBound(&zs, size));
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = size;
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END;
}

}  // namespace

int MeshSlicer::AddFile(void* archive, const void* buffer, uint64_t size, const char* name, int level,
                        const char* passphrase) {
  auto& log = core::Singleton<core::Logger>::Instance();
  // Entries are written without zip64: one entry holds less than 4 GiB.
  if (!archive || !name || size > std::numeric_limits<uInt>::max() || (size > 0 && !buffer)) {
    log.Log("MeshSlicer::AddFile", std::string("add file ") + (name ? name : "") + " to zip failed");
    return ZIP_PARAMERROR;
  }
  zipFile zf = static_cast<zipFile>(archive);
  const uInt length = static_cast<uInt>(size);
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  const bool encrypt = passphrase && *passphrase;
  const int method = level != 0 ? Z_DEFLATED : 0;
  zip_fileinfo info;
  std::memset(&info, 0, sizeof info);  // DOS date 0x0020, time 0, attributes 0

  if (!encrypt) {
    const int rc = zipOpenNewFileInZip4_64(zf, name, &info, nullptr, 0, nullptr, 0, nullptr, method, level, 0,
                                           -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0, 0, 0);
    if (rc != ZIP_OK) {
      log.Log("MeshSlicer::AddFile", std::string("add file ") + name + " to zip failed");
      return rc;
    }
    if (length > 0 && zipWriteInFileInZip(zf, bytes, length) < 0) {
      zipCloseFileInZip(zf);
      return -1;
    }
    return zipCloseFileInZip(zf);
  }

  const uLong crc = crc32(0L, length ? bytes : Z_NULL, length);
  std::string payload;
  if (method == Z_DEFLATED) {
    if (!Deflate(bytes, length, level, payload)) {
      log.Log("MeshSlicer::AddFile", std::string("add file ") + name + " to zip failed");
      return -1;
    }
  } else {
    payload.assign(reinterpret_cast<const char*>(bytes), length);
  }
  // 12-byte encryption header: random bytes, then the CRC's two high bytes
  // as the check value.
  thread_local std::mt19937 random(std::random_device{}());
  unsigned char header[12];
  for (int i = 0; i < 10; ++i) header[i] = static_cast<unsigned char>(random() & 0xff);
  header[10] = static_cast<unsigned char>((crc >> 16) & 0xff);
  header[11] = static_cast<unsigned char>((crc >> 24) & 0xff);
  ZipCrypto cipher(passphrase);
  std::string out;
  out.reserve(12 + payload.size());
  for (unsigned char b : header) out.push_back(static_cast<char>(cipher.Encode(b)));
  for (char c : payload) out.push_back(static_cast<char>(cipher.Encode(static_cast<unsigned char>(c))));
  if (out.size() > std::numeric_limits<uInt>::max()) return -1;

  // Raw mode: the data is written as prepared; flag bit 0 marks encryption.
  const int rc = zipOpenNewFileInZip4_64(zf, name, &info, nullptr, 0, nullptr, 0, nullptr, method, level, 1,
                                         -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0, 1, 0);
  if (rc != ZIP_OK) {
    log.Log("MeshSlicer::AddFile", std::string("add file ") + name + " to zip failed");
    return rc;
  }
  if (zipWriteInFileInZip(zf, out.data(), static_cast<unsigned>(out.size())) < 0) {
    zipCloseFileInZipRaw(zf, length, crc);
    return -1;
  }
  return zipCloseFileInZipRaw(zf, length, crc);
}

void RemoveFileWidePath(const std::wstring& path) {
  const std::string narrow = WidePathToUtf8(path);
  if (!narrow.empty()) std::remove(narrow.c_str());
}

}  // namespace printing
