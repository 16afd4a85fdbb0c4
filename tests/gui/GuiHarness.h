// What the window tests share: a settings folder of their own, no real serial ports, recorded message
// boxes, scripted file dialogs, and a way to answer a modal dialog once it is up.
#pragma once

#include "FakeBoxes.h"
#include "app/TavelApp.h"
#include "gui/FileDialogs.h"
#include "gui/MainWindow.h"
#include "gui/QtMessageLoop.h"
#include "platform/Registry.h"

#include <QApplication>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace kv::test {

inline const std::wstring SettingsKey = L"HKEY_CURRENT_USER\\Software\\Fennick Systems";
inline const std::wstring LanguageSection = SettingsKey + L"\\Korvalen Loader\\Fennick Systems";

// Answers the Open and Save As dialogs with the names set beforehand and notes what was asked.
class ScriptedFiles final : public FileDialogs {
public:
    QString OpenFileName(QWidget*) override {
        Asked << "Open";
        return OpenName;
    }
    QString SaveFileName(QWidget*, const QString& proposedName) override {
        Asked << "Save As " + proposedName;
        return SaveName;
    }
    QString OpenName;
    QString SaveName;
    QStringList Asked;
};

class GuiHarness {
public:
    GuiHarness() {
        setenv("KVUPLOADER_CONFIG_HOME", Config.path().toLocal8Bit().constData(), 1);
        for (int port = 1; port <= 10; ++port)
            setenv(("KVUPLOADER_COM" + std::to_string(port)).c_str(), "/nonexistent/tty", 1);
    }

    // Starts as the program does: the profile first, then the window.
    std::unique_ptr<MainWindow> Open() {
        App = std::make_unique<CTavelApp>(Settings);
        App->InitProfile();
        return std::make_unique<MainWindow>(*App, Settings, WindowServices{Loop, Boxes, Files});
    }

    QTemporaryDir Config;
    Registry Settings{Config.filePath("registry.reg").toStdString()};
    std::unique_ptr<CTavelApp> App;
    QtMessageLoop Loop;
    RecordingBoxes Boxes;
    ScriptedFiles Files;
};

// Hands the next modal window to `answer` (which must close it) as soon as it is up.
inline void WhenModal(std::function<void(QWidget*)> answer) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            poll->stop();
            poll->deleteLater();
            answer(modal);
        }
    });
    poll->start(5);
}

} // namespace kv::test
