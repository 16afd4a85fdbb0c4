// Live events for the line's controllers: what a station, or `update`'s one run, does as it happens, one
// JSON object per line (EventsOutput.h), with the records' field names and time format. Every event has
// "event" and "time"; one that concerns a unit has its "record_id", "device" and "socket".
//
//   station-started  the station's name, tool version, operator and work order
//   unit-started     the unit's tty, scanned serial number and attempt
//   identity         the part number the receiver named and the image chosen for it
//   route-check      what the line said before the first block (result, reason, seconds, went_on)
//   progress         bytes of total, at each 5 % of the image (every quarter among them)
//   unit-ended       the outcome, whether the records file took the record, and the record itself
//   waiting          a device that does not start yet, and why
//   reloaded         whether a reload was taken, and the identity in force after it
//   station-ending   the counts, and whether a stop ended the station (the units still under way end
//                    after it, each with its unit-ended)
//
// Both are decorators: they hand every call on to the front end's own observer, then write its event.
// When the reader goes away, the front end hears it once (a notice, or RunEvents' warning) and the events
// stop; nothing else does.
#pragma once

#include "station/EventsOutput.h"
#include "station/Station.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace kv {

class StationEvents final : public StationObserver {
public:
    // Writes station-started; station-ending follows once, when the engine tells it (OnStationEnding) or
    // at the latest when this goes.
    StationEvents(StationObserver& inner, EventsOutput& output, const RecordIdentity& identity);
    ~StationEvents() override;
    StationEvents(const StationEvents&) = delete;
    StationEvents& operator=(const StationEvents&) = delete;

    void OnUnitStarted(const UnitStatus& unit) override;
    void OnUnitChanged(const UnitStatus& unit) override;
    void OnUnitEnded(const UnitStatus& unit, const UnitRecord& record, bool recorded) override;
    void OnDeviceRemoved(const std::string& device) override { Inner.OnDeviceRemoved(device); }
    void OnDevicePresent(const std::string& device) override { Inner.OnDevicePresent(device); }
    void OnDeviceWaiting(const std::string& device, WaitReason reason) override;
    void OnScansWaiting(const std::vector<std::string>& serials) override { Inner.OnScansWaiting(serials); }
    void OnNotice(const std::string& text) override { Inner.OnNotice(text); }
    void OnCountsChanged(const StationCounts& counts) override;
    void OnHeldRecordWritten(const UnitRecord& record) override { Inner.OnHeldRecordWritten(record); }
    void OnStationEnding(const StationCounts& counts, bool stopped) override;
    void OnReloaded(const ReloadNews& news) override;

private:
    // What a unit's events told so far.
    struct Told {
        bool Identity = false;
        bool RouteCheck = false;
        int Twentieths = 0; // of the image, as the last progress event said
    };
    void Emit(const std::string& line);

    StationObserver& Inner;
    EventsOutput& Output;
    RecordIdentity InForce;    // the identity of the next records
    std::map<int, Told> Units; // by unit id
    StationCounts Counts;      // as the engine told them last
    bool Ended = false;        // station-ending was written
};

// The same events for `update`'s one run: unit-started, identity, progress and unit-ended. It follows the
// run as the front end's own follower does, and hands every call on to it.
class RunEvents final : public UpdateViewObserver {
public:
    // `follower` may be null; `warn` hears, once, that the reader went away.
    RunEvents(UpdateViewObserver* follower, EventsOutput& output,
              std::function<void(const std::string&)> warn);

    // unit-started, before the run; the run whose part number and image identity tells.
    void Started(const UpdateRun& run, const std::string& recordId, const std::string& device,
                 const std::string& tty, const std::string& socket);
    // unit-ended, with the run's record; `recorded`: the records file took it (or there is none).
    void Ended(const UnitRecord& record, bool recorded);

    void OnLineAdded(const std::wstring& line, bool replaced) override;
    void OnProgressChanged(std::uint32_t position, std::uint32_t upper) override;

private:
    void Emit(const std::string& line);

    UpdateViewObserver* Follower;
    EventsOutput& Output;
    std::function<void(const std::string&)> Warn;
    const UpdateRun* Run = nullptr;
    std::string RecordId, Device, Socket;
    bool ToldIdentity = false;
    int Twentieths = 0;
};

} // namespace kv
