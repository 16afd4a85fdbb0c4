// How kvuploader-cli prints: lines for stdout and stderr (with the journal's priority prefixes when the
// stream is the journal), its errors and notes, a decoded frame, and the end of a command whose results
// go to stdout.
#pragma once

#include "platform/JournalStream.h"

#include <cstdio>
#include <string>

namespace kv {
class CKorvalenFormat;
} // namespace kv

namespace kv::cli {

// Prints a line (its newline added) on stdout or stderr and flushes it; when that stream is the journal,
// each line of it begins with the priority's prefix.
void PrintLine(std::FILE* stream, LinePriority priority, const std::string& line);
// Prints "kvuploader-cli: <message>" on stderr, an error for the journal.
void PrintError(const std::string& message);
// The same with another priority: a warning, or information.
void PrintNote(LinePriority priority, const std::string& message);
// Prints the frame the decoder just reported: letters, SubId, length, payload bytes in hex.
void PrintDecodedFrame(const CKorvalenFormat& decoder);
// A write to stdout failed with this errno (0: unknown): says so and gives the exit code, 1 unless the
// command failed already. A reader that went away (`| head`, EPIPE) took what it wanted: no failure.
int OutputFailed(int error, int status);
// A command whose results go to stdout ends through this: what is still buffered is written, and a write
// that failed there and was not reported yet is an error.
int WithOutputChecked(int status);

} // namespace kv::cli
