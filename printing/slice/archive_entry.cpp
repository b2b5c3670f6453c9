// Job archive entries: one in-memory buffer per zip entry, deflated (or
// stored at level 0) and, with a passphrase, encrypted with traditional
// PKWARE encryption.
#include <ioapi.h>
#include <unistd.h>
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

// minizip's own stream functions over a FILE* made from a copy of the
// descriptor the caller holds; the name minizip passes is ignored.
voidpf OpenDescriptor(voidpf opaque, const void* /*name*/, int /*mode*/) {
  const int copy = ::dup(static_cast<int>(reinterpret_cast<intptr_t>(opaque)));
  if (copy < 0) return nullptr;
  std::FILE* stream = ::fdopen(copy, "wb");
  if (stream == nullptr) ::close(copy);
  return stream;
}

// Traditional PKWARE encryption ("ZipCrypto"): three 32-bit keys updated
// with every plain byte. The Debian build of minizip leaves encryption out,
// so entries are compressed and enciphered here and handed over raw (which
// also lets several entries be prepared at once and written in order).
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

bool MeshSlicer::PrepareEntry(const void* buffer, uint64_t size, int level, const char* passphrase,
                              PreparedEntry& entry) {
  entry = PreparedEntry();
  // Entries are written without zip64: one entry holds less than 4 GiB.
  if (size > std::numeric_limits<uInt>::max() || (size > 0 && !buffer)) return false;
  const uInt length = static_cast<uInt>(size);
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  entry.size = length;
  entry.level = level;
  entry.method = level != 0 ? Z_DEFLATED : 0;
  entry.encrypted = passphrase && *passphrase;
  entry.crc = crc32(0L, length ? bytes : Z_NULL, length);
  std::string payload;
  if (entry.method == Z_DEFLATED) {
    if (!Deflate(bytes, length, level, payload)) return false;
  } else {
    payload.assign(reinterpret_cast<const char*>(bytes), length);
  }
  if (!entry.encrypted) {
    entry.data = std::move(payload);
    return true;
  }
  // 12-byte encryption header: random bytes, then the CRC's two high bytes
  // as the check value.
  thread_local std::mt19937 random(std::random_device{}());
  unsigned char header[12];
  for (int i = 0; i < 10; ++i) header[i] = static_cast<unsigned char>(random() & 0xff);
  header[10] = static_cast<unsigned char>((entry.crc >> 16) & 0xff);
  header[11] = static_cast<unsigned char>((entry.crc >> 24) & 0xff);
  ZipCrypto cipher(passphrase);
  entry.data.reserve(12 + payload.size());
  for (unsigned char b : header) entry.data.push_back(static_cast<char>(cipher.Encode(b)));
  for (char c : payload) entry.data.push_back(static_cast<char>(cipher.Encode(static_cast<unsigned char>(c))));
  return entry.data.size() <= std::numeric_limits<uInt>::max();
}

int MeshSlicer::AddPreparedFile(void* archive, const char* name, const PreparedEntry& entry) {
  zipFile zf = static_cast<zipFile>(archive);
  zip_fileinfo info;
  std::memset(&info, 0, sizeof info);  // DOS date 0x0020, time 0, attributes 0
  // Raw mode: the data is written as prepared; flag bit 0 marks encryption.
  const int rc = zipOpenNewFileInZip4_64(zf, name, &info, nullptr, 0, nullptr, 0, nullptr, entry.method, entry.level,
                                         1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                                         entry.encrypted ? 1 : 0, 0);
  if (rc != ZIP_OK) {
    core::Singleton<core::Logger>::Instance().Log("MeshSlicer::AddFile",
                                                  std::string("add file ") + name + " to zip failed");
    return rc;
  }
  if (!entry.data.empty() &&
      zipWriteInFileInZip(zf, entry.data.data(), static_cast<unsigned>(entry.data.size())) < 0) {
    zipCloseFileInZipRaw(zf, static_cast<uLong>(entry.size), static_cast<uLong>(entry.crc));
    return ZIP_ERRNO;
  }
  return zipCloseFileInZipRaw(zf, static_cast<uLong>(entry.size), static_cast<uLong>(entry.crc));
}

int MeshSlicer::AddFile(void* archive, const void* buffer, uint64_t size, const char* name, int level,
                        const char* passphrase) {
  PreparedEntry entry;
  if (!archive || !name || !PrepareEntry(buffer, size, level, passphrase, entry)) {
    core::Singleton<core::Logger>::Instance().Log("MeshSlicer::AddFile",
                                                  std::string("add file ") + (name ? name : "") + " to zip failed");
    return archive && name ? -1 : ZIP_PARAMERROR;
  }
  return AddPreparedFile(archive, name, entry);
}

void RemoveFileWidePath(const std::wstring& path) {
  const std::string narrow = WidePathToUtf8(path);
  if (!narrow.empty()) std::remove(narrow.c_str());
}

void* MeshSlicer::OpenArchiveOnDescriptor(int fd) {
  if (fd < 0) return nullptr;
  zlib_filefunc64_def functions;
  fill_fopen64_filefunc(&functions);
  functions.zopen64_file = &OpenDescriptor;
  functions.opaque = reinterpret_cast<voidpf>(static_cast<intptr_t>(fd));
  return zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &functions);
}

}  // namespace printing
