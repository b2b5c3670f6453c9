#include "framework/file_utils.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "framework/tool_logger.h"

namespace fs = std::filesystem;

namespace {

bool PathExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

void SetConversionLocale() {
  // Fall back to the C library's UTF-8 locale where en_US.UTF-8 is not
  // installed, so that UTF-8 paths still convert.
  if (!std::setlocale(LC_ALL, "en_US.UTF-8")) std::setlocale(LC_ALL, "C.UTF-8");
}

// The descriptor OpenRegularFile gives when it opens nothing (as open's -1).
constexpr int kNoDescriptor = -1;

// Opens `path` for reading when it is a regular file; kNoDescriptor otherwise.
// The type is checked before opening (opening some devices has effects) and
// again on the descriptor; O_NONBLOCK keeps a FIFO that appears in between
// from blocking.
int OpenRegularFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return kNoDescriptor;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kNoDescriptor;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return kNoDescriptor;
  }
  return fd;
}

// Round trip through wide text, as the checks below compare the path in the
// form that the rest of the tool opens it.
std::string ConvertedPath(const std::string& path) { return WideToUtf8(Utf8ToWide(path)); }

}  // namespace

bool FileExists(const std::string& path) { return PathExists(path); }

bool FileExistsLogged(const std::string& path) {
  if (PathExists(path)) return true;
  vx_logger::Logf(spdlog::level::err, "File {} does not exist", path);
  return false;
}

bool DirectoryExists(const std::string& path) {
  if (PathExists(path)) return true;
  const std::string::size_type slash = path.find_last_of('/');
  const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
  // "/x" has the root as its parent.
  if (PathExists(parent.empty() && slash == 0 ? std::string("/") : parent)) return true;
  vx_logger::Logf(spdlog::level::err, "Directory {} does not exist", path);
  return false;
}

bool RemoveFile(const std::string& path) {
  if (!FileExistsLogged(path)) {
    vx_logger::Logf(spdlog::level::info, "File {} does not exist", path);
    return false;
  }
  vx_logger::Logf(spdlog::level::info, "Removing file {}", path);
  return fs::remove(path);
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

RegularFileRead ReadRegularFile(const std::string& path, std::uintmax_t max_bytes, std::string& out) {
  const int fd = OpenRegularFile(path);
  if (fd < 0) return IsRegularFile(path) ? RegularFileRead::kReadFailed : RegularFileRead::kNotRegular;
  struct stat info {};
  RegularFileRead result = RegularFileRead::kOk;
  std::string text;
  if (::fstat(fd, &info) != 0) {
    result = RegularFileRead::kReadFailed;
  } else if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    result = RegularFileRead::kTooLarge;
  } else {
    text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        result = RegularFileRead::kReadFailed;
        break;
      }
      // The file may grow while it is read: the cap holds for what is read.
      if (text.size() + static_cast<std::size_t>(n) > max_bytes) {
        result = RegularFileRead::kTooLarge;
        break;
      }
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (result == RegularFileRead::kOk) out.swap(text);
  return result;
}

