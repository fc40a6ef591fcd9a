/*
 * Turns a program's argument list into a record of options and positional arguments, and writes
 * the help text from the same declarations. Declaring calls chain and append to one option list,
 * whose order fixes both the help and the index under which the parse files each occurrence.
 * Parsing walks the arguments once from left to right, and stops at the first refusal by throwing.
 * The record keeps its own copy of the spellings, so lookups by name work without the object that
 * produced it. Values stay text until the integer lookup checks them, so a bad number surfaces
 * there and not in the parse.
 */
#include "base/CommandLine.h"

#include <algorithm>
#include <charconv>

namespace vq::cli {

namespace {

// A lone "-" and a negative number such as "-5" count as options here, while an empty argument
// does not and is treated as positional.
bool looksLikeOption(const std::string& argument) { return !argument.empty() && argument.front() == '-'; }

// The names as the help shows them: "-m, --model FILE", "--refuse-hybrid[=STATUS]".
std::string shownNames(const Option& option) {
    std::string out;
    for (const std::string& name : option.names) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    if (option.takes == Takes::nextValue) out += " " + option.valueName;
    if (option.takes == Takes::joinedValue) out += "[=" + option.valueName + "]";
    return out;
}

std::string missingValueText(const std::string& name, const Option& option) {
    const std::string& what = option.valueName;
    // A value name in capitals is a placeholder ("FILE"); a lower-case one already reads as words
    // ("a glob").
    if (what.empty() || std::any_of(what.begin(), what.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        return name + " needs a value";
    return name + " needs " + what;
}

}  // namespace

CommandLineError::CommandLineError(Kind kind, std::string argument, std::string value, const std::string& message)
    : std::runtime_error(message), kind_(kind), argument_(std::move(argument)), value_(std::move(value)) {}

std::optional<std::int64_t> readInteger(std::string_view text) {
    // from_chars takes a leading '-' but not '+'. Parsing the text itself, minus sign and all, keeps
    // the most negative value in range without building a copy.
    const bool plus = !text.empty() && text.front() == '+';
    // from_chars would stop at a '+', so it is cut off first.
    const std::string_view number = plus ? text.substr(1) : text;
    // A minus is stepped over only when no plus came before it. "+-5" therefore leaves "-5" as its
    // digits and fails the check below instead of reading as minus five.
    const std::string_view digits = !plus && !number.empty() && number.front() == '-' ? number.substr(1) : number;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Digits alone do not prove the number fits: "9223372036854775808" passes the check above and
    // is refused here as out of range, while the same digits with a minus sign are accepted.
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

CommandLine::CommandLine(std::string usage, std::string description)
    : usage_(std::move(usage)), description_(std::move(description)) {}

CommandLine& CommandLine::option(Option option) {
    options_.push_back(std::move(option));
    return *this;
}

CommandLine& CommandLine::flag(std::vector<std::string> names, std::string help) {
    // The fields are filled in declaration order and endsParsing keeps its default of false, so an
    // option that ends the parse has to be declared through option().
    return option({std::move(names), Takes::nothing, {}, std::move(help)});
}

CommandLine& CommandLine::value(std::vector<std::string> names, std::string valueName, std::string help) {
    return option({std::move(names), Takes::nextValue, std::move(valueName), std::move(help)});
}

CommandLine& CommandLine::epilogue(std::string text) {
    epilogue_ = std::move(text);
    return *this;
}

CommandLine& CommandLine::rules(Rules rules) {
    rules_ = rules;
    return *this;
}

// Returns the position in options_, which also indexes the parsed record. When two options declare
// the same spelling, the one declared first gets it.
std::optional<std::size_t> CommandLine::find(std::string_view name) const {
    for (std::size_t i = 0; i < options_.size(); ++i)
        if (std::find(options_[i].names.begin(), options_[i].names.end(), name) != options_[i].names.end()) return i;
    return std::nullopt;
}

ParsedCommandLine CommandLine::parse(int argc, const char* const* argv) const {
    std::vector<std::string> arguments;
    // Starts at 1 to leave out the program's name; an argc of 0 simply gives an empty list.
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return parse(arguments);
}

ParsedCommandLine CommandLine::parse(const std::vector<std::string>& args) const {
    using Kind = CommandLineError::Kind;
    ParsedCommandLine out;
    // One list per declared option, empty until the option is seen. given_ and names_ must keep
    // the order of options_, as lookups find a position in one and use it in the other.
    out.given_.resize(options_.size());
    for (const Option& o : options_) out.names_.push_back(o.names);

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!looksLikeOption(a)) {
            if (!rules_.positionals)
                throw CommandLineError(Kind::unexpectedArgument, a, {}, "unexpected argument: " + a);
            out.positional_.push_back(a);
            continue;
        }
        // The whole argument is tried as a name before it is split at '=', so a plain match never
        // has a joined value at this point.
        std::optional<std::size_t> index = find(a);
        std::optional<std::string> joined;
        if (!index) {
            // "--name=VALUE" is read only for the options declared to take their value that way.
            const std::size_t equals = a.find('=');
            if (equals != std::string::npos) {
                const auto named = find(std::string_view(a).substr(0, equals));
                if (named && options_[*named].takes == Takes::joinedValue) {
                    index = named;
                    // Only the first '=' splits, so "--name=a=b" gives "a=b", and "--name=" gives
                    // an empty value, which is not the same as none.
                    joined = a.substr(equals + 1);
                }
            }
        }
        if (!index) {
            switch (rules_.unknownOptions) {
                case Rules::Unknown::refuse:
                    throw CommandLineError(Kind::unknownOption, a, {}, "unknown option " + a);
                case Rules::Unknown::positional:
                    out.positional_.push_back(a);
                    break;
                case Rules::Unknown::skip:
                    break;
                case Rules::Unknown::skipWithValue:
                    // "--other 5" skips both arguments, but with "--other -v" the "-v" stays and
                    // is parsed in its own right.
                    if (i + 1 < args.size() && (args[i + 1].empty() || args[i + 1].front() != '-')) ++i;
                    break;
            }
            continue;
        }
        const Option& option = options_[*index];
        // Keeps the spelling without its "=VALUE", so error texts name the option alone.
        const std::string name = joined ? a.substr(0, a.find('=')) : a;
        if (option.takes == Takes::nextValue) {
            if (i + 1 >= args.size()) {
                // This leaves the argument loop, which is at its last argument anyway. Nothing is
                // recorded, so has() reports the option as not given.
                if (rules_.ignoreMissingValue) break;
                throw CommandLineError(Kind::missingValue, a, {}, missingValueText(a, option));
            }
            // Advancing i consumes the value, so it is never looked at as an option itself.
            joined = args[++i];
        }
        out.given_[*index].push_back({name, std::move(joined)});
        // Stops only after the occurrence is recorded, so the caller can still find it with has().
        if (option.endsParsing) break;
    }
    return out;
}

std::string CommandLine::help() const {
    std::string out = "usage: " + usage_ + "\n";
    if (!description_.empty()) out += "\n" + description_;
    std::size_t width = 0;
    for (const Option& o : options_)
        if (!o.help.empty()) width = std::max(width, shownNames(o).size());
    // A width of 0 means that no option has help text, and then the heading is left out too.
    if (width > 0) {
        out += "\noptions:\n";
        // Two spaces before the names and two after the widest. With "-m, --model FILE" as the
        // widest (16 characters), help text starts after 20, and continuation lines are indented
        // by the same 20.
        const std::string indent(2 + width + 2, ' ');
        for (const Option& o : options_) {
            if (o.help.empty()) continue;
            const std::string names = shownNames(o);
            std::string line = "  " + names + std::string(width - names.size() + 2, ' ');
            for (std::size_t start = 0; start < o.help.size();) {
                std::size_t end = o.help.find('\n', start);
                if (end == std::string::npos) end = o.help.size();
                if (start > 0) line += indent;
                line += o.help.substr(start, end - start) + "\n";
                // Steps past the newline, so help that ends in one adds no blank line.
                start = end + 1;
            }
            out += line;
        }
    }
    return out + epilogue_;
}

const std::vector<ParsedCommandLine::Given>& ParsedCommandLine::of(std::string_view name) const {
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (std::find(names_[i].begin(), names_[i].end(), name) != names_[i].end()) return given_[i];
    // Asking for an undeclared name is a mistake in the program, not in the user's input, hence a
    // different exception type from CommandLineError.
    throw std::logic_error("option never declared: " + std::string(name));
}

bool ParsedCommandLine::has(std::string_view name) const { return !of(name).empty(); }

std::optional<ParsedCommandLine::Given> ParsedCommandLine::last(std::string_view name) const {
    const auto& all = of(name);
    if (all.empty()) return std::nullopt;
    return all.back();
}

// Searches backwards past occurrences without a value: after "--refuse-hybrid=422 --refuse-hybrid"
// this gives "422", while last() gives the second occurrence, which has none.
std::optional<std::string> ParsedCommandLine::value(std::string_view name) const {
    const auto& all = of(name);
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->value) return it->value;
    return std::nullopt;
}

std::vector<std::string> ParsedCommandLine::values(std::string_view name) const {
    std::vector<std::string> out;
    for (const Given& g : of(name))
        if (g.value) out.push_back(*g.value);
    return out;
}

std::optional<std::int64_t> ParsedCommandLine::integer(std::string_view name, std::int64_t min,
                                                       std::int64_t max) const {
    // Every occurrence must be a number, as each would be refused where it stands; the last one counts.
    std::optional<std::int64_t> out;
    for (const Given& given : of(name)) {
        // An occurrence without a value becomes empty text, which readInteger refuses, so it ends
        // in the same error as a bad number.
        const std::string text = given.value.value_or("");
        out = readInteger(text);
        // With a range of 1 to 10, "--n 0 --n 5" throws at the 0 although the 5 would have
        // counted.
        if (out && *out >= min && *out <= max) continue;
        const std::string range = max == std::numeric_limits<std::int64_t>::max()
                                      ? "of at least " + std::to_string(min)
                                      : "from " + std::to_string(min) + " to " + std::to_string(max);
        throw CommandLineError(CommandLineError::Kind::badValue, given.name, text,
                               given.name + " needs a whole number " + range);
    }
    return out;
}

}  // namespace vq::cli
