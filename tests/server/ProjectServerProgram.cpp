// A bare project server in a process of its own, for tests that must limit or watch the process
// from outside (its address space, whether it is still alive): serves the folder's tools on
// 127.0.0.1 and ::1 at the port until SIGTERM or SIGINT.
//
//   vq_project_server_fixture DIR PORT

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "core/system/MainLoop.h"
#include "server/MCPServerManager.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: vq_project_server_fixture DIR PORT\n";
        return 2;
    }
    const int port = std::atoi(argv[2]);
    // Blocked before any thread starts, so only the waiting thread below takes these signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    vq::PlainMainLoop loop;
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        loop.quit();
    });

    int exitCode = 0;
    auto server = vq::MCPServerManager::create(loop, argv[1], port, nullptr, nullptr, nullptr);
    server->start([&](const std::optional<std::string>& error) {
        if (!error) return;
        std::cerr << "vq_project_server_fixture: " << *error << "\n";
        exitCode = 1;
        loop.quit();
    });
    loop.run();
    // Wakes the waiter when the loop ended for another reason (a thread not yet joined can be signalled).
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    // Straight out: the server's threads need no orderly end in a process that ends now.
    std::_Exit(exitCode);
}
