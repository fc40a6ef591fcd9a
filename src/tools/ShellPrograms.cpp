#include "tools/ShellPrograms.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vq {
namespace {

// Nesting of substitutions and command strings read before giving up on a line.
constexpr int kMaxDepth = 16;

struct Word {
    std::string text;     // quotes and escapes removed
    bool quoted = false;  // held a quote or an escape (a quoted here-document delimiter)
};
using SimpleCommand = std::vector<Word>;

struct HereDocument {
    std::string delimiter;
    bool quoted = false;     // a quoted delimiter: the body is taken literally
    bool stripTabs = false;  // <<-
};

// Splits a command line into its simple commands (words only: nothing is expanded). Substitutions
// are read where they stand, and their simple commands join the same list.
class LineReader {
public:
    // Adds the simple commands of `line`, read at nesting `depth`, to `commands`.
    static void readCommandLine(std::string_view line, int depth, std::vector<SimpleCommand>& commands, bool& tooDeep) {
        if (depth > kMaxDepth) {
            tooDeep = true;
            return;
        }
        LineReader reader(line, depth, commands, tooDeep);
        reader.readList(0, '\0');
    }

private:
    LineReader(std::string_view line, int depth, std::vector<SimpleCommand>& commands, bool& tooDeep)
        : s_(line), depth_(depth), commands_(commands), tooDeep_(tooDeep) {}

    // Reads from `pos` to the end, or to the `closer` that ends the substitution being read;
    // returns the position after it. `record` false for the body of an array assignment, whose
    // words are data (only its substitutions run).
    std::size_t readList(std::size_t pos, char closer, bool record = true) {
        SimpleCommand command;
        Word word;
        bool inWord = false;
        std::optional<std::size_t> pendingDelimiterOf;  // index of a "<<" word awaiting its delimiter
        std::vector<HereDocument> hereDocuments;
        int parens = 0;
        auto endWord = [&] {
            if (!inWord) return;
            if (pendingDelimiterOf) {
                hereDocuments.push_back({word.text, word.quoted, command[*pendingDelimiterOf].text == "<<-"});
                pendingDelimiterOf.reset();
            } else if (word.text == "<<" || word.text == "<<-") {
                pendingDelimiterOf = command.size();
            } else if (word.text.rfind("<<", 0) == 0 && word.text.rfind("<<<", 0) != 0) {
                const bool tabs = word.text.size() > 2 && word.text[2] == '-';
                hereDocuments.push_back({word.text.substr(tabs ? 3 : 2), word.quoted, tabs});
            }
            command.push_back(std::move(word));
            word = Word{};
            inWord = false;
        };
        auto endCommand = [&] {
            endWord();
            if (record && !command.empty()) commands_.push_back(std::move(command));
            command.clear();
            pendingDelimiterOf.reset();
        };
        auto ends = [&](const std::string& suffix) {
            return inWord && word.text.size() >= suffix.size() &&
                   word.text.compare(word.text.size() - suffix.size(), suffix.size(), suffix) == 0;
        };

        std::size_t i = pos;
        while (i < s_.size()) {
            const char c = s_[i];
            if (c == ' ' || c == '\t') {
                endWord();
                ++i;
            } else if (c == '\n') {
                endCommand();
                ++i;
                for (const auto& doc : hereDocuments) i = skipHereDocument(i, doc);
                hereDocuments.clear();
            } else if (c == '#' && !inWord) {
                while (i < s_.size() && s_[i] != '\n') ++i;
            } else if (c == ';' || c == '|') {
                endCommand();
                ++i;
            } else if (c == '&') {
                // ">&", "<&" and "&>" are redirections; any other "&" ends a command.
                if (ends(">") || ends("<") || (i + 1 < s_.size() && s_[i + 1] == '>')) {
                    word.text += c;
                    inWord = true;
                } else {
                    endCommand();
                }
                ++i;
            } else if (c == '(') {
                if (ends("<") || ends(">")) {
                    i = nested(i + 1, ')');  // process substitution
                    inWord = true;
                } else if (ends("=")) {
                    i = nested(i + 1, ')', false);  // array assignment
                    inWord = true;
                } else {
                    endCommand();
                    ++parens;
                    ++i;
                }
            } else if (c == ')') {
                endCommand();
                ++i;
                if (parens > 0) {
                    --parens;
                } else if (closer == ')') {
                    return i;
                }
            } else if (c == '`') {
                i = backticks(i + 1);
                inWord = true;
            } else if (c == '\'') {
                const auto end = std::min(s_.find('\'', i + 1), s_.size());
                word.text.append(s_.substr(i + 1, end - i - 1));
                word.quoted = inWord = true;
                i = end + 1;
            } else if (c == '"') {
                i = doubleQuoted(i + 1, word);
                word.quoted = inWord = true;
            } else if (c == '\\') {
                if (i + 1 < s_.size() && s_[i + 1] != '\n') {
                    word.text += s_[i + 1];
                    word.quoted = inWord = true;
                }
                i += 2;
            } else if (c == '$' && i + 1 < s_.size() && s_[i + 1] == '(') {
                i = nested(i + 2, ')');
                inWord = true;
            } else if (c == '$' && i + 1 < s_.size() && (s_[i + 1] == '\'' || s_[i + 1] == '"')) {
                ++i;  // $'…' and $"…" quote like '…' and "…" (escapes inside $'…' are not decoded)
            } else {
                word.text += c;
                inWord = true;
                ++i;
            }
        }
        endCommand();
        return i;
    }

