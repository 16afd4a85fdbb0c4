// The station window: a scan line for the units' labels at the top, one tile per socket in a grid that
// reflows (a device that waits to start has one too), a header with the counts since the window opened,
// the firmware source and the records file, and the switches an operator needs (take new units, sound). It
// shows what the station engine reports and forwards the operator's commands; the engine runs the units on a
// thread of its own (StationDriver), so the window never waits for a unit. A record that cannot be kept in
// the records file is never shown as a success: its tile turns red, the header raises an alarm and no new
// unit starts until the operator acknowledges it; once the file takes the record, the tile says so. The
// tiles are named by their sockets alone (SocketLabel.h) and stand in the order of those names; the notices
// show in the status bar in the window's language, cut with an ellipsis where they are too long.
#pragma once

#include "records/FirstPassYield.h"
#include "station/Station.h"
#include "stationgui/StationDriver.h"
#include "stationgui/StationTile.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QPushButton;
class QSocketNotifier;

namespace kv {

class FittedLabel;
class Registry;
class ScanBar;
class ScanInput;
class StationSounds;
class StopQuestion;
class TileGrid;

// What the window runs, and where the records go as the header names them.
struct StationWindowSetup : StationRun {
    std::string RecordsPath;
    // The serial scanner or standard input that gives labels besides the scan line; may be null.
    ScanInput* Scans = nullptr;
    // What a reload reads (Reload); empty: a reload changes nothing.
    StationReloader Reloader;
    // Where a reload's lines go besides the window (the program's stderr); may be null.
    StationLines* Lines = nullptr;
};

// The window is the engine's observer; tests may report to it directly.
class StationWindow final : public QMainWindow, public StationObserver {
    Q_OBJECT

public:
    // Starts the station at once: the devices given become units, the folder is watched. The settings
    // hold the sound switch; the question is asked before closing stops units under way. With a number
    // of units in the settings, the program ends once that many ended, as the command line's station.
    StationWindow(const StationWindowSetup& setup, Registry& settings, StopQuestion& question,
                  QWidget* parent = nullptr);
    ~StationWindow() override;

    // The tile of a device (a path as given or found) or of a socket; null before it appeared.
    StationTile* Tile(const std::string& device) const;
    int TileCount() const { return static_cast<int>(Sockets.size()); }
    // The engine's counts, as it told them last.
    int Running() const { return Tally.Running; }
    int Ended() const { return Tally.Completed + Tally.Failed; }
    // The engine's counts and held records now, as the program's end takes them for its exit code.
    StationState EngineState() const { return Driver->State(); }
    FittedLabel* CountsLabel() const { return Counts; }
    FittedLabel* FirmwareLabel() const { return Firmware; }
    // The status bar's notice, and what a refused reload says in the header until a reload is taken.
    FittedLabel* NoticeLabel() const { return Notice; }
    FittedLabel* ReloadRefusedLabel() const { return ReloadRefused; }
    ScanBar* Scans() const { return Bar; }
    QCheckBox* TakeNewUnitsBox() const { return TakeNewUnits; }
    QCheckBox* SoundBox() const { return Sound; }
    // The alarm of records not written: shown until the operator clicks it.
    QPushButton* AlarmButton() const { return Alarm; }
    QPushButton* SpoolAlarmButton() const { return SpoolAlarm; }
    int Unwritten() const { return UnwrittenCount; }
    // Whether the engine was last told to take new units.
    bool TakingNewUnits() const { return Taking; }
    const FirstPassYield& Yield() const { return Passes; }

    // A stop signal: no question is asked; the units under way end as interrupted, and the window closes
    // once the engine has let them all go.
    void StopForSignal();
    // A reload (SIGUSR1): the setup's Reloader reads the configuration and the release again on the
    // engine's thread for the units that start from now; its lines show in the status bar, a refusal in
    // the header too, and the scan line and the header follow what it changed.
    void Reload();
    // Redraws the running units' tiles now; a timer does it at its own pace while units run.
    void Redraw();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // A unit that ended, as its tile shows it.
    struct EndedUnit {
        UnitStatus Unit;
        UnitRecord Record;
    };
    // A socket: its tile, and the unit running on it, if any.
    struct Socket {
        StationTile* Tile = nullptr;
        std::optional<UnitStatus> Unit;
        std::optional<EndedUnit> Held; // the last unit, while the records file has not taken its record
        bool Unplugged = false;
        // When the unit's transfer was first seen under way, and how far it was then: the time left
        // follows the rate since.
        std::optional<std::chrono::steady_clock::time_point> TransferSince;
        std::uint32_t TransferFrom = 0;
        bool Waiting = false;      // its device appeared and has not started
        bool HadUnit = false;      // a unit ran on it: the tile stays when a device that waited there goes
        TileContent BeforeWaiting; // what the tile showed before its device waited
    };

