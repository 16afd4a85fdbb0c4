// Feeds arbitrary bytes to the scan path: the first line is the serial pattern (RE2, its length bounded by
// the queue itself), the rest what a scanner sends, cut into scans and offered to the queue. Nothing may
// crash or take time beyond linear, a scan is never longer than the bound, a message is printable ASCII,
// and a scan taken is not blank, lies within what was sent, and was taken only under a usable pattern.
#include "FuzzSupport.h"
#include "station/ScanQueue.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using kv::fuzz::Check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t end = input.find('\n');
    const std::string pattern(input.substr(0, end));
    const std::string_view sent = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    const bool usable = kv::SerialPatternProblem(pattern).empty();
    kv::ScanQueue queue(pattern);
    kv::ScanLines lines;
    // In two pieces, as a serial line delivers them.
    for (const std::string_view piece : {sent.substr(0, sent.size() / 2), sent.substr(sent.size() / 2)}) {
        for (const std::string& scan : lines.Feed(piece)) {
            Check(!scan.empty() && scan.size() <= kv::MaxScanBytes + 1);
            Check(scan.find_first_of("\r\n") == std::string::npos);
            const kv::ScanResult result = queue.Offer(scan);
            for (const char c : result.Message)
                Check(c >= 0x20 && c < 0x7F);
            if (result.Verdict == kv::ScanVerdict::Refused)
                continue;
            Check(usable && !result.Serial.empty() && result.Serial.size() <= kv::MaxScanBytes);
            Check(scan.find(result.Serial) != std::string::npos);
        }
    }
    return 0;
}