    // A substitution read as a command line of its own, one level deeper.
    std::size_t nested(std::size_t pos, char closer, bool record = true) {
        if (depth_ >= kMaxDepth) {
            tooDeep_ = true;
            return s_.size();
        }
        LineReader inner(s_, depth_ + 1, commands_, tooDeep_);
        return inner.readList(pos, closer, record);
    }

    // `…`: backslashes before ` \ and $ only escape them; the rest is read as a command line.
    std::size_t backticks(std::size_t pos) {
        std::string inner;
        std::size_t i = pos;
        for (; i < s_.size() && s_[i] != '`'; ++i) {
            if (s_[i] == '\\' && i + 1 < s_.size() && (s_[i + 1] == '`' || s_[i + 1] == '\\' || s_[i + 1] == '$')) ++i;
            inner += s_[i];
        }
        readCommandLine(inner, depth_ + 1, commands_, tooDeep_);
        return i + 1;
    }

    // Inside "…": only substitutions run; \" \\ \$ \` are escapes.
    std::size_t doubleQuoted(std::size_t pos, Word& word) {
        std::size_t i = pos;
        while (i < s_.size() && s_[i] != '"') {
            const char c = s_[i];
            if (c == '\\' && i + 1 < s_.size()) {
                word.text += s_[i + 1];
                i += 2;
            } else if (c == '$' && i + 1 < s_.size() && s_[i + 1] == '(') {
                i = nested(i + 2, ')');
            } else if (c == '`') {
                i = backticks(i + 1);
            } else {
                word.text += c;
                ++i;
            }
        }
        return i + 1;
    }

    // The body of a here-document starting at `pos`, up to its delimiter line; an unquoted
    // delimiter makes the body expand, so its substitutions are read.
    std::size_t skipHereDocument(std::size_t pos, const HereDocument& doc) {
        std::size_t i = pos;
        while (i < s_.size()) {
            const auto end = std::min(s_.find('\n', i), s_.size());
            std::string_view line = s_.substr(i, end - i);
            if (doc.stripTabs)
                while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
            if (line == doc.delimiter) return std::min(end + 1, s_.size());
            if (!doc.quoted) {
                for (std::size_t k = i; k < end;) {
                    if (s_[k] == '\\')
                        k += 2;
                    else if (s_[k] == '$' && k + 1 < end && s_[k + 1] == '(')
                        k = std::max(nested(k + 2, ')'), k + 1);
                    else if (s_[k] == '`')
                        k = backticks(k + 1);
                    else
                        ++k;
                }
            }
            i = end + 1;
        }
        return s_.size();
    }

