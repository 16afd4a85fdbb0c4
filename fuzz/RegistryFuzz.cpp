// Feeds arbitrary bytes to the settings store as its file: reading must never fail hard, and a write
// must read back as written while every other value and key reads as it did before.
#include "FuzzSupport.h"
#include "platform/Registry.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using kv::fuzz::Check;
using kv::fuzz::TemporaryFolder;
using kv::fuzz::WriteFile;

const std::array<std::wstring, 3> Keys = {
    L"HKEY_CURRENT_USER\\Software\\Fennick Systems",
    L"HKEY_CURRENT_USER\\Software\\Fennick Systems\\Korvalen Loader\\Fennick Systems",
    L"K",
};
const std::array<std::wstring, 3> Names = {L"PortOfMonitor", L"UI", L"A"};
// The written key lies in no other key's tree, so the write may not change what they hold.
const std::wstring WrittenKey = L"P";
const std::wstring WrittenValue = L"v\\\"端";

struct Snapshot {
    std::array<bool, Keys.size()> Exists{};
    std::array<std::optional<std::wstring>, Keys.size() * Names.size()> Strings;
    std::array<std::optional<std::uint32_t>, Keys.size() * Names.size()> Numbers;

    bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const kv::Registry& registry) {
    Snapshot snapshot;
    for (std::size_t k = 0; k < Keys.size(); ++k) {
        snapshot.Exists[k] = registry.KeyExists(Keys[k]);
        for (std::size_t n = 0; n < Names.size(); ++n) {
            snapshot.Strings[k * Names.size() + n] = registry.ReadString(Keys[k], Names[n]);
            snapshot.Numbers[k * Names.size() + n] = registry.ReadDword(Keys[k], Names[n]);
        }
    }
    return snapshot;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const TemporaryFolder folder("kvregistry");
    const std::filesystem::path file = folder.Path() / "registry.reg";
    WriteFile(file, {reinterpret_cast<const char*>(data), size});

    kv::Registry registry(file);
    const Snapshot before = Take(registry);
    Check(registry.WriteString(WrittenKey, L"a", WrittenValue));
    Check(registry.ReadString(WrittenKey, L"A") == WrittenValue && registry.KeyExists(WrittenKey));
    Check(Take(registry) == before);
    return 0;
}
