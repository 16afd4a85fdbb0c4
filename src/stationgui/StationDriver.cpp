/*
 * Runs the station engine on a thread of its own. Each StationDriver method queues a call to
 * Tender on that thread. Tender starts the engine, watches the engine's handles with socket
 * notifiers and tends the engine whenever one is readable. As the engine's observer, Tender posts
 * every report to the context object's thread for the window's observer, and unit changes are
 * merged into one call per delivery. Destroying the driver waits until Finish has run on the
 * engine's thread.
 */
#include "stationgui/StationDriver.h"

#include <QObject>
#include <QSocketNotifier>
#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace kv {

// The engine and its socket notifiers, on the driver's thread; the observer of the engine there, handing
// every report on to the window's thread.
class StationDriver::Tender final : public QObject, private StationObserver {
public:
    Tender(StationObserver& observer, QObject* context, StationLines* lines)
        : Target(observer), Context(context), Lines(lines) {}

    // The problem StartEngine reports is said as a notice before the devices are added. The first
    // Tend then sets up the notifiers for the engine's handles.
    void Start(const StationRun& run) {
        std::string problem;
        Started = StartEngine(run, static_cast<StationObserver&>(*this), problem);
        if (!problem.empty())
            OnNotice(problem);
        AddDevices(*Started.Engine, run);
        Tend();
    }
    void Finish() {
        // The notifiers go first, so none of them can call Tend on an engine being torn down.
        Notifiers.clear();
        // The engine first: it stops the units still running and joins their threads, and its events
        // tell its end.
        Started.Engine.reset();
        Started.Events.reset();
    }
    Station& GetStation() { return *Started.Engine; }
    // Hands a report to the window's thread.
    template <typename Call> void Forward(Call call) {
        // The call runs later, in the event loop of Context's thread, with the values its lambda
        // copied.
        QMetaObject::invokeMethod(Context, call, Qt::QueuedConnection);
    }
    void Reload(const StationReloader& reader) { Started.Engine->Reload(ReadReload(reader, Lines)); }
    // Tend runs at once, so an engine that is already idle calls the callback without waiting for
    // a handle to become readable.
    void StopAll(std::function<void()> ended) {
        WhenEnded = std::move(ended);
        Started.Engine->StopAll();
        Tend();
    }

private:
    void Tend() {
        // std::exchange empties WhenEnded, so the callback is forwarded only once.
        if (Started.Engine->Tend() && WhenEnded)
            Forward(std::exchange(WhenEnded, nullptr));
        // The handles may change as the watch waits for its folder.
        const std::vector<int> handles = Started.Engine->Handles();
        // A notifier whose handle the engine no longer reports is destroyed. Each new handle gets
        // one notifier, which calls Tend when it becomes readable.
        std::erase_if(Notifiers, [&](const auto& entry) {
            return std::find(handles.begin(), handles.end(), entry.first) == handles.end();
        });
        for (int handle : handles) {
            if (Notifiers.count(handle) != 0)
                continue;
            auto notifier = std::make_unique<QSocketNotifier>(handle, QSocketNotifier::Read);
            connect(notifier.get(), &QSocketNotifier::activated, this, &Tender::Tend);
            Notifiers.emplace(handle, std::move(notifier));
        }
    }

    void OnUnitStarted(const UnitStatus& unit) override {
        // The status is copied into the call, and only the observer is taken by reference.
        Forward([&target = Target, unit] { target.OnUnitStarted(unit); });
    }
    // Sixteen units report a thousand steps a second: the latest status of each waits here, and one call
    // hands over what waits, however many steps came meanwhile.
    void OnUnitChanged(const UnitStatus& unit) override {
        // Only the first change since the last delivery posts a call. Later changes overwrite
        // their unit's entry, so fifty changes of unit 3 reach the window as one OnUnitChanged
        // with the latest status.
        std::lock_guard lock(ChangedLock);
        Changed[unit.Id] = unit;
        if (ChangedPosted)
            return;
        ChangedPosted = true;
        Forward([this] {
            std::map<int, UnitStatus> changed;
            {
                std::lock_guard hold(ChangedLock);
                // The map is swapped out and the flag cleared under the lock, and the observer is
                // then called without the lock held, so the engine's thread never waits on the
                // window.
                changed.swap(Changed);
                ChangedPosted = false;
            }
            for (const auto& [id, status] : changed)
                Target.OnUnitChanged(status);
        });
    }
    void OnUnitEnded(const UnitStatus& unit, const UnitRecord& record, bool recorded) override {
        {
            std::lock_guard lock(ChangedLock);
            // A change still waiting for this unit is dropped, so the window gets the end without
            // a stale status first.
            Changed.erase(unit.Id); // the end says it all
        }
        Forward([&target = Target, unit, record, recorded] { target.OnUnitEnded(unit, record, recorded); });
    }
    void OnDeviceRemoved(const std::string& device) override {
        Forward([&target = Target, device] { target.OnDeviceRemoved(device); });
    }
    void OnDevicePresent(const std::string& device) override {
        Forward([&target = Target, device] { target.OnDevicePresent(device); });
    }
    void OnDeviceWaiting(const std::string& device, WaitReason reason) override {
        Forward([&target = Target, device, reason] { target.OnDeviceWaiting(device, reason); });
    }
    void OnScansWaiting(const std::vector<std::string>& serials) override {
        Forward([&target = Target, serials] { target.OnScansWaiting(serials); });
    }
    void OnNotice(const std::string& text) override {
        Forward([&target = Target, text] { target.OnNotice(text); });
    }
    void OnReloaded(const ReloadNews& news) override {
        Forward([&target = Target, news] { target.OnReloaded(news); });
    }
    void OnHeldRecordWritten(const UnitRecord& record) override {
        Forward([&target = Target, record] { target.OnHeldRecordWritten(record); });
    }
    void OnCountsChanged(const StationCounts& counts) override {
        Forward([&target = Target, counts] { target.OnCountsChanged(counts); });
    }

