// The command-line parser our servers, the developer command and the bridge share: the rules each
// of them relies on, its typed errors and the help it generates.

#include "base/CommandLine.h"

#include <gtest/gtest.h>

namespace {

using vq::cli::CommandLine;
using vq::cli::CommandLineError;
using vq::cli::Rules;
using vq::cli::Takes;
using Kind = CommandLineError::Kind;

// Builds the parser these tests share, with one option of each sort: a value in the next argument,
// a value joined by =, a flag, and a help option whose last field makes it end the parse. --hidden
// has an empty description, which keeps it out of the help text but still declared. With the
// default rules, unknown options, positional arguments and missing values are all refused.
CommandLine serverLine(Rules rules = {}) {
    CommandLine line("demo [--port PORT] [--data DIR]", "A demo server.\n");
    line.value({"--port"}, "PORT", "port to listen on (default 80)")
        .value({"-d", "--data"}, "DIR", "data folder\nmade when missing")
        .value({"--exclude"}, "a glob", "leave matching files out")
        .option({{"--refuse"}, Takes::joinedValue, "STATUS", "refuse with this status"})
        .flag({"--quiet"}, "print nothing")
        .option({{"-h", "--help"}, Takes::nothing, {}, "this text", true})
        .value({"--hidden"}, "X", {})
        .epilogue("more words\n")
        .rules(rules);
    return line;
}

TEST(CommandLine, ReadsValuesFlagsAndEveryOccurrence) {
    // The three rules are what to do with an unknown option, whether positional arguments are
    // accepted, and whether an option missing its value is dropped instead of refused. Here the
    // second one lets "word" through.
    const auto parsed =
        serverLine({Rules::Unknown::refuse, true, false})
            .parse({"--port", "8080", "-d", "/tmp/x", "word", "--quiet", "--data", "-y", "--port", "9"});
    EXPECT_EQ(parsed.value("--port"), "9") << "the last one wins";
    EXPECT_EQ(parsed.values("--port"), (std::vector<std::string>{"8080", "9"}));
    // -d and --data are two spellings of one option, so asking for -d finds the later --data -y
    // and not the earlier -d /tmp/x.
    EXPECT_EQ(parsed.value("-d"), "-y") << "a value is the next argument, whatever it looks like";
    EXPECT_EQ(parsed.last("--data")->name, "--data") << "the spelling given is kept";
    EXPECT_TRUE(parsed.has("--quiet"));
    EXPECT_FALSE(parsed.has("--help"));
    EXPECT_EQ(parsed.positional(), (std::vector<std::string>{"word"}));
    // Asking about an option that was never declared is a mistake in the program, not in what the
    // user typed, so it is a std::logic_error and not a CommandLineError.
    EXPECT_THROW((void)parsed.has("--never-declared"), std::logic_error);
}

TEST(CommandLine, AJoinedValueIsReadOnlyForTheOptionsThatTakeOne) {
    const CommandLine line = serverLine();
    const auto alone = line.parse({"--refuse"});
    // A bare --refuse counts as given but carries no value, so callers must test the value before
    // reading it. With --refuse=422 the value is the text after the equals sign.
    ASSERT_TRUE(alone.last("--refuse"));
    EXPECT_FALSE(alone.last("--refuse")->value);
    EXPECT_EQ(line.parse({"--refuse=422", "--port", "1"}).value("--refuse"), "422");
    EXPECT_EQ(line.parse({"--refuse="}).value("--refuse"), "");
    // An option that takes the next argument is not split at the equals sign: the whole of
    // --port=8080 is looked up as a name, is not found, and is reported whole as an unknown
    // option.
    try {
        (void)line.parse({"--port=8080"});
        FAIL() << "--port takes its value from the next argument only";
    } catch (const CommandLineError& e) {
        EXPECT_EQ(e.kind(), Kind::unknownOption);
        EXPECT_EQ(e.argument(), "--port=8080");
    }
}

TEST(CommandLine, WhatIsNotDeclaredFollowsTheProgramsRules) {
    struct Case {
        const char* what;
        Rules rules;
        std::vector<std::string> args;
        // Empty when the parse should succeed, and then positional is compared. Otherwise the kind
        // and message are compared and positional is not looked at.
        std::optional<Kind> error;
        std::string message;
        std::vector<std::string> positional;
    };
    using U = Rules::Unknown;
    // The rows differ mostly in their first rule. Under skip, --bogus alone is dropped and "a"
    // stays positional; under skipWithValue, --bogus takes "a" away with it. Arguments are read
    // from left to right, so -h hides a --bogus that follows it but not one that comes before it.
    const std::vector<Case> cases = {
        {"unknown refused", {}, {"--quiet", "--bogus"}, Kind::unknownOption, "unknown option --bogus", {}},
        {"positional refused", {}, {"stray"}, Kind::unexpectedArgument, "unexpected argument: stray", {}},
        {"missing value", {}, {"--port"}, Kind::missingValue, "--port needs a value", {}},
        {"missing value named in words", {}, {"--exclude"}, Kind::missingValue, "--exclude needs a glob", {}},
        {"unknown kept as positional",
         {U::positional, true, false},
         {"-x", "a", "-"},
         std::nullopt,
         "",
         {"-x", "a", "-"}},
        {"unknown skipped", {U::skip, true, false}, {"--bogus", "a"}, std::nullopt, "", {"a"}},
        {"unknown skipped with its value",
         {U::skipWithValue, true, false},
         {"--bogus", "a", "--b", "--c", "", "d"},
         std::nullopt,
         "",
         {"d"}},
        {"missing value dropped", {U::skip, true, true}, {"w", "--port"}, std::nullopt, "", {"w"}},
        {"help ends the parse", {}, {"-h", "--bogus", "stray"}, std::nullopt, "", {}},
        {"what comes before help is read", {}, {"--bogus", "-h"}, Kind::unknownOption, "unknown option --bogus", {}},
    };
    for (const Case& c : cases) {
        const CommandLine line = serverLine(c.rules);
        try {
            const auto parsed = line.parse(c.args);
            // Reached only when parse() did not throw, so a row that expects an error fails here
            // instead of passing unnoticed.
            EXPECT_FALSE(c.error) << c.what << ": accepted";
            EXPECT_EQ(parsed.positional(), c.positional) << c.what;
        } catch (const CommandLineError& e) {
            // An assertion and not an expectation, because the next line dereferences the
            // optional.
            ASSERT_TRUE(c.error) << c.what << ": " << e.what();
            EXPECT_EQ(e.kind(), *c.error) << c.what;
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
    }
}

TEST(CommandLine, NumbersAreWholeAndWithinTheirBounds) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::int64_t> value;  // none: refused
    };
    // A single leading plus sign is read, but a trailing letter, a leading space or empty text is
    // refused. 65536 is one past the upper bound used below, and the twenty-digit number does not
    // fit in 64 bits at all.
    const std::vector<Case> cases = {
        {{"--port", "8080"}, 8080},
        {{"--port", "+7"}, 7},
        {{"--port", "0"}, 0},
        {{"--port", "65536"}, {}},
        {{"--port", "-1"}, {}},
        {{"--port", "8o"}, {}},
        {{"--port", ""}, {}},
        {{"--port", " 1"}, {}},
        {{"--port", "99999999999999999999"}, {}},
        {{"--port", "x", "--port", "5"}, {}},  // every occurrence is checked
    };
    const CommandLine line = serverLine();
    for (const Case& c : cases) {
        // Parsing stays outside the try block because it takes any text as a value; the number is
        // checked only when integer() is called.
        const auto parsed = line.parse(c.args);
        try {
            // A refused row holds no value, so a number returned for it fails this comparison.
            EXPECT_EQ(parsed.integer("--port", 0, 65535), c.value) << c.args[1];
        } catch (const CommandLineError& e) {
            EXPECT_FALSE(c.value) << c.args[1] << ": " << e.what();
            EXPECT_EQ(e.kind(), Kind::badValue);
            EXPECT_EQ(std::string(e.what()), "--port needs a whole number from 0 to 65535");
        }
    }
    // An option that was not given yields no value and no error, which leaves the default to the
    // caller.
    EXPECT_EQ(line.parse({}).integer("--port", 0), std::nullopt) << "not given";
    // Without an upper bound the message names only the lower one, and the error keeps the text
    // that was refused.
    try {
        (void)line.parse({"--port", "0"}).integer("--port", 1);
        FAIL();
    } catch (const CommandLineError& e) {
        EXPECT_EQ(std::string(e.what()), "--port needs a whole number of at least 1");
        EXPECT_EQ(e.value(), "0");
    }
    // The lowest 64-bit integer has no positive counterpart, so a reader that built the digits as
    // a positive number and then negated it would overflow here.
    EXPECT_EQ(vq::cli::readInteger("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(vq::cli::readInteger("+-1"), std::nullopt);
}

// The widest entry sets the description column: --refuse[=STATUS] is 17 characters, and with two
// spaces before and two after, descriptions start after 21. A newline inside a description
// continues at that same column. A joined value is shown in brackets because it may be left out.
TEST(CommandLine, HelpListsTheShownOptionsAligned) {
    EXPECT_EQ(serverLine().help(),
              "usage: demo [--port PORT] [--data DIR]\n"
              "\n"
              "A demo server.\n"
              "\n"
              "options:\n"
              "  --port PORT        port to listen on (default 80)\n"
              "  -d, --data DIR     data folder\n"
              "                     made when missing\n"
              "  --exclude a glob   leave matching files out\n"
              "  --refuse[=STATUS]  refuse with this status\n"
              "  --quiet            print nothing\n"
              "  -h, --help         this text\n"
              "more words\n");
}

}  // namespace
