// What the window tests share: a settings folder of their own, no real serial ports, recorded message
// boxes, scripted file dialogs, and a way to answer a modal dialog once it is up.
#pragma once

#include "FakeBoxes.h"
#include "gui/FileDialogs.h"
#include "gui/MainWindow.h"
#include "gui/QtMessageLoop.h"
#include "gui/WindowStartup.h"
#include "platform/Registry.h"

#include <QAction>
#include <QApplication>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace kv::test {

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
    // Starts as the program does, with the COM names of Overrides and the firmware of the folder (empty:
    // the built-in firmware, which in a test build is the test images).
    std::unique_ptr<MainWindow> Open(const std::string& firmwareDir = {}) {
        Startup = std::make_unique<WindowStartup>(Settings, Overrides, firmwareDir);
        return Startup->OpenWindow(Loop, Boxes, Files);
    }

    QTemporaryDir Config;
    Registry Settings{Config.filePath("registry.reg").toStdString()};
    // No COM name reaches a real device unless a test maps it.
    PortOverrides Overrides = OnlyDevices();
    std::unique_ptr<WindowStartup> Startup;
    QtMessageLoop Loop;
    RecordingBoxes Boxes;
    ScriptedFiles Files;
};

// Connect, Stop, Setup and Update on the menu and the tool bar follow the connection; Exit is always on.
inline void ExpectCommandStates(MainWindow& window, bool connected) {
    const struct {
        int Id;
        bool Enabled;
    } expected[] = {{ID_CONNECT, !connected},
                    {ID_STOP, connected},
                    {ID_SETUP, !connected},
                    {ID_FIRMWARE_UPDATE, connected},
                    {ID_EXIT, true}};
    for (const auto& e : expected) {
        QVERIFY2(window.MenuAction(e.Id)->isEnabled() == e.Enabled, qPrintable(QString::number(e.Id)));
        if (QAction* button = window.ToolAction(e.Id))
            QVERIFY2(button->isEnabled() == e.Enabled, qPrintable(QString::number(e.Id)));
    }
    QCOMPARE(window.GetFrame().IsConnected(), connected);
}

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
