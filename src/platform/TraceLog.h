// A trace of the traffic with the receiver, for diagnosis: every frame out and in with a timestamp,
// its direction, identifier letters and bytes in hex, plus connects, line-speed changes and message boxes.
// Off unless a file is given; the callers hold a null pointer then, so it costs nothing. Message boxes
// reach it through TracedMessageBoxes.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>

namespace kv {

class TraceLog {
public:
    explicit TraceLog(const std::filesystem::path& file);
    ~TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    [[nodiscard]] bool IsOpen() const { return Out != nullptr; }
    // A whole frame, as sent ('>') or as received and accepted ('<'), stamped now and held until the
    // next Flush or Event, so that the path from an acknowledgement to the next block costs no write.
    void FrameOut(const std::uint8_t* bytes, std::size_t length) { WriteFrame('>', bytes, length); }
    void FrameIn(const std::uint8_t* bytes, std::size_t length) { WriteFrame('<', bytes, length); }
    // Anything else worth a line: "connect COM3 /dev/ttyUSB0", "speed 115200", "box Completed!"; written
    // at once, with the frames held before it.
    void Event(std::string_view text);
    // Writes the frames held.
    void Flush();

private:
    void WriteFrame(char direction, const std::uint8_t* bytes, std::size_t length);
    void Stamp();

    std::FILE* Out = nullptr;
    std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
};

} // namespace kv
