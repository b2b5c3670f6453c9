// Path checks and UTF-8 / wide text conversions used by the request intake and
// the tools. Paths are UTF-8 throughout; wide text exists only for the round
// trips of the "locale" checks. Failed checks log to the tool log (dropped
// while no tool log exists).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// True when the file system reports any file type at `path` (a directory
// passes a file check and a file passes a directory check).
bool FileExists(const std::string& path);
// As FileExists; logs "File {} does not exist" at error when it is false.
bool FileExistsLogged(const std::string& path);
// True when `path` or its parent exists; otherwise logs
// "Directory {} does not exist" at error.
bool DirectoryExists(const std::string& path);
// Removes the file at `path` when it exists; returns whether a file was removed.
// A failed removal throws std::filesystem::filesystem_error.
bool RemoveFile(const std::string& path);

// True when `path` names a regular file (links followed). Directories, FIFOs,
// devices and sockets are not: reading one can block for ever or never end.
bool IsRegularFile(const std::string& path);

enum class RegularFileRead { kOk, kNotRegular, kTooLarge, kReadFailed };
// Reads the whole regular file at `path` into `out` (replaced only on kOk),
// refusing files larger than `max_bytes`. The file is opened without blocking
// and checked on the open descriptor, so a FIFO or device put in its place
// between a check and the read is refused rather than read.
RegularFileRead ReadRegularFile(const std::string& path, std::uintmax_t max_bytes, std::string& out);

// Round-trips `path` through wide text; when the result is a regular file or a
// folder (not a FIFO, device or socket), stores it in `converted` and returns
// true. `converted` is left unchanged on failure.
bool get_locale_file(const std::string& path, std::string& converted);
// As get_locale_file, with the DirectoryExists check (path or parent exists).
bool GetLocaleDir(const std::string& path, std::string& converted);

// Conversions under the process locale "en_US.UTF-8", which they set for all
// categories and leave set. Text that is not valid in the locale gives an empty
// result.
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

// The text after the last "/" (the whole text when there is none).
std::string FileNameOf(const std::string& path);
// True when an output folder can take new files: it exists and is writable,
// or it is missing and its parent is a writable folder (a writer creates one
// level only).
bool WritableOutputFolder(const std::string& folder);
// True when the regular file can be opened for reading.
bool FileReadable(const std::string& path);

// ---------------------------------------------------------------------------
// The files of one run, published together.
//
// While a run is open, every output file is written under a hidden temporary
// name in its target's folder and staged here instead of being renamed into
// place; Publish renames them all at the end of a successful run, Discard
// removes them. A killed run therefore leaves only hidden temporaries (which
// the next writer of the same target removes), never part of a set. Outside an
// open run (library callers, tests) nothing is staged and writers rename at
// once. Safe to call from several threads.
namespace run_outputs {

// Opens the run's set (empty); `folder` is the run's output folder. Files
// committed before stay where they are.
void Begin(const std::string& folder);
bool IsOpen();
// Takes `temp` (a complete file) as the content of `target`. False, with
// nothing taken, when no run is open or `target` is a work file: a hidden name,
// a name inside a hidden folder of the output folder, or a name in a folder
// reached through its descriptor ("/proc/self/fd/<fd>/...") (the run reads
// those back; the writer renames them at once). Staging a target again replaces the
// earlier content (its temporary is removed).
bool Stage(const std::string& temp, const std::string& target);
// The file that holds `target`'s content within this run: its temporary when
// staged, `target` itself otherwise. For reading back what the run wrote.
std::string StagedPath(const std::string& target);
// True when `target` is staged.
bool IsStaged(const std::string& target);
// Gives the staged content of `from` the name `to`; its temporary is now
// `to_temp` (which the caller has already put in place). False when `from`
// is not staged.
bool Restage(const std::string& from, const std::string& to, const std::string& to_temp);
// Drops a staged target and removes its temporary (a work file that is no
// output). False when it was not staged.
bool Withdraw(const std::string& target);
// The staged targets, in staging order.
std::vector<std::string> Targets();
// Renames every staged file over its target, the targets whose file names are
// in `last` after all others, and closes the run. Every target is checked
// before the first rename (a folder, FIFO or device in the way fails; a link
// there is replaced, never followed). When a rename fails, the renames done are undone (a replaced file
// gets its old content back where the file system can exchange names), every
// temporary is removed and the function returns false; `failed` then names the
// target that failed.
bool Publish(const std::vector<std::string>& last, std::string* failed = nullptr);
// Removes every staged temporary and closes the run.
void Discard();
// A log path that names one of the run's own staged outputs (the same file,
// by device and inode), which publishing would replace: the run's files are
// discarded and the clash is logged, and the caller reports the request as
// illegal. False (nothing done) otherwise.
bool DiscardIfLogIsAnOutput(const std::string& logPath);
// `folder` was made by this run to hold its outputs: when the run's files are
// discarded or fail to publish, it is removed if nothing is left in it (the
// folders noted later first). Nothing happens without an open run.
void NoteMadeFolder(const std::string& folder);

}  // namespace run_outputs

// An exclusive lock on one job in one output folder, held while the object
// lives: flock on the hidden file ".<job>.lock" in `folder` (in its parent,
// as ".<folder name>-<job>.lock", while `folder` does not exist yet). The lock
// file is removed when the lock is released.
class JobLock {
 public:
  enum class State {
    kHeld,       // this process holds the job
    kBusy,       // another run holds it
    kUnlocked,   // no lock file can be made there (missing or read-only folder, or
                 // `folder` is no folder: then none is tried)
    kBlocked,    // something other than a lock file holds the lock's name (a
                 // folder, FIFO, device or link, dangling or not): the job cannot
                 // be locked, and a run must not go on unlocked
  };
  JobLock(const std::string& folder, const std::string& job);
  ~JobLock();
  JobLock(const JobLock&) = delete;
  JobLock& operator=(const JobLock&) = delete;
  State state() const { return state_; }
  const std::string& LockPath() const { return path_; }
  // Why a run into `folder` must not go on (the log line, naming the lock):
  // another run holds the job, or the lock's name holds no lock file. Empty
  // when the run may go on.
  std::string Refusal(const std::string& folder) const;

 private:
  std::string path_;
  int fd_ = -1;
  State state_ = State::kUnlocked;
};
