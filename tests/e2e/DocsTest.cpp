// The README and the guides in docs/ quote commands and link to each other. Every `make` line of their code
// blocks names targets the Makefile has; every kvuploader-cli, kvsim and kvuploader-station line names
// subcommands and options that the program's --help prints; every relative link leads to a file, and its
// #anchor to a heading of that file.
#include "ChildProcess.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kv::test {
namespace {

namespace fs = std::filesystem;

const fs::path Source = SOURCE_DIR;

struct DocLine {
    fs::path File;
    // Numbers are 1-based and count the dropped fence lines too, so Where points at the real line
    // of the file.
    int Number = 0;
    std::string Text;
    bool InCode = false; // inside a fenced code block (the fences themselves are left out)
};

// Gives failure prefixes such as "docs/guide.md:12", relative to the source root.
std::string Where(const DocLine& line) {
    return fs::relative(line.File, Source).string() + ":" + std::to_string(line.Number);
}

// Only spaces are trimmed; a line indented by tabs keeps them.
std::string TrimmedLeft(const std::string& text) {
    const size_t start = text.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : text.substr(start);
}

// directory_iterator does not descend, so only guides directly in docs/ are read; sorting makes
// the order of failures the same on every run, with the README always first.
std::vector<fs::path> DocFiles() {
    std::vector<fs::path> guides;
    for (const fs::directory_entry& entry : fs::directory_iterator(Source / "docs"))
        if (entry.path().extension() == ".md")
            guides.push_back(entry.path());
    std::sort(guides.begin(), guides.end());
    guides.insert(guides.begin(), Source / "README.md");
    return guides;
}

std::vector<DocLine> LinesOf(const fs::path& file) {
    std::vector<DocLine> lines;
    std::ifstream in(file);
    bool inCode = false;
    int number = 0;
    for (std::string text; std::getline(in, text);) {
        ++number;
        // A line starting with three backticks after its spaces flips the state and is itself
        // dropped, so an unclosed fence leaves the rest of the file counted as code.
        if (TrimmedLeft(text).rfind("```", 0) == 0)
            inCode = !inCode;
        else
            lines.push_back({file, number, text, inCode});
    }
    return lines;
}

std::vector<DocLine> AllDocLines() {
    std::vector<DocLine> lines;
    for (const fs::path& file : DocFiles()) {
        std::vector<DocLine> more = LinesOf(file);
        lines.insert(lines.end(), more.begin(), more.end());
    }
    return lines;
}

struct QuotedCommand {
    std::string Where;
    std::string Program;
    std::vector<std::string> Words; // after the program, brackets and bars taken as spaces
};

const std::vector<std::string> QuotedPrograms{"make", "kvuploader-cli", "kvsim", "kvuploader-station"};

// For example "kvsim [--port N | --quiet]" yields kvsim, --port, N, --quiet; no word is ever
// empty.
std::vector<std::string> Words(const std::string& text) {
    std::string spaced = text;
    std::replace_if(
        spaced.begin(), spaced.end(), [](char c) { return c == '[' || c == ']' || c == '|'; }, ' ');
    std::istringstream in(spaced);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The commands of the code blocks: a line that starts with a program (after a "$ " prompt), with the lines
// indented under it (a synopsis, or the rest after a trailing backslash), comments cut off.
std::vector<QuotedCommand> QuotedCommands() {
    std::vector<QuotedCommand> commands;
    bool continues = false; // the line before belongs to the last command
    for (const DocLine& line : AllDocLines()) {
        std::string text = TrimmedLeft(line.Text);
        // The prompt is removed after trimming, so "  $ make demo" still starts a command.
        if (text.rfind("$ ", 0) == 0)
            text.erase(0, 2);
        // A '#' with no space before it, as in an anchor or a URL, is kept.
        if (const size_t comment = text.find(" #"); comment != std::string::npos)
            text.erase(comment);
        std::vector<std::string> words = Words(text);
        const bool starts = !words.empty() && std::find(QuotedPrograms.begin(), QuotedPrograms.end(),
                                                        words[0]) != QuotedPrograms.end();
        // This tests the raw text: a continuation must begin with a space, and any unindented line
        // that names no program ends the command.
        const bool indented = !line.Text.empty() && line.Text[0] == ' ';
        if (!line.InCode || (!starts && !(continues && indented))) {
            continues = false;
            continue;
        }
        // continues is true only after a command was pushed, so commands.back() exists whenever a
        // continuation line arrives.
        if (starts)
            commands.push_back({Where(line), words[0], {words.begin() + 1, words.end()}});
        else
            commands.back().Words.insert(commands.back().Words.end(), words.begin(), words.end());
        continues = true;
    }
    // A trailing backslash splits off as a word of its own and is dropped here, after all lines
    // are joined.
    for (QuotedCommand& command : commands)
        std::erase(command.Words, "\\");
    return commands;
}

std::set<std::string> MakeTargets() {
    std::set<std::string> targets;
    std::ifstream in(Source / "Makefile");
    for (std::string line; std::getline(in, line);) {
        // A rule is a line that starts with a lower-case letter and has a colon that does not
        // begin ":=". Every word before the colon counts, so "test demo: build" gives both test
        // and demo.
        const size_t colon = line.find(':');
        if (colon == std::string::npos || line.empty() ||
            !std::islower(static_cast<unsigned char>(line[0])) || line.compare(colon, 2, ":=") == 0)
            continue;
        std::istringstream names(line.substr(0, colon));
        for (std::string name; names >> name;)
            targets.insert(name);
    }
    return targets;
}

TEST(Docs, QuoteMakeTargetsThatExist) {
    const std::set<std::string> targets = MakeTargets();
    // Guards against a missing Makefile, which would otherwise make every quoted target fail for
    // the wrong reason.
    ASSERT_TRUE(targets.contains("demo") && targets.contains("test")) << "the Makefile was not read";
    int quoted = 0;
    for (const QuotedCommand& command : QuotedCommands()) {
        if (command.Program != "make")
            continue;
        for (const std::string& word : command.Words)
            if (word.find('=') == std::string::npos && word[0] != '-') {
                ++quoted;
                EXPECT_TRUE(targets.contains(word)) << command.Where << ": make " << word << " is no target";
            }
    }
    // Both floors keep the test from passing when the parser finds nothing to check.
    EXPECT_GE(quoted, 3) << "the make lines were not found";
}

// What `program words... --help` prints, asked once per chain of subcommands.
class Helps {
public:
    // The key is the path followed by the chain, so each program's chains stay apart. try_emplace
    // adds a default entry once, and only that first call runs the child. The offscreen platform
    // lets a Qt program print its help without a display. References stay valid because map nodes
    // do not move as entries are added.
    const Finished& Of(const std::string& path, const std::vector<std::string>& chain) {
        std::vector<std::string> key{path};
        key.insert(key.end(), chain.begin(), chain.end());
        auto [at, added] = Known.try_emplace(key);
        if (added) {
            std::vector<std::string> arguments = chain;
            arguments.push_back("--help");
            at->second = ChildProcess(path, arguments, {.Environment = {"QT_QPA_PLATFORM=offscreen"}}).Wait();
        }
        return at->second;
    }

    // A word is a subcommand when the program takes it and prints a help of its own, not that of the chain
    // before it (as a stray word before --help gives).
    bool IsSubcommand(const std::string& path, std::vector<std::string> chain, const std::string& word) {
        // Both lookups are cached, so trying the same word again runs nothing.
        const Finished& before = Of(path, chain);
        chain.push_back(word);
        const Finished& after = Of(path, chain);
        return after.ExitCode == 0 && after.Out != before.Out;
    }

private:
    std::map<std::vector<std::string>, Finished> Known;
};

bool IsBareWord(const std::string& word) {
    return std::islower(static_cast<unsigned char>(word[0])) &&
           std::all_of(word.begin(), word.end(),
                       [](unsigned char c) { return std::islower(c) || std::isdigit(c) || c == '-'; });
}

// The option as a whole word of the help: "--post" is not found in "--post-ca".
bool Tells(const std::string& help, const std::string& option) {
    // Each occurrence is tried in turn, so "--post" is found in "--post-ca, --post" at its second
    // place.
    for (size_t at = help.find(option); at != std::string::npos; at = help.find(option, at + 1)) {
        const size_t end = at + option.size();
        if (end == help.size() ||
            !(std::isalnum(static_cast<unsigned char>(help[end])) || help[end] == '-' || help[end] == '_'))
            return true;
    }
    return false;
}

void CheckProgramCommand(const QuotedCommand& command, const std::string& path, bool hasSubcommands,
                         Helps& helps) {
    // ASSERT_EQ returns only from this function, so a program that cannot print help skips its
    // commands without stopping the test.
    ASSERT_EQ(helps.Of(path, {}).ExitCode, 0) << path << " --help";
    std::vector<std::string> chain;
    bool afterOption = false;
    std::vector<std::string> options;
    for (const std::string& word : command.Words) {
        // A bare "--" is not an option, and "--port=80" is recorded as "--port".
        if (word.rfind("--", 0) == 0 && word.size() > 2) {
            options.push_back(word.substr(0, word.find('=')));
            // The next word may be this option's value, so it is not reported as an unknown
            // subcommand.
            afterOption = true;
            continue;
        }
        if (IsBareWord(word) && helps.IsSubcommand(path, chain, word)) {
            chain.push_back(word);
        } else if (hasSubcommands && chain.empty() && !afterOption && IsBareWord(word)) {
            ADD_FAILURE() << command.Where << ": " << command.Program << " has no subcommand " << word;
            return;
        }
        afterOption = false;
    }
    // A command made only of options, such as "kvuploader-cli --help", passes without a
    // subcommand.
    if (hasSubcommands && chain.empty() && options.empty())
        ADD_FAILURE() << command.Where << ": " << command.Program << " names no subcommand";
    std::string told;
    // For the chain a b, the helps of the program, of a and of a b are joined, so a global option
    // listed only at the top still counts.
    for (size_t depth = 0; depth <= chain.size(); ++depth)
        told += helps.Of(path, {chain.begin(), chain.begin() + static_cast<long>(depth)}).Out;
    for (const std::string& option : options)
        EXPECT_TRUE(Tells(told, option)) << command.Where << ": " << command.Program << " " << option
                                         << " is not in the help of that command";
}

TEST(Docs, QuoteSubcommandsAndOptionsThePrograms) {
    struct Program {
        std::string Name;
        std::string Path;
        bool HasSubcommands = false;
    };
    // Only the CLI must name a subcommand; for the other two, bare words are still tried as
    // subcommands, but unknown ones pass as arguments.
    std::vector<Program> programs{{"kvuploader-cli", CLI_PATH, true}, {"kvsim", KVSIM_PATH, false}};
#ifdef STATION_PATH
    programs.push_back({"kvuploader-station", STATION_PATH, false});
#endif
    Helps helps;
    std::map<std::string, int> quoted;
    for (const QuotedCommand& command : QuotedCommands())
        for (const Program& program : programs)
            if (command.Program == program.Name) {
                ++quoted[program.Name];
                CheckProgramCommand(command, program.Path, program.HasSubcommands, helps);
            }
    // These floors catch a parser that stops recognising the command lines; kvuploader-station has
    // none.
    EXPECT_GE(quoted["kvuploader-cli"], 10) << "the command lines were not found";
    EXPECT_GE(quoted["kvsim"], 1);
}

// GitHub's anchor of a heading: lower case, spaces as hyphens, punctuation left out; a repeated heading
// takes -1, -2, ...
std::set<std::string> Anchors(const fs::path& file) {
    std::set<std::string> anchors;
    std::map<std::string, int> seen;
    for (const DocLine& line : LinesOf(file)) {
        // Only lines with '#' in the first column outside code count, so shell comments in code
        // blocks are not taken as headings.
        if (line.InCode || line.Text.rfind('#', 0) != 0)
            continue;
        std::string anchor;
        // For "## Build & Run" the text after the hashes is " Build & Run". Spaces become hyphens
        // and '&' is dropped, giving "-build--run"; the line below trims it to "build--run".
        for (unsigned char c : line.Text.substr(line.Text.find_first_not_of('#')))
            if (c == ' ' || c == '-')
                anchor += '-';
            else if (std::isalnum(c) || c == '_' || c >= 0x80)
                anchor += static_cast<char>(std::tolower(c));
        anchor.erase(0, anchor.find_first_not_of('-'));
        // The counter is kept per base anchor, so a second "## Usage" gives "usage-1".
        const int count = seen[anchor]++;
        anchors.insert(count == 0 ? anchor : anchor + "-" + std::to_string(count));
    }
    return anchors;
}

struct Link {
    std::string Where;
    std::string Target;
};

// The links and pictures outside code: "](target)", with inline code left out.
std::vector<Link> LinksOf(const fs::path& file) {
    std::vector<Link> links;
    for (const DocLine& line : LinesOf(file)) {
        if (line.InCode)
            continue;
        std::string text;
        bool inCode = false;
        for (char c : line.Text) {
            // Backtick state restarts on each line, so inline code split across lines is read as
            // text.
            if (c == '`')
                inCode = !inCode;
            else if (!inCode)
                text += c;
        }
        // The target runs from "](" to the next ')', which covers both links and pictures; links
        // in reference style are not found.
        for (size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 2)) {
            const size_t end = text.find(')', at);
            if (end != std::string::npos)
                links.push_back({Where(line), text.substr(at + 2, end - at - 2)});
        }
    }
    return links;
}

TEST(Docs, LinkToFilesAndHeadingsThatExist) {
    int checked = 0;
    for (const fs::path& file : DocFiles())
        for (const Link& link : LinksOf(file)) {
            // Web links are skipped and are not counted toward the floor below.
            if (link.Target.rfind("http://", 0) == 0 || link.Target.rfind("https://", 0) == 0)
                continue;
            ++checked;
            const size_t hash = link.Target.find('#');
            // "#x" alone points into the same file, and "docs/a.md#x" is resolved from the linking
            // file's folder. With no hash, substr takes the whole target.
            const fs::path target = hash == 0 ? file : file.parent_path() / link.Target.substr(0, hash);
            if (!fs::exists(target)) {
                ADD_FAILURE() << link.Where << ": " << link.Target << " leads to no file";
                continue;
            }
            if (hash != std::string::npos) {
                // The anchor after '#' must match exactly, lower case included, since the anchors
                // are built in lower case.
                EXPECT_TRUE(Anchors(target).contains(link.Target.substr(hash + 1)))
                    << link.Where << ": " << link.Target << " leads to no heading";
            }
        }
    EXPECT_GE(checked, 20) << "the links were not found";
}

TEST(Docs, TheReadmeStaysAFrontDoor) {
    std::ifstream in(Source / "README.md");
    size_t lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    EXPECT_GT(lines, 0u);
    // The limit counts raw lines, fences and blank lines included.
    EXPECT_LT(lines, 200u);
}

} // namespace
} // namespace kv::test
