// Feeds arbitrary texts to the port settings parser and checks that it keeps its promises: a result of
// 1 or 0, the record untouched on 0, codes within their tables on 1, the same answer every time.
#include "FuzzSupport.h"
#include "platform/Text.h"
#include "serial/LineSettings.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using kv::fuzz::Check;

bool Same(const kv::Dcb& a, const kv::Dcb& b) {
    return a.BaudRate == b.BaudRate && a.Parity == b.Parity && a.ByteSize == b.ByteSize &&
           a.StopBits == b.StopBits && a.RtsControl == b.RtsControl;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring text = kv::AnsiToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    const kv::Dcb before{1234, 9, 9, 9, 7};
    kv::Dcb dcb = before;
    const kv::ParseResult result = kv::ParseLineSettings(text, dcb);
    Check(result == kv::ParseResult::Rejected || result == kv::ParseResult::Parsed);
    if (result == kv::ParseResult::Rejected) {
        Check(Same(dcb, before));
    } else {
        Check(dcb.Parity <= 4 && dcb.StopBits <= 2 && dcb.RtsControl == before.RtsControl);
    }
    kv::Dcb again = before;
    Check(kv::ParseLineSettings(text, again) == result && Same(again, dcb));
    return 0;
}
