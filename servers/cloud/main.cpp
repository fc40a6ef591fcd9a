// velquarion-cloud: a self-hostable server of the cloud API that the application calls: accounts
// and device sessions, the account's data key, personal vector indexes, settings, synonyms, search
// feedback, teams with their projects and files. Data lives in one SQLite file under --data.

#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "Accounts.h"
#include "Database.h"
#include "Routes.h"
#include "VectorIndex.h"

namespace {

constexpr const char* kHelp = R"(usage: velquarion-cloud [--host 127.0.0.1] [--port 8790] [--data DIR] [options]

Serves the Velquarion cloud API under /api/v1 (accounts, sessions, keys, indexes, settings,
synonyms, search feedback, teams). Binds 127.0.0.1 unless --host says otherwise; put it behind a
TLS-terminating proxy when other machines reach it.

options:
  --host HOST            address to listen on (default 127.0.0.1)
  --port PORT            port to listen on (default 8790)
  --data DIR             folder of the database and the mail outbox (default ./velquarion-cloud-data)
  --access-ttl SECONDS   lifetime of an access token (default 900)
  --rate-limit N         requests per client address and window (default 600)
  --auth-rate-limit N    sign-in and token requests per client address and window (default 60)
  --rate-window SECONDS  length of the rate-limit window (default 60)
  --log-disable          print nothing but fatal errors
  -h, --help             this text
)";

httplib::Server* gServer = nullptr;

void onSignal(int) {
    if (gServer) gServer->stop();
}

bool parseInt(const std::string& text, long long& out) {
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size();
}

[[noreturn]] void usage(const std::string& message) {
    std::cerr << "velquarion-cloud: " << message << "\n" << kHelp;
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    long long port = 8790, accessTtl = 900, rateLimit = 600, authRateLimit = 60, rateWindow = 60;
    std::filesystem::path data = "velquarion-cloud-data";
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        auto number = [&](long long& out, long long min) {
            const std::string v = value();
            if (!parseInt(v, out) || out < min) usage(a + " needs a whole number of at least " + std::to_string(min));
        };
        if (a == "-h" || a == "--help") {
            std::cout << kHelp;
            return 0;
        } else if (a == "--host") {
            host = value();
        } else if (a == "--port") {
            number(port, 0);
        } else if (a == "--data") {
            data = value();
        } else if (a == "--access-ttl") {
            number(accessTtl, 1);
        } else if (a == "--rate-limit") {
            number(rateLimit, 0);
        } else if (a == "--auth-rate-limit") {
            number(authRateLimit, 0);
        } else if (a == "--rate-window") {
            number(rateWindow, 1);
        } else if (a == "--log-disable") {
            quiet = true;
        } else {
            usage("unknown option " + a);
        }
    }
    if (port > 65535) usage("--port must be at most 65535");

    std::error_code ec;
    std::filesystem::create_directories(data, ec);
    if (ec) {
        std::cerr << "velquarion-cloud: cannot create " << data << ": " << ec.message() << std::endl;
        return 1;
    }
    ::chmod(data.c_str(), 0700);  // password hashes and data keys live here

    try {
        vqcloud::Database db(data / "cloud.db");
        vqcloud::Accounts::createSchema(db);
        vqcloud::Config config;
        config.accessTtlSeconds = accessTtl;
        config.outbox = data / "outbox";
        vqcloud::Accounts accounts(db, config);
        vqcloud::VectorIndex indexes(db);
        vqcloud::RateLimiter limiter(static_cast<int>(rateLimit), static_cast<int>(authRateLimit), static_cast<int>(rateWindow));
        vqcloud::Context context{db, accounts, indexes, limiter};

        httplib::Server server;
        server.set_payload_max_length(256u * 1024 * 1024);
        server.new_task_queue = [] { return new httplib::ThreadPool(std::max(4u, std::thread::hardware_concurrency())); };
        vqcloud::installRoutes(server, context);
        if (!quiet) {
            // The path only: queries and bodies may carry a project path or a sign-in state.
            server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
                std::cerr << "[velquarion-cloud] " << req.method << " " << req.path << " " << res.status << std::endl;
            });
        }
        gServer = &server;
        signal(SIGTERM, onSignal);
        signal(SIGINT, onSignal);
        signal(SIGPIPE, SIG_IGN);
        if (!server.bind_to_port(host, static_cast<int>(port))) {
            std::cerr << "velquarion-cloud: cannot listen on " << host << ":" << port << std::endl;
            return 1;
        }
        if (!quiet) std::cerr << "[velquarion-cloud] listening on " << host << ":" << port << std::endl;
        server.listen_after_bind();
    } catch (const std::exception& e) {
        std::cerr << "velquarion-cloud: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
