// Local files: the few things the library asks of the file system beyond
// what C's stdio does portably.  Paths are 8-bit text as the caller gave them.
#ifndef QV2_PLATFORM_FILES_H
#define QV2_PLATFORM_FILES_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace qv::platform {

// Every function here that fails leaves errno saying why (on Windows also
// where the system call behind it reports its own error number), as C's
// stdio does; ErrorText gives the system's words for it ("No such file or
// directory").  Take errno at once: the next call may change it.
std::string ErrorText(int error);

// Whether anything exists at `path`.
bool PathExists(const char *path);

// Opens a regular file for reading in binary mode, not inherited by child
// processes; null when it cannot be opened or is not a regular file.  Its
// size goes to `size`, its permission bits (0777 where the system has none)
// to `mode` when given.  Something that is not a regular file leaves EISDIR
// for a directory, otherwise EINVAL.
std::FILE *OpenRegularFile(const char *path, long long &size, unsigned *mode = nullptr);

// The directory part of a local path, without its last separator: "." when
// there is none, the root itself for a file in the root.  On Windows both
// "\" and "/" separate, and a drive ("C:") is kept; on POSIX only "/" does.
std::string DirectoryOf(const std::string &path);

// A new file with a unique name in `directory` that begins with `prefix`,
// open for writing in binary mode, readable and writable by its owner only,
// not inherited by child processes.  Null when none could be made.
std::FILE *CreateUniqueFile(const std::string &directory, const char *prefix, std::string &name);

// Gives a finished file the permissions a file created normally would have
// (0666 less the umask), without any bit `limit` lacks.  True where the
// system has no such bits.
bool SetCreatedFileMode(std::FILE *f, unsigned limit);

// Renames `from` to `to`, replacing `to` if it exists, in one step.
bool RenameReplacing(const char *from, const char *to);

// Removes a file.
bool RemoveFile(const char *path);

} // namespace qv::platform

#endif
