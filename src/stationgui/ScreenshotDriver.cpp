// kvuploader-station-screens: pictures of the station window for the documentation, made offscreen. It
// runs the real window against simulated receivers (kvsim) on sockets of a temporary watched folder, with
// a tile in every state: waiting for a receiver (handshaking), updating, completed, completed and unplugged,
// no firmware, stalled, firmware refused; and two scanned labels waiting for the next units; once in
// English and once in Chinese. The header names the records file where a user's would be, while the
// records go to the temporary folder.
//
//   kvuploader-station-screens KVSIM OUTPUT_FOLDER
#include "guicommon/ScreenshotSupport.h"
#include "platform/Registry.h"
#include "records/RecordsFile.h"
#include "stationgui/ScanBar.h"
#include "stationgui/StationTile.h"
#include "stationgui/StationWindow.h"
#include "stationgui/StopQuestion.h"
#include "update/FirmwareSums.h"
#include "update/Sha256.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTranslator>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

using kv::Framed;
using kv::WaitFor;

// Closing the window stops what still runs, without asking.
class AgreeToStop final : public kv::StopQuestion {
public:
    bool AskStop(QWidget*, int) override { return true; }
};

// One socket of the bench: the simulated receiver behind it and the state its tile is to reach.
struct Receiver {
    QString Socket;
    QStringList Arguments;
    std::function<bool(const kv::TileContent&)> Ready;
    bool Pull = false; // unplugged once it got there
};

// The simulated receivers of one picture, ended with it.
struct Receivers {
    ~Receivers() {
        for (auto& process : Processes) {
            process->kill();
            process->waitForFinished();
        }
    }
    std::vector<std::unique_ptr<QProcess>> Processes;
};

// Where the header says the records go: the default records file of an operator's home folder.
const char* const ShownRecordsPath = "/home/operator/.local/share/kvuploader/records/2026-12-13.jsonl";

// The built-in images with a released-firmware list that gives every image its own hash but one: a
// receiver whose part number selects that image is refused.
kv::FirmwareStore RefusingOne(std::string_view refused) {
    static constexpr std::uint8_t Other[] = {0x4b, 0x56};
    kv::FirmwareStore store = kv::FirmwareStore::BuiltIn();
    std::string list;
    for (const kv::StoredFirmware& image : store.All())
        list += kv::Sha256Hex({image.Name == refused ? std::span<const std::uint8_t>(Other) : image.Bytes}) +
                "  " + std::string(image.Name) + ".bin\n";
    store.RequireSums(kv::FirmwareSums::Parse(list, "/srv/firmware/SHA256SUMS"));
    return store;
}

// The bench of one picture, on sockets named as udev names them under `sockets`: a tile in every state.
std::vector<Receiver> Bench(const QString& sockets) {
    using Phase = kv::TileContent::Phase;
    const QString prefix = sockets + QStringLiteral("/pci-0000:00:14.0-usb-0:");
    const QString suffix = QStringLiteral(":1.0-port0");
    const auto phase = [](Phase wanted) {
        return [wanted](const kv::TileContent& c) { return c.State == wanted; };
    };
    const auto completed = phase(Phase::Completed);
    return {
        {prefix + "1.1" + suffix, {"--part", "4139"}, completed},
        {prefix + "1.2" + suffix,
         {"--part", "41S6", "--pace"},
         [](const kv::TileContent& c) { return c.State == Phase::Updating && c.Position > c.Upper * 2 / 5; }},
        {prefix + "1.3" + suffix, {"--part", "9999"}, phase(Phase::Failed)},
        {prefix + "1.4" + suffix, {"--part", "4139", "--silent"}, phase(Phase::Handshaking)},
        {prefix + "2.1" + suffix, {"--part", "4139", "--drop-ack", "40"}, phase(Phase::Failed)},
        {prefix + "2.2" + suffix, {"--part", "QT"}, completed, true},
        {prefix + "2.3" + suffix, {"--part", "4160"}, phase(Phase::Failed)},
    };
}

