#include "stationgui/TemplateText.h"

#include <QCoreApplication>
#include <string_view>
#include <vector>

namespace kv {

namespace {

bool IsMarker(std::string_view text, std::size_t at) {
    return at + 1 < text.size() && text[at] == '%' && text[at + 1] >= '1' && text[at + 1] <= '9';
}

// The template's words between its markers (one more than there are markers) and the markers' numbers.
struct Pieces {
    std::vector<std::string_view> Words;
    std::vector<int> Numbers;
};

Pieces Split(std::string_view pattern) {
    Pieces pieces;
    std::size_t from = 0;
    for (std::size_t at = 0; at < pattern.size(); ++at)
        if (IsMarker(pattern, at)) {
            pieces.Words.push_back(pattern.substr(from, at - from));
            pieces.Numbers.push_back(pattern[at + 1] - '0');
            from = at + 2;
            ++at;
        }
    pieces.Words.push_back(pattern.substr(from));
    return pieces;
}

// The values the template's markers stand for in the text, by number (index 0 for %1); nothing when the
// template does not make the text, or could make it with other values.
std::optional<std::vector<std::string>> ValuesIn(std::string_view text, std::string_view pattern) {
    const Pieces pieces = Split(pattern);
    const std::string_view first = pieces.Words.front(), last = pieces.Words.back();
    if (pieces.Numbers.empty())
        return text == pattern ? std::optional(std::vector<std::string>()) : std::nullopt;
    if (text.size() < first.size() + last.size() || !text.starts_with(first) || !text.ends_with(last))
        return std::nullopt;
    std::string_view rest = text.substr(first.size(), text.size() - first.size() - last.size());
    std::vector<std::string> values(9);
    for (std::size_t k = 0; k < pieces.Numbers.size(); ++k) {
        std::size_t length = rest.size();
        if (k + 1 < pieces.Numbers.size()) {
            const std::string_view word = pieces.Words[k + 1];
            length = rest.find(word);
            // A word found twice could end either value: the text is left as it is.
            if (length == std::string_view::npos || rest.find(word, length + 1) != std::string_view::npos)
                return std::nullopt;
        }
        values[static_cast<std::size_t>(pieces.Numbers[k] - 1)] = std::string(rest.substr(0, length));
        rest.remove_prefix(k + 1 < pieces.Numbers.size() ? length + pieces.Words[k + 1].size() : length);
    }
    return values;
}

// The translated template with its markers replaced in one pass, so that a value holding "%2" stays as it
// is.
QString Fill(const QString& translated, const std::vector<std::string>& values) {
    QString text;
    for (qsizetype at = 0; at < translated.size(); ++at) {
        const QChar c = translated[at];
        if (c == QLatin1Char('%') && at + 1 < translated.size() && translated[at + 1] >= QLatin1Char('1') &&
            translated[at + 1] <= QLatin1Char('9')) {
            text +=
                QString::fromStdString(values[static_cast<std::size_t>(translated[at + 1].unicode() - '1')]);
            ++at;
        } else {
            text += c;
        }
    }
    return text;
}

} // namespace

std::optional<QString> FromTemplates(const char* context, std::span<const char* const> templates,
                                     const std::string& english) {
    // Of the templates that make the text, the one with the most words of its own: "cannot watch %1 nor a
    // folder above it any more: %2" rather than "cannot watch %1: %2".
    std::optional<QString> found;
    std::size_t foundWords = 0;
    bool tied = false;
    for (const char* pattern : templates)
        if (const std::optional<std::vector<std::string>> values = ValuesIn(english, pattern)) {
            const std::size_t words = std::string_view(pattern).size() - 2 * Split(pattern).Numbers.size();
            if (found && words == foundWords) {
                tied = true;
                continue;
            }
            if (found && words < foundWords)
                continue;
            found = Fill(QCoreApplication::translate(context, pattern), *values);
            foundWords = words;
            tied = false;
        }
    return tied ? std::nullopt : found;
}

} // namespace kv
