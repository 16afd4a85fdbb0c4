#include "frame/LinkSetupDlg.h"

#include "frame/MainFrame.h"
#include "platform/Text.h"

#include <cwchar>

namespace kv {

void CLinkSetupDlg::OnInitDialog() {
    FillPortList();
}

void CLinkSetupDlg::FillPortList() {
    int selected = Parent.GetSelectedPort();
    std::wstring current = selected != 0 ? FormatText(L"COM%d:", selected) : std::wstring();
    PortEntries.clear();
    for (const std::wstring& port : Parent.GetFoundPorts()) {
        if (port == current)
            PortIndex = static_cast<int>(PortEntries.size());
        PortEntries.push_back(port);
    }
}

int CLinkSetupDlg::Selection() const {
    return PortIndex >= 0 && PortIndex < static_cast<int>(PortEntries.size()) ? PortIndex : -1;
}

void CLinkSetupDlg::OnOK() {
    int index = Selection();
    if (index < 0)
        return;
    std::wstring text = PortEntries[index].substr(0, 9);
    int number = 0;
    if (text.size() > 3 && std::swscanf(text.c_str() + 3, L"%d", &number) == 1)
        Parent.SetSelectedPort(number);
}

} // namespace kv
