// velquarion-vectordb: a local vector database serving the part of Qdrant's REST API that
// Velquarion uses, persisted in SQLite.
//
//   velquarion-vectordb [--host 127.0.0.1] [--port 6333] [--data DIR] [--refuse-hybrid[=STATUS]]

#include "Service.h"
#include "Storage.h"

#include "HttpServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

namespace {

constexpr size_t kMaxBodyBytes = 32u * 1024 * 1024;  // Qdrant's default request size limit

void usage(std::ostream& out) {
    out << "usage: velquarion-vectordb [--host HOST] [--port PORT] [--data DIR] [--refuse-hybrid[=STATUS]]\n"
           "  --host HOST            address to listen on (default 127.0.0.1)\n"
           "  --port PORT            port to listen on (default 6333)\n"
           "  --data DIR             data folder (default ~/.velquarion/vectordb)\n"
           "  --refuse-hybrid[=400]  answer queries with prefetches with this status (400 or 422)\n";
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    // Stop cleanly on SIGINT/SIGTERM: blocked here, before any thread exists, so every thread
    // inherits the mask and only the stopper thread below takes them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::string host = "127.0.0.1";
    int port = 6333;
    fs::path data;
    vqdb::ServiceOptions options;
    if (const char* env = std::getenv("VQ_VECTORDB_REFUSE_HYBRID"); env && *env) options.refuseHybridStatus = std::atoi(env);

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* flag) -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "velquarion-vectordb: " << flag << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--host") {
            host = value("--host");
        } else if (a == "--port") {
            const std::string v = value("--port");
            char* end = nullptr;
            const long p = std::strtol(v.c_str(), &end, 10);
            if (!end || *end || p < 0 || p > 65535) {
                std::cerr << "velquarion-vectordb: bad port " << v << "\n";
                return 2;
            }
            port = static_cast<int>(p);
        } else if (a == "--data") {
            data = value("--data");
        } else if (a == "--refuse-hybrid") {
            options.refuseHybridStatus = 400;
        } else if (a.rfind("--refuse-hybrid=", 0) == 0) {
            options.refuseHybridStatus = std::atoi(a.c_str() + 16);
            if (options.refuseHybridStatus < 400 || options.refuseHybridStatus > 599) {
                std::cerr << "velquarion-vectordb: --refuse-hybrid needs a status from 400 to 599\n";
                return 2;
            }
        } else if (a == "--help" || a == "-h") {
            usage(std::cout);
            return 0;
        } else {
            std::cerr << "velquarion-vectordb: unknown argument " << a << "\n";
            usage(std::cerr);
            return 2;
        }
    }
    if (data.empty()) {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            std::cerr << "velquarion-vectordb: HOME is not set; pass --data\n";
            return 2;
        }
        data = fs::path(home) / ".velquarion" / "vectordb";
    }
    std::error_code ec;
    fs::create_directories(data, ec);
    if (ec) {
        std::cerr << "velquarion-vectordb: cannot create " << data << ": " << ec.message() << "\n";
        return 1;
    }
    fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace, ec);

    // One server per data folder: a second one would serve a stale copy of the same database.
    const int lockFd = ::open((data / "LOCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0 || ::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        std::cerr << "velquarion-vectordb: " << data << " is in use by another server\n";
        return 1;
    }

    std::unique_ptr<vqdb::Storage> storage;
    std::unique_ptr<vqdb::Service> service;
    try {
        storage = std::make_unique<vqdb::Storage>(data / "storage.sqlite");
        service = std::make_unique<vqdb::Service>(*storage, options);
        service->load();
    } catch (const std::exception& e) {
        std::cerr << "velquarion-vectordb: " << e.what() << "\n";
        return 1;
    }

    vqhttp::ServerOptions httpOptions;
    httpOptions.maxBodyBytes = kMaxBodyBytes;
    httpOptions.errorAnswer = [](int status, const std::string& message) {
        const std::string text = status == 413 ? "Payload error: JSON payload is larger than allowed (limit: " +
                                                     std::to_string(kMaxBodyBytes) + " bytes)."
                                               : message;
        auto r = vqdb::Service::errorReply(status, text);
        return vqhttp::HttpAnswer{status, std::move(r.body), "application/json"};
    };
    vqhttp::HttpServer server(
        [&](const std::string& method, const std::string& target, const std::string& body) {
            vqdb::Reply r = service->handle(method, target, body);
            return vqhttp::HttpAnswer{r.status, std::move(r.body), std::move(r.contentType)};
        },
        std::move(httpOptions));

    std::thread stopper([&] {
        int sig = 0;
        sigwait(&set, &sig);
        server.stop();
    });
    stopper.detach();

    std::string error;
    if (!server.bind(host, port, error)) {
        std::cerr << "velquarion-vectordb: cannot listen on " << host << ":" << port << ": " << error << "\n";
        return 1;
    }
    std::cerr << "[vectordb] listening on " << host << ":" << port << ", data in " << data.string() << std::endl;
    server.run();
    // Connection threads may still sit in reads; once no request is being handled, leave
    // without tearing down what they refer to. Every answered write is committed already.
    server.waitIdle(std::chrono::seconds(10));
    std::cerr << "[vectordb] stopped" << std::endl;
    std::_Exit(0);
}
