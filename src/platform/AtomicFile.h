// Files and folders that outlive a power cut. A file's data survives one only after an fsync of the file,
// and its creation, rename or removal only after an fsync of the folder holding it (the least POSIX
// promises). WriteFileAtomically replaces a file's contents so that a reader, a crash or a power cut sees
// either the old file or the new one whole, never a part: the bytes go to a temporary file beside it
// (".<name>.tmp"), which is flushed to the disk, renamed over the file, and the folder flushed too.
#pragma once

#include "platform/OsResult.h"
#include "platform/UniqueFd.h"

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace kv {

// Writes bytes as the file at path (which must not be a symbolic link: pass the file it names), with the
// permission bits mode. On any failure, a failed fsync included, the old file stays as it was and no
// temporary file is left; when only the fsync of the folder failed, the new file is already in place.
OsResult WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Writes bytes as the file at path (created or emptied; not a symbolic link) and flushes it to the disk.
// Not atomic: a stop on the way leaves the file cut short, so its readers must tell a whole one.
OsResult WriteFileSynced(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Flushes a folder's entries to the disk: a file created, renamed or removed in it stays so after a
// power cut.
OsResult SyncFolder(const std::filesystem::path& folder);

// Makes the folder and every missing folder above it, each followed by an fsync of the folder holding it,
// so that a folder made is not lost in a power cut with what is written in it later. A folder that was
// there is taken as it is (one made by a process stopped before its fsync is flushed by whoever opens the
// folder holding it next: OpenCreatedDurably, Spool::Prepare).
OsResult CreateFoldersDurably(const std::filesystem::path& folder);

// Opens path with flags and O_CREAT (mode for a new file) and, for a regular file, flushes the folder
// holding it, also when the file was there (made by a process stopped before the flush): once this
// returns, the file and the folder's other entries are not lost in a power cut with what is written to
// them later. On a failure of that flush the file is open still.
OsResult OpenCreatedDurably(const std::filesystem::path& path, int flags, mode_t mode, UniqueFd& file);

} // namespace kv
