// Texts that kvcore makes in English from a fixed template and values ("%1 is the scanner (%2); not a
// unit"), in the window's language: the template that made the text is found, translated in its context of
// the text pack, and filled with the values the text holds. The values (paths, numbers, the system's own
// error texts) stay as they are.
#pragma once

#include <QString>
#include <optional>
#include <span>
#include <string>

namespace kv {

// The text in the window's language, when one of the templates (%1 to %9 stand for the values) makes it in
// exactly one way, the one with the most words of its own where several do; nothing otherwise (a text of
// no template, values that hold a template's own words, or two templates alike).
[[nodiscard]] std::optional<QString>
FromTemplates(const char* context, std::span<const char* const> templates, const std::string& english);

} // namespace kv
