#include "stationoptions/TomlDepth.h"

#include <vector>

namespace kv {

namespace {

// Reads a TOML text a byte at a time, knowing only whether it is in a key or a value, how deep that is,
// and which arrays and inline tables are open.
class DepthScan {
public:
    DepthScan(std::string_view text, std::size_t limit) : Text(text), Limit(limit) {}

    // The offset where the nesting first goes deeper than the limit; none when it never does.
    std::optional<std::size_t> Run() {
        while (At < Text.size() && !TooDeep) {
            const char c = Text[At];
            if (c == ' ' || c == '\t' || c == '\r') {
                ++At;
            } else if (c == '#') {
                SkipComment();
            } else if (c == '\n') {
                NewLine();
            } else if (c == '"' || c == '\'') {
                if (InKey)
                    StartSegment();
                SkipString(c);
                LineStart = false;
            } else if (InKey && LineStart && Open.empty() && c == '[') {
                Header();
            } else {
                if (InKey)
                    KeyByte(c);
                else
                    ValueByte(c);
                ++At;
                LineStart = false;
            }
        }
        return TooDeep;
    }

private:
    struct Bracket {
        bool Array;        // else an inline table
        std::size_t Depth; // its own depth
    };

    void Deeper(std::size_t depth) {
        if (depth > Limit && !TooDeep)
            TooDeep = At;
    }
    void StartSegment() {
        if (Segments == 0)
            Deeper(Base + (Segments = 1));
    }
    void NewLine() {
        ++At;
        if (!Open.empty())
            return;
        InKey = LineStart = true;
        Base = Table;
        Segments = 0;
    }
    void SkipComment() {
        while (At < Text.size() && Text[At] != '\n')
            ++At;
    }
    // A string of either kind, single- or multi-line; one cut short by its line's end (or the text's)
    // ends there.
    void SkipString(char quote) {
        const std::string_view triple = quote == '"' ? R"(""")" : "'''";
        const bool multiLine = Text.substr(At, 3) == triple;
        At += multiLine ? 3 : 1;
        while (At < Text.size()) {
            const char c = Text[At];
            if (c == '\\' && quote == '"') {
                At += 2;
            } else if (multiLine ? Text.substr(At, 3) == triple : c == quote) {
                At += multiLine ? 3 : 1;
                return;
            } else if (c == '\n' && !multiLine) {
                return;
            } else {
                ++At;
            }
        }
    }
    // [a.b] or [[a.b]]: the table the keys of the lines after it go into.
    void Header() {
        ++At;
        const bool arrayOfTables = At < Text.size() && Text[At] == '[';
        At += arrayOfTables ? 1 : 0;
        std::size_t segments = 0;
        while (At < Text.size() && Text[At] != ']' && Text[At] != '\n' && !TooDeep) {
            const char c = Text[At];
            if (c == '"' || c == '\'') {
                segments = segments == 0 ? 1 : segments;
                SkipString(c);
                continue;
            }
            if (c == '.')
                ++segments;
            else if (c != ' ' && c != '\t' && segments == 0)
                segments = 1;
            Deeper(segments + (arrayOfTables ? 1 : 0));
            ++At;
        }
        Table = segments + (arrayOfTables ? 1 : 0);
        InKey = LineStart = false;
    }
    void KeyByte(char c) {
        if (c == '.') {
            Deeper(Base + ++Segments);
        } else if (c == '=') {
            InKey = false;
            Depth = Base + (Segments == 0 ? 1 : Segments);
        } else if (c == '}') {
            Close(false);
        } else {
            StartSegment();
        }
    }
    void ValueByte(char c) {
        if (c == '[') {
            Open.push_back({true, Depth});
            Deeper(++Depth);
        } else if (c == '{') {
            Open.push_back({false, Depth});
            InKey = true;
            Base = Depth;
            Segments = 0;
        } else if (c == ']' || c == '}') {
            Close(c == ']');
        } else if (c == ',' && !Open.empty()) {
            NextInBracket();
        }
    }
    void Close(bool array) {
        if (Open.empty() || Open.back().Array != array)
            return;
        Depth = Open.back().Depth;
        Open.pop_back();
        InKey = false;
    }
    // After a comma: the next element of an array, or the next key of an inline table.
    void NextInBracket() {
        const Bracket& in = Open.back();
        if (in.Array) {
            Depth = in.Depth + 1;
            return;
        }
        InKey = true;
        Base = in.Depth;
        Segments = 0;
    }

    std::string_view Text;
    std::size_t Limit;
    std::size_t At = 0;
    std::optional<std::size_t> TooDeep;
    std::vector<Bracket> Open;
    bool InKey = true;        // reading a key, else a value
    bool LineStart = true;    // nothing but blanks yet on a line outside brackets: a header may come
    std::size_t Table = 0;    // the depth of the table the next lines' keys go into
    std::size_t Base = 0;     // the depth of the table the key being read goes into
    std::size_t Segments = 0; // the parts of that key so far
    std::size_t Depth = 0;    // the depth of the value being read
};

} // namespace

TextPlace PlaceAt(std::string_view text, std::size_t offset) {
    TextPlace place;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++place.Line;
            place.Column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++place.Column;
        }
    }
    return place;
}

std::optional<TextPlace> FirstTooDeep(std::string_view text, std::size_t limit) {
    const std::optional<std::size_t> at = DepthScan(text, limit).Run();
    if (!at)
        return std::nullopt;
    return PlaceAt(text, *at);
}

} // namespace kv
