// Replaces a file's contents so that a reader, a crash or a power cut sees either the old file or the
// new one whole, never a part: the bytes go to a temporary file beside it (".<name>.tmp"), which is
// flushed to the disk, renamed over the file, and the folder flushed too.
#pragma once

#include "platform/OsResult.h"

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

} // namespace kv
