// A socket's label depends on its own by-path name alone, and labels sort by their numbers.
#include "station/SocketLabel.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kv::test {
namespace {

TEST(SocketLabel, AUsbSocketIsItsPortPathAndAnyOtherNameStaysWhole) {
    const struct {
        const char* Name;
        const char* Label;
    } cases[] = {
        {"pci-0000:00:14.0-usb-0:1.2:1.0-port0", "1.2"},
        {"pci-0000:00:14.0-usbv2-0:1.2:1.0-port0", "1.2"}, // the socket's second link
        {"pci-0000:00:14.0-usb-0:1:1.0-port0", "1"},
        {"pci-0000:00:14.0-usbv2-0:1.4.3.2:1.0-port0", "1.4.3.2"},
        {"platform-xhci-hcd.0-usb-0:1.10:1.0-port0", "1.10"},
        {"pci-0000:00:14.0-usb-0:1.2:1.0", "1.2"},             // an ACM device: no port suffix
        {"pci-0000:00:14.0-usb-0:1.2:1.1-port0", "1.2:1.1"},   // a second interface of a quad adapter
        {"pci-0000:00:14.0-usb-0:1.2:1.0-port1", "1.2-port1"}, // a second port of one interface
        {"pci-0000:00:1f.3-platform-serial8250-port0", "pci-0000:00:1f.3-platform-serial8250-port0"},
        {"usb-FTDI_FT232R_USB_UART_A10123456-if00-port0", "usb-FTDI_FT232R_USB_UART_A10123456-if00-port0"},
        {"pci-0000:00:14.0-usb-0:1.2:1.0-port0-extra", "pci-0000:00:14.0-usb-0:1.2:1.0-port0-extra"},
        {"pci-0000:00:14.0-usb-0:1..2:1.0-port0", "pci-0000:00:14.0-usb-0:1..2:1.0-port0"},
        {"pci-0000:00:14.0-usb-0:1.2:1-port0", "pci-0000:00:14.0-usb-0:1.2:1-port0"},
        {"pci-0000:00:14.0-usb-0:1.2:1.0-port", "pci-0000:00:14.0-usb-0:1.2:1.0-port"},
        {"x-usb-", "x-usb-"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SocketLabel(c.Name), c.Label) << c.Name;
}

TEST(SocketLabel, LabelsSortByTheirNumbers) {
    std::vector<std::string> labels{"2", "1.10", "10", "1.2", "1.2:1.1",
                                    "1", "1.9",  "01", "a",   "/dev/ttyUSB1"};
    std::sort(labels.begin(), labels.end(), SocketLabelBefore);
    EXPECT_EQ(labels, (std::vector<std::string>{"/dev/ttyUSB1", "01", "1", "1.2", "1.2:1.1", "1.9", "1.10",
                                                "2", "10", "a"}));
    for (const std::string& label : labels)
        EXPECT_FALSE(SocketLabelBefore(label, label)) << label;
}

} // namespace
} // namespace kv::test
