#include "station/SocketLabel.h"

#include "platform/PortDetails.h"

#include <cctype>

namespace kv {

namespace {

bool IsDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Takes a run of digits from the front of `text`; empty when it starts with none.
std::string_view TakeDigits(std::string_view& text) {
    std::size_t length = 0;
    while (length < text.size() && IsDigit(text[length]))
        ++length;
    const std::string_view digits = text.substr(0, length);
    text.remove_prefix(length);
    return digits;
}

// Takes `literal` from the front of `text`; false when it is not there.
bool TakeLiteral(std::string_view& text, std::string_view literal) {
    if (!text.starts_with(literal))
        return false;
    text.remove_prefix(literal.size());
    return true;
}

// The port path of "<bus>:<ports>:<configuration>.<interface>[-port<n>]" ("1.2" of "0:1.2:1.0-port0"),
// with the interface and the port where they are not the first; empty when `tail` is not of that form.
std::string UsbLabel(std::string_view tail) {
    if (TakeDigits(tail).empty() || !TakeLiteral(tail, ":"))
        return {};
    const std::string_view from = tail;
    do {
        if (TakeDigits(tail).empty())
            return {};
    } while (TakeLiteral(tail, "."));
    std::string label(from.substr(0, from.size() - tail.size()));
    if (!TakeLiteral(tail, ":"))
        return {};
    const std::string_view interfaceFrom = tail;
    if (TakeDigits(tail).empty() || !TakeLiteral(tail, ".") || TakeDigits(tail).empty())
        return {};
    const std::string_view interface = interfaceFrom.substr(0, interfaceFrom.size() - tail.size());
    if (interface != "1.0")
        label += ":" + std::string(interface);
    if (tail.empty())
        return label;
    if (!TakeLiteral(tail, "-port"))
        return {};
    const std::string_view port = TakeDigits(tail);
    if (port.empty() || !tail.empty())
        return {};
    if (port != "0")
        label += "-port" + std::string(port);
    return label;
}

// Compares two runs of digits by their value.
int CompareNumbers(std::string_view a, std::string_view b) {
    const auto significant = [](std::string_view digits) {
        const std::size_t first = digits.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : digits.substr(first);
    };
    a = significant(a);
    b = significant(b);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

} // namespace

std::string SocketLabel(std::string_view linkName) {
    // Either of a socket's two links gives the one name.
    const std::string name = SocketName(std::string(linkName));
    static constexpr std::string_view Usb = "-usb-";
    if (const std::size_t at = name.rfind(Usb); at != std::string::npos)
        if (std::string label = UsbLabel(std::string_view(name).substr(at + Usb.size())); !label.empty())
            return label;
    return name;
}

bool SocketLabelBefore(std::string_view a, std::string_view b) {
    const std::string_view wholeA = a, wholeB = b;
    while (!a.empty() && !b.empty()) {
        if (IsDigit(a.front()) && IsDigit(b.front())) {
            if (const int order = CompareNumbers(TakeDigits(a), TakeDigits(b)); order != 0)
                return order < 0;
            continue;
        }
        if (a.front() != b.front())
            return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front());
        a.remove_prefix(1);
        b.remove_prefix(1);
    }
    if (a.empty() != b.empty())
        return a.empty();
    // Equal by value ("01" and "1"): by their bytes, so that the order is a strict one.
    return wholeA < wholeB;
}

} // namespace kv
