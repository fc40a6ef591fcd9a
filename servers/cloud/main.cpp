// velquarion-cloud: a self-hostable server of the cloud API that the application calls: accounts
// and device sessions, the account's data key, personal vector indexes, settings, synonyms, search
// feedback, teams with their projects and files. Records live in one SQLite file under --data;
// the indexes' points in a vector database that speaks Qdrant's REST API (--qdrant).

#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <thread>
#include <variant>

#include "Accounts.h"
#include "Database.h"
#include "HttpServer.h"
#include "IndexMigration.h"
#include "Routes.h"
#include "VectorIndex.h"
#include "base/CommandLine.h"
#include "base/Log.h"
#include "base/StopSignals.h"
#include "base/ThreadPool.h"

namespace {

constexpr const char* kDescription =
    R"(Serves the Velquarion cloud API under /api/v1 (accounts, sessions, keys, indexes, settings,
synonyms, search feedback, teams). Binds 127.0.0.1 unless --host says otherwise; put it behind a
TLS-terminating proxy when other machines reach it.

The points of the cloud indexes live in a vector database that speaks Qdrant's REST API: by
default velquarion-vectordb on http://127.0.0.1:6333, under collections named with the prefix
"vqcloud_", so they never meet the application's own. --qdrant names any Qdrant, one node or a
cluster's address; its API key is read from the file --qdrant-key-file names, or from the
environment variable VELQUARION_QDRANT_API_KEY (never from the command line, where ps shows it).
The server starts without the database and answers 503 on the index routes until it is up.
)";

constexpr const char* kApiKeyVariable = "VELQUARION_QDRANT_API_KEY";

vq::cli::CommandLine commandLine() {
    vq::cli::CommandLine line("velquarion-cloud [--host 127.0.0.1] [--port 8790] [--data DIR] [options]", kDescription);
    line.value({"--host"}, "HOST", "address to listen on (default 127.0.0.1)")
        .value({"--port"}, "PORT", "port to listen on (default 8790)")
        .value({"--data"}, "DIR", "folder of the database and the mail outbox (default ./velquarion-cloud-data)")
        .value({"--access-ttl"}, "SECONDS", "lifetime of an access token (default 900)")
        .value({"--rate-limit"}, "N", "requests per client address and window (default 600)")
        .value({"--auth-rate-limit"}, "N", "sign-in and token requests per client address and window (default 60)")
        .value({"--rate-window"}, "SECONDS", "length of the rate-limit window (default 60)")
        .value({"--rate-clients"}, "N",
               "client addresses the rate limits track at once; past that, newcomers\n"
               "share one count until old windows end (default 100000)")
        // Sign-ins: per account, whatever addresses they come from, and how many hash at once.
        .value({"--account-attempts"}, "N", "failed sign-ins per account and account window (default 10; 0: no limit)")
        .value({"--account-window"}, "SECONDS", "length of the account window (default 900)")
        .value({"--rate-accounts"}, "N",
               "accounts the sign-in limit tracks at once; past that, newcomers share\n"
               "one count until old windows end (default 100000)")
        .value({"--sign-in-queue"}, "N",
               "sign-ins, sign-ups and password resets waiting for a password hash or\n"
               "being hashed; one more is answered 503 (default 32)")
        .flag({"--trust-proxy"},
              "behind a reverse proxy: take the client's address from the last entry of\n"
              "X-Forwarded-For (which the proxy appends) instead of the connection's")
        .value({"--qdrant"}, "URL", "the vector database of the indexes (default http://127.0.0.1:6333)")
        .value({"--qdrant-key-file"}, "FILE", "a file holding the vector database's API key")
        .value({"--qdrant-prefix"}, "NAME", "prefix of the indexes' collection names (default vqcloud_)")
        .value({"--qdrant-pool"}, "N",
               "connections to the vector database at most, and threads that answer the\n"
               "index requests that call it; as many again for the searches alone (default 32)")
        .value({"--qdrant-queue"}, "N",
               "index requests that call the vector database, waiting or being answered;\n"
               "one more is answered 503; as many again for the searches (default 256)")
        .flag({"--log-disable"}, "print nothing but fatal errors")
        .option({{"-h", "--help"}, vq::cli::Takes::nothing, {}, "this text", true});
    return line;
}

struct Settings {
    std::string host = "127.0.0.1";
    std::int64_t port = 8790, accessTtl = 900, rateLimit = 600, authRateLimit = 60, rateWindow = 60,
                 rateClients = 100000;
    std::filesystem::path data = "velquarion-cloud-data";
    bool quiet = false, trustProxy = false;
    vqcloud::AccountLimits accountLimits;
    std::int64_t signInQueue = 32, vectorDbQueue = 256;
    vqcloud::VectorDbOptions vectorDb;
    std::string collectionPrefix = "vqcloud_";
};

constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();

// The API key's file holds the key on its first line; surrounding blanks are not part of it.
std::string readApiKey(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read --qdrant-key-file " + file.string());
    std::string key;
    std::getline(in, key);
    const auto a = key.find_first_not_of(" \t\r");
    if (a == std::string::npos) throw std::runtime_error("--qdrant-key-file " + file.string() + " is empty");
    return key.substr(a, key.find_last_not_of(" \t\r") - a + 1);
}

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
        s.data = parsed.value("--data").value_or(s.data);
        s.port = parsed.integer("--port", 0).value_or(s.port);
        s.accessTtl = parsed.integer("--access-ttl", 1).value_or(s.accessTtl);
        s.rateLimit = parsed.integer("--rate-limit", 0).value_or(s.rateLimit);
        s.authRateLimit = parsed.integer("--auth-rate-limit", 0).value_or(s.authRateLimit);
        s.rateWindow = parsed.integer("--rate-window", 1).value_or(s.rateWindow);
        s.rateClients = parsed.integer("--rate-clients", 1).value_or(s.rateClients);
        auto& accounts = s.accountLimits;
        accounts.attempts =
            static_cast<int>(parsed.integer("--account-attempts", 0, kIntMax).value_or(accounts.attempts));
        accounts.windowSeconds =
            static_cast<int>(parsed.integer("--account-window", 1, kIntMax).value_or(accounts.windowSeconds));
        if (const auto n = parsed.integer("--rate-accounts", 1)) accounts.maxAccounts = static_cast<std::size_t>(*n);
        s.signInQueue = parsed.integer("--sign-in-queue", 1).value_or(s.signInQueue);
        s.trustProxy = parsed.has("--trust-proxy");
        s.quiet = parsed.has("--log-disable");
        if (s.port > 65535) throw std::runtime_error("--port must be at most 65535");
        s.vectorDb.url = parsed.value("--qdrant").value_or(s.vectorDb.url);
        if (s.vectorDb.url.rfind("http://", 0) != 0 && s.vectorDb.url.rfind("https://", 0) != 0)
            throw std::runtime_error("--qdrant must be an http:// or https:// URL");
        if (auto file = parsed.value("--qdrant-key-file")) {
            s.vectorDb.apiKey = readApiKey(*file);
        } else if (const char* key = std::getenv(kApiKeyVariable); key && *key) {
            s.vectorDb.apiKey = key;
        }
        s.collectionPrefix = parsed.value("--qdrant-prefix").value_or(s.collectionPrefix);
        // Collection names go into URL paths: letters, digits, '_' and '-' need no escaping anywhere.
        if (s.collectionPrefix.empty() ||
            s.collectionPrefix.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") !=
                std::string::npos)
            throw std::runtime_error("--qdrant-prefix takes letters, digits, '_' and '-' only");
        s.vectorDbQueue = parsed.integer("--qdrant-queue", 1).value_or(s.vectorDbQueue);
        s.vectorDb.connections = static_cast<std::size_t>(
            parsed.integer("--qdrant-pool", 1).value_or(static_cast<std::int64_t>(s.vectorDb.connections)));
        s.vectorDb.searchConnections = s.vectorDb.connections;
    } catch (const std::runtime_error& e) {  // a CommandLineError or the port's bound
        // The message quotes the arguments, which may hold a newline or a terminal's commands.
        std::cerr << "velquarion-cloud: " << vq::escapedForLog(e.what()) << "\n" << line.help();
        return 2;
    }
    return s;
}

// The bodies of all requests being received or answered, together: a few of the largest uploads.
constexpr std::size_t kBodyMemory = 512u * 1024 * 1024;
// What one account, and one client address, may hold of it: bodies that trickle in from one sender
// leave the rest to everyone else (an address holds more, as several accounts may share it).
constexpr std::size_t kBodyMemoryPerAccount = kBodyMemory / 2;
constexpr std::size_t kBodyMemoryPerClient = kBodyMemory / 4 * 3;
// After the head deadline's grace, a body slower than this on average is cut off: 64 MB then takes
// at most 17 minutes rather than holding its share for as long as a sender pleases.
constexpr std::size_t kMinBodyBytesPerSecond = 64 * 1024;

}  // namespace

