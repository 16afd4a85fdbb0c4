// The short names of the station's sockets. Names in a watched folder such as /dev/serial/by-path
// differ only in a few characters ("pci-0000:00:14.0-usb-0:1.2:1.0-port0"); a tile shows only what
// tells the sockets apart. A device given by its path keeps that path.
#pragma once

#include <string>
#include <vector>

namespace kv {

// The folder's entry names with the prefix and suffix that they all share cut off at a separator
// ('-', ':', '.', '_'), in the order given. A name left empty by the cut, or the only name, stays whole.
std::vector<std::string> ShortSocketNames(const std::vector<std::string>& names);

} // namespace kv
