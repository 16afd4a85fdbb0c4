/*
 * Wires the frame, the update view and the document to a Qt main window: the constructor links
 * them to each other and to this window as observer, builds the menus, the tool bar and the
 * shortcuts, and connects once at start. Commands from menus, tool buttons and keys call into the
 * frame, the view or the document, then refresh the command states through UpdateCommandUI.
 * Callbacks from the frame and the view come back here to update the title, the form and the
 * command states, show boxes, and re-emit run outcomes as Qt signals. Menu and tool actions are
 * kept in two hashes keyed by command identifier, and the tool bar copies its context help from
 * the menus.
 */
#include "gui/MainWindow.h"

#include "frame/LinkSetupDlg.h"
#include "gui/AboutDialog.h"
#include "gui/FileDialogs.h"
#include "gui/HelpWindow.h"
#include "gui/Images.h"
#include "gui/PortDialog.h"
#include "gui/UpdateForm.h"
#include "guicommon/DataFolders.h"
#include "platform/Text.h"

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QLayout>
#include <QListWidget>
#include <QMenuBar>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QToolBar>
#include <QWhatsThis>
#include <algorithm>

namespace kv {

namespace {

// Starting size only; FitToForm then trims whatever room the form does not use.
constexpr QSize InitialSize(320, 420);
// Pixel size of each tool-bar icon.
constexpr QSize ToolImageSize(33, 33);

} // namespace

// The member initialisers run in the header's declaration order, so TheFrame exists before TheView
// is built from it; reordering those members would hand the view a frame that is not yet
// constructed.
MainWindow::MainWindow(CTavelApp& app, Registry& registry, const PortMap& ports,
                       const WindowServices& services, QWidget* parent)
    : QMainWindow(parent), App(app), Settings(registry), Boxes(services.Boxes), Files(services.Files),
      Doc(services.Boxes), TheFrame(services.Loop, services.Boxes, ports, app.GetPortOfMonitor()),
      TheView(TheFrame, services.Boxes, services.Firmware) {
    // All links are set before the frame's OnCreate further down, which connects and may report
    // through them.
    TheFrame.SetPortStore(&registry);
    TheFrame.SetActiveView(&TheView);
    TheFrame.SetObserver(this);
    TheView.SetObserver(this);
    TheFrame.SetTrace(services.Trace);

    setWindowIcon(ProgramIcon());
    // The form sits in a frameless scroll area, so a form larger than the window can still be
    // scrolled; setWidget and setCentralWidget give the scroll area and the window ownership.
    Form = new UpdateForm;
    auto* scroller = new QScrollArea;
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidget(Form);
    setCentralWidget(scroller);
    // Menus must come before the tool bar: CreateToolBar copies each button's What's This text
    // from the menu action with the same identifier.
    CreateMenus();
    CreateToolBar();
    CreateAccelerators();
    resize(InitialSize);
    FitToForm();

    // The frame connects while it is created; the document's title then names the window.
    TheFrame.OnCreate();
    ShowDocumentTitle();
    // Runs after OnCreate so the enabled states already reflect whether the start-up connect
    // succeeded.
    UpdateCommandUI();

    // What start-up found wrong is shown once the message loop runs, not from inside construction: the
    // settings file that is left alone, then why the automatic connect failed.
    const std::string connectError = TheFrame.IsConnected() ? std::string() : TheFrame.GetConnectError();
    // A zero-delay single shot runs on the first pass of the event loop; with this as context it
    // is dropped if the window is destroyed first.
    QTimer::singleShot(0, this, [this, connectError] {
        ShowSettingsWarning();
        if (!connectError.empty())
            ShowConnectError(connectError);
    });
}

MainWindow::~MainWindow() {
    // The frame disconnects when it goes; the widgets are no longer there to show it.
    TheFrame.SetObserver(nullptr);
    TheView.SetObserver(nullptr);
}

// Each action is parented to its menu (or to the menu bar) and recorded in MenuActions under its
// command identifier, where UpdateCommandUI and MenuAction find it later.
void MainWindow::CreateMenus() {
    // One item of menu 128: its text, what it does and what context help says of it.
    auto item = [this](QWidget* menu, int id, const QString& text, auto handler, const QString& whatsThis) {
        auto* action = new QAction(text, menu);
        action->setWhatsThis(whatsThis);
        // The handler may be a member-function pointer or a lambda; connect accepts both, with
        // this as the receiving context.
        QObject::connect(action, &QAction::triggered, this, handler);
        menu->addAction(action);
        MenuActions.insert(id, action);
        return action;
    };

    QMenu* connection = menuBar()->addMenu(tr("Connect(&C)"));
    // The item shows Shift+F1, but no key is bound to it: Esc connects.
    item(connection, ID_CONNECT, tr("Connect\tShift+F1"), &MainWindow::OnConnect,
         tr("Connect opens the selected serial port (see Setup). It is available while no port is open; "
            "Esc does the same."));
    item(connection, ID_STOP, tr("Stop"), &MainWindow::OnStop, tr("Stop closes the open serial port."));
    connection->addSeparator();
    item(connection, ID_SETUP, tr("&Setup"), &MainWindow::OnSetup,
         tr("Setup chooses the serial port that the next Connect opens. It is available while no port is "
            "open."));
    // Exit is handed to the frame; OnExitRequested is the observer callback that closes the
    // window.
    item(
        connection, ID_EXIT, tr("&Exit"), [this] { TheFrame.OnExit(); },
        tr("Exit closes the port and ends the program."));

    // An item on the bar itself, not a menu.
    item(menuBar(), ID_FIRMWARE_UPDATE, tr("&Update"), &MainWindow::OnFirmwareUpdate,
         tr("Update starts an update run on the open port. Switch the receiver on afterwards: the program "
            "finds the firmware that fits it and sends it."));

    QMenu* language = menuBar()->addMenu(tr("&Language"));
    QAction* english = item(
        language, ID_LANGUAGE_ENGLISH, tr("&English"),
        [this] {
            // Choosing a language writes the settings, so a failed write surfaces here as the
            // settings warning; the check marks are then refreshed from the application.
            App.OnLanguageEnglish(Boxes);
            ShowSettingsWarning();
            UpdateCommandUI();
        },
        tr("Shows the program in English from its next start."));
    // Checkable so that UpdateCommandUI can set the mark from the application's state.
    english->setCheckable(true);
    english->setStatusTip(tr("English"));
    QAction* chinese = item(
        language, ID_LANGUAGE_CHINESE, tr("&Chinese"),
        [this] {
            App.OnLanguageChinese(Boxes);
            ShowSettingsWarning();
            UpdateCommandUI();
        },
        tr("Shows the program in Chinese from its next start."));
    chinese->setCheckable(true);
    chinese->setStatusTip(tr("Chinese"));

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    item(help, ID_HELP_FINDER, tr("&Help"), &MainWindow::OnHelp, tr("Opens the help pages."));
    help->addSeparator();
    item(help, ID_APP_ABOUT, tr("&About Korvalen Uploader..."), &MainWindow::OnAbout,
         tr("Shows the program's version."))
        ->setStatusTip(tr("About Korvalen Update"));
}

void MainWindow::CreateToolBar() {
    struct Button {
        int Id;
        const char* Image;
        QString Prompt; // the status text
        QString Tip;    // the tool tip
        // Null means the button enters What's This mode instead of calling a member.
        void (MainWindow::*Handler)();
    };
    // Array order is the left-to-right order of the buttons on the bar.
    const Button buttons[] = {
        {ID_CONNECT, "connect", tr("Connect"), tr("Connect"), &MainWindow::OnConnect},
        {ID_STOP, "stop", tr("Stop"), tr("Stop"), &MainWindow::OnStop},
        {ID_FIRMWARE_UPDATE, "update", tr("Update"), tr("Update"), &MainWindow::OnFirmwareUpdate},
        {ID_APP_ABOUT, "about", tr("About Korvalen Update"), tr("About"), &MainWindow::OnAbout},
        {ID_CONTEXT_HELP, "contexthelp", tr("Display help for the button, menu or window you click next"),
         tr("Help"), nullptr},
    };

    Tools = new QToolBar(tr("Toolbar"), this);
    // An object name lets QMainWindow save and restore the bar's position with saveState.
    Tools->setObjectName("ToolBar");
    Tools->setIconSize(ToolImageSize);
    Tools->setMovable(true);
    Tools->setFloatable(true);
    Tools->setAllowedAreas(Qt::AllToolBarAreas);
    Tools->setToolButtonStyle(Qt::ToolButtonIconOnly);
    Tools->setContextMenuPolicy(Qt::PreventContextMenu);
    for (const Button& b : buttons) {
        // Separators go before Update and before About, giving three groups: Connect and Stop,
        // then Update, then About and context help.
        if (b.Id == ID_FIRMWARE_UPDATE || b.Id == ID_APP_ABOUT)
            Tools->addSeparator();
        // The icon comes from the Qt resource path built from the image name; for example "stop"
        // gives :/images/stop.png.
        QAction* action = Tools->addAction(QIcon(QStringLiteral(":/images/%1.png").arg(b.Image)), b.Tip);
        action->setToolTip(b.Tip);
        action->setStatusTip(b.Prompt);
        // ID_CONTEXT_HELP has no menu item, so value returns null for it and its text is set after
        // the loop.
        if (QAction* item = MenuActions.value(b.Id))
            action->setWhatsThis(item->whatsThis());
        if (b.Handler)
            QObject::connect(action, &QAction::triggered, this, b.Handler);
        else
            QObject::connect(action, &QAction::triggered, this, [] { QWhatsThis::enterWhatsThisMode(); });
        ToolActions.insert(b.Id, action);
    }
    // The loop always inserts this identifier, so operator[] finds the existing action rather than
    // adding a null entry.
    ToolActions[ID_CONTEXT_HELP]->setWhatsThis(tr("Click this button, then click a button, a menu item or a "
                                                  "part of the window to learn what it does."));
    addToolBar(Qt::TopToolBarArea, Tools);
}

void MainWindow::CreateAccelerators() {
    // Accelerator table 128: Esc connects (when Connect is available), Ctrl+N, Ctrl+O and Ctrl+S reach the
    // document. The table's other keys have no handler and are left unbound.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // The check stands in for the menu item's disabled state, since a QShortcut fires regardless
    // of any action being enabled.
    QObject::connect(escape, &QShortcut::activated, this, [this] {
        if (TheFrame.OnUpdateConnect())
            OnConnect();
    });
    QObject::connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), this), &QShortcut::activated, this,
                     &MainWindow::OnFileNew);
    QObject::connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this), &QShortcut::activated, this,
                     &MainWindow::OnFileOpen);
    QObject::connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this), &QShortcut::activated, this,
                     &MainWindow::OnFileSave);
}

