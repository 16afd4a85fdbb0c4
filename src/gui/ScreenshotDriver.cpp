// kvuploader-screens: pictures of the desktop application for the documentation, made offscreen. It runs
// the real main window against the simulated receiver (kvsim) and saves PNGs: the idle window, a
// transfer under way, the completed run with its box, the Port dialog, the About box, the help, and the
// menus and dialogs in English and in Chinese.
//
//   kvuploader-screens KVSIM OUTPUT_FOLDER
#include "gui/FileDialogs.h"
#include "gui/HelpWindow.h"
#include "gui/MainWindow.h"
#include "gui/QtMessageBoxes.h"
#include "gui/QtMessageLoop.h"
#include "gui/UpdateForm.h"
#include "gui/WindowStartup.h"
#include "guicommon/DataFolders.h"
#include "guicommon/ScreenshotSupport.h"
#include "guicommon/SimReceiver.h"
#include "platform/Registry.h"
#include "platform/UniqueFd.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace {

using kv::CaptionHeight;
using kv::Framed;
using kv::WaitFor;

// One picture above another, centred: a box over the window that owns it.
QImage Overlay(const QImage& under, const QImage& over) {
    QImage image = under;
    QPainter painter(&image);
    painter.drawImage((under.width() - over.width()) / 2, (under.height() - over.height()) / 2, over);
    return image;
}

class Shots {
public:
    explicit Shots(const QString& folder) : Folder(folder) { QDir().mkpath(folder); }
    void Save(const QString& name, const QImage& image) {
        const QString path = Folder + "/" + name + ".png";
        if (!image.save(path)) {
            std::fprintf(stderr, "kvuploader-screens: cannot write %s\n", qPrintable(path));
            Failed = true;
            return;
        }
        std::printf("%s\n", qPrintable(path));
    }
    bool Failed = false;

private:
    QString Folder;
};

// Polls for a modal window (a box or a dialog) and hands it over once it is up.
class ModalWatcher {
public:
    explicit ModalWatcher(std::function<void(QWidget*)> handle) : Handle(std::move(handle)) {
        QObject::connect(&Poll, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                Poll.stop();
                QTimer::singleShot(50, [this, modal] { Handle(modal); });
            }
        });
        Poll.start(10);
    }

private:
    std::function<void(QWidget*)> Handle;
    QTimer Poll;
};

// The menu bar with every menu opened below it, side by side.
QImage MenuSheet(kv::MainWindow& window) {
    std::vector<QImage> menus;
    for (QAction* action : window.menuBar()->actions()) {
        if (QMenu* menu = action->menu()) {
            menu->popup(window.mapToGlobal(QPoint(0, window.height())));
            WaitFor([&] { return menu->isVisible(); }, 2000);
            QCoreApplication::processEvents();
            menus.push_back(menu->grab().toImage());
            menu->hide();
        }
    }
    const QImage bar = window.menuBar()->grab().toImage();
    int width = 8;
    int height = 0;
    for (const QImage& menu : menus) {
        width += menu.width() + 8;
        height = std::max(height, menu.height());
    }
    QImage sheet(std::max(width, bar.width()), bar.height() + 8 + height + 8, QImage::Format_ARGB32);
    sheet.fill(QColor(0xe8, 0xe8, 0xe8));
    QPainter painter(&sheet);
    painter.drawImage(0, 0, bar);
    int x = 8;
    for (const QImage& menu : menus) {
        painter.drawImage(x, bar.height() + 8, menu);
        x += menu.width() + 8;
    }
    return sheet;
}

// The window with its first menu open, where it opens.
QImage WithFirstMenuOpen(kv::MainWindow& window) {
    QAction* first = window.menuBar()->actions().first();
    QMenu* menu = first->menu();
    const QRect item = window.menuBar()->actionGeometry(first);
    const QPoint at = window.menuBar()->mapTo(&window, item.bottomLeft()) + QPoint(0, 1);
    menu->popup(window.mapToGlobal(at));
    WaitFor([&] { return menu->isVisible(); }, 2000);
    QCoreApplication::processEvents();
    QImage framed = Framed(&window);
    const QImage popup = menu->grab().toImage();
    menu->hide();
    QImage image(std::max(framed.width(), at.x() + popup.width() + 2),
                 std::max(framed.height(), CaptionHeight + at.y() + popup.height()), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.drawImage(0, 0, framed);
    painter.drawImage(1 + at.x(), CaptionHeight + at.y(), popup);
    return image;
}

// A spare serial port for the Port dialog's list: a pseudo-terminal that nothing talks to.
int OpenSparePort(std::string& path) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return -1;
    path = ptsname(master);
    return master;
}

// The settings a window starts from: its language (UI: 1 English, 0 Chinese) and the stored port; false,
// said on stderr, when they cannot be written.
bool WriteStartSettings(kv::Registry& registry, std::uint32_t ui, const wchar_t* port) {
    if (registry.WriteDword(kv::ProfileSettingsKey, L"UI", ui) &&
        registry.WriteString(kv::CompanyKey, L"PortOfMonitor", port))
        return true;
    std::fprintf(stderr, "kvuploader-screens: cannot write the settings: %s\n", registry.Warning().c_str());
    return false;
}

