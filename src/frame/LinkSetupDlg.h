// The logic of the link setup dialog "Port": offers the ports found at start-up, preselects the current
// one and on OK stores the chosen port number in the main frame, and pins an automatically given name to
// its adapter in the frame's port store. It does not connect.
#pragma once

#include <string>
#include <vector>

namespace kv {

class CMainFrame;

class CLinkSetupDlg {
public:
    explicit CLinkSetupDlg(CMainFrame& parent) : Parent(parent) {}

    // Fills the list and selects the entry at PortIndex (none when it lies beyond the list).
    void OnInitDialog();
    void FillPortList();
    void OnSelchangePort(int index) { PortIndex = index; }
    // Stores the number of the selected entry in the main frame and pins that name (see PortMap::Pin),
    // telling in a box which lasting name it took and why, or why it could not be kept; with no
    // selection the port stays.
    void OnOK();

    const std::vector<std::wstring>& Entries() const { return PortEntries; }
    // What the entry's name stands for, for the operator to tell adapters apart: the device, its
    // /dev/serial/by-id and by-path links, its USB details and a word when it has no serial number or
    // shares its by-id name, one per line (those it has).
    std::wstring EntryDetails(int index) const;
    // The selected entry, or -1 when nothing is selected.
    int Selection() const;

    int PortIndex = 0;

private:
    CMainFrame& Parent;
    std::vector<std::wstring> PortEntries;
};

} // namespace kv