// Setup has no tool button, so ToolAction returns null for it and the inner check skips it;
// Update's state comes from the view, the others from the frame.
void MainWindow::UpdateCommandUI() {
    const struct {
        int Id;
        bool Enabled;
    } states[] = {
        {ID_CONNECT, TheFrame.OnUpdateConnect()},
        {ID_STOP, TheFrame.OnUpdateStop()},
        {ID_SETUP, TheFrame.OnUpdateSetup()},
        {ID_FIRMWARE_UPDATE, TheView.OnUpdateFirmwareUpdate()},
    };
    for (const auto& state : states) {
        for (QAction* action : {MenuAction(state.Id), ToolAction(state.Id)})
            if (action)
                action->setEnabled(state.Enabled);
    }
    // CreateMenus always adds both language items, so these are dereferenced without a check.
    MenuAction(ID_LANGUAGE_ENGLISH)->setChecked(App.IsEnglishChecked());
    MenuAction(ID_LANGUAGE_CHINESE)->setChecked(App.IsChineseChecked());
}

// Polishing and activating the layout first gives the central scroll area and the form their real
// sizes. The spare room on each axis is cut from the window, and a form larger than its room
// counts as zero, so the window never grows. Example: a 320-wide window whose area is 310 wide
// over a 280-wide form loses 30 and becomes 290 wide.
void MainWindow::FitToForm() {
    ensurePolished();
    layout()->activate();
    const QSize room = centralWidget()->size();
    const QSize form = Form->size();
    const int wider = std::max(0, room.width() - form.width());
    const int taller = std::max(0, room.height() - form.height());
    if (wider > 0 || taller > 0)
        resize(width() - wider, height() - taller);
}

