#pragma once
// A program's command line, declared once: its options (every spelling, whether it takes a value,
// its help), the arguments parsed into a record, failures as a typed error, and the --help text
// generated from the same declarations. Our servers, the developer command and the MCP bridge use
// it; the Qt application uses Qt's parser.
//
// Rules every program shares, so they behave alike:
// - An option's value is the next argument, whatever it looks like ("--host -v" sets the host to
//   "-v"). An option declared `joinedValue` takes a value only as "--name=VALUE" and is complete on
//   its own ("--refuse-hybrid" or "--refuse-hybrid=422"); no other option takes "=VALUE".
// - Names are exact and case-sensitive. Anything that starts with '-' and is no declared name is an
//   unknown option; anything else is a positional argument.
// - An option may be given more than once: every occurrence is kept in order, the last one wins
//   where a program wants one value.
// - An option declared `endsParsing` (--help, --version) stops the parse where it stands, so what
//   follows it is neither read nor refused.
// What becomes of unknown options, positional arguments and a value missing at the end is each
// program's choice (`Rules`).
//
// Thread rules: none of its own. A CommandLine is not changed once declared; parse from any thread.

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vq::cli {

enum class Takes {
    nothing,      // a flag
    nextValue,    // "--port 8080"
    joinedValue,  // "--refuse-hybrid" alone, or "--refuse-hybrid=422"
};

struct Option {
    std::vector<std::string> names;  // every spelling, in the order the help shows them: {"-m", "--model"}
    Takes takes = Takes::nothing;
    // The value in the help ("FILE"). Written as words ("a glob", no capitals), it also names the
    // value in the missing-value error ("--exclude needs a glob"); else that says "needs a value".
    std::string valueName;
    std::string help;          // shown in --help; may hold several lines. Empty: accepted but not shown
    bool endsParsing = false;  // --help, --version
};

// What a program does with what it did not declare.
struct Rules {
    enum class Unknown {
        refuse,         // a CommandLineError (unknownOption)
        positional,     // kept with the positional arguments
        skip,           // ignored
        skipWithValue,  // ignored, with the next argument when that is empty or does not start with '-'
    };
    Unknown unknownOptions = Unknown::refuse;
    bool positionals = false;         // false: a positional argument is refused (unexpectedArgument)
    bool ignoreMissingValue = false;  // true: an option at the end that lacks its value is dropped
};

class CommandLineError : public std::runtime_error {
public:
    enum class Kind { unknownOption, unexpectedArgument, missingValue, badValue };
    // `argument` is the option as given (or the positional argument); `value` the value refused.
    CommandLineError(Kind kind, std::string argument, std::string value, const std::string& message);

    Kind kind() const { return kind_; }
    const std::string& argument() const { return argument_; }
    const std::string& value() const { return value_; }

private:
    Kind kind_;
    std::string argument_;
    std::string value_;
};

// An optional sign and one or more decimal digits, the whole text, within the signed 64-bit range.
std::optional<std::int64_t> readInteger(std::string_view text);

class ParsedCommandLine;

class CommandLine {
public:
    // `usage` is the text after "usage: "; `description` (lines ending in '\n') follows it in --help.
    explicit CommandLine(std::string usage, std::string description = {});

    CommandLine& option(Option option);
    CommandLine& flag(std::vector<std::string> names, std::string help);
    CommandLine& value(std::vector<std::string> names, std::string valueName, std::string help);
    // Lines after the options in --help.
    CommandLine& epilogue(std::string text);
    CommandLine& rules(Rules rules);

    // The arguments after the program's name. Throws CommandLineError.
    ParsedCommandLine parse(const std::vector<std::string>& arguments) const;
    ParsedCommandLine parse(int argc, const char* const* argv) const;

    // "usage: …", the description, "options:" with one aligned entry per shown option, the epilogue.
    std::string help() const;

private:
    std::optional<std::size_t> find(std::string_view name) const;

    std::string usage_;
    std::string description_;
    std::string epilogue_;
    std::vector<Option> options_;
    Rules rules_;
};

class ParsedCommandLine {
public:
    // One occurrence of an option: the spelling given and its value (none for a flag, or a joined
    // option given alone).
    struct Given {
        std::string name;
        std::optional<std::string> value;
    };

    // Every lookup takes any declared name of the option ("-m" and "--model" are one option).
    bool has(std::string_view name) const;
    std::optional<Given> last(std::string_view name) const;
    std::optional<std::string> value(std::string_view name) const;  // the last value given
    std::vector<std::string> values(std::string_view name) const;   // every value, in order

    // The last value as a whole number within [min, max]; none when the option was not given.
    // Every occurrence is checked. Throws CommandLineError (badValue) for text that is not one: "NAME needs a whole
    // number from MIN to MAX" (or "of at least MIN" when there is no upper bound).
    std::optional<std::int64_t> integer(std::string_view name, std::int64_t min,
                                        std::int64_t max = std::numeric_limits<std::int64_t>::max()) const;

    const std::vector<std::string>& positional() const { return positional_; }

private:
    friend class CommandLine;
    const std::vector<Given>& of(std::string_view name) const;

    std::vector<std::vector<std::string>> names_;  // per declared option: its spellings
    std::vector<std::vector<Given>> given_;        // per declared option: its occurrences, in order
    std::vector<std::string> positional_;
};

}  // namespace vq::cli
