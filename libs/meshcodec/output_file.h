// Output files of the writers: temporary names beside the target, removal of
// temporaries that a killed run left behind, and the output folder.
#pragma once

#include <cstddef>
#include <string>

// libmeshcodec is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

namespace draco_sl {

// Creates a new temporary file in the target's folder, named
// "<folder>/.<stem>.tmp<pid>_<six random letters or digits>" followed by the
// target's extension (writers that choose the format by extension see the same
// one). The file is created by this call (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0644
// before the umask): a name planted there beforehand, a symbolic link in
// particular, is never opened, and another name is drawn instead. Returns the
// descriptor, open for writing and closed on exec, with the name in `*temp`;
// -1 (errno set, `*temp` unchanged) when no file can be created there.
// Every temporary of the system is made here.
int CreateTemporaryFor(const std::string &path, std::string *temp);

// True when `name` is, itself (no link followed), the regular file open as
// `fd`: what a writer checks before it renames a temporary it filled through
// its descriptor, so that a link, or another file, put under the temporary's
// name meanwhile is never published as its content.
bool NameHoldsDescriptor(const std::string &name, int fd);

// Writes `size` bytes to the descriptor, retrying short writes; false on error.
bool WriteAll(int fd, const char *data, size_t size);

// Writes `size` bytes to `path` through a temporary made by CreateTemporaryFor
// that is renamed over `path`, so that the file appears whole or not at all.
// `opened`, when given, tells whether the temporary could be created at all.
bool WriteFileAtomically(const std::string &path, const char *data, size_t size,
                         bool *opened = nullptr);

// Removes the temporaries of `path` (names as CreateTemporaryFor makes them)
// whose writing process no longer runs. Only the names themselves are removed
// (a link is never followed, a folder is never removed); temporaries of live
// processes, this one included, are kept.
void RemoveStaleTemporaries(const std::string &path);
// The same for every target in `folder` whose stem starts with `stemPrefix`
// (not empty) and whose extension is `extension`: for outputs whose names
// change from run to run, which no later run writes again.
void RemoveStaleTemporariesOfStems(const std::string &folder, const std::string &stemPrefix,
                                   const std::string &extension);

// Makes sure the folder that will hold `path` exists: a missing folder is
// created when its parent exists (one level only). False when the folder does
// not exist afterwards.
bool EnsureOutputFolder(const std::string &path);

}  // namespace draco_sl

#pragma GCC visibility pop
