#pragma once
// Regular expressions that agents pass in (pattern search, content and memory edits, the shell
// screen) and the globs of the pattern search, on PCRE2 in UTF mode with Unicode properties.
// Every match runs under a step and depth limit, so no pattern can hold a thread for long: a
// subject that hits the limit raises RegexLimitError and the caller skips it.
//
// A compiled Regex is immutable and may be used from several threads at once; a Regex::Matches
// cursor belongs to one thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vq {

// The pattern does not compile; what() is the engine's own description.
class RegexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A match gave up at the step or depth limit (or the subject is not valid UTF-8).
class RegexLimitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RegexMatch {
    std::size_t begin = 0;  // byte offsets into the subject
    std::size_t end = 0;
    // Group 0 is the whole match; absent for a group that took no part in it.
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;
    std::string_view text(std::string_view subject) const { return subject.substr(begin, end - begin); }
};

class Regex {
public:
    struct Options {
        bool dotAll = false;     // "." also matches line breaks
        bool multiline = false;  // ^ and $ at every line start and end
        bool caseless = false;
    };
    // The two options agents' patterns are compiled with.
    static constexpr Options kAgentOptions{true, true, false};

    // Throws RegexError.
    Regex(std::string_view pattern, Options options);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    // The matches of one subject, found one at a time, left to right and non-overlapping: a
    // caller that stops early never pays for the rest. After an empty match the next search
    // starts one character (not one byte) further on. The cursor refers to the Regex and to the
    // subject's bytes: both must outlive it.
    class Matches {
    public:
        ~Matches();
        Matches(Matches&&) noexcept;
        Matches& operator=(Matches&&) noexcept;
        // The next match, or nothing once the subject is used up. Throws RegexLimitError (the
        // cursor is then used up too).
        std::optional<RegexMatch> next();

    private:
        friend class Regex;
        struct State;
        explicit Matches(std::unique_ptr<State> state);
        std::unique_ptr<State> state_;
    };
    Matches matches(std::string_view subject) const;

    // Every match, non-overlapping, left to right. Throws RegexLimitError.
    std::vector<RegexMatch> findAll(std::string_view subject) const;
    // Whether the pattern matches anywhere. Throws RegexLimitError.
    bool search(std::string_view subject) const;

    // The text with every metacharacter quoted, matching itself literally.
    static std::string escape(std::string_view text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vq
