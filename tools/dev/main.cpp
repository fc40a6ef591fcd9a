#include <algorithm>
#include <exception>
#include <iostream>

#include "DevVerb.h"
#include "platform/SettingsSecretStore.h"

namespace vqdev {

std::vector<Verb>& verbs() {
    static std::vector<Verb> all;
    return all;
}

int usageError(const std::string& message) {
    std::cerr << "velquarion-dev: " << message << "\n";
    return 2;
}

const Args& Options::valuesOf(const std::string& name) const {
    static const Args none;
    auto it = values.find(name);
    return it == values.end() ? none : it->second;
}

int parseOptions(const Args& args, const std::vector<ValueOption>& valued, const std::vector<std::string>& flags,
                 Options& out) {
    out = {};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const auto option = std::find_if(valued.begin(), valued.end(), [&](const ValueOption& o) { return o.name == a; });
        if (option != valued.end()) {
            if (i + 1 >= args.size()) return usageError(a + " needs " + option->what);
            out.values[a].push_back(args[++i]);
        } else if (std::find(flags.begin(), flags.end(), a) != flags.end()) {
            out.flags.insert(a);
        } else {
            out.positional.push_back(a);
        }
    }
    return 0;
}

}  // namespace vqdev

static void printHelp() {
    auto list = vqdev::verbs();
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    std::cerr << "usage: velquarion-dev VERB [ARGS...]\n\nverbs:\n";
    for (const auto& v : list) std::cerr << "  " << v.name << " " << v.usage << "\n      " << v.summary << "\n";
}

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        printHelp();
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
            std::cerr << "velquarion-dev " << name << ": " << e.what() << "\n";
            return 1;
        }
    }
    return vqdev::usageError("unknown verb '" + name + "' (see --help)");
}
