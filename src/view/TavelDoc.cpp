/*
 * Implements the document's New, Open and Save commands. Open and Save both go through NameAfter,
 * which only checks that the file opens with the given flags and then closes it. Only after that
 * check does the document take the path and use its file name as the title.
 */
#include "view/TavelDoc.h"

#include "platform/Text.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace kv {

bool CTavelDoc::OnNewDocument() {
    Title = L"Untitled";
    PathName.clear();
    return true;
}

bool CTavelDoc::OnOpenDocument(const std::string& path) {
    return NameAfter(path, O_RDONLY | O_CLOEXEC, "Failed to open document.\n");
}

bool CTavelDoc::OnSaveDocument(const std::string& path) {
    // O_CREAT without O_TRUNC: a new file is created empty, an existing one keeps every byte.
    return NameAfter(path, O_WRONLY | O_CREAT | O_CLOEXEC, "Failed to save document.\n");
}

bool CTavelDoc::NameAfter(const std::string& path, int openFlags, const char* failure) {
    // The temporary UniqueFd closes the descriptor when this condition ends, so no file stays open
    // after either command.
    if (!UniqueFd(open(path.c_str(), openFlags, 0666)).IsOpen()) {
        Boxes.Show(AnsiToWide(failure + path + ": " + std::strerror(errno)), L"", BoxIcon::Error);
        return false;
    }
    PathName = path;
    Title = AnsiToWide(std::filesystem::path(path).filename().string());
    return true;
}

} // namespace kv