// Starts the bench's receivers one at a time, so that the tiles stand in the order of the list, each
// plugged in once the one before has its tile.
bool PlugIn(const QString& kvsim, const std::vector<Receiver>& bench, const kv::StationWindow& window,
            Receivers& sims) {
    for (const Receiver& receiver : bench) {
        auto& sim = sims.Processes.emplace_back(std::make_unique<QProcess>());
        sim->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim->start(kvsim, QStringList(receiver.Arguments) << "--linger"
                                                          << "600");
        if (!WaitFor([&] { return sim->canReadLine(); }, 10000))
            return false;
        // The socket appears as udev makes it: a link to the device, made at once under its name.
        QFile::link(QString::fromLocal8Bit(sim->readLine().trimmed()), receiver.Socket);
        const std::string device = receiver.Socket.toStdString();
        if (!WaitFor([&] { return window.Tile(device) != nullptr; }, 10000)) {
            std::fprintf(stderr, "kvuploader-station-screens: no tile for %s\n", qPrintable(receiver.Socket));
            return false;
        }
    }
    return true;
}

// Waits until every tile is in its state, unplugging those to be unplugged once they are; says which
// tiles did not get there.
bool AllReady(const std::vector<Receiver>& bench, const kv::StationWindow& window) {
    const bool ready = WaitFor(
        [&] {
            bool all = true;
            for (const Receiver& receiver : bench) {
                const kv::TileContent& content = window.Tile(receiver.Socket.toStdString())->Content();
                if (!receiver.Ready(content))
                    all = false;
                else if (receiver.Pull && !content.Unplugged)
                    QFile::remove(receiver.Socket);
                if (receiver.Pull && !content.Unplugged)
                    all = false;
            }
            return all;
        },
        120000);
    if (!ready)
        for (const Receiver& receiver : bench) {
            const kv::StationTile* tile = window.Tile(receiver.Socket.toStdString());
            if (!receiver.Ready(tile->Content()))
                std::fprintf(stderr, "kvuploader-station-screens: %s did not get there: %s\n",
                             qPrintable(receiver.Socket), qPrintable(tile->StateText()));
        }
    return ready;
}

// Two labels scanned after the last receiver: they wait for the next units.
bool ScanTwoLabels(kv::StationWindow& window) {
    QLineEdit* line = window.Scans()->Line();
    for (const char* label : {"KV24-0012345", "KV24-0012346"}) {
        line->setText(QString::fromLatin1(label));
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(line, &enter);
    }
    return WaitFor([&] { return window.Scans()->QueueText().contains(QStringLiteral("0012346")); }, 10000);
}

// Saves the window, framed, as the picture at `path` and says where it went.
bool Save(QWidget& window, const QString& path) {
    QCoreApplication::processEvents();
    const bool saved = Framed(&window).save(path);
    if (saved)
        std::printf("%s\n", qPrintable(path));
    else
        std::fprintf(stderr, "kvuploader-station-screens: cannot write %s\n", qPrintable(path));
    return saved;
}

// Runs the station window against the receivers and saves it once every tile is where it should be.
bool Render(const QString& kvsim, const QString& path) {
    QTemporaryDir folder;
    const QString sockets = folder.filePath(QStringLiteral("by-path"));
    QDir().mkpath(sockets);
    const std::vector<Receiver> bench = Bench(sockets);

    kv::Registry settings(folder.filePath(QStringLiteral("registry.reg")).toStdString());
    kv::RecordsFile records;
    kv::StationWindowSetup setup;
    if (!records.Open(folder.filePath(QStringLiteral("records.jsonl")).toStdString()))
        return false;
    setup.RecordsPath = ShownRecordsPath;
    setup.Records = &records;
    setup.Firmware = RefusingOne("Image4160");
    setup.Settings.StallSeconds = 1;
    setup.WatchFolder = sockets.toStdString();
    AgreeToStop agree;
    Receivers sims;
    kv::StationWindow window(setup, settings, agree);
    // Three rows of tiles under the scan line and the header, every tile whole.
    window.resize(1000, 1100);
    window.show();
    if (!PlugIn(kvsim, bench, window, sims) || !AllReady(bench, window) || !ScanTwoLabels(window))
        return false;
    const bool saved = Save(window, path);
    window.close();
    WaitFor([&] { return !window.isVisible(); }, 20000);
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    if (!kv::HasDriverArguments(argc, "kvuploader-station-screens"))
        return 2;
    kv::UseQuietOffscreenPlatform();
    QApplication application(argc, argv);
    const QString kvsim = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(output);

    if (!Render(kvsim, output + "/station.png"))
        return 1;

    QTranslator pack;
    QTranslator qtTexts;
    if (!kv::InstallChineseTexts(pack, qtTexts, "kvuploader-station-screens"))
        return 1;
    return Render(kvsim, output + "/station-chinese.png") ? 0 : 1;
}
