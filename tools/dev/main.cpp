/*
 * Runs the one verb named on the command line. The Registrar objects of the verb files fill the
 * list behind verbs() before main starts; main looks the name up there and passes on the arguments
 * after it. The verb's own return value becomes the exit code, an exception gives 1 and a usage
 * error 2. Verbs share parseOptions and usageError from here.
 */
#include <algorithm>
#include <exception>
#include <iostream>

#include "DevVerb.h"
#include "base/CommandLine.h"
#include "base/Log.h"
#include "platform/SettingsSecretStore.h"

namespace vqdev {

std::vector<Verb>& verbs() {
    // A static inside the function is built on first use, so registrars in other files can add to
    // it whatever order the files are initialized in.
    static std::vector<Verb> all;
    return all;
}

int usageError(const std::string& message) {
    // The message quotes the arguments, which may hold a newline or a terminal's commands.
    std::cerr << "velquarion-dev: " << vq::escapedForLog(message) << "\n";
    return 2;
}

const Args& Options::valuesOf(const std::string& name) const {
    // Static, because the caller gets a reference that must outlive this call.
    static const Args none;
    auto it = values.find(name);
    return it == values.end() ? none : it->second;
}

int parseOptions(const Args& args, const std::vector<ValueOption>& valued, const std::vector<std::string>& flags,
                 Options& out) {
    // Clears whatever an earlier call left in the caller's object.
    out = {};
    // A verb's words and anything it does not know stay positional: the verb judges them.
    vq::cli::CommandLine line("velquarion-dev VERB [ARGS...]");
    for (const ValueOption& o : valued) line.value({o.name}, o.what, {});
    for (const std::string& f : flags) line.flag({f}, {});
    line.rules({vq::cli::Rules::Unknown::positional, true, false});
    try {
        const vq::cli::ParsedCommandLine parsed = line.parse(args);
        out.positional = parsed.positional();
        for (const ValueOption& o : valued)
            if (parsed.has(o.name)) out.values[o.name] = parsed.values(o.name);
        for (const std::string& f : flags)
            if (parsed.has(f)) out.flags.insert(f);
    } catch (const vq::cli::CommandLineError& e) {
        return usageError(e.what());  // "--exclude needs a glob"
    }
    return 0;
}

}  // namespace vqdev

static void printHelp() {
    // A copy, so sorting for display leaves the registry in its own order.
    auto list = vqdev::verbs();
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    std::cerr << "usage: velquarion-dev VERB [ARGS...]\n\nverbs:\n";
    for (const auto& v : list) std::cerr << "  " << v.name << " " << v.usage << "\n      " << v.summary << "\n";
}

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        printHelp();
        // Help that was asked for is a success; a missing verb is a usage error, though both print
        // the same text.
        return argc < 2 ? 2 : 0;
    }
    // Verbs load and save the settings file, whose secrets live in the keyring.
    vq::installSettingsSecretStore();
    const std::string name = argv[1];
    vqdev::Args args(argv + 2, argv + argc);
    for (const auto& v : vqdev::verbs()) {
        if (v.name != name) continue;
        try {
            return v.run(args);
        } catch (const std::exception& e) {
            std::cerr << "velquarion-dev " << vq::escapedForLog(name) << ": " << vq::escapedForLog(e.what()) << "\n";
            return 1;
        }
    }
    return vqdev::usageError("unknown verb '" + name + "' (see --help)");
}
