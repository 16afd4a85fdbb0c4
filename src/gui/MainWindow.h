// The main window of the desktop application. It holds the main frame, the update view and the document,
// shows their state (caption, command states, message list, progress) and turns the operator's menu, key
// and tool-bar commands into their calls. It holds no protocol or update logic of its own.
#pragma once

#include "app/TavelApp.h"
#include "frame/FrameObserver.h"
#include "frame/MainFrame.h"
#include "view/TavelDoc.h"
#include "view/UpdateView.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>

class QAction;
class QToolBar;

namespace kv {

class FileDialogs;
class HelpWindow;
class MessageLoop;
class PortMap;
class Registry;
class TraceLog;
class UpdateForm;

// What the window works with; tests hand in recording boxes and scripted file dialogs.
struct WindowServices {
    MessageLoop& Loop;
    MessageBoxService& Boxes;
    FileDialogs& Files;
    TraceLog* Trace = nullptr;
    FirmwareStore Firmware = FirmwareStore::BuiltIn(); // what update runs write
};

class MainWindow final : public QMainWindow, public FrameObserver, public UpdateViewObserver {
    Q_OBJECT

public:
    // Creates the frame, the view and the document, and connects to the stored port as the frame does
    // when it is created. Once the message loop runs, boxes show what start-up found wrong: the settings
    // file's warning, and why the automatic connect failed.
    // The port map names the device behind each COM number; it must outlive the window.
    MainWindow(CTavelApp& app, Registry& registry, const PortMap& ports, const WindowServices& services,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    // Opens a file as the document without a dialog (the command line's file); false when it failed.
    bool OpenDocumentFile(const QString& path);
    // A stop signal: the run ends where it stands and the port is released, given back its settings.
    void StopForSignal();

    CMainFrame& GetFrame() { return TheFrame; }
    CUpdateView& GetView() { return TheView; }
    CTavelDoc& GetDocument() { return Doc; }
    UpdateForm* GetForm() const { return Form; }
    QToolBar* GetToolBar() const { return Tools; }
    // The menu item and the tool-bar button of a command, by command identifier; null when it has none.
    QAction* MenuAction(int commandId) const { return MenuActions.value(commandId); }
    QAction* ToolAction(int commandId) const { return ToolActions.value(commandId); }

    // FrameObserver
    void OnCaptionChanged(const std::wstring& caption) override;
    void OnConnectionChanged(bool connected) override;
    void RunLinkSetup(CLinkSetupDlg& dialog) override;
    void OnExitRequested() override;

    // UpdateViewObserver (a refusal's box is the view's own)
    void OnLineAdded(const std::wstring& line, bool replaced) override;
    void OnProgressChanged(std::uint32_t position, std::uint32_t upper) override;
    void OnRunCompleted() override;
    void OnRunRejected(const std::wstring& partNumber) override;
    void OnPortLost(int portNumber, std::optional<std::uint32_t> address) override;
    void OnRunStalled(std::uint32_t address, int seconds) override;

signals:
    void RunCompleted();
    void RunRejected(const QString& partNumber);
    void PortLost(int portNumber);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateMenus();
    void CreateToolBar();
    void CreateAccelerators();
    // Enables, disables and checks every command as the frame, the view and the application say.
    void UpdateCommandUI();
    // Shrinks the window to fit the form; a window smaller than the form keeps its size.
    void FitToForm();
    void ShowDocumentTitle();
    // Shows a title the system gives the window, marked when the firmware is the built-in test images.
    void ShowTitle(const std::wstring& title);
    // Why connecting failed, as the frame put it.
    void ShowConnectError(const std::string& error);
    // The settings file's warning, once: at start-up, or after the command whose write found that the
    // settings cannot be saved.
    void ShowSettingsWarning();

    void OnConnect();
    void OnStop();
    void OnSetup();
    void OnFirmwareUpdate();
    void OnFileNew();
    void OnFileOpen();
    void OnFileSave();
    void OnHelp();
    void OnAbout();

    CTavelApp& App;
    Registry& Settings;
    std::string SettingsWarningShown;
    MessageBoxService& Boxes;
    FileDialogs& Files;
    CTavelDoc Doc;
    CMainFrame TheFrame;
    CUpdateView TheView;

    UpdateForm* Form = nullptr;
    QToolBar* Tools = nullptr;
    QHash<int, QAction*> MenuActions;
    QHash<int, QAction*> ToolActions;
    QPointer<HelpWindow> Help;
};

} // namespace kv
