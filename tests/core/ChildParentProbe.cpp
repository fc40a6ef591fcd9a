// A parent for the process tests to kill: starts the program after "--" through our process layer,
// prints its pid on standard output and waits until it is killed.
//   child_parent_probe [--from-ended-thread] [--outlive] -- PROGRAM ARGS...
// --from-ended-thread starts the child on a thread that has ended before the pid is printed;
// --outlive starts it to outlive this process and lets go of it.

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "core/system/Process.h"

int main(int argc, char** argv) {
    bool fromEndedThread = false;
    vq::ProcessOptions options;
    int i = 1;
    for (; i < argc && std::string(argv[i]) != "--"; ++i) {
        const std::string a = argv[i];
        if (a == "--from-ended-thread") {
            fromEndedThread = true;
        } else if (a == "--outlive") {
            options.dieWithParent = false;
        } else {
            std::fprintf(stderr, "child_parent_probe: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    options.argv.assign(argv + std::min(i + 1, argc), argv + argc);
    std::unique_ptr<vq::ChildProcess> child;
    auto start = [&] {
        child = std::make_unique<vq::ChildProcess>(
            options, vq::ChildProcess::Stdios{vq::Stdio::Null, vq::Stdio::Null, vq::Stdio::Null});
    };
    try {
        if (fromEndedThread) {
            std::thread(start).join();
        } else {
            start();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "child_parent_probe: %s\n", e.what());
        return 1;
    }
    std::printf("%d\n", child->pid());
    std::fflush(stdout);
    if (!options.dieWithParent) child->leaveRunning();
    for (;;) ::pause();
}
