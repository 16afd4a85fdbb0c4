/*
 * Reads kvsim's command line with CLI11 into a ParsedOptions. Help text or the bare --version goes
 * to Message, usage errors go to Error, and otherwise the filled SimOptions come back. Values that
 * need more than a type check are read into locals and moved into SimOptions only after parsing
 * succeeds. The banner's escapes are resolved, the version digits become two bytes, a latency
 * turns on pacing, and HangupAfter is set only when given.
 */
#include "sim/SimOptions.h"

#include "platform/Text.h"
#include "platform/Version.h"

#include <CLI/CLI.hpp>
#include <limits>
#include <string_view>

namespace kv {

namespace {

// \r \n \t \\ and \xHH, so that a script can pass "BootVer: 1.3\r\n" as it stands.
std::string ResolveEscapes(std::string_view text) {
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        // A backslash at the very end has nothing to escape and is kept as it is.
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
        else if (c == 'x' && k + 2 < text.size() && HexDigitValue(text[k + 1]) >= 0 &&
                 HexDigitValue(text[k + 2]) >= 0) {
            out += static_cast<char>(HexDigitValue(text[k + 1]) * 16 + HexDigitValue(text[k + 2]));
            k += 2;
        } else {
            out += c;
        }
    }
    return out;
}

constexpr const char* ExitCodes =
    "Exit: 0 whole firmware received intact (and written to --out), 1 not (the report says why),\n"
    "2 bad command line, no terminal, a --link or --out that cannot be made, or a --firmware-dir\n"
    "without the part's firmware,\n"
    "3 hung up on request.";

// The two bytes of --version's four hex digits; nothing when they are not four hex digits.
std::optional<std::array<std::uint8_t, 2>> VersionBytes(const std::string& digits) {
    std::array<std::uint8_t, 2> bytes{};
    if (digits.size() != 2 * bytes.size())
        return std::nullopt;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const int digit = HexDigitValue(digits[i]);
        if (digit < 0)
            return std::nullopt;
        // Each pair of digits fills one byte, high digit first: 3136 gives 0x31 then 0x36.
        bytes[i / 2] = static_cast<std::uint8_t>(bytes[i / 2] * 16 + digit);
    }
    return bytes;
}

// The faults kvsim can play; the result is --hangup-after, whose count says whether it was given.
CLI::Option* AddFaultOptions(CLI::App& app, SimOptions& options, unsigned& hangupAfter) {
    // The range's description is emptied for the help text. N counts from one, so parsing refuses
    // 0 for the options checked with it.
    const CLI::Validator FromOne = CLI::Range(1u, std::numeric_limits<unsigned>::max()).description("");
    app.add_flag("--noise", options.Noise, "junk bytes before every reply (seeded by --seed, 1)");
    app.add_option("--seed", options.Seed, "seeds the noise")->type_name("N");
    app.add_option("--drop-ack", options.DropAck, "leaves out the acknowledgement of the N-th block frame")
        ->type_name("N")
        ->check(FromOne);
    app.add_option("--damage-ack", options.DamageAck,
                   "acknowledges the N-th block frame with a wrong checksum")
        ->type_name("N")
        ->check(FromOne);
    // No range check here, so 0 is accepted; the returned option's count tells a given 0 apart
    // from the unset default.
    CLI::Option* hangup = app.add_option("--hangup-after", hangupAfter,
                                         "acknowledges N blocks, then hangs up when the next one arrives")
                              ->type_name("N");
    app.add_flag("--silent", options.Silent, "answers nothing");
    return hangup;
}

} // namespace

ParsedOptions ParseSimOptions(int argc, const char* const* argv) {
    ParsedOptions parsed;
    SimOptions& options = parsed.Options;
    CLI::App app("Plays a receiver's boot loader on a pseudo-terminal; prints the terminal's path first.",
                 "kvsim");
    app.footer(ExitCodes);
    app.get_formatter()->column_width(26);
    std::string link;
    std::string banner;
    std::string out;
    unsigned hangupAfter = 0;
    app.add_option("--part", options.Part,
                   "the part number it reports (sent as given, aliases such as 41S6 too)")
        ->type_name("CODE");
    app.add_option("--link", link, "a symbolic link to the terminal, removed at exit")->type_name("PATH");
    app.add_option("--banner", banner,
                   "written before the first reply; \\r \\n \\t \\\\ \\xHH are understood")
        ->type_name("TEXT");
    app.add_flag("--pace", options.Pace, "bytes take their time on the wire at the line's speed");
    // 0 stands for not given, since the range check refuses 0 whenever the option is given.
    unsigned latency = 0;
    app.add_option("--latency", latency,
                   "hands replies over as a USB adapter with this latency timer does (1 to 255);\n"
                   "implies --pace")
        ->type_name("MS")
        ->check(CLI::Range(1u, 255u).description(""));
    std::string firmwareDir;
    app.add_option("--firmware-dir", firmwareDir,
                   "checks what arrives against DIR/<image>.bin, as the uploader loads them")
        ->type_name("DIR");
    app.add_option("--out", out, "writes the received firmware to DIR/<image>.bin")->type_name("DIR");
    // expected(0, 1) lets --version come with or without a value; without one, the value read back
    // is empty.
    CLI::Option* version =
        app.add_option("--version", "answers the first handshake with a version reply of these two bytes;\n"
                                    "alone, prints kvsim's own version")
            ->expected(0, 1)
            ->type_name("[HEX4]");
    app.add_option("--linger", options.LingerSeconds,
                   "after the end, waits this long for the uploader to close (0 to 86400, 5)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.0, 86400.0).description(""));
    CLI::Option* hangup = AddFaultOptions(app, options, hangupAfter);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        parsed.Message = app.help();
        return parsed;
    } catch (const CLI::ParseError& error) {
        parsed.Error = error.what();
        return parsed;
    }

    // Handled before the --part check. A bare --version only prints the version, while four hex
    // digits become the reply bytes.
    if (version->count() > 0) {
        const std::string digits = version->as<std::string>();
        if (digits.empty()) {
            parsed.Message = std::string("kvsim ") + KvVersion + "\n";
            return parsed;
        }
        options.Version = VersionBytes(digits);
        if (!options.Version) {
            parsed.Error = "--version needs four hex digits, such as 3136";
            return parsed;
        }
    }
    // Checked by hand after parsing, so help and the bare --version are answered without a part
    // number.
    if (app.count("--part") == 0) {
        parsed.Error = "--part CODE is required";
        return parsed;
    }
    options.Link = link;
    options.Banner = ResolveEscapes(banner);
    options.Out = out;
    options.FirmwareDir = firmwareDir;
    options.Latency = std::chrono::milliseconds(latency);
    // A latency turns pacing on as well, as its help text says.
    options.Pace = options.Pace || latency > 0;
    // HangupAfter stays empty unless the option was given, so a given 0 is kept and means hanging
    // up when the first block arrives.
    if (hangup->count() > 0)
        options.HangupAfter = hangupAfter;
    return parsed;
}

} // namespace kv