    std::string_view s_;
    int depth_;
    std::vector<SimpleCommand>& commands_;
    bool& tooDeep_;
};

// A program that runs the rest of its arguments as a command, with the options it takes.
struct Wrapper {
    std::string_view name;
    std::string_view shortWithArgument;  // option letters whose argument may be the next word
    std::vector<std::string_view> longWithArgument;
    int operands = 0;          // words between the options and the command (timeout's duration)
    bool assignments = false;  // NAME=value words before the command (env, sudo)
};

const std::vector<Wrapper>& wrappers() {
    static const std::vector<Wrapper> table{
        {"env", "uCS", {"unset", "chdir", "split-string"}, 0, true},
        {"time", "fo", {"format", "output"}},
        {"command", "", {}},
        {"builtin", "", {}},
        {"exec", "a", {}},
        {"nohup", "", {}},
        {"nice", "n", {"adjustment"}},
        {"ionice", "cnpPu", {"class", "classdata", "pid", "pgid", "uid"}},
        {"chrt", "", {}, 1},
        {"taskset", "", {}, 1},
        {"setsid", "", {}},
        {"sudo",
         "ugCDhprtTU",
         {"user", "group", "close-from", "chdir", "host", "prompt", "role", "type", "command-timeout", "other-user"},
         0,
         true},
        {"doas", "uC", {}},
        {"xargs",
         "adEILnPs",
         {"arg-file", "delimiter", "max-lines", "max-args", "max-procs", "max-chars", "process-slot-var"}},
        {"timeout", "sk", {"signal", "kill-after"}, 1},
        {"stdbuf", "ioe", {"input", "output", "error"}},
        {"unbuffer", "", {}},
        {"busybox", "", {}},
    };
    return table;
}

// Words that may stand before a command's program. Not "for", "case" or "select": a name or a
// word follows them, never a command.
const std::array<std::string_view, 15> kReservedWords{"!",    "{",  "}",  "(",    ")",     "if",    "then",  "else",
                                                      "elif", "fi", "do", "done", "while", "until", "coproc"};
const std::array<std::string_view, 7> kShells{"bash", "sh", "dash", "zsh", "ksh", "ash", "mksh"};

bool isAssignment(std::string_view w) {
    const auto eq = w.find('=');
    if (eq == 0 || eq == std::string_view::npos) return false;
    std::string_view name = w.substr(0, eq);
    if (name.back() == '+') name.remove_suffix(1);
    if (const auto bracket = name.find('['); bracket != std::string_view::npos) name = name.substr(0, bracket);
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// "<file", "2>&1", ">>", "&>out", "<<<"...; `bare` when the target is the next word.
bool isRedirection(std::string_view w, bool& bare) {
    std::size_t i = 0;
    while (i < w.size() && std::isdigit(static_cast<unsigned char>(w[i]))) ++i;
    if (i < w.size() && w[i] == '&') ++i;
    if (i >= w.size() || (w[i] != '<' && w[i] != '>')) return false;
    while (i < w.size() && (w[i] == '<' || w[i] == '>' || w[i] == '&' || w[i] == '|' || w[i] == '-')) ++i;
    bare = i == w.size();
    return true;
}

// The program's name as compared: the last path component, in lower case (options keep their case).
std::string programName(std::string_view w) {
    const auto slash = w.rfind('/');
    std::string name(slash == std::string_view::npos ? w : w.substr(slash + 1));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

class ProgramFinder {
public:
    ProgramFinder(std::vector<std::string>& names, bool& tooDeep) : names_(names), tooDeep_(tooDeep) {}

    void commandLine(std::string_view line, int depth) {
        std::vector<SimpleCommand> commands;
        LineReader::readCommandLine(line, depth, commands, tooDeep_);
        for (const auto& c : commands) simpleCommand(c, 0, depth);
    }

    void simpleCommand(const SimpleCommand& words, std::size_t i, int depth) {
        while (i < words.size()) {
            const std::string& w = words[i].text;
            bool bare = false;
            if (std::find(kReservedWords.begin(), kReservedWords.end(), w) != kReservedWords.end()) {
                ++i;
            } else if (w == "function") {
                i += 2;
            } else if (isAssignment(w)) {
                ++i;
            } else if (isRedirection(w, bare)) {
                i += bare ? 2 : 1;
            } else {
                break;
            }
        }
        if (i >= words.size()) return;
        const std::string name = programName(words[i].text);
        if (name == "eval") {
            std::string rest;
            for (std::size_t k = i + 1; k < words.size(); ++k) rest += words[k].text + " ";
            return deeper(rest, depth);
        }
        if (std::find(kShells.begin(), kShells.end(), name) != kShells.end()) {
            if (auto string = commandString(words, i + 1)) return deeper(*string, depth);
        }
        const auto& table = wrappers();
        const auto wrapper = std::find_if(table.begin(), table.end(), [&](const Wrapper& w) { return w.name == name; });
        if (wrapper == table.end()) {
            names_.push_back(name);
            return;
        }
        if (auto next = pastOptions(*wrapper, words, i + 1, depth)) simpleCommand(words, *next, depth);
    }

private:
    void deeper(const std::string& line, int depth) {
        if (depth >= kMaxDepth) {
            tooDeep_ = true;
            return;
        }
        commandLine(line, depth + 1);
    }

    // The word where the wrapped command starts; none when the wrapper runs nothing (`command -v`).
    std::optional<std::size_t> pastOptions(const Wrapper& wrapper, const SimpleCommand& words, std::size_t i,
                                           int depth) {
        while (i < words.size()) {
            const std::string& w = words[i].text;
            if (w == "--") {
                ++i;
                break;
            }
            if (w == "-" && wrapper.name == "env") {  // the old spelling of -i
                ++i;
                continue;
            }
            if (wrapper.assignments && isAssignment(w)) {
                ++i;
                continue;
            }
            if (w.size() < 2 || w[0] != '-') break;
            if (w[1] == '-') {
                const auto eq = w.find('=');
                const std::string_view option =
                    std::string_view(w).substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
                const bool takes = std::find(wrapper.longWithArgument.begin(), wrapper.longWithArgument.end(),
                                             option) != wrapper.longWithArgument.end();
                std::optional<std::string> argument;
                if (takes && eq != std::string::npos)
                    argument = w.substr(eq + 1);
                else if (takes && i + 1 < words.size())
                    argument = words[i + 1].text;
                if (option == "split-string" && argument) deeper(*argument, depth);
                i += takes && eq == std::string::npos ? 2 : 1;
                continue;
            }
            // A cluster of short options; the first that takes an argument ends it.
            std::size_t step = 1;
            for (std::size_t k = 1; k < w.size(); ++k) {
                if (wrapper.name == "command" && (w[k] == 'v' || w[k] == 'V')) return std::nullopt;  // a look-up only
                if (wrapper.shortWithArgument.find(w[k]) == std::string_view::npos) continue;
                const bool attached = k + 1 < w.size();
                if (w[k] == 'S') {
                    if (attached)
                        deeper(w.substr(k + 1), depth);
                    else if (i + 1 < words.size())
                        deeper(words[i + 1].text, depth);
                }
                if (!attached) step = 2;
                break;
            }
            i += step;
        }
        return i + static_cast<std::size_t>(wrapper.operands);
    }

    // The string after a shell's -c (in any option cluster), if it has one.
    static std::optional<std::string> commandString(const SimpleCommand& words, std::size_t i) {
        bool dashC = false;
        for (; i < words.size(); ++i) {
            const std::string& w = words[i].text;
            if (w == "--" || w == "-") {
                ++i;
                break;
            }
            if (w.size() < 2 || (w[0] != '-' && w[0] != '+')) break;
            if (w == "-o" || w == "+o" || w == "-O" || w == "+O" || w == "--rcfile" || w == "--init-file") {
                ++i;
                continue;
            }
            if (w[1] != '-' && w.find('c') != std::string::npos) dashC = true;
        }
        if (!dashC || i >= words.size()) return std::nullopt;
        return words[i].text;
    }

    std::vector<std::string>& names_;
    bool& tooDeep_;
};

}  // namespace

std::optional<std::vector<std::string>> programsStarted(std::string_view commandLine) {
    std::vector<std::string> names;
    bool tooDeep = false;
    ProgramFinder(names, tooDeep).commandLine(commandLine, 0);
    if (tooDeep) return std::nullopt;
    return names;
}

}  // namespace vq
