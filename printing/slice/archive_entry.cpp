// Job archive entries: one in-memory buffer per zip entry, deflated (or
// stored at level 0) and, with a passphrase, encrypted with traditional
// PKWARE encryption.
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <limits>

#include "core/io/wide_path.h"
#include "core/logger.h"
#include "core/singleton.h"
#include "printing/slice/mesh_slicer.h"

namespace printing {

int MeshSlicer::AddFile(void* archive, const void* buffer, uint64_t size, const char* name, int level,
                        const char* passphrase) {
  auto& log = core::Singleton<core::Logger>::Instance();
  // Entries are written without zip64: one entry holds less than 4 GiB.
  if (!archive || !name || size > std::numeric_limits<uInt>::max() || (size > 0 && !buffer)) {
    log.Log("MeshSlicer::AddFile", std::string("add file ") + (name ? name : "") + " to zip failed");
    return ZIP_PARAMERROR;
  }
  const uInt length = static_cast<uInt>(size);
  const bool encrypt = passphrase && *passphrase;
  // The encryption header's check value comes from the CRC of the data.
  const uLong crc = crc32(0L, length ? static_cast<const Bytef*>(buffer) : Z_NULL, length);
  zip_fileinfo info;
  std::memset(&info, 0, sizeof info);  // DOS date 0x0020, time 0, attributes 0
  const int method = level != 0 ? Z_DEFLATED : 0;
  const int rc = zipOpenNewFileInZip4_64(static_cast<zipFile>(archive), name, &info, nullptr, 0, nullptr, 0,
                                         nullptr, method, level, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                                         encrypt ? passphrase : nullptr, encrypt ? crc : 0, 0, 0, 0);
  if (rc != ZIP_OK) {
    log.Log("MeshSlicer::AddFile", std::string("add file ") + name + " to zip failed");
    return rc;
  }
  if (length > 0 && zipWriteInFileInZip(static_cast<zipFile>(archive), buffer, length) < 0) {
    zipCloseFileInZip(static_cast<zipFile>(archive));
    log.Log("MeshSlicer::AddFile", std::string("write file ") + name + " to zip failed");
    return -1;
  }
  return zipCloseFileInZip(static_cast<zipFile>(archive));
}

void RemoveFileWidePath(const std::wstring& path) {
  const std::string narrow = WidePathToUtf8(path);
  if (!narrow.empty()) std::remove(narrow.c_str());
}

}  // namespace printing
