#pragma once
// Files written by the handlers appear whole or not at all: the content goes to
// a temporary file in the target's folder, which replaces the target by rename
// only once it is complete. While a tool run is open (run_outputs in
// framework/file_utils.h) a committed file is staged instead and renamed with
// the rest of the run's files when the run ends well; the run's work files
// (hidden names) are renamed at once.

#include <cstddef>
#include <cstdio>
#include <string>

class AtomicFile {
 public:
  // target: UTF-8 path of the file to produce. The temporary is created here,
  // new and empty (draco_sl::CreateTemporaryFor: never a name that existed
  // before, never through a link), in the same folder, keeping the target's
  // extension (writers that choose the format by extension see the same one).
  // Writers then write to Descriptor() (Write, OpenStream) and never reopen
  // TempPath() by name: a name in a folder others can write to may be swapped
  // for a link between its creation and a reopening. Writers that choose the
  // format by the name's extension read it off TempPath(). When no temporary
  // can be created, TempPath() is empty and Commit fails.
  // Temporaries of this target that a killed run left behind are removed first.
  explicit AtomicFile(std::string target);
  ~AtomicFile();  // removes the temporary file unless committed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const std::string& TempPath() const { return temp_; }
  // The temporary, open for writing until Commit or Discard; -1 when none.
  int Descriptor() const { return fd_; }
  // The same, for a writer that writes to it itself (a zip writer on the
  // descriptor). After this, Write or OpenStream, Commit publishes the
  // temporary only while its name still holds the file made here.
  int DescriptorForWriting() {
    throughDescriptor_ = true;
    return fd_;
  }
  // Appends `size` bytes to the temporary; false when it is not open or a
  // write fails.
  bool Write(const void* data, size_t size);
  // A stream writing to the temporary through a copy of its descriptor (for
  // libraries that write to a FILE*); the caller closes it before Commit.
  // Null when there is no temporary.
  std::FILE* OpenStream();
  // Renames the temporary file over the target, or stages it while a run is
  // open; false (temporary removed) when the rename fails or the temporary
  // name no longer holds a regular file.
  bool Commit();
  // Removes the temporary file and gives up.
  void Discard();

  // True when the folder that would hold `path` exists.
  static bool ParentFolderExists(const std::string& path);
  // Writes `text` to `path` whole or not at all; false when the folder is
  // missing or any step fails.
  static bool WriteText(const std::string& path, const std::string& text);
  // Moves the output `from` to `to`: a staged output is restaged under the new
  // name (its temporary moved beside `to`), a file on disk is renamed (copied
  // whole where the rename cannot cross file systems). False when it fails;
  // `from` is then unchanged.
  static bool Relocate(const std::string& from, const std::string& to);
  // Makes the finished file `finished` (say in a work folder) the output
  // `target`: moved to a temporary beside `target` and committed. False when
  // it cannot be moved; `finished` may then be left where it was.
  static bool Adopt(const std::string& finished, const std::string& target);
  // Removes what killed runs left of outputs in `folder` whose names start
  // with `stemPrefix` and end with `extension`: for outputs whose names change
  // from run to run, whose temporaries no later run would meet otherwise.
  static void RemoveStaleTemporariesOf(const std::string& folder, const std::string& stemPrefix,
                                       const std::string& extension);
  // Takes back the output `path` that this run wrote: within a run its staged
  // content is withdrawn (a file already on disk under that name is left
  // alone); outside a run the file is removed.
  static void Unwrite(const std::string& path);
  // Where this run reads back the output `path` it wrote: its staged
  // temporary, or `path` itself.
  static std::string ReadPath(const std::string& path);

 private:
  void CloseDescriptor();
  bool NameHoldsOurFile() const;

  std::string target_;
  std::string temp_;
  int fd_ = -1;
  bool done_ = false;
  bool throughDescriptor_ = false;
};
