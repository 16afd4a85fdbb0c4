// kvuploader-cli monitor: opens a port with the serial engine and prints the frames that arrive.
#include "cli/CliCommands.h"
#include "cli/CliSupport.h"
#include "cli/ConsoleBoxes.h"
#include "platform/Registry.h"
#include "platform/SignalWatcher.h"
#include "platform/StdMessageLoop.h"
#include "protocol/KorvalenFormat.h"
#include "serial/SerialPort.h"

#include <cstdio>

namespace kv::cli {

namespace {

// The window the serial engine posts its messages to. It decodes received bytes into frames and
// quits the loop when the port disappears.
class MonitorWindow final : public Window {
public:
    MonitorWindow(StdMessageLoop& loop, CSerialPort& port) : Window(loop), Loop(loop), Port(port) {}

    // Set only when the port is lost, so that RunMonitor can report the loss instead of a normal
    // or signal exit.
    bool Lost = false;

    LResult WindowProc(std::uint32_t message, WParam, LParam) override {
        if (message == WM_SERIAL_RXCHAR) {
            std::uint8_t buffer[4096];
            int count = Port.ReadPending(buffer);
            // The decoder is a member, so a frame split across two reads is kept and printed once
            // its last byte arrives.
            for (int i = 0; i < count; ++i)
                if (Decoder.InputByte(buffer[i]))
                    PrintDecodedFrame(Decoder);
        } else if (message == WM_SERIAL_PORTLOST) {
            Lost = true;
            Loop.Quit();
        }
        return 0;
    }

private:
    StdMessageLoop& Loop;
    CSerialPort& Port;
    CKorvalenFormat Decoder;
};

} // namespace

int RunMonitor(const MonitorOptions& options) {
    Registry registry(options.Settings);
    std::optional<PortSelection> selection = SelectPort(options.Port, registry);
    if (!selection)
        return ExitUsage;

    SystemClock clock;
    StdMessageLoop loop(clock);
    // Built before the port's threads are started. Ctrl+C only quits the loop; RunMonitor reads
    // the signal afterwards to choose the exit status.
    SignalWatcher signals([&] { loop.Quit(); });
    ConsoleBoxes boxes;
    CSerialPort serial(boxes, selection->Ports);
    MonitorWindow window(loop, serial);
    // Opened with no parity, 8 data bits and 1 stop bit.
    if (serial.OpenPort(&window, selection->Port, options.Baud, L'N', 8, 1, 9, 512) == OpenResult::Failed) {
        PrintError(serial.OpenErrorText());
        return ExitPortUnavailable;
    }
    // As in the window: a monitor whose threads cannot start shows nothing, which says as much.
    static_cast<void>(serial.StartThreads());
    PrintError("monitoring COM" + std::to_string(selection->Port) + " (" + selection->Device + ") at " +
               std::to_string(options.Baud) + " baud; Ctrl+C ends");
    loop.Run();
    // A lost port takes precedence over a signal that may have arrived as well.
    if (window.Lost) {
        PrintError("port lost: COM" + std::to_string(selection->Port) + " went away");
        return ExitPortLost;
    }
    return signals.Signal() != 0 ? signals.ExitCode() : ExitOk;
}

} // namespace kv::cli
