// Feeds arbitrary bytes as an intent file to the recovery's reader (HeldIntent::Take): it must never fail
// hard, an intent it reads names its record and start, a record it keeps is one whole line with a
// record_id, and an intent it reads, written again by a station, reads back the same.
#include "FuzzSupport.h"
#include "records/RecordTime.h"
#include "records/UnitIntent.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using kv::fuzz::Check;
using kv::fuzz::TemporaryFolder;
using kv::fuzz::WriteFile;

// A record id a station makes (NewRecordId): only such an id names an intent file it writes.
bool MadeId(const std::string& id) {
    return !id.empty() && id.size() <= 64 && id.find_first_not_of("0123456789abcdef-") == std::string::npos;
}

bool Same(const kv::UnitIntent& a, const kv::UnitIntent& b) {
    return a.RecordId == b.RecordId && a.Device == b.Device && a.Tty == b.Tty && a.Socket == b.Socket &&
           a.UnitSerial == b.UnitSerial && a.Attempt == b.Attempt &&
           a.Identity.Station == b.Identity.Station && a.Identity.ToolVersion == b.Identity.ToolVersion &&
           a.Identity.Operator == b.Identity.Operator && a.Identity.WorkOrder == b.Identity.WorkOrder &&
           a.Started == b.Started && a.Spool == b.Spool;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const TemporaryFolder folder("kvintent");
    const std::filesystem::path file = folder.Path() / "read.intent";
    WriteFile(file, {reinterpret_cast<const char*>(data), size});
    std::optional<kv::HeldIntent> held = kv::HeldIntent::Take(file);
    Check(held.has_value());
    const std::optional<kv::UnitIntent> intent = held->Intent();
    const std::string& kept = held->KeptRecord();
    Check(kept.empty() || (kept.find('\n') == kept.size() - 1 && kv::KeyOfRecordLine(kept)));
    if (!intent)
        return 0;
    Check(!intent->RecordId.empty() && kv::ParseRecordTime(kv::RecordTimeText(intent->Started)));
    if (!MadeId(intent->RecordId))
        return 0;
    // Written as a station writes it, and taken as the recovery takes it: the same intent.
    const std::filesystem::path written = folder.Path() / "written";
    kv::HeldIntent writer;
    Check(writer.Write(written, *intent).Ok());
    writer = kv::HeldIntent();
    std::optional<kv::HeldIntent> again = kv::HeldIntent::Take(written / (intent->RecordId + ".intent"));
    Check(again && again->Intent() && Same(*again->Intent(), *intent));
    Check(again->Remove().Ok());
    return 0;
}
