/*
 * Turns a traffic trace into the figures of one update run. Each line is parsed into a TraceLine,
 * and lines that do not parse are dropped. ReadTraceFigures then finds three anchors: the first ">
 * SX" block, the first "* completed" event, and the last "< SS" identity reply before that block.
 * It sums frame bytes between the identity reply and the completion, counts blocks, and takes the
 * line speed from the last "speed" event before the first block. CountHandshakes uses the same
 * reader to count "> SS" frames.
 */
#include "TraceFigures.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

namespace kv::bench {

namespace {

// One trace line: "   12.345678 > SX  24 133 | 24 24 53 58 ..." or "    0.000950 * speed 9600".
struct TraceLine {
    double Time = 0;
    char Kind = 0;         // '>' to the receiver, '<' from it, '*' an event
    std::string Id;        // frames: the identifier letters
    std::size_t Bytes = 0; // frames: the frame's length
    std::string Event;     // events: the text after "* "
};

std::optional<TraceLine> ParseLine(const std::string& text) {
    char* end = nullptr;
    TraceLine line;
    line.Time = std::strtod(text.c_str(), &end);
    // The line is rejected when no number leads it, the number is not followed by a space, or
    // nothing comes after that space. strtod skips the leading blanks of the padded time column.
    if (end == text.c_str() || *end != ' ' || end[1] == '\0')
        return std::nullopt;
    const std::string rest = end + 1;
    line.Kind = rest[0];
    if (line.Kind == '*') {
        // For "* speed 9600" the rest is "* speed 9600", so the event is "speed 9600"; a bare "*"
        // gives an empty event.
        line.Event = rest.size() > 2 ? rest.substr(2) : std::string();
        return line;
    }
    if ((line.Kind != '>' && line.Kind != '<') || rest.size() < 4)
        return std::nullopt;
    line.Id = rest.substr(2, 2);
    const std::size_t bar = rest.find('|');
    if (bar == std::string::npos)
        return std::nullopt;
    // Each byte after the bar is preceded by one space, so "| 24 24 53 58" has four spaces and
    // counts as four bytes.
    line.Bytes = static_cast<std::size_t>(std::count(rest.begin() + static_cast<long>(bar), rest.end(), ' '));
    return line;
}

std::vector<TraceLine> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<TraceLine> lines;
    std::string text;
    // A file that cannot be opened yields no lines, which ReadTraceFigures reports as holding no
    // completed transfer.
    while (std::getline(in, text))
        if (auto line = ParseLine(text))
            lines.push_back(std::move(*line));
    return lines;
}

} // namespace

TraceFigures ReadTraceFigures(const std::string& path) {
    const std::vector<TraceLine> lines = ReadLines(path);
    TraceFigures figures;
    auto isFrame = [](const TraceLine& l, char kind, const char* id) { return l.Kind == kind && l.Id == id; };
    auto firstBlock =
        std::find_if(lines.begin(), lines.end(), [&](const TraceLine& l) { return isFrame(l, '>', "SX"); });
    auto completed = std::find_if(lines.begin(), lines.end(),
                                  [](const TraceLine& l) { return l.Kind == '*' && l.Event == "completed"; });
    // Only the first completion is used, so a completion logged before any block fails the trace
    // rather than being skipped.
    if (firstBlock == lines.end() || completed == lines.end() || completed < firstBlock) {
        figures.Failure = "the trace holds no completed transfer";
        return figures;
    }
    // Searching backwards from the first block finds the identity reply nearest to it, which is
    // the last piece when the reply came in several.
    auto identity = std::find_if(std::make_reverse_iterator(firstBlock), lines.rend(),
                                 [&](const TraceLine& l) { return isFrame(l, '<', "SS"); });
    if (identity == lines.rend()) {
        figures.Failure = "the trace holds no identity reply before the first block";
        return figures;
    }
    // Every earlier speed event overwrites the last one, so the speed in force when the first
    // block went out wins.
    for (auto it = lines.begin(); it != firstBlock; ++it)
        if (it->Kind == '*' && it->Event.starts_with("speed "))
            figures.BlockBaud = static_cast<unsigned>(std::strtoul(it->Event.c_str() + 6, nullptr, 10));
    // identity.base() points one past the identity line, so the identity reply itself and the
    // completion line are both outside the sum.
    for (auto it = identity.base(); it != completed; ++it) {
        if (it->Kind == '>' || it->Kind == '<')
            figures.WireBytes += it->Bytes;
        if (isFrame(*it, '>', "SX"))
            ++figures.Blocks;
    }
    // std::prev(identity.base()) is the identity line itself.
    figures.Identity = std::prev(identity.base())->Time;
    figures.FirstBlock = firstBlock->Time;
    figures.Completed = completed->Time;
    // The times and counts stay filled even when this failure is set.
    if (figures.BlockBaud == 0)
        figures.Failure = "the trace names no line speed";
    return figures;
}

// The whole file is re-read on each call, so repeated calls see the file as it grows.
std::size_t CountHandshakes(const std::string& path) {
    const std::vector<TraceLine> lines = ReadLines(path);
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [](const TraceLine& l) { return l.Kind == '>' && l.Id == "SS"; }));
}

} // namespace kv::bench