int main(int argc, char** argv) {
    // Buffers of up to 32 MB (bodies, the requests made of them) come from malloc's arenas and are
    // used again by the next request, rather than mapped afresh for each and faulted in page by
    // page; what stays free once uploads stop goes back to the system (MemoryReturn), not at
    // every free.
    mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    // Signals are taken by a thread of their own, which stops the listener; blocked before any
    // thread starts.
    vq::StopSignals signals;
    signal(SIGPIPE, SIG_IGN);
    auto settings = readCommandLine(argc, argv);
    if (const int* exitCode = std::get_if<int>(&settings)) return *exitCode;
    const auto& [host, port, accessTtl, rateLimit, authRateLimit, rateWindow, rateClients, data, quiet, trustProxy,
                 accountLimits, signInQueue, vectorDbQueue, vectorDb, collectionPrefix] = std::get<Settings>(settings);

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
        vqcloud::LiveTokens liveTokens(data / "cloud.db");
        vqcloud::Config config;
        config.accessTtlSeconds = accessTtl;
        config.outbox = data / "outbox";
        vqcloud::RateLimiter limiter(static_cast<int>(rateLimit), static_cast<int>(authRateLimit),
                                     static_cast<int>(rateWindow), static_cast<std::size_t>(rateClients),
                                     accountLimits);
        vqcloud::Accounts accounts(db, config, limiter);
        vqcloud::VectorIndex::createSchema(db);
        vqcloud::VectorDbClient vectors(vectorDb);
        vqcloud::VectorIndex indexes(db, vectors, collectionPrefix);
        // Points an older server kept in SQLite go to the vector database in the background.
        vqcloud::LegacyPointMover mover(indexes);
        mover.start();
        vqcloud::MemoryReturn memory;
        vqcloud::Context context{db, accounts, indexes, limiter, liveTokens, trustProxy};
        context.memory = &memory;
        vqcloud::Router router(vqcloud::failureAnswer);
        vqcloud::installRoutes(router, context);

        vqhttp::ServerOptions options;
        options.localOnly = false;  // other machines reach it, through a proxy
        options.maxBodyBytes = vqcloud::kUploadLimit;
        options.maxBodyBytesInFlight = kBodyMemory;
        options.errorAnswer = vqcloud::failureAnswer;
        options.maxBodyBytesPerClient = kBodyMemoryPerClient;
        options.maxBodyBytesPerAccount = kBodyMemoryPerAccount;
        options.minBodyBytesPerSecond = kMinBodyBytesPerSecond;
        options.checkHead = [&context](const vqhttp::HttpRequestIn& head, vqhttp::HeadAllowance& allowance) {
            return vqcloud::judgeHead(context, head, allowance);
        };
        vqhttp::HttpServer server(
            [&](vqhttp::HttpRequestIn& request) {
                const std::string method = request.method;
                // The path only: queries and bodies may carry a project path or a sign-in state.
                const std::string path = request.target.substr(0, request.target.find('?'));
                return vqcloud::serve(router, context, request, [quiet, method, path](const vqhttp::HttpAnswer& a) {
                    if (!quiet) vq::logInfo("velquarion-cloud", method + " " + path + " " + std::to_string(a.status));
                });
            },
            std::move(options));
        // After the server, so they go first: their jobs answer through the server.
        vqcloud::RequestQueue passwords(vqcloud::passwordHashesAtOnce(), static_cast<std::size_t>(signInQueue),
                                        "vq-passwords");
        context.passwords = &passwords;
        // Large uploads are read in slices at once, by a few threads of their own beside the one
        // answering the upload: reading is most of the time the server itself spends on one.
        vq::ThreadPool uploadSlices(std::clamp(std::thread::hardware_concurrency(), 2u, 4u) - 1, "vq-slices");
        context.uploadSlices = &uploadSlices;
        vqcloud::RequestQueue vectorDbRequests(static_cast<unsigned>(vectorDb.connections),
                                               static_cast<std::size_t>(vectorDbQueue), "vq-vectordb");
        context.vectorDb = &vectorDbRequests;
        vqcloud::RequestQueue searches(static_cast<unsigned>(vectorDb.searchConnections),
                                       static_cast<std::size_t>(vectorDbQueue), "vq-searches");
        context.searches = &searches;

        std::string error;
        if (!server.bind(host, static_cast<int>(port), error)) {
            std::cerr << "velquarion-cloud: cannot listen on " << host << ":" << port << ": " << error << std::endl;
            return 1;
        }
        signals.start([&server] { server.stop(); });
        if (!quiet) vq::logInfo("velquarion-cloud", "listening on " + host + ":" + std::to_string(port));
        server.run();
        // Requests still being answered finish their writes; then leave without tearing down what
        // they refer to. Every answered write is committed already.
        server.waitIdle(std::chrono::seconds(10));
        mover.stop();
        signals.stop();
    } catch (const std::exception& e) {
        std::cerr << "velquarion-cloud: " << e.what() << std::endl;
        return 1;
    }
    std::_Exit(0);
}
