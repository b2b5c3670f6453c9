#pragma once
// Files written by the handlers appear whole or not at all: the content goes to
// a temporary file in the target's folder, which replaces the target by rename
// only once it is complete.

#include <string>

class AtomicFile {
 public:
  // target: UTF-8 path of the file to produce. The temporary name lies in the
  // same folder and keeps the target's extension (writers that choose the
  // format by extension see the same one). Temporaries of this target that a
  // killed run left behind are removed first.
  explicit AtomicFile(std::string target);
  ~AtomicFile();  // removes the temporary file unless committed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const std::string& TempPath() const { return temp_; }
  const std::string& TargetPath() const { return target_; }
  // Renames the temporary file over the target; false (temporary removed) when
  // the rename fails.
  bool Commit();
  // Removes the temporary file and gives up.
  void Discard();

  // True when the folder that would hold `path` exists.
  static bool ParentFolderExists(const std::string& path);
  // Writes `text` to `path` whole or not at all; false when the folder is
  // missing or any step fails.
  static bool WriteText(const std::string& path, const std::string& text);

 private:
  std::string target_;
  std::string temp_;
  bool done_ = false;
};
