#pragma once
// Registry of velquarion-dev verbs. A verb file declares, at namespace scope:
//   static const vqdev::Registrar reg{"derive-port", "PATH", "print the port derived from PATH", run};
// where run takes the arguments after the verb and returns the exit code.

#include <functional>
#include <string>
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

}  // namespace vqdev