bool get_locale_file(const std::string& path, std::string& converted) {
  std::string candidate = ConvertedPath(path);
  // A folder passes (its user fails with its own code when it reads it); a
  // FIFO, device or socket never does, as reading one may block or never end.
  struct stat info {};
  if (::stat(candidate.c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) return false;
  converted = std::move(candidate);
  return true;
}

bool GetLocaleDir(const std::string& path, std::string& converted) {
  std::string candidate = ConvertedPath(path);
  if (!DirectoryExists(candidate)) return false;
  converted = std::move(candidate);
  return true;
}

std::wstring Utf8ToWide(const std::string& text) {
  SetConversionLocale();
  const std::size_t count = std::mbstowcs(nullptr, text.c_str(), 0);
  if (count == static_cast<std::size_t>(-1)) return {};
  std::vector<wchar_t> buffer(count + 1, L'\0');
  if (std::mbstowcs(buffer.data(), text.c_str(), count + 1) == static_cast<std::size_t>(-1)) return {};
  return std::wstring(buffer.data());
}

std::string WideToUtf8(const std::wstring& text) {
  SetConversionLocale();
  const std::size_t length = std::wcstombs(nullptr, text.c_str(), 0);
  if (length == static_cast<std::size_t>(-1)) return {};
  std::vector<char> buffer(length + 1, '\0');
  if (std::wcstombs(buffer.data(), text.c_str(), length + 1) == static_cast<std::size_t>(-1)) return {};
  return std::string(buffer.data());
}

std::string FileNameOf(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool FileReadable(const std::string& path) {
  const int fd = OpenRegularFile(path);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool WritableOutputFolder(const std::string& folder) {
  if (folder.empty()) return false;
  const std::filesystem::path path(folder);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return access(path.c_str(), W_OK | X_OK) == 0;
  if (std::filesystem::exists(path, ec)) return false;
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  return std::filesystem::is_directory(parent, ec) && access(parent.c_str(), W_OK | X_OK) == 0;
}

namespace run_outputs {

namespace {

struct StagedFile {
  std::string temp;
  std::string target;
};

struct RunSet {
  std::mutex mutex;
  bool open = false;
  std::string folder;  // the run's output folder, without a trailing "/"
  std::vector<StagedFile> files;
  std::vector<std::string> madeFolders;  // in the order they were made
};

bool HiddenName(const std::string& name) { return !name.empty() && name[0] == '.' && name != "." && name != ".."; }

// A hidden name, or a hidden folder inside the output folder, holds the run's
// own work files: they are read back within the run and never published.
bool IsWorkPath(const RunSet& set, const std::string& target) {
  if (HiddenName(FileNameOf(target))) return true;
  // A folder reached through its descriptor is a run's private work folder
  // (outputs are named by path): its files are never outputs.
  if (target.compare(0, 14, "/proc/self/fd/") == 0) return true;
  if (set.folder.empty() || target.compare(0, set.folder.size() + 1, set.folder + "/") != 0) return false;
  std::string::size_type start = set.folder.size() + 1;
  while (start < target.size()) {
    std::string::size_type end = target.find('/', start);
    if (end == std::string::npos) end = target.size();
    if (HiddenName(target.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

RunSet& TheSet() {
  static RunSet set;
  return set;
}

std::vector<StagedFile>::iterator Find(std::vector<StagedFile>& files, const std::string& target) {
  return std::find_if(files.begin(), files.end(), [&](const StagedFile& f) { return f.target == target; });
}

// A rename that keeps what it replaced: the names are exchanged, so the old
// content sits under the temporary name until the set is complete.
enum class Placed { kNew, kExchanged, kReplaced };

bool PlaceFile(const StagedFile& file, Placed& how) {
  if (::renameat2(AT_FDCWD, file.temp.c_str(), AT_FDCWD, file.target.c_str(), RENAME_EXCHANGE) == 0) {
    how = Placed::kExchanged;
    return true;
  }
  const int exchange_error = errno;
  if (std::rename(file.temp.c_str(), file.target.c_str()) != 0) return false;
  // Without the exchange (ENOENT: nothing was there) the old content, if any,
  // is gone and cannot be put back.
  how = exchange_error == ENOENT ? Placed::kNew : Placed::kReplaced;
  return true;
}

bool Blocked(const StagedFile& file) {
  struct stat info {};
  if (::lstat(file.temp.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
  // A link in the way is replaced itself (rename never follows it); a folder,
  // FIFO or device is not a file this run may replace.
  if (::lstat(file.target.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return true;
  return false;
}

void RemoveTemporaries(const std::vector<StagedFile>& files) {
  for (const StagedFile& f : files) ::unlink(f.temp.c_str());
}

// The folders a failed run made for its outputs, innermost first: each goes
// only when nothing is left in it.
void RemoveMadeFolders(std::vector<std::string>& folders) {
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) ::rmdir(it->c_str());
  folders.clear();
}

}  // namespace

void Begin(const std::string& folder) {
  RunSet& set = TheSet();
  std::lock_guard<std::mutex> lock(set.mutex);
  set.open = true;
  set.folder = folder;
  set.madeFolders.clear();
  while (set.folder.size() > 1 && set.folder.back() == '/') set.folder.pop_back();
  set.files.clear();
}

bool IsOpen() {
  RunSet& set = TheSet();
  std::lock_guard<std::mutex> lock(set.mutex);
  return set.open;
}

bool Stage(const std::string& temp, const std::string& target) {
  RunSet& set = TheSet();
  std::lock_guard<std::mutex> lock(set.mutex);
  if (!set.open || IsWorkPath(set, target)) return false;
  auto it = Find(set.files, target);
  if (it != set.files.end()) {
    if (it->temp != temp) ::unlink(it->temp.c_str());
    set.files.erase(it);
  }
  set.files.push_back({temp, target});
  return true;
}

std::string StagedPath(const std::string& target) {
  RunSet& set = TheSet();
  std::lock_guard<std::mutex> lock(set.mutex);
  auto it = Find(set.files, target);
  return it == set.files.end() ? target : it->temp;
}

bool IsStaged(const std::string& target) {
  RunSet& set = TheSet();
  std::lock_guard<std::mutex> lock(set.mutex);
  return Find(set.files, target) != set.files.end();
}

bool Restage(const std::string& from, const std::string& to, const std::string& to_temp) {
  RunSet& set = TheSet();
  std::lock_guard<std::mutex> lock(set.mutex);
  auto it = Find(set.files, from);
  if (it == set.files.end()) return false;
  it->target = to;
  it->temp = to_temp;
  return true;
}

bool Withdraw(const std::string& target) {
  RunSet& set = TheSet();
  std::lock_guard<std::mutex> lock(set.mutex);
  auto it = Find(set.files, target);
  if (it == set.files.end()) return false;
  ::unlink(it->temp.c_str());
  set.files.erase(it);
  return true;
}

std::vector<std::string> Targets() {
  RunSet& set = TheSet();
  std::lock_guard<std::mutex> lock(set.mutex);
  std::vector<std::string> targets;
  for (const StagedFile& f : set.files) targets.push_back(f.target);
  return targets;
}

bool Publish(const std::vector<std::string>& last, std::string* failed) {
  RunSet& set = TheSet();
  std::lock_guard<std::mutex> lock(set.mutex);
  set.open = false;
  std::vector<StagedFile> files;
  files.swap(set.files);
  // The files the result line names go last: a host that sees one of them
  // sees the whole set.
  std::stable_partition(files.begin(), files.end(), [&](const StagedFile& f) {
    return std::find(last.begin(), last.end(), FileNameOf(f.target)) == last.end();
  });
  std::vector<std::string> made;
  made.swap(set.madeFolders);
  for (const StagedFile& f : files) {
    if (Blocked(f)) {
      if (failed) *failed = f.target;
      RemoveTemporaries(files);
      RemoveMadeFolders(made);
      return false;
    }
  }
  std::vector<Placed> placed;
  for (const StagedFile& f : files) {
    Placed how = Placed::kNew;
    if (!PlaceFile(f, how)) {
      if (failed) *failed = f.target;
      for (size_t i = placed.size(); i-- > 0;) {
        const StagedFile& done = files[i];
        if (placed[i] == Placed::kExchanged) {
          ::renameat2(AT_FDCWD, done.temp.c_str(), AT_FDCWD, done.target.c_str(), RENAME_EXCHANGE);
        } else if (placed[i] == Placed::kNew) {
          ::unlink(done.target.c_str());
        }
      }
      RemoveTemporaries(files);
      RemoveMadeFolders(made);
      return false;
    }
    placed.push_back(how);
  }
  // What the exchanges moved aside is the targets' old content.
  for (size_t i = 0; i < files.size(); ++i) {
    if (placed[i] == Placed::kExchanged) ::unlink(files[i].temp.c_str());
  }
  return true;
}

void Discard() {
  RunSet& set = TheSet();
  std::lock_guard<std::mutex> lock(set.mutex);
  set.open = false;
  RemoveTemporaries(set.files);
  set.files.clear();
  RemoveMadeFolders(set.madeFolders);
}

bool DiscardIfLogIsAnOutput(const std::string& logPath) {
  struct stat file {};
  if (logPath.empty() || ::stat(logPath.c_str(), &file) != 0) return false;
  std::string clash;
  {
    RunSet& set = TheSet();
    std::lock_guard<std::mutex> lock(set.mutex);
    for (const StagedFile& f : set.files) {
      struct stat target {};
      if (::stat(f.target.c_str(), &target) == 0 && target.st_dev == file.st_dev && target.st_ino == file.st_ino) {
        clash = f.target;
        break;
      }
    }
  }
  if (clash.empty()) return false;
  Discard();
  vx_logger::LogError("The log path names an output of this run: " + clash + "; none of the run's files is kept");
  return true;
}

void NoteMadeFolder(const std::string& folder) {
  RunSet& set = TheSet();
  std::lock_guard<std::mutex> lock(set.mutex);
  if (set.open) set.madeFolders.push_back(folder);
}

}  // namespace run_outputs

namespace {

std::string LockName(const std::string& job) {
  std::string name = job.empty() ? std::string("job") : job;
  for (char& c : name) {
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  }
  return name;
}

}  // namespace

JobLock::JobLock(const std::string& folder, const std::string& job) {
  std::string dir = folder.empty() ? std::string(".") : folder;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) {
    // A file, device or FIFO is no output folder: nothing is put beside it.
    if (!S_ISDIR(info.st_mode)) return;
    path_ = dir + "/." + LockName(job) + ".lock";
  } else {
    const std::string::size_type slash = dir.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    if (::stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
    path_ = parent + "/." + LockName(FileNameOf(dir)) + "-" + LockName(job) + ".lock";
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
      // A folder that takes no files leaves the run to fail at its outputs;
      // anything else at the name (a folder, a link) is a lock nobody can take.
      const int error = errno;
      if (error != EACCES && error != EROFS && error != EPERM && error != ENOENT) state_ = State::kBlocked;
      return;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      // A FIFO, device or socket planted at the name: flock on it would
      // lock nothing another run meets.
      ::close(fd);
      state_ = State::kBlocked;
      return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      state_ = error == EWOULDBLOCK ? State::kBusy : State::kUnlocked;
      return;
    }
    // The run before may have removed the file between our open and our lock:
    // a lock on a name nobody else opens is no lock, so try again.
    struct stat named {};
    if (::stat(path_.c_str(), &named) == 0 && named.st_dev == info.st_dev && named.st_ino == info.st_ino) {
      fd_ = fd;
      state_ = State::kHeld;
      return;
    }
    ::close(fd);
  }
}

std::string JobLock::Refusal(const std::string& folder) const {
  if (state_ == State::kBusy)
    return "Another run of this job is writing into " + folder + " (lock " + path_ + "); this run is refused";
  if (state_ == State::kBlocked)
    return "The lock of this job, " + path_ +
           ", is taken by something that is no lock file (a folder, FIFO, device or link); the job cannot be "
           "locked and this run is refused";
  return std::string();
}

JobLock::~JobLock() {
  if (fd_ < 0) return;
  // Removed while still locked, so that no other run locks this inode after it.
  ::unlink(path_.c_str());
  ::close(fd_);
}
