#include "tools/straighten/face_file.h"

#include <fstream>

#include "core/io/atomic_file.h"

std::string NoSupportFaceFileName(const std::string& processCode, const std::string& stepId) {
  return processCode + "-" + stepId + "-no_support_face_index.json";
}

std::string JoinRequestPath(const std::string& dir, const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool WriteNoSupportFaceFile(const std::string& path, const std::string& text) {
  if (!AtomicFile::ParentFolderExists(path)) return false;
  AtomicFile file(path);
  {
    std::ofstream out(file.TempPath(), std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    out.close();
    if (!out) return false;
  }
  return file.Commit();
}