// Stop, then the Port dialog as Setup shows it and the About box, each saved under `prefix` and closed.
void ShootPortDialogAndAbout(kv::MainWindow& window, Shots& shots, const QString& prefix) {
    window.MenuAction(kv::ID_STOP)->trigger();
    ModalWatcher portDialog([&](QWidget* dialog) {
        shots.Save(prefix + "port-dialog", Overlay(Framed(&window), Framed(dialog)));
        qobject_cast<QDialog*>(dialog)->reject();
    });
    window.MenuAction(kv::ID_SETUP)->trigger();
    ModalWatcher aboutBox([&](QWidget* about) {
        shots.Save(prefix + "about", Framed(about));
        qobject_cast<QDialog*>(about)->reject();
    });
    window.MenuAction(kv::ID_APP_ABOUT)->trigger();
}

// An update run: a picture half way, and one of the end with its box; false, said on stderr, when the run
// did not complete.
bool ShootUpdateRun(kv::MainWindow& window, Shots& shots) {
    QProgressBar* progress = window.GetForm()->ProgressBar();
    bool transferShot = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!transferShot && progress->maximum() > 1000 && progress->value() > progress->maximum() * 2 / 5) {
            transferShot = true;
            shots.Save("transfer", Framed(&window));
        }
    });
    watch.start(1);
    bool completed = false;
    ModalWatcher completedBox([&](QWidget* box) {
        shots.Save("completed", Overlay(Framed(&window), Framed(box)));
        qobject_cast<QDialog*>(box)->accept();
        completed = true;
    });
    window.MenuAction(kv::ID_FIRMWARE_UPDATE)->trigger();
    if (!WaitFor([&] { return completed; }, 120000)) {
        std::fprintf(stderr, "kvuploader-screens: the update run did not complete\n");
        return false;
    }
    return true;
}

// The help window as Help Topics opens it.
void ShootHelp(kv::MainWindow& window, Shots& shots) {
    window.MenuAction(kv::ID_HELP_FINDER)->trigger();
    if (auto* help = window.findChild<kv::HelpWindow*>()) {
        WaitFor([&] { return help->isVisible(); }, 2000);
        QCoreApplication::processEvents();
        shots.Save("help", Framed(help));
        help->close();
    }
}

} // namespace

int main(int argc, char** argv) {
    if (!kv::HasDriverArguments(argc, "kvuploader-screens"))
        return 2;
    kv::UseQuietOffscreenPlatform();
    QTemporaryDir config;
    QApplication application(argc, argv);
    kv::InstallCoreTextTranslator();
    Shots shots(QString::fromLocal8Bit(argv[2]));

    // The receiver: kvsim prints its terminal's path first.
    kv::SimReceiver sim(QString::fromLocal8Bit(argv[1]));
    const QString terminal = sim.Start({"--part", "4139"});
    if (terminal.isEmpty()) {
        std::fprintf(stderr, "kvuploader-screens: kvsim did not start: %s\n", sim.Describe().c_str());
        return 1;
    }
    // Both windows must connect at start-up: a failed connect would stop the pictures at its box.
    std::string sparePath;
    const kv::UniqueFd spare(OpenSparePort(sparePath));
    if (!spare.IsOpen()) {
        std::fprintf(stderr, "kvuploader-screens: cannot open a pseudo-terminal for COM3\n");
        return 1;
    }
    const kv::PortOverrides devices = kv::OnlyDevices({{1, terminal.toStdString()}, {3, sparePath}});

    kv::Registry registry(config.filePath("registry.reg").toStdString());
    if (!WriteStartSettings(registry, 1, L"COM1"))
        return 1;
    kv::QtMessageLoop loop;
    kv::QtMessageBoxes boxes;
    kv::QtFileDialogs files;

    {
        kv::WindowStartup startup(registry, devices);
        const std::unique_ptr<kv::MainWindow> shown = startup.OpenWindow(loop, boxes, files);
        kv::MainWindow& window = *shown;
        boxes.SetOwner(&window);
        window.show();
        WaitFor([&] { return window.isVisible(); }, 5000);
        QCoreApplication::processEvents();
        shots.Save("idle", Framed(&window));
        shots.Save("menus", MenuSheet(window));

        if (!ShootUpdateRun(window, shots))
            return 1;
        ShootPortDialogAndAbout(window, shots, "");
        ShootHelp(window, shots);
    }
    // The window has closed the line; kvsim ends and says whether the firmware arrived intact.
    if (!sim.Confirmed(std::chrono::seconds(20)))
        std::fprintf(stderr, "kvuploader-screens: kvsim did not confirm the firmware: %s\n",
                     sim.Describe().c_str());

    // The same window in Chinese, with its menus.
    {
        if (!WriteStartSettings(registry, 0, L"COM3"))
            return 1;
        kv::WindowStartup startup(registry, devices);
        QTranslator pack;
        QTranslator qtTexts;
        if (!kv::InstallChineseTexts(pack, qtTexts, "kvuploader-screens"))
            return 1;
        const std::unique_ptr<kv::MainWindow> shown = startup.OpenWindow(loop, boxes, files);
        kv::MainWindow& window = *shown;
        window.show();
        WaitFor([&] { return window.isVisible(); }, 5000);
        QCoreApplication::processEvents();
        shots.Save("chinese", WithFirstMenuOpen(window));
        shots.Save("chinese-menus", MenuSheet(window));
        ShootPortDialogAndAbout(window, shots, "chinese-");
        QApplication::removeTranslator(&qtTexts);
        QApplication::removeTranslator(&pack);
    }
    return shots.Failed ? 1 : 0;
}
