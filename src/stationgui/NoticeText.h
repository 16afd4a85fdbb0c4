// The station's notices in the window's language: what the engine, the device watch, the scanner and a
// reload say in English (duplicates, entries that are no serial port, the watched folder gone or back,
// the records file refusing and taking records again, a reload and why it was refused) is shown through the
// text pack (context kv::Notices), with the paths, numbers and the system's own texts it names as they are.
#pragma once

#include <QString>
#include <span>
#include <string>

namespace kv {

// The notice as the status bar shows it: translated when it is one the text pack knows, else as it is.
QString NoticeText(const std::string& english);

// The notices' English templates (%1 ... stand for the values), for the tests to hold the text pack to.
std::span<const char* const> NoticeTemplates();

} // namespace kv