void MainWindow::ShowDocumentTitle() {
    ShowTitle(Doc.FrameTitle());
}

void MainWindow::ShowTitle(const std::wstring& title) {
    // Test images must never be taken for real firmware.
    QString shown = QString::fromStdWString(title);
    // The marker goes on every title shown, including captions the frame reports through
    // OnCaptionChanged.
    if (TheView.GetFirmware().Source() == FirmwareSource::TestImages)
        shown += tr(" [test firmware]");
    setWindowTitle(shown);
}

bool MainWindow::OpenDocumentFile(const QString& path) {
    // The path is made absolute so the document and the recent-file list see the same full name;
    // encodeName converts it to the local file-system encoding.
    const QString fullPath = QFileInfo(path).absoluteFilePath();
    if (!Doc.OnOpenDocument(QFile::encodeName(fullPath).toStdString()))
        return false;
    // Only a successful open enters the recent list and refits the window and title.
    App.AddToRecentFileList(fullPath.toStdWString());
    FitToForm();
    ShowDocumentTitle();
    return true;
}

// The command states are refreshed whether or not the connect worked; on failure the frame's
// reason is shown at once.
void MainWindow::OnConnect() {
    TheFrame.OnConnect();
    UpdateCommandUI();
    if (!TheFrame.IsConnected())
        ShowConnectError(TheFrame.GetConnectError());
}

void MainWindow::ShowConnectError(const std::string& error) {
    Boxes.Show(AnsiToWide(error), L"", BoxIcon::Error);
}

// Remembering the last warning shown keeps the same text from coming back after every command; a
// different warning is still shown, and an empty one shows nothing.
void MainWindow::ShowSettingsWarning() {
    const std::string warning = Settings.Warning();
    if (warning.empty() || warning == SettingsWarningShown)
        return;
    SettingsWarningShown = warning;
    Boxes.Show(AnsiToWide(warning), L"", BoxIcon::Information);
}

