// The serial engine's round trip over a pseudo-terminal: a 142-byte frame goes out through WriteBytes (on
// the calling thread, as the line takes it at once), an echo peer on the master sends it straight back, and
// the time runs until the window thread has taken all of it with ReadPending.
#include "PtyPeer.h"
#include "platform/PortMap.h"
#include "platform/StdMessageLoop.h"
#include "protocol/LinkLayout.h"
#include "serial/SerialPort.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int Port = 9;
constexpr std::size_t FrameLength = kv::BlockFrameSize; // an "SX" block: a full block in a frame

// The receiver's end: echoes every byte the engine writes.
class EchoPeer {
public:
    EchoPeer() {
        Echo = std::thread([this] { Run(); });
    }
    ~EchoPeer() {
        std::uint64_t one = 1;
        if (write(Stop, &one, sizeof one) < 0)
            std::abort();
        Echo.join();
        close(Stop);
    }

    // The terminal as posix_openpt makes it; the engine sets it up.
    const kv::test::PtyPeer Line{kv::test::PlainTerminal};
    const kv::PortMap Ports = Line.AsPort(Port); // names the terminal's slave as COM<Port>

private:
    void Run() {
        std::uint8_t buffer[4096];
        for (;;) {
            pollfd waits[] = {{Stop, POLLIN, 0}, {Master, POLLIN, 0}};
            poll(waits, 2, -1);
            if (waits[0].revents != 0)
                return;
            // Before the engine opens the slave the master reports a hang-up; wait for the stop then.
            ssize_t got = (waits[1].revents & POLLIN) != 0 ? read(Master, buffer, sizeof buffer) : -1;
            if (got <= 0) {
                poll(waits, 1, 1);
                continue;
            }
            for (ssize_t done = 0; done < got;) {
                ssize_t n = write(Master, buffer + done, static_cast<std::size_t>(got - done));
                done += n > 0 ? n : 0;
            }
        }
    }

    const int Master = Line.MasterFd();
    int Stop = eventfd(0, EFD_CLOEXEC);
    std::thread Echo;
};

class NoBoxes final : public kv::MessageBoxService {
public:
    void Show(const std::wstring&, const std::wstring&, kv::BoxIcon) override { std::abort(); }
};

class Collector final : public kv::Window {
public:
    explicit Collector(kv::MessageLoop& loop) : Window(loop) {}
    kv::LResult WindowProc(std::uint32_t message, kv::WParam, kv::LParam) override {
        if (message == kv::WM_SERIAL_RXCHAR) {
            std::uint8_t buffer[kv::ReceiveRingSize + 1];
            Received += static_cast<std::size_t>(Port->ReadPending(buffer));
        }
        return 0;
    }
    kv::CMyPort* Port = nullptr;
    std::size_t Received = 0;
};

void SerialRoundTrip(benchmark::State& state) {
    EchoPeer peer;
    kv::SystemClock clock;
    kv::StdMessageLoop loop(clock);
    NoBoxes boxes;
    Collector window(loop);
    kv::CSerialPort serial(boxes, peer.Ports);
    window.Port = &serial;
    if (serial.OpenPort(&window, Port, kv::TransferBaud, L'N', 8, 1, kv::EV_RXCHAR | kv::EV_CTS, 512) ==
            kv::OpenResult::Failed ||
        serial.StartThreads() != kv::ThreadsResult::Done) {
        state.SkipWithError(serial.OpenErrorText().c_str());
        return;
    }
    std::vector<std::uint8_t> frame(FrameLength);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<std::uint8_t>(i);
    for (auto _ : state) {
        window.Received = 0;
        serial.WriteBytes(frame.data(), static_cast<int>(frame.size()));
        if (!loop.RunUntil([&] { return window.Received >= FrameLength; }, 10s)) {
            state.SkipWithError("the echo did not come back");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FrameLength));
}

} // namespace

BENCHMARK(SerialRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