    void OnUnitStarted(const UnitStatus& unit) override;
    void OnUnitChanged(const UnitStatus& unit) override;
    void OnUnitEnded(const UnitStatus& unit, const UnitRecord& record, bool recorded) override;
    void OnDeviceRemoved(const std::string& device) override;
    void OnDevicePresent(const std::string& device) override;
    void OnDeviceWaiting(const std::string& device, WaitReason reason) override;
    void OnScansWaiting(const std::vector<std::string>& serials) override;
    void OnNotice(const std::string& text) override;
    void OnCountsChanged(const StationCounts& counts) override;
    void OnHeldRecordWritten(const UnitRecord& record) override;
    // What became of a reload, in the status bar, the header and the scan line.
    void OnReloaded(const ReloadNews& news) override;

    QWidget* CreateHeader(const StationWindowSetup& setup);
    // Names the firmware source in the header.
    void ShowFirmware(const FirmwareStore& firmware);
    // Whether an ended unit's record is in the records file: written at its end, not (held), or since.
    enum class Recorded { InTime, Not, Late };
    // What the tile of an ended unit shows: its result, or that its record is not written, or came late.
    TileContent EndedContent(const EndedUnit& ended, Recorded recorded) const;
    // Counts a unit whose record is in the records file in the first-pass yield, as `report` counts it.
    void CountPass(const EndedUnit& ended);
    // The socket of a unit, with a tile made for it when it is new.
    Socket& SocketOf(const UnitStatus& unit);
    // The socket of that key (an adapter's by-path name, else a device path), with a tile made for it when
    // it is new; byPath: the key is the adapter's by-path name.
    Socket& SocketNamed(const std::string& key, bool byPath);
    // A device that is no unit (yet) on the tile of its socket, saying why: it waits, or was present at
    // start.
    void ShowWaiting(const std::string& device, const QString& text);
    // The device that waited on the socket goes (unplugged, or started on another): a tile of its own
    // goes with it, another one shows again what it showed before.
    // `key` by value: it may be the socket's own entry, which this erases.
    void EndWaiting(std::string key, bool unplugged);
    void Scan(const QString& text);
    // Hands what the scanner (or standard input) gave to the station as the scan line hands its scans.
    void ReadScans();
    // Whether the device is a name in a folder (by-path or the watched one), shortened on its tile.
    bool NamedInFolder(const std::string& key) const;
    // Shows a running unit on its socket's tile.
    void ShowRunning(Socket& socket);
    void ShowCounts();
    // Stops every unit under way and closes the window once they all ended.
    void StopUnits();
    // A record that could not be written: kept on stderr and counted in the alarm, which holds new units.
    void RaiseAlarm(const UnitRecord& record);
    // A record the spool could not take (posted directly or printed on stderr instead): a standing alarm
    // until the operator has seen it; units go on, since the records file holds the record.
    void RaiseSpoolAlarm();
    void AcknowledgeAlarm();
    // The engine takes new units while the switch is on and no alarm stands.
    void ApplyTaking();

    Registry& Settings;
    StopQuestion& Question;
    const std::string WatchFolder;
    const std::string RecordsPath;
    const std::optional<int> UnitsLimit; // the number of units that ends the program
    const StationReloader Reloader;
    std::unique_ptr<StationDriver> Driver;
    std::map<std::string, Socket> Sockets;         // by the adapter's by-path name, else the device path
    std::map<std::string, std::string> SocketKeys; // each device seen, to its socket
    QTimer RedrawTimer; // redraws the running units' tiles (state, progress, time left) while any run
    QElapsedTimer SinceOpened;

    ScanBar* Bar = nullptr;
    TileGrid* Grid = nullptr;
    FittedLabel* Counts = nullptr;
    FittedLabel* Firmware = nullptr;
    FittedLabel* Notice = nullptr;
    FittedLabel* ReloadRefused = nullptr;
    QCheckBox* TakeNewUnits = nullptr;
    QCheckBox* Sound = nullptr;
    QPushButton* Alarm = nullptr;
    QPushButton* SpoolAlarm = nullptr;
    StationSounds* Sounds = nullptr;
    ScanInput* ScansFrom = nullptr;        // the setup's, while it can be read
    QSocketNotifier* ScansReady = nullptr; // wakes ReadScans

    StationCounts Tally; // the engine's
    bool Taking = true;
    int UnwrittenCount = 0;   // records not in the records file since the window opened
    int UnspooledCount = 0;   // records the spool could not take since the window opened
    FirstPassYield Passes;    // over the records in the file, as `report` counts them
    bool SerialYield = false; // a unit with a serial number was counted: the yield is by serial number
    bool Stopping = false;    // the units are being stopped; the window closes when they ended
    bool AllEnded = false;    // the engine let every unit go after the stop
};

} // namespace kv
