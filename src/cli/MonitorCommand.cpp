// kvuploader-cli monitor: opens a port with the serial engine and prints the frames that arrive.
#include "app/SettingsKey.h"
#include "cli/CliCommands.h"
#include "cli/ConsoleBoxes.h"
#include "frame/MainFrame.h"
#include "platform/Registry.h"
#include "platform/StdMessageLoop.h"
#include "protocol/KorvalenFormat.h"
#include "serial/SerialPort.h"

#include <cstdio>

namespace kv::cli {

namespace {

class MonitorWindow final : public Window {
public:
    MonitorWindow(StdMessageLoop& loop, CSerialPort& port) : Window(loop), Loop(loop), Port(port) {}

    bool Lost = false;

    LResult WindowProc(std::uint32_t message, WParam, LParam) override {
        if (message == WM_SERIAL_RXCHAR) {
            std::uint8_t buffer[4096];
            int count = Port.ReadPending(buffer);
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

int RunMonitor(const Args& arguments) {
    Registry registry(Registry::DefaultPath());
    Args args = arguments;
    int port = PortNumberFromText(GetPortOfMonitor(registry));
    bool portGiven = false;
    if (!TakePortOptions(args, port, portGiven))
        return ExitUsage;
    long baud = 9600;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--baud" && i + 1 < args.size() && ParseNumber(args[i + 1], 50, 4000000, baud))
            ++i;
        else
            return UsageError("monitor: unknown option or bad value '" + args[i] + "'");
    }

    SystemClock clock;
    StdMessageLoop loop(clock);
    InterruptWatcher interrupts([&] { loop.Quit(); });
    ConsoleBoxes boxes;
    CSerialPort serial(boxes, &registry);
    MonitorWindow window(loop, serial);
    if (!serial.OpenPort(&window, port, static_cast<int>(baud), L'N', 8, 1, 9, 512)) {
        std::fprintf(stderr, "kvuploader-cli: %s\n", serial.OpenErrorText().c_str());
        return ExitPortUnavailable;
    }
    serial.StartThreads();
    std::fprintf(stderr, "kvuploader-cli: monitoring COM%d at %ld baud; Ctrl+C ends\n", port, baud);
    loop.Run();
    if (window.Lost) {
        std::fprintf(stderr, "kvuploader-cli: port lost: COM%d went away\n", port);
        return ExitPortLost;
    }
    return ExitOk;
}

} // namespace kv::cli
