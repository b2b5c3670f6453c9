/*
 * Builds the face file's name and path by plain string joining and passes the text on to the
 * atomic writer.
 */
#include "tools/straighten/face_file.h"


#include "core/io/atomic_file.h"

std::string NoSupportFaceFileName(const std::string& processCode, const std::string& stepId) {
  return processCode + "-" + stepId + "-no_support_face_index.json";
}

std::string JoinRequestPath(const std::string& dir, const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  // An empty dir adds no slash, so the name stays relative.
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool WriteNoSupportFaceFile(const std::string& path, const std::string& text) {
  return AtomicFile::WriteText(path, text);
}
