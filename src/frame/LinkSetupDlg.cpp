/*
 * Backs the port setup dialog with the main frame's data: FillPortList copies the frame's found
 * ports into entries, in their order, and finds the current port among them; EntryDetails and OnOK
 * turn an entry back into its COM number and ask the frame's port map about it.
 */
#include "frame/LinkSetupDlg.h"

#include "frame/MainFrame.h"
#include "platform/PortMap.h"
#include "platform/Text.h"

#include <cwchar>

namespace kv {

namespace {
// The COM number of an entry such as "COM3:"; 0 when the text has none.
int PortNumberOfEntry(const std::wstring& entry) {
    // Reads the digits after the three-letter prefix within the first nine characters, so "COM12:"
    // gives 12; three characters or fewer give 0.
    std::wstring text = entry.substr(0, 9);
    int number = 0;
    if (text.size() > 3 && std::swscanf(text.c_str() + 3, L"%d", &number) == 1)
        return number;
    return 0;
}
} // namespace

void CLinkSetupDlg::OnInitDialog() {
    FillPortList();
}

void CLinkSetupDlg::FillPortList() {
    int selected = Parent.GetSelectedPort();
    // Port 0 gives an empty text that matches no entry, which leaves PortIndex as the caller set
    // it.
    std::wstring current = selected != 0 ? FormatText(L"COM%d:", selected) : std::wstring();
    PortEntries.clear();
    for (const std::wstring& port : Parent.GetFoundPorts()) {
        if (port == current)
            PortIndex = static_cast<int>(PortEntries.size());
        PortEntries.push_back(port);
    }
}

std::wstring CLinkSetupDlg::EntryDetails(int index) const {
    if (index < 0 || index >= static_cast<int>(PortEntries.size()))
        return std::wstring();
    PortDetails details = Parent.GetPorts().Details(PortNumberOfEntry(PortEntries[index]));
    std::string text = details.Device;
    if (!details.ById.empty())
        text += "\n" + details.ById;
    if (!details.ByPath.empty())
        text += "\n" + details.ByPath;
    if (std::string usb = UsbText(details); !usb.empty())
        text += "\nUSB " + usb;
    if (std::string warning = ByIdWarning(details); !warning.empty())
        text += "\n" + warning;
    return AnsiToWide(text);
}

int CLinkSetupDlg::Selection() const {
    return PortIndex >= 0 && PortIndex < static_cast<int>(PortEntries.size()) ? PortIndex : -1;
}

void CLinkSetupDlg::OnOK() {
    int index = Selection();
    if (index < 0)
        return;
    int number = PortNumberOfEntry(PortEntries[index]);
    if (number == 0)
        return;
    Parent.SetSelectedPort(number);
    Registry* store = Parent.GetPortStore();
    // Without a store the port number is still set; only the pinning is skipped.
    if (store == nullptr)
        return;
    PinResult pinned = Parent.GetPorts().Pin(*store, number);
    if (!pinned.Notice.empty())
        Parent.GetBoxes().Show(AnsiToWide(pinned.Notice), L"",
                               pinned.Written ? BoxIcon::Information : BoxIcon::Error);
}

} // namespace kv
