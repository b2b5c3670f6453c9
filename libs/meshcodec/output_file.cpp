/*
 * Writes output through hidden temporaries that sit beside their target and are renamed over it
 * when complete. The temporary's name carries the writer's process id, so a later run can tell
 * which leftovers belong to processes that have ended and remove them. CreateTemporaryFor builds
 * these names and RemoveStaleTemporariesIn takes them apart, so a change to the name format must
 * be made in both.
 */
#include "libs/meshcodec/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace draco_sl {

namespace {

struct PathParts {
  std::string folder;     // with its trailing '/', empty for the current folder
  std::string stem;       // file name without the extension
  std::string extension;  // with its dot, or empty
};

// Joining the three parts gives the path back: "out/a.tar.gz" splits into "out/", "a.tar" and
// ".gz".
PathParts Split(const std::string &path) {
  PathParts parts;
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (slash != std::string::npos) parts.folder = path.substr(0, slash + 1);
  const size_t dot = name.find_last_of('.');
  // Names such as ".hidden" or "name." count as having no extension.
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
    parts.stem = name;
  } else {
    parts.stem = name.substr(0, dot);
    parts.extension = name.substr(dot);
  }
  return parts;
}

// stat follows links, so a link to a folder counts as a folder.
bool IsFolder(const std::string &path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

constexpr size_t kRandomLetters = 6;

// Has to accept every character of `kLetters` in CreateTemporaryFor, or leftovers would no longer
// be recognised.
bool RandomLetters(const std::string &text) {
  if (text.size() != kRandomLetters) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

bool AllDigits(const std::string &text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

int CreateTemporaryFor(const std::string &path, std::string *temp) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<unsigned long long> counter{0};
  const PathParts parts = Split(path);
  // For "out/a.ply" and process 42 the finished name looks like "out/.a.tmp42_Xy3bQ9.ply".
  const std::string prefix = parts.folder + "." + parts.stem + ".tmp" + std::to_string(static_cast<long>(::getpid())) + "_";
  // Starts as EEXIST to enter the loop; any other error, such as a missing folder, ends it after
  // one attempt.
  int error = EEXIST;
  // A name that exists already (planted or another writer's) is skipped; 62^6
  // names make a long run of those improbable unless the folder is flooded.
  for (int attempt = 0; attempt < 256 && error == EEXIST; ++attempt) {
    unsigned char random[kRandomLetters];
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
      // No entropy yet (early boot): the name stays unique within the process
      // and O_EXCL keeps it safe, only guessable.
      unsigned long long mix = counter.fetch_add(1) * 0x9E3779B97F4A7C15ull ^
                               static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
      for (unsigned char &r : random) {
        r = static_cast<unsigned char>(mix);
        mix = mix >> 8 | mix << 56;
      }
    }
    std::string name = prefix;
    // The array size includes the terminating zero, hence the subtraction that leaves 62 letters.
    // A byte of 200 gives index 14, the letter 'O'.
    for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
    name += parts.extension;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      *temp = std::move(name);
      return fd;
    }
    error = errno;
  }
  // Restored because destroying the local strings in between may change errno.
  errno = error;
  return -1;
}

bool NameHoldsDescriptor(const std::string &name, int fd) {
  struct stat named {}, held {};
  // Device and inode together identify a file. lstat looks at the name itself, so a link to the
  // open file does not match.
  return fd >= 0 && ::lstat(name.c_str(), &named) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(named.st_mode) &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

bool WriteAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 counts as failure, since retrying it could loop for ever.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteFileAtomically(const std::string &path, const char *data, size_t size, bool *opened) {
  RemoveStaleTemporaries(path);
  std::string temp;
  const int fd = CreateTemporaryFor(path, &temp);
  // Lets the caller tell a temporary that could not be created from a later failure in writing,
  // closing or renaming.
  if (opened != nullptr) *opened = fd >= 0;
  if (fd < 0) return false;
  const bool written = WriteAll(fd, data, size);
  // Closed even after a failed write so the descriptor does not leak; close can itself report a
  // write error, so its result counts.
  const bool closed = ::close(fd) == 0;
  // The rename runs only if both earlier steps succeeded; on any failure the temporary is removed
  // and the target keeps its old content.
  if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

namespace {

// The temporaries in `folder` ("" for the current one) of every target named
// `stem` + `extension` (exact) or, with `prefixOnly`, whose stem starts with
// `stem`, left by processes that no longer run.
void RemoveStaleTemporariesIn(const std::string &folder, const std::string &stem, const std::string &extension,
                              bool prefixOnly) {
  DIR *dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  while (const dirent *entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // "." + target stem + ".tmp" + "<pid>_<random letters>" + extension.
    if (name.size() <= 1 + stem.size() + 4 + extension.size() || name[0] != '.' ||
        name.compare(1, stem.size(), stem) != 0 ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
      continue;
    }
    const std::string rest = name.substr(0, name.size() - extension.size());
    // The last ".tmp" is taken because a stem may contain one itself. For stem "a", the name
    // ".ab.tmp42_Xy3bQ9" is passed over in exact mode but matches with `prefixOnly`.
    const size_t tmp = rest.rfind(".tmp");
    if (tmp == std::string::npos || tmp < 1 + stem.size() || (!prefixOnly && tmp != 1 + stem.size())) continue;
    const std::string middle = rest.substr(tmp + 4);
    const size_t underscore = middle.find('_');
    // At most nine digits keep the number within a 32-bit pid_t.
    if (underscore == std::string::npos || underscore > 9 || !AllDigits(middle.substr(0, underscore)) ||
        !RandomLetters(middle.substr(underscore + 1))) {
      continue;
    }
    const long pid = std::strtol(middle.substr(0, underscore).c_str(), nullptr, 10);
    // This process's own files are kept, as another thread may be writing one; 0 would make kill
    // address the whole process group.
    if (pid <= 0 || pid == static_cast<long>(::getpid())) continue;
    // Signal 0 only probes. A process owned by another user gives EPERM, which still means it
    // exists, so only ESRCH lets the file go.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still running
    // unlink never follows a link and never removes a folder: whatever sits
    // under such a name, only the name goes.
    ::unlinkat(::dirfd(dir), name.c_str(), 0);
  }
  ::closedir(dir);
}

}  // namespace

void RemoveStaleTemporaries(const std::string &path) {
  const PathParts parts = Split(path);
  RemoveStaleTemporariesIn(parts.folder, parts.stem, parts.extension, false);
}

void RemoveStaleTemporariesOfStems(const std::string &folder, const std::string &stemPrefix,
                                   const std::string &extension) {
  // An empty prefix would match the temporaries of every stem in the folder.
  if (stemPrefix.empty()) return;
  RemoveStaleTemporariesIn(folder, stemPrefix, extension, true);
}

bool EnsureOutputFolder(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return true;  // current or root folder
  std::string folder = path.substr(0, slash);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (IsFolder(folder)) return true;
  const size_t parent_slash = folder.find_last_of('/');
  // The parent of "out" is ".", that of "/out" is "/", and that of "a/b" is "a".
  const std::string parent =
      parent_slash == std::string::npos ? "." : (parent_slash == 0 ? "/" : folder.substr(0, parent_slash));
  if (!IsFolder(parent)) return false;
  // EEXIST is tolerated because another process may have created the folder since the check; the
  // final test makes sure it is not a plain file.
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return false;
  return IsFolder(folder);
}

}  // namespace draco_sl
