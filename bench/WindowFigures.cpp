#include "Figures.h"

#include <algorithm>
#include <string>

namespace kv::bench {

namespace {

constexpr const char* WindowRowPrefix = "window: ";
constexpr auto WindowLimit = seconds(300);

} // namespace

// The window's figures (its CPU idle and handshaking, its peak RSS, the longest gap between two event-loop
// iterations during a transfer) come from the window benchmark, named by --gui:
//   QT_QPA_PLATFORM=offscreen KVUPLOADER_SIM=<kvsim> kv_window_bench --measure
// prints its rows on stdout as lines beginning "window: ", which go into the table as they stand.
// Without --gui (a build without the window) the window is left to the figures in docs/developers.md.
void WindowFigures(const Settings& settings, FigureTable& table) {
    if (settings.Gui.empty()) {
        table.Note("window figures: see docs/developers.md");
        return;
    }
    Progress("the window's measuring mode");
    ChildOptions options{.Environment = settings.Environment};
    options.Environment.insert(options.Environment.end(),
                               {"QT_QPA_PLATFORM=offscreen", "KVUPLOADER_SIM=" + settings.Sim});
    ChildProcess window;
    if (!window.Start({settings.Gui, "--measure"}, options)) {
        table.Fail("5 window figures", window.Failure());
        return;
    }
    if (!window.WaitUntil(Clock::now() + WindowLimit) || window.ExitCode() != 0) {
        window.Stop();
        table.Fail("5 window figures", Describe(window));
        return;
    }
    std::size_t rows = 0;
    std::size_t at = 0;
    const std::string& out = window.Out();
    while (at < out.size()) {
        std::size_t end = std::min(out.find('\n', at), out.size());
        std::string line = out.substr(at, end - at);
        if (line.starts_with(WindowRowPrefix)) {
            table.Note(line);
            ++rows;
        }
        at = end + 1;
    }
    if (rows == 0)
        table.Fail("5 window figures", "the measuring mode printed no \"window: \" rows");
}

} // namespace kv::bench
