// Feeds arbitrary bytes as a spool file, staged and committed, to the spool's readers and to records push
// (PushSpool), whose target is one libcurl refuses at once (no network): a staged record is taken only as
// one whole line with its file's record_id, a waiting one is read as written (cut at the longest record
// line), and push either keeps it for the server or moves it to rejected/ with the reason beside it, never
// both, and delivers nothing.
#include "FuzzSupport.h"
#include "delivery/RecordPoster.h"
#include "records/Spool.h"
#include "records/UnitRecord.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using kv::fuzz::Check;
using kv::fuzz::TemporaryFolder;
using kv::fuzz::WriteFile;

const std::string Id = "00000000-0000-4000-8000-000000000001";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const TemporaryFolder folder("kvspool");
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const kv::Spool spool(folder.Path() / "spool");
    std::filesystem::remove_all(spool.Path());
    std::filesystem::create_directories(spool.Path());

    WriteFile(spool.Path() / ("." + Id + ".json.tmp"), bytes);
    Check(spool.StagedCount() == 1);
    if (const std::optional<std::string> staged = spool.Staged(Id)) {
        Check(*staged == bytes && staged->find('\n') == staged->size() - 1);
        const std::optional<kv::RecordKey> key = kv::KeyOfRecordLine(*staged);
        Check(key && key->RecordId == Id);
    }
    Check(spool.Commit(Id).Ok() && spool.StagedCount() == 0 && spool.WaitingCount() == 1);
    const std::string_view read = bytes.substr(0, kv::LongestRecordLine + 1);
    const std::vector<kv::SpooledRecord> waiting = spool.Waiting();
    Check(waiting.size() == 1 && waiting[0].Id == Id && waiting[0].Line == read);
    {
        const std::optional<kv::TakenRecord> taken = spool.Take(Id);
        Check(taken && taken->Record.Line == read);
    }

    std::string said;
    const kv::PushCounts counts =
        kv::PushSpool({"file:///dev/null", {}, {}}, spool, [&](const std::string& line) { said += line; });
    Check(counts.Delivered == 0 && counts.Refused == (spool.WaitingCount() == 0 ? 1 : 0));
    Check(spool.WaitingCount() + spool.RejectedCount() == 1);
    if (counts.Refused == 1)
        Check(std::filesystem::exists(spool.RejectedPath() / (Id + ".reply")) && !said.empty());
    return 0;
}
