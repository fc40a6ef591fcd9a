#pragma once
// Registry of velquarion-dev verbs. A verb file declares, at namespace scope:
//   static const vqdev::Registrar reg{"derive-port", "PATH", "print the port derived from PATH", run};
// where run takes the arguments after the verb and returns the exit code.

#include <charconv>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace vqdev {

using Args = std::vector<std::string>;
using VerbFn = std::function<int(const Args&)>;

struct Verb {
    std::string name;
    std::string usage;
    std::string summary;
    VerbFn run;
};

std::vector<Verb>& verbs();

struct Registrar {
    Registrar(std::string name, std::string usage, std::string summary, VerbFn run) {
        verbs().push_back({std::move(name), std::move(usage), std::move(summary), std::move(run)});
    }
};

// Prints "velquarion-dev: message" to standard error and returns 2, for usage errors.
int usageError(const std::string& message);

// An option that takes the next argument as its value; `what` names the value in the usage error.
struct ValueOption {
    std::string name;
    std::string what = "a value";
};

struct Options {
    Args positional;
    std::map<std::string, Args> values;  // every value given to each valued option, in order
    std::set<std::string> flags;         // the stand-alone flags given

    const Args& valuesOf(const std::string& name) const;
    bool has(const std::string& flag) const { return flags.count(flag) != 0; }
};

// Splits a verb's arguments into positionals, valued options (which may repeat) and flags. Returns 0,
// or the usage error's exit code when a valued option lacks its value.
int parseOptions(const Args& args, const std::vector<ValueOption>& valued, const std::vector<std::string>& flags,
                 Options& out);

// The whole text as a decimal integer; false for anything else, including overflow.
template <class T>
bool parseInteger(const std::string& text, T& out) {
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size();
}

}  // namespace vqdev