void MainWindow::StopForSignal() {
    // The view's run is stopped first, then the port is closed as Stop does and the commands are
    // refreshed.
    TheView.StopRun();
    OnStop();
}

void MainWindow::OnStop() {
    TheFrame.OnStop();
    UpdateCommandUI();
}

void MainWindow::OnSetup() {
    // The command states are refreshed in RunLinkSetup after the dialog closes, not here.
    TheFrame.OnSetup();
}

void MainWindow::OnFirmwareUpdate() {
    TheView.OnFirmwareUpdate();
    UpdateCommandUI();
}

void MainWindow::OnFileNew() {
    if (!Doc.OnNewDocument())
        return;
    FitToForm();
    ShowDocumentTitle();
}

void MainWindow::OnFileOpen() {
    const QString path = Files.OpenFileName(this);
    if (!path.isEmpty())
        OpenDocumentFile(path);
}

void MainWindow::OnFileSave() {
    // A document that already has a path is saved there without asking; otherwise the save dialog
    // offers the document title as the name, and cancelling it does nothing.
    QString path = QString::fromStdString(Doc.GetPathName());
    if (path.isEmpty())
        path = Files.SaveFileName(this, QString::fromStdWString(Doc.GetTitle()));
    if (path.isEmpty())
        return;
    const QString fullPath = QFileInfo(path).absoluteFilePath();
    // A failed save leaves the recent list and the title unchanged.
    if (!Doc.OnSaveDocument(QFile::encodeName(fullPath).toStdString()))
        return;
    App.AddToRecentFileList(fullPath.toStdWString());
    ShowDocumentTitle();
}

void MainWindow::OnHelp() {
    // One help window is reused: WA_DeleteOnClose deletes it on close, the QPointer then reads
    // null, and the next Help builds a new one.
    if (!Help) {
        const QString folder = FindHelpFolder();
        if (folder.isEmpty()) {
            Boxes.Show(tr("The help pages were not found.").toStdWString(), L"", BoxIcon::Error);
            return;
        }
        Help = new HelpWindow(folder, this);
        Help->setAttribute(Qt::WA_DeleteOnClose);
    }
    Help->show();
    Help->raise();
    Help->activateWindow();
}

void MainWindow::OnAbout() {
    // Modal and on the stack; it shows the firmware that update runs write.
    AboutDialog about(TheView.GetFirmware(), this);
    about.exec();
}

void MainWindow::OnCaptionChanged(const std::wstring& caption) {
    ShowTitle(caption);
}

void MainWindow::OnConnectionChanged(bool) {
    UpdateCommandUI();
}

void MainWindow::RunLinkSetup(CLinkSetupDlg& dialog) {
    // The frame's dialog logic runs in the Qt PortDialog, modally, until OK or Cancel.
    PortDialog setup(dialog, this);
    setup.exec();
    ShowSettingsWarning(); // OK keeps the chosen adapter's name in the settings
    UpdateCommandUI();
}

void MainWindow::OnExitRequested() {
    close();
}

// The form adds or replaces the line as told; if its count then differs from the view's line
// count, the whole list is rebuilt from the view so the two stay in step.
void MainWindow::OnLineAdded(const std::wstring& line, bool replaced) {
    Form->AddLine(QString::fromStdWString(line), replaced);
    if (Form->MessageList()->count() != TheView.LineCount())
        Form->SetLines(TheView.GetLines());
}

void MainWindow::OnProgressChanged(std::uint32_t position, std::uint32_t upper) {
    Form->SetProgress(position, upper);
}

void MainWindow::OnRunCompleted() {
    // Run outcomes are re-emitted as Qt signals for whatever connects to the window.
    emit RunCompleted();
}

void MainWindow::OnRunRejected(const std::wstring& partNumber) {
    emit RunRejected(QString::fromStdWString(partNumber));
}

void MainWindow::OnPortLost(int portNumber, std::optional<std::uint32_t> address) {
    // The view has stopped the run and added the line; the port is released as by Stop, and the
    // operator is told where the transfer stood.
    OnStop();
    Boxes.Show(PortLostText(portNumber, address), L"", BoxIcon::Error);
    // With modal boxes this signal is emitted only after the operator dismisses the box, and by
    // then the commands already show the port closed.
    emit PortLost(portNumber);
}

void MainWindow::OnRunStalled(std::uint32_t address, int seconds) {
    // The view has stopped the run and added the same line.
    Boxes.Show(StalledText(address, seconds), L"", BoxIcon::Error);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing never asks to save: the document has nothing to save.
    if (Help)
        Help->close();
    event->accept();
}

} // namespace kv
