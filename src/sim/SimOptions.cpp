#include "sim/SimOptions.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace kv {

namespace {

bool ParseUnsigned(std::string_view text, unsigned& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// \r \n \t \\ and \xHH, so that a script can pass "BootVer: 1.3\r\n" as it stands.
std::string ResolveEscapes(std::string_view text) {
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '\\' || k + 1 == text.size()) {
            out += text[k];
            continue;
        }
        const char c = text[++k];
        if (c == 'r')
            out += '\r';
        else if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == 'x' && k + 2 < text.size() && HexDigit(text[k + 1]) >= 0 &&
                 HexDigit(text[k + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[k + 1]) * 16 + HexDigit(text[k + 2]));
            k += 2;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

const char* SimUsage() {
    return "usage: kvsim --part CODE [--link PATH] [--banner TEXT] [--pace] [--out DIR] [--version HEX4]\n"
           "             [--linger SECONDS] [--noise] [--seed N] [--drop-ack N] [--damage-ack N]\n"
           "             [--hangup-after N] [--silent]\n"
           "Plays a receiver's boot loader on a pseudo-terminal; prints the terminal's path first.\n"
           "  --part CODE        the part number it reports (sent as given, aliases such as 41S6 too)\n"
           "  --link PATH        a symbolic link to the terminal, removed at exit\n"
           "  --banner TEXT      written before the first reply; \\r \\n \\t \\\\ \\xHH are understood\n"
           "  --pace             bytes take their time on the wire at the line's speed\n"
           "  --out DIR          writes the received firmware to DIR/<image>.bin\n"
           "  --version HEX4     answers the first handshake with a version reply of these two bytes\n"
           "  --linger SECONDS   after the end, waits this long for the uploader to close (5)\n"
           "  --noise            junk bytes before every reply (seeded by --seed, 1)\n"
           "  --drop-ack N       leaves out the acknowledgement of the N-th block frame\n"
           "  --damage-ack N     acknowledges the N-th block frame with a wrong checksum\n"
           "  --hangup-after N   acknowledges N blocks, then hangs up when the next one arrives (exit 3)\n"
           "  --silent           answers nothing\n"
           "Exit: 0 whole firmware received intact, 1 not (the report says why), 2 bad command line or\n"
           "no terminal, 3 hung up on request.\n";
}

ParsedOptions ParseSimOptions(int argc, const char* const* argv) {
    ParsedOptions parsed;
    SimOptions& options = parsed.Options;
    bool havePart = false;
    for (int k = 1; k < argc; ++k) {
        const std::string_view name = argv[k];
        const auto flag = [&](std::string_view wanted) { return name == wanted; };
        if (flag("--help") || flag("-h")) {
            parsed.Help = true;
            return parsed;
        }
        if (flag("--pace") || flag("--noise") || flag("--silent")) {
            (flag("--pace") ? options.Pace : flag("--noise") ? options.Noise : options.Silent) = true;
            continue;
        }
        if (k + 1 == argc) {
            parsed.Error = std::string(name) + " needs a value";
            return parsed;
        }
        const std::string_view value = argv[++k];
        unsigned number = 0;
        const bool isNumber = ParseUnsigned(value, number);
        if (flag("--part")) {
            options.Part = value;
            havePart = true;
        } else if (flag("--link")) {
            options.Link = value;
        } else if (flag("--banner")) {
            options.Banner = ResolveEscapes(value);
        } else if (flag("--out")) {
            options.Out = value;
        } else if (flag("--version")) {
            if (value.size() != 4 || value.find_first_not_of("0123456789abcdefABCDEF") != value.npos) {
                parsed.Error = "--version needs four hex digits, such as 3136";
                return parsed;
            }
            options.Version = {{static_cast<std::uint8_t>(HexDigit(value[0]) * 16 + HexDigit(value[1])),
                                static_cast<std::uint8_t>(HexDigit(value[2]) * 16 + HexDigit(value[3]))}};
        } else if (flag("--linger")) {
            char* end = nullptr;
            const std::string copy(value);
            options.LingerSeconds = std::strtod(copy.c_str(), &end);
            if (copy.empty() || *end != '\0' ||
                !(options.LingerSeconds >= 0 && options.LingerSeconds <= 86400)) {
                parsed.Error = "--linger needs a number of seconds";
                return parsed;
            }
        } else if (flag("--seed") || flag("--drop-ack") || flag("--damage-ack") || flag("--hangup-after")) {
            if (!isNumber || (number == 0 && (flag("--drop-ack") || flag("--damage-ack")))) {
                parsed.Error = std::string(name) + " needs a number" +
                               (flag("--seed") || flag("--hangup-after") ? "" : " from 1 on");
                return parsed;
            }
            if (flag("--seed"))
                options.Seed = number;
            else if (flag("--drop-ack"))
                options.DropAck = number;
            else if (flag("--damage-ack"))
                options.DamageAck = number;
            else
                options.HangupAfter = number;
        } else {
            parsed.Error = "unknown option " + std::string(name);
            return parsed;
        }
    }
    if (!havePart)
        parsed.Error = "--part CODE is required";
    return parsed;
}

} // namespace kv
