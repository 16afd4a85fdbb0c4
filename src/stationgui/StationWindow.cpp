#include "stationgui/StationWindow.h"

#include "platform/Registry.h"
#include "report/RecordsReport.h"
#include "run/TimeLeft.h"
#include "station/ScanInput.h"
#include "station/SocketLabel.h"
#include "stationgui/FittedLabel.h"
#include "stationgui/NoticeText.h"
#include "stationgui/OutcomeText.h"
#include "stationgui/ScanBar.h"
#include "stationgui/StationSounds.h"
#include "stationgui/StationTile.h"
#include "stationgui/StopQuestion.h"
#include "stationgui/TileGrid.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QVBoxLayout>
#include <cstdio>
#include <filesystem>
#include <utility>

namespace kv {

namespace {

constexpr wchar_t SoundValue[] = L"StationSound";
constexpr const char* ByPathFolder = "/dev/serial/by-path/";
constexpr QSize InitialSize(980, 640);
// Running tiles are redrawn at this pace, not at every step a unit reports: sixteen units at once report
// about a thousand steps a second.
constexpr std::chrono::milliseconds RedrawPeriod(250);
constexpr std::chrono::milliseconds RateAfter(60000);

// "1:05" at the rate of the transfer so far, from its first progress; empty until the rate can be told.
QString TimeLeft(const UnitStatus& unit, std::chrono::steady_clock::time_point since, std::uint32_t from) {
    const std::optional<int> left =
        SecondsLeft({since, from}, unit.Position, unit.Upper, std::chrono::steady_clock::now());
    return left ? QString::fromStdString(MinutesAndSeconds(*left)) : QString();
}

// Why a device waits, on its tile.
QString WaitingText(WaitReason reason) {
    switch (reason) {
    case WaitReason::Paused:
        return StationWindow::tr("Waiting: taking new units is paused");
    case WaitReason::NeedsScan:
        return StationWindow::tr("Waiting: scan the unit's label");
    case WaitReason::RecordsRefused:
        break;
    }
    return StationWindow::tr("Waiting: the records file takes no records");
}

} // namespace

StationWindow::StationWindow(const StationWindowSetup& setup, Registry& settings, StopQuestion& question,
                             QWidget* parent)
    : QMainWindow(parent), Settings(settings), Question(question), WatchFolder(setup.WatchFolder),
      RecordsPath(setup.RecordsPath), UnitsLimit(setup.Settings.Units), Reloader(setup.Reloader) {
    SinceOpened.start();
    Sounds = new StationSounds(this);
    Sounds->SetEnabled(Settings.ReadDword(ProgramKey, SoundValue).value_or(1) != 0);

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    Bar = new ScanBar(QString::fromStdString(setup.Settings.SerialPattern));
    connect(Bar, &ScanBar::Scanned, this, &StationWindow::Scan);
    connect(Bar, &ScanBar::ClearRequested, this, [this] { Driver->ClearScans(); });
    layout->addWidget(Bar);
    layout->addWidget(CreateHeader(setup));
    Grid = new TileGrid;
    auto* scroller = new QScrollArea;
    scroller->setWidgetResizable(true);
    scroller->setWidget(Grid);
    // However short the window, a row of tiles shows whole, so that scrolling brings any tile's reason and
    // result into sight.
    scroller->setMinimumHeight(StationTile(QString()).sizeHint().height() + 2 * TileGrid::Margin +
                               2 * scroller->frameWidth());
    layout->addWidget(scroller, 1);
    setCentralWidget(central);
    Notice = new FittedLabel(1, FittedLabel::Elide::End);
    statusBar()->addWidget(Notice, 1);
    resize(InitialSize);

    // Ctrl+Q, as the man page says, also where the platform binds no key to quitting.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit, &QShortcut::activated, this, &QWidget::close);

    RedrawTimer.setInterval(RedrawPeriod);
    connect(&RedrawTimer, &QTimer::timeout, this, &StationWindow::Redraw);

    ShowCounts();
    QTimer::singleShot(RateAfter, this, &StationWindow::ShowCounts);
    Driver = std::make_unique<StationDriver>(setup, static_cast<StationObserver&>(*this), this, setup.Lines);
    if (setup.Scans && setup.Scans->Handle() >= 0) {
        ScansFrom = setup.Scans;
        ScansReady = new QSocketNotifier(ScansFrom->Handle(), QSocketNotifier::Read, this);
        connect(ScansReady, &QSocketNotifier::activated, this, &StationWindow::ReadScans);
    }
}

StationWindow::~StationWindow() {
    // The engine stops what still runs; its last reports have no tiles to go to.
    Driver.reset();
}

QWidget* StationWindow::CreateHeader(const StationWindowSetup& setup) {
    auto* header = new QWidget;
    auto* grid = new QGridLayout(header);
    grid->setContentsMargins(0, 0, 0, 0);

    Counts = new FittedLabel(1, FittedLabel::Elide::End);
    QFont countsFont = Counts->font();
    countsFont.setPointSizeF(countsFont.pointSizeF() * 1.4);
    countsFont.setBold(true);
    Counts->setFont(countsFont);
    grid->addWidget(Counts, 0, 0, 1, 2);

    Firmware = new FittedLabel(1);
    ShowFirmware(setup.Firmware);
    grid->addWidget(Firmware, 1, 0, 1, 2);
    auto* records = new FittedLabel(1);
    records->SetFullText(tr("Records: %1").arg(QString::fromStdString(setup.RecordsPath)));
    records->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(records, 2, 0, 1, 2);

    TakeNewUnits = new QCheckBox(tr("&Take new units"));
    TakeNewUnits->setChecked(true);
    TakeNewUnits->setToolTip(tr("When off, receivers plugged in are left alone; units under way finish."));
    connect(TakeNewUnits, &QCheckBox::toggled, this, &StationWindow::ApplyTaking);
    Sound = new QCheckBox(tr("&Sound"));
    Sound->setChecked(Sounds->IsEnabled());
    Sound->setToolTip(tr("A short sound when a unit completes and another when one fails."));
    connect(Sound, &QCheckBox::toggled, this, [this](bool on) {
        Sounds->SetEnabled(on);
        // A settings file that cannot be saved keeps the choice in memory and says so itself.
        static_cast<void>(Settings.WriteDword(ProgramKey, SoundValue, on ? 1 : 0));
    });
    auto* switches = new QHBoxLayout;
    switches->addWidget(TakeNewUnits);
    switches->addWidget(Sound);
    switches->addStretch();
    grid->addLayout(switches, 3, 0, 1, 2);

    Alarm = new QPushButton;
    Alarm->setStyleSheet(QStringLiteral("QPushButton { background: #c62828; color: white; font-weight: bold; "
                                        "padding: 6px; }"));
    Alarm->setToolTip(
        tr("New units wait until you have seen that records are missing from the records file."));
    Alarm->hide();
    connect(Alarm, &QPushButton::clicked, this, &StationWindow::AcknowledgeAlarm);
    grid->addWidget(Alarm, 4, 0, 1, 2);

    SpoolAlarm = new QPushButton;
    SpoolAlarm->setStyleSheet(Alarm->styleSheet());
    SpoolAlarm->setToolTip(tr("The records are in the records file; the server gets them directly or from "
                              "the records printed on standard error."));
    SpoolAlarm->hide();
    connect(SpoolAlarm, &QPushButton::clicked, SpoolAlarm, &QPushButton::hide);
    grid->addWidget(SpoolAlarm, 5, 0, 1, 2);

    ReloadRefused = new FittedLabel(3);
    ReloadRefused->setStyleSheet(QStringLiteral("color: black; background: #f9a825; padding: 4px;"));
    ReloadRefused->hide();
    grid->addWidget(ReloadRefused, 6, 0, 1, 2);
    return header;
}

void StationWindow::ShowFirmware(const FirmwareStore& firmware) {
    const bool testImages = firmware.Source() == FirmwareSource::TestImages;
    Firmware->SetFullText(tr("Firmware: %1")
                              .arg(testImages
                                       ? tr("test images built into this program (not for real receivers)")
                                       : QString::fromStdString(firmware.Describe())));
    Firmware->setStyleSheet(testImages ? QStringLiteral("color: #c62828; font-weight: bold;") : QString());
}

StationTile* StationWindow::Tile(const std::string& device) const {
    auto key = SocketKeys.find(device);
    auto found = Sockets.find(key == SocketKeys.end() ? device : key->second);
    return found == Sockets.end() ? nullptr : found->second.Tile;
}

bool StationWindow::NamedInFolder(const std::string& key) const {
    return key.rfind(ByPathFolder, 0) == 0 ||
           (!WatchFolder.empty() && std::filesystem::path(key).parent_path() == WatchFolder);
}

StationWindow::Socket& StationWindow::SocketOf(const UnitStatus& unit) {
    // The adapter's by-path name is the socket; without one, the device path is.
    const std::string key = unit.Socket.empty() ? unit.Device : unit.Socket;
    SocketKeys[unit.Device] = key;
    return SocketNamed(key, !unit.Socket.empty());
}

StationWindow::Socket& StationWindow::SocketNamed(const std::string& key, bool byPath) {
    auto [it, added] = Sockets.try_emplace(key);
    if (!added)
        return it->second;
    // A socket named in a folder by its label, whatever else is plugged in; a device given by its path.
    const std::string name =
        byPath || NamedInFolder(key) ? SocketLabel(std::filesystem::path(key).filename().string()) : key;
    it->second.Tile = new StationTile(QString::fromStdString(name));
    Grid->Add(it->second.Tile);
    return it->second;
}

void StationWindow::OnUnitStarted(const UnitStatus& unit) {
    // A device that waited under another name than its socket's leaves that tile to the unit's.
    const auto waited = SocketKeys.find(unit.Device);
    const std::string key = unit.Socket.empty() ? unit.Device : unit.Socket;
    if (waited != SocketKeys.end() && waited->second != key && Sockets[waited->second].Waiting)
        EndWaiting(waited->second, false);
    Socket& socket = SocketOf(unit);
    socket.Unit = unit;
    socket.Unplugged = false;
    socket.Waiting = false;
    socket.HadUnit = true;
    socket.TransferSince.reset();
    ShowRunning(socket);
    ShowCounts();
    if (!RedrawTimer.isActive())
        RedrawTimer.start();
}

void StationWindow::OnUnitChanged(const UnitStatus& unit) {
    Socket& socket = SocketOf(unit);
    if (socket.Unit && socket.Unit->Id == unit.Id)
        socket.Unit = unit; // shown at the next redraw
}

void StationWindow::ShowRunning(Socket& socket) {
    const UnitStatus& unit = *socket.Unit;
    TileContent content;
    content.UnitSerial = QString::fromStdString(unit.UnitSerial);
    content.PartNumber = QString::fromStdString(unit.PartNumber);
    content.Image = QString::fromStdString(unit.Image);
    content.Position = unit.Position;
    content.Upper = unit.Upper;
    content.Unplugged = socket.Unplugged;
    if (unit.Upper > 0) {
        content.State = TileContent::Phase::Updating;
        if (!socket.TransferSince) {
            socket.TransferSince = std::chrono::steady_clock::now();
            socket.TransferFrom = unit.Position;
        }
        content.TimeLeft = TimeLeft(unit, *socket.TransferSince, socket.TransferFrom);
    } else if (!unit.PartNumber.empty()) {
        content.State = TileContent::Phase::Identified;
    } else {
        content.State = TileContent::Phase::Handshaking;
    }
    socket.Tile->Show(content);
}

void StationWindow::OnUnitEnded(const UnitStatus& unit, const UnitRecord& record, bool recorded) {
    Socket& socket = SocketOf(unit);
    socket.Unit.reset();
    const EndedUnit ended{unit, record};
    if (recorded)
        CountPass(ended);
    TileContent content = EndedContent(ended, recorded ? Recorded::InTime : Recorded::Not);
    content.Unplugged = socket.Unplugged;
    socket.Tile->Show(content);
    // A unit whose record is lost cannot be traced: it is no success (the engine counts it failed).
    const bool completed = recorded && unit.Outcome == RunOutcome::Completed;
    if (!recorded) {
        socket.Held = ended;
        RaiseAlarm(record);
    }
    if (!unit.Spooled)
        RaiseSpoolAlarm();
    if (completed)
        Sounds->PlayCompleted();
    else if (unit.Outcome != RunOutcome::Interrupted || !recorded)
        Sounds->PlayFailed();
    ShowCounts();
    if (Running() == 0)
        RedrawTimer.stop();
    // The engine starts no unit beyond the limit: the last one has ended, and the program ends as when the
    // window is closed.
    if (UnitsLimit && Ended() >= *UnitsLimit)
        QCoreApplication::quit();
}

void StationWindow::CountPass(const EndedUnit& ended) {
    const UnitStatus& unit = ended.Unit;
    // The place of a unit with a serial number is that number: a unit scanned again is a retry wherever
    // it is plugged in.
    SerialYield = SerialYield || !unit.UnitSerial.empty();
    static_cast<void>(Passes.Add(
        FirstPassYield::Place(ended.Record.Identity.Station, unit.Socket, unit.Device, unit.UnitSerial),
        unit.Outcome == RunOutcome::Completed));
}

TileContent StationWindow::EndedContent(const EndedUnit& ended, Recorded recorded) const {
    const UnitStatus& unit = ended.Unit;
    TileContent content;
    content.UnitSerial = QString::fromStdString(unit.UnitSerial);
    content.PartNumber = QString::fromStdString(unit.PartNumber);
    content.Image = QString::fromStdString(unit.Image);
    const bool completed = unit.Outcome == RunOutcome::Completed;
    // A unit whose record was held counts failed, as the engine counts it, also once the file has it.
    content.State = completed && recorded == Recorded::InTime ? TileContent::Phase::Completed
                                                              : TileContent::Phase::Failed;
    const QString label = unit.Outcome ? OutcomeText::Label(*unit.Outcome, unit.Values.Refused) : QString();
    // A receiver refused for its part number named it after the last line the unit reported.
    UnitStatus named = unit;
    if (named.PartNumber.empty())
        named.PartNumber = ended.Record.PartNumber;
    const QString reason = OutcomeText::Reason(named);
    switch (recorded) {
    case Recorded::InTime:
        content.Reason = label;
        content.Detail = reason;
        break;
    case Recorded::Not:
        content.Reason = tr("Record not written");
        content.Detail = tr("%1; its record is not in the records file").arg(label);
        break;
    case Recorded::Late:
        content.Reason = completed ? tr("Record written late") : label;
        content.Detail = tr("%1; its record was held and is in the records file now").arg(label) +
                         (reason.isEmpty() ? QString() : QStringLiteral("\n") + reason);
        break;
    }
    return content;
}

void StationWindow::OnHeldRecordWritten(const UnitRecord& record) {
    for (auto& [key, socket] : Sockets) {
        if (!socket.Held || socket.Held->Record.RecordId != record.RecordId ||
            socket.Held->Record.Device != record.Device)
            continue;
        const EndedUnit ended = *std::exchange(socket.Held, std::nullopt);
        CountPass(ended);
        TileContent content = EndedContent(ended, Recorded::Late);
        content.Unplugged = socket.Unplugged;
        // A device waiting on the socket keeps the tile; the result shows again once it goes.
        if (socket.Waiting)
            socket.BeforeWaiting = content;
        else if (!socket.Unit)
            socket.Tile->Show(content);
        ShowCounts();
        return;
    }
}

void StationWindow::RaiseAlarm(const UnitRecord& record) {
    // The record whole on stderr, as the command line's station leaves it, for whoever keeps the log.
    std::fprintf(stderr, "kvuploader-station: the record of %s could not be written to %s; it follows\n",
                 record.Device.c_str(), RecordsPath.c_str());
    std::fputs(RecordLine(record).c_str(), stderr);
    std::fflush(stderr);
    ++UnwrittenCount;
    Alarm->setText(tr("Records not written: %1. New units wait: click here once the records file is seen to.")
                       .arg(UnwrittenCount));
    Alarm->show();
    ApplyTaking();
}

void StationWindow::RaiseSpoolAlarm() {
    ++UnspooledCount;
    SpoolAlarm->setText(
        tr("Records the spool folder could not take: %1. Click here once the spool folder is seen to.")
            .arg(UnspooledCount));
    SpoolAlarm->show();
}

void StationWindow::AcknowledgeAlarm() {
    Alarm->hide();
    ApplyTaking();
}

void StationWindow::ApplyTaking() {
    Taking = TakeNewUnits->isChecked() && Alarm->isHidden();
    Driver->SetTakingNewUnits(Taking);
}

void StationWindow::OnDeviceRemoved(const std::string& device) {
    auto key = SocketKeys.find(device);
    if (key == SocketKeys.end())
        return;
    Socket& socket = Sockets[key->second];
    if (socket.Waiting) {
        EndWaiting(key->second, true);
        return;
    }
    socket.Unplugged = true;
    TileContent content = socket.Tile->Content();
    content.Unplugged = true;
    socket.Tile->Show(content);
}

void StationWindow::OnDevicePresent(const std::string& device) {
    ShowWaiting(device, tr("Present when the station started: unplug and plug in again to update it"));
}

void StationWindow::OnDeviceWaiting(const std::string& device, WaitReason reason) {
    ShowWaiting(device, WaitingText(reason));
}

void StationWindow::ShowWaiting(const std::string& device, const QString& text) {
    // On the tile its socket had before, else on a tile of its own.
    const auto known = SocketKeys.find(device);
    const std::string key = known == SocketKeys.end() ? device : known->second;
    SocketKeys[device] = key;
    // A device not yet started has no adapter's by-path name known: it is named by its path.
    Socket& socket = SocketNamed(key, false);
    if (!socket.Waiting)
        socket.BeforeWaiting = socket.Tile->Content();
    socket.Waiting = true;
    TileContent content;
    content.State = TileContent::Phase::Waiting;
    content.WaitingFor = text;
    socket.Tile->Show(content);
}

void StationWindow::EndWaiting(std::string key, bool unplugged) {
    Socket& socket = Sockets[key];
    socket.Waiting = false;
    if (socket.HadUnit) {
        TileContent content = socket.BeforeWaiting;
        content.Unplugged = unplugged;
        socket.Unplugged = unplugged;
        socket.Tile->Show(content);
        return;
    }
    Grid->Remove(socket.Tile);
    delete socket.Tile;
    Sockets.erase(key);
    std::erase_if(SocketKeys, [&](const auto& entry) { return entry.second == key; });
}

void StationWindow::OnScansWaiting(const std::vector<std::string>& serials) {
    Bar->ShowQueue(serials);
}

void StationWindow::Scan(const QString& text) {
    Driver->Scan(text.toStdString(), [this](const ScanResult& result) {
        Bar->ShowAnswer(result);
        if (result.Verdict == ScanVerdict::Refused)
            Sounds->PlayFailed();
    });
}

void StationWindow::ReadScans() {
    std::string ended;
    for (const std::string& scan : ScansFrom->ReadReady(ended))
        Scan(QString::fromStdString(scan));
    if (!ended.empty()) {
        // Its descriptor is closed or at its end: nothing wakes the window for it any more.
        ScansReady->setEnabled(false);
        ScansReady->deleteLater();
        ScansReady = nullptr;
        ScansFrom = nullptr;
        OnNotice(ended);
    }
}

void StationWindow::OnCountsChanged(const StationCounts& counts) {
    Tally = counts;
    ShowCounts();
}

void StationWindow::OnNotice(const std::string& text) {
    Notice->SetFullText(NoticeText(text));
}

void StationWindow::Redraw() {
    for (auto& [key, socket] : Sockets)
        if (socket.Unit)
            ShowRunning(socket);
    ShowCounts();
}

void StationWindow::ShowCounts() {
    const int ended = Ended();
    // The rate means something once the window has been open a while; ended units per hour since then.
    const qint64 open = SinceOpened.elapsed();
    const QString perHour =
        open >= RateAfter.count() ? QString::number(ended * 3600000.0 / open, 'f', 0) : QStringLiteral("-");
    const QString yield =
        Passes.FirstAttempts() > 0
            ? QString::number(100.0 * Passes.FirstPasses() / Passes.FirstAttempts(), 'f', 0) +
                  QStringLiteral(" % ") + (SerialYield ? tr("(by serial number)") : tr("(by socket)"))
            : QStringLiteral("-");
    Counts->SetFullText(
        tr("Completed %1    Failed %2    Running %3    Units per hour %4    First-pass yield %5")
            .arg(Tally.Completed)
            .arg(Tally.Failed)
            .arg(Running())
            .arg(perHour, yield));
    // Untranslated, so that a supervisor's script can read it in any language.
    setWindowTitle(
        QStringLiteral("KvUploader Station: %1 passed, %2 failed").arg(Tally.Completed).arg(Tally.Failed));
}

void StationWindow::closeEvent(QCloseEvent* event) {
    if (AllEnded || (Running() == 0 && !Stopping)) {
        event->accept();
        return;
    }
    event->ignore();
    if (Stopping)
        return;
    const bool stop = Question.AskStop(this, Running());
    // The question's box is gone: what the scanner types goes to the scan line again.
    Bar->TakeFocus();
    if (stop)
        StopUnits();
}

void StationWindow::StopForSignal() {
    if (!Stopping)
        StopUnits();
}

void StationWindow::Reload() {
    if (Reloader && !Stopping)
        Driver->Reload(Reloader);
}

void StationWindow::OnReloaded(const ReloadNews& news) {
    QStringList lines;
    for (const std::string& line : news.Lines)
        lines << NoticeText(line);
    Notice->SetFullText(lines.join(QStringLiteral("  ")));
    // A refusal stands in the header, with its reason, until a reload is taken.
    ReloadRefused->SetFullText(lines.join(QLatin1Char('\n')));
    ReloadRefused->setVisible(!news.Applied);
    if (!news.Applied)
        return;
    Bar->SetPattern(QString::fromStdString(news.Applied->Settings.SerialPattern));
    ShowFirmware(news.Applied->Firmware);
}

void StationWindow::StopUnits() {
    Stopping = true;
    TakeNewUnits->setChecked(false);
    Notice->SetFullText(tr("Stopping the units under way..."));
    Driver->StopAll([this] {
        AllEnded = true;
        close();
    });
}

} // namespace kv
