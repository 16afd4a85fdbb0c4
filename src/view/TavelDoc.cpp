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
    if (!UniqueFd(open(path.c_str(), O_RDONLY | O_CLOEXEC)).IsOpen()) {
        Boxes.Show(AnsiToWide("Failed to open document.\n" + path + ": " + std::strerror(errno)), L"",
                   BoxIcon::Error);
        return false;
    }
    SetPathName(path);
    return true;
}

bool CTavelDoc::OnSaveDocument(const std::string& path) {
    // O_CREAT without O_TRUNC: a new file is created empty, an existing one keeps every byte.
    if (!UniqueFd(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666)).IsOpen()) {
        Boxes.Show(AnsiToWide("Failed to save document.\n" + path + ": " + std::strerror(errno)), L"",
                   BoxIcon::Error);
        return false;
    }
    SetPathName(path);
    return true;
}

void CTavelDoc::SetPathName(const std::string& path) {
    PathName = path;
    Title = AnsiToWide(std::filesystem::path(path).filename().string());
}

} // namespace kv