    StationObserver& Target;
    QObject* Context;
    StationLines* Lines;    // may be null
    // ChangedLock is taken on the engine's thread by the observer calls and on the window's thread
    // by the posted delivery.
    std::mutex ChangedLock; // guards Changed and ChangedPosted, which both threads use
    std::map<int, UnitStatus> Changed;
    bool ChangedPosted = false;
    StartedEngine Started;
    // Keyed by file handle, so each handle has at most one notifier.
    std::map<int, std::unique_ptr<QSocketNotifier>> Notifiers;
    std::function<void()> WhenEnded; // set by StopAll, called once the station is done
};

// Tender has no parent and is moved to the thread before the thread starts. Start is queued, so it
// runs on the new thread with its own copy of the run.
StationDriver::StationDriver(const StationRun& run, StationObserver& observer, QObject* context,
                             StationLines* lines)
    : Engine(new Tender(observer, context, lines)) {
    Engine->moveToThread(&Thread);
    Thread.start();
    QMetaObject::invokeMethod(
        Engine, [engine = Engine, run] { engine->Start(run); }, Qt::QueuedConnection);
}

StationDriver::~StationDriver() {
    // Blocks until Finish has run on the engine's thread. With a blocking queued call, this must
    // be called from another thread than the driver's own.
    QMetaObject::invokeMethod(
        Engine, [engine = Engine] { engine->Finish(); }, Qt::BlockingQueuedConnection);
    Thread.quit();
    Thread.wait();
    // Tender is deleted only after its thread has stopped, so no queued call of its own can still
    // run.
    delete Engine;
}

void StationDriver::SetTakingNewUnits(bool taking) {
    QMetaObject::invokeMethod(
        Engine, [engine = Engine, taking] { engine->GetStation().SetTakingNewUnits(taking); },
        Qt::QueuedConnection);
}

// The scan runs on the engine's thread, and its answer goes back through Forward, so the callback
// runs on the context's thread.
void StationDriver::Scan(const std::string& text, std::function<void(const ScanResult&)> answered) {
    QMetaObject::invokeMethod(
        Engine,
        [engine = Engine, text, answered = std::move(answered)] {
            const ScanResult result = engine->GetStation().Scan(text);
            engine->Forward([answered, result] { answered(result); });
        },
        Qt::QueuedConnection);
}

void StationDriver::ClearScans() {
    QMetaObject::invokeMethod(
        Engine, [engine = Engine] { engine->GetStation().ClearScans(); }, Qt::QueuedConnection);
}

void StationDriver::Reload(StationReloader reader) {
    QMetaObject::invokeMethod(
        Engine, [engine = Engine, reader = std::move(reader)] { engine->Reload(reader); },
        Qt::QueuedConnection);
}

StationState StationDriver::State() const {
    StationState state;
    // state is captured by reference, which holds because the call blocks until the lambda has
    // filled it.
    QMetaObject::invokeMethod(
        Engine, [engine = Engine, &state] { state = StateOf(engine->GetStation()); },
        Qt::BlockingQueuedConnection);
    return state;
}

// The callback travels to the engine's thread and is posted back to the context's thread once Tend
// reports the station done.
void StationDriver::StopAll(std::function<void()> ended) {
    QMetaObject::invokeMethod(
        Engine, [engine = Engine, ended = std::move(ended)] { engine->StopAll(ended); },
        Qt::QueuedConnection);
}

} // namespace kv
