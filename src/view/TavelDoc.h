// The document: it holds no data and has no file format. Its only traits are its title in the window
// caption and the New, Open and Save commands, which name it after a file without reading or writing one.
// The commands keep their true/false results; a failure is shown in an error box.
#pragma once

#include "platform/MessageBox.h"

#include <string>

namespace kv {

class CTavelDoc {
public:
    explicit CTavelDoc(MessageBoxService& boxes) : Boxes(boxes) {}

    // New: back to the untitled document.
    bool OnNewDocument();
    // Open: the file must open for reading; nothing is read from it. On failure the document keeps its name.
    bool OnOpenDocument(const std::string& path);
    // Save: creates the file empty when it does not exist or is empty; a file that holds data is left
    // as it is, so a save never destroys anything.
    bool OnSaveDocument(const std::string& path);

    const std::wstring& GetTitle() const { return Title; }
    const std::string& GetPathName() const { return PathName; }
    // The main window's caption for this document: "<title> - KvUploader".
    std::wstring FrameTitle() const { return Title + L" - KvUploader"; }

private:
    // The document takes the file's name once the file opens as `openFlags` say (and is closed again
    // unread); when it does not, an error box starting with `failure` says why and the name stays.
    bool NameAfter(const std::string& path, int openFlags, const char* failure);

    MessageBoxService& Boxes;
    std::wstring Title = L"Untitled";
    std::string PathName;
};

} // namespace kv
