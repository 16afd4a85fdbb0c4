// frame encode / frame decode: the link's frame layout from the command line.
#include "cli/CliCommands.h"
#include "platform/Text.h"
#include "protocol/Frame.h"
#include "protocol/KorvalenFormat.h"

#include <cctype>
#include <cstdio>
#include <iostream>
#include <iterator>

namespace kv::cli {

namespace {

int Encode(const Args& args) {
    long subId = 24;
    std::string text;
    bool haveText = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--subid") {
            if (i + 1 >= args.size() || !ParseNumber(args[i + 1], 0, 255, subId))
                return UsageError("--subid takes a number from 0 to 255");
            ++i;
        } else if (!haveText) {
            text = args[i];
            haveText = true;
        } else {
            return UsageError("frame encode takes one command text (quote it)");
        }
    }
    if (!haveText)
        return UsageError("frame encode needs a command text, e.g. \"SS, B49,B54,\"");
    Frame frame = EncodeCommand(AnsiToWide(text), static_cast<std::uint8_t>(subId));
    for (std::size_t i = 0; i < frame.size(); ++i)
        std::printf(i == 0 ? "%02X" : " %02X", frame.Bytes[i]);
    std::printf("\n");
    return ExitOk;
}

// Turns hex text ("24 24 53 ...", any separators) into bytes; false on a character that is no hex digit
// or separator, or on an odd digit.
bool HexToBytes(const std::string& text, std::string& bytes) {
    int high = -1;
    for (char c : text) {
        int digit =
            std::isxdigit(static_cast<unsigned char>(c))
                ? (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10))
                : -1;
        if (digit < 0) {
            if (high >= 0 || !(std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == ':'))
                return false;
            continue;
        }
        if (high < 0) {
            high = digit;
        } else {
            bytes += static_cast<char>(high * 16 + digit);
            high = -1;
        }
    }
    return high < 0;
}

int Decode(const Args& args) {
    bool hex = false;
    for (const std::string& arg : args) {
        if (arg != "--hex")
            return UsageError("frame decode takes only --hex");
        hex = true;
    }
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::string bytes;
    if (!hex)
        bytes = std::move(input);
    else if (!HexToBytes(input, bytes))
        return UsageError("frame decode --hex: the input is not hex bytes");
    CKorvalenFormat decoder;
    for (char c : bytes) {
        if (!decoder.InputByte(static_cast<std::uint8_t>(c)))
            continue;
        PrintDecodedFrame(decoder);
    }
    return ExitOk;
}

} // namespace

int RunFrame(const Args& args) {
    if (args.empty())
        return UsageError("frame needs 'encode' or 'decode'");
    Args rest(args.begin() + 1, args.end());
    if (args[0] == "encode")
        return Encode(rest);
    if (args[0] == "decode")
        return Decode(rest);
    return UsageError("unknown frame subcommand '" + args[0] + "'");
}

} // namespace kv::cli
