// velquarion-cloud: a self-hostable server of the cloud API that the application calls: accounts
// and device sessions, the account's data key, personal vector indexes, settings, synonyms, search
// feedback, teams with their projects and files. Data lives in one SQLite file under --data.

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
#include "HttpServer.h"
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
  --rate-clients N       client addresses the rate limits track at once; past that, newcomers
                         share one count until old windows end (default 100000)
  --trust-proxy          behind a reverse proxy: take the client's address from the last entry of
                         X-Forwarded-For (which the proxy appends) instead of the connection's
  --log-disable          print nothing but fatal errors
  -h, --help             this text
)";

bool parseInt(const std::string& text, long long& out) {
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size();
}

// The bodies of all requests being received or answered, together: a few of the largest uploads.
constexpr std::size_t kBodyMemory = 512u * 1024 * 1024;

[[noreturn]] void usage(const std::string& message) {
    std::cerr << "velquarion-cloud: " << message << "\n" << kHelp;
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    long long port = 8790, accessTtl = 900, rateLimit = 600, authRateLimit = 60, rateWindow = 60, rateClients = 100000;
    std::filesystem::path data = "velquarion-cloud-data";
    bool quiet = false, trustProxy = false;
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
        } else if (a == "--rate-clients") {
            number(rateClients, 1);
        } else if (a == "--trust-proxy") {
            trustProxy = true;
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

    // Signals are taken by a thread of their own, which stops the listener.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);

    try {
        vqcloud::Database db(data / "cloud.db");
        vqcloud::Accounts::createSchema(db);
        vqcloud::LiveTokens liveTokens(data / "cloud.db");
        vqcloud::Config config;
        config.accessTtlSeconds = accessTtl;
        config.outbox = data / "outbox";
        vqcloud::Accounts accounts(db, config);
        vqcloud::VectorIndex indexes(db);
        vqcloud::RateLimiter limiter(static_cast<int>(rateLimit), static_cast<int>(authRateLimit), static_cast<int>(rateWindow),
                                     static_cast<std::size_t>(rateClients));
        vqcloud::Context context{db, accounts, indexes, limiter, liveTokens, trustProxy};
        vqcloud::Router router(vqcloud::failureAnswer);
        vqcloud::installRoutes(router, context);

        vqhttp::ServerOptions options;
        options.localOnly = false;  // other machines reach it, through a proxy
        options.maxBodyBytes = vqcloud::kUploadLimit;
        options.maxBodyBytesInFlight = kBodyMemory;
        options.errorAnswer = vqcloud::failureAnswer;
        options.checkHead = [&context](const vqhttp::HttpRequestIn& head, std::size_t& bodyLimit) {
            return vqcloud::judgeHead(context, head, bodyLimit);
        };
        vqhttp::HttpServer server(
            [&](vqhttp::HttpRequestIn& request) {
                const std::string method = request.method;
                // The path only: queries and bodies may carry a project path or a sign-in state.
                const std::string path = request.target.substr(0, request.target.find('?'));
                vqhttp::HttpAnswer answer = vqcloud::serve(router, context, request);
                if (!quiet) std::cerr << "[velquarion-cloud] " << method << " " << path << " " << answer.status << std::endl;
                return answer;
            },
            std::move(options));

        std::string error;
        if (!server.bind(host, static_cast<int>(port), error)) {
            std::cerr << "velquarion-cloud: cannot listen on " << host << ":" << port << ": " << error << std::endl;
            return 1;
        }
        std::thread stopper([&] {
            int sig = 0;
            sigwait(&set, &sig);
            server.stop();
        });
        stopper.detach();
        if (!quiet) std::cerr << "[velquarion-cloud] listening on " << host << ":" << port << std::endl;
        server.run();
        // Requests still being answered finish their writes; then leave without tearing down what
        // they refer to. Every answered write is committed already.
        server.waitIdle(std::chrono::seconds(10));
    } catch (const std::exception& e) {
        std::cerr << "velquarion-cloud: " << e.what() << std::endl;
        return 1;
    }
    std::_Exit(0);
}
