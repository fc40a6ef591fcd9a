// velquarion-vectordb: a local vector database serving the part of Qdrant's REST API that
// Velquarion uses, persisted in SQLite.
//
//   velquarion-vectordb [--host 127.0.0.1] [--port 6333] [--data DIR] [--refuse-hybrid[=STATUS]]

#include "Service.h"
#include "Storage.h"

#include "HttpServer.h"
#include "base/CommandLine.h"
#include "base/Log.h"
#include "base/StopSignals.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <variant>

namespace {

constexpr size_t kMaxBodyBytes = 32u * 1024 * 1024;  // Qdrant's default request size limit

vq::cli::CommandLine commandLine() {
    vq::cli::CommandLine line(
        "velquarion-vectordb [--host HOST] [--port PORT] [--data DIR] [--refuse-hybrid[=STATUS]]");
    line.value({"--host"}, "HOST", "address to listen on (default 127.0.0.1)")
        .value({"--port"}, "PORT", "port to listen on (default 6333)")
        .value({"--data"}, "DIR", "data folder (default ~/.velquarion/vectordb)")
        .option({{"--refuse-hybrid"},
                 vq::cli::Takes::joinedValue,
                 "STATUS",
                 "answer queries with prefetches with this status (400 to 599; default 400)"})
        .option({{"-h", "--help"}, vq::cli::Takes::nothing, {}, "this text", true});
    return line;
}

struct Settings {
    std::string host = "127.0.0.1";
    int port = 6333;
    std::filesystem::path data;
    vqdb::ServiceOptions service;
};

// The settings, or the exit code of a usage error or of --help.
std::variant<Settings, int> readCommandLine(int argc, char** argv) {
    const vq::cli::CommandLine line = commandLine();
    Settings s;
    try {
        const auto parsed = line.parse(argc, argv);
        if (parsed.has("--help")) {
            std::cout << line.help();
            return 0;
        }
        s.host = parsed.value("--host").value_or(s.host);
        if (const auto port = parsed.value("--port")) {
            const auto number = vq::cli::readInteger(*port);
            if (!number || *number < 0 || *number > 65535) {
                std::cerr << "velquarion-vectordb: bad port " << vq::escapedForLog(*port) << "\n";
                return 2;
            }
            s.port = static_cast<int>(*number);
        }
        s.data = parsed.value("--data").value_or("");
        if (const auto refuse = parsed.last("--refuse-hybrid")) {
            s.service.refuseHybridStatus = refuse->value ? std::atoi(refuse->value->c_str()) : 400;
            if (s.service.refuseHybridStatus < 400 || s.service.refuseHybridStatus > 599) {
                std::cerr << "velquarion-vectordb: --refuse-hybrid needs a status from 400 to 599\n";
                return 2;
            }
        }
    } catch (const vq::cli::CommandLineError& e) {
        // Arguments are shown escaped: they may hold a newline or a terminal's commands.
        if (e.kind() == vq::cli::CommandLineError::Kind::missingValue) {
            std::cerr << "velquarion-vectordb: " << vq::escapedForLog(e.what()) << "\n";
        } else {
            std::cerr << "velquarion-vectordb: unknown argument " << vq::escapedForLog(e.argument()) << "\n"
                      << line.help();
        }
        return 2;
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    // Stop cleanly on SIGINT/SIGTERM: blocked here, before any thread exists, so every thread
    // inherits the mask and only the stopping thread started below takes them.
    vq::StopSignals signals;
    auto settings = readCommandLine(argc, argv);
    if (const int* exitCode = std::get_if<int>(&settings)) return *exitCode;
    auto& [host, port, data, options] = std::get<Settings>(settings);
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

    signals.start([&server] { server.stop(); });

    std::string error;
    if (!server.bind(host, port, error)) {
        std::cerr << "velquarion-vectordb: cannot listen on " << host << ":" << port << ": " << error << "\n";
        return 1;
    }
    vq::logInfo("vectordb", "listening on " + host + ":" + std::to_string(port) + ", data in " + data.string());
    server.run();
    // Connection threads may still sit in reads; once no request is being handled, leave
    // without tearing down what they refer to. Every answered write is committed already.
    server.waitIdle(std::chrono::seconds(10));
    signals.stop();
    vq::logInfo("vectordb", "stopped");
    std::_Exit(0);
}
