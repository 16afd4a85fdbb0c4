// What a station calls a socket on its tiles and in its lists: a short label that depends on the socket
// alone, never on which other adapters are present, so that a tile keeps its name as adapters come and go.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// The label of a by-path link name: a USB socket's port path ("pci-0000:00:14.0-usb-0:1.2:1.0-port0"
// gives "1.2"), with its interface and port where they are not the first ("...:1.2:1.1-port0" gives
// "1.2:1.1", "...:1.2:1.0-port1" gives "1.2-port1"); any other name stays whole.
[[nodiscard]] std::string SocketLabel(std::string_view linkName);

// The order of labels: runs of digits by their value ("1.2" before "1.10"), anything else by its bytes.
[[nodiscard]] bool SocketLabelBefore(std::string_view a, std::string_view b);

} // namespace kv
