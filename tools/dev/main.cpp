#include <algorithm>
#include <exception>
#include <iostream>

#include "DevVerb.h"

namespace vqdev {

std::vector<Verb>& verbs() {
    static std::vector<Verb> all;
    return all;
}

int usageError(const std::string& message) {
    std::cerr << "velquarion-dev: " << message << "\n";
    return 2;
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
