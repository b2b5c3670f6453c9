// One log file of a run and the one place that opens a log file and writes
// lines to it; the tool log and the core log both write through it.
//
// A path is looked at before it is opened: anything but a regular file with one
// name (a symbolic link, FIFO, device, folder, or a file hard-linked elsewhere)
// is refused unopened, since opening a device for writing can have effects and
// emptying a file with a second name would empty that other name too. The file
// is then opened without following a link and without blocking (a FIFO would
// wait for a reader for ever), and only a regular file with one link is taken;
// it is emptied only then. Each line is written whole under one mutex straight
// to the descriptor: nothing is buffered in the process, so every line is on
// disk as soon as the call returns.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace log_sink {

// A file a log must never be (device and inode number).
struct FileIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

struct Options {
  bool create = true;           // a missing file is created (mode 0644)
  bool truncate = true;         // the taken file is emptied
  bool append = false;          // every line goes to the end of the file
  bool startAtEnd = false;      // writing starts at the end of the file
  bool createFolder = false;    // a missing folder of the file is created (one level)
  std::vector<FileIdentity> refused;  // files that are refused as the log
};

// Why a log file could not be opened.
enum class Failure {
  kNone,
  kNotRegularFile,  // a symbolic link, FIFO, device, socket, folder, or a file with other names
  kRefusedFile,     // one of Options::refused
  kIo,              // the folder or file cannot be created, opened or emptied
};

class LogFile {
 public:
  LogFile() = default;
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens `path` (the file system's bytes); a file held before is closed first.
  // On failure nothing is held, nothing at the path was changed (apart from a
  // created folder or an empty created file), and `why`, when given, receives
  // the reason as one sentence naming the path.
  Failure Open(const std::string& path, const Options& options, std::string* why = nullptr);

  // Writes `line` whole (the caller supplies its line feed). False when nothing
  // is held or the line could not be written whole (a full disk); the latter is
  // also remembered (WriteFailed).
  bool WriteLine(std::string_view line);

  bool IsOpen() const;
  void Close();
  // True once a line could not be written whole since the last Open.
  bool WriteFailed() const;

 private:
  mutable std::mutex mutex_;
  int fd_ = -1;
  bool write_failed_ = false;
};

// The file of the core log (core/base/logger.h), one per process: the tool
// frame opens it for the tools that keep a core log and closes it when the run
// ends; the core log writes its lines to it.
LogFile& CoreLogFile();

}  // namespace log_sink
