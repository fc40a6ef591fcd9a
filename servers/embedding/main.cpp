// velquarion-embedding-server: a local embedding server that speaks the embedding part of
// llama.cpp's llama-server HTTP API (GET /health, POST /v1/embeddings) and accepts its command line,
// so the application's manager and client run unchanged against either program.

#include "LexicalEngine.h"

#include "HttpServer.h"
#include "base/CommandLine.h"
#include "base/JsonDepth.h"
#include "base/Log.h"
#include "base/StopSignals.h"
#include "base/TestEnvironment.h"
#include "base/ThreadPool.h"

#include <signal.h>
#include <nlohmann/json.hpp>

#include <unistd.h>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kProgram = "velquarion-embedding-server";
// Used for real loading and for the 503 test setting alike, so a client sees the same answer in
// both cases.
constexpr const char* kLoadingBody = R"({"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})";
constexpr const char* kJson = "application/json; charset=utf-8";
// The name of the model this server runs: what /v1/models lists, and what /v1/embeddings answers
// when the request names none.
constexpr const char* kModelName = "velquarion-lexical";
// Limits of one request: its body, its number of inputs, and the reply they would make (a vector
// is written in at most kVectorReplyBytes). Over them a request is refused before any work.
constexpr size_t kMaxBodyBytes = 64u * 1024 * 1024;
constexpr size_t kMaxInputs = 2048;
// A float in its shortest form takes at most 15 characters, as in -1.17549435e-38, and its comma
// makes 16. The 64 extra bytes hold the object's keys, index and brackets.
constexpr size_t kVectorReplyBytes = vqembed::kDimensions * 16 + 64;
// With these values kMaxInputs is reached first: 2048 vectors count as 33,685,504 bytes. This
// limit would start to matter if kMaxInputs rose above 4080.
constexpr size_t kMaxReplyBytes = 64u * 1024 * 1024;
constexpr const char* kTooLargeMessage = "input is too large to process. increase the physical batch size";

// The dimension count and the model id are written out in this text, so it has to be changed
// together with kDimensions and kModelName.
constexpr const char* kDescription =
    R"(A local embedding server with the HTTP API of llama.cpp's llama-server for embeddings:
  GET  /health          503 {"error":{...,"message":"Loading model"}} while loading, then 200 {"status":"ok"}
  POST /v1/embeddings   {"input": "text" | ["text", ...], "model": "..."} -> OpenAI list shape
  GET  /v1/models       the model it serves: {"object":"list","data":[{"id":"velquarion-lexical",...}]}

Its engine is LEXICAL, not a neural network: identifiers are split on case changes and
underscores (the whole identifier is kept too), lower-cased, and counted as word unigrams plus the
character trigrams of every word; each feature weighs (1 + ln tf) * idf and is hashed with a sign
into 1024 dimensions; vectors are L2-normalised. The idf table is the model file (-m), a format of
our own made by scripts/make-embedding-model.py from public source code. A query that starts with
an instruction ("Instruct: ...\nQuery: ") is embedded from the text after "Query: ".
)";

constexpr const char* kEpilogue =
    R"(accepted and ignored: --embeddings, --pooling X, -ngl N, -c N, -b N, and other llama-server flags.
)";

struct Options {
    std::string model;
    std::string host = "127.0.0.1";
    int port = 8080;
    long ubatch = 512;
    // Zero or less means that Server chooses the count from the number of cores.
    int threads = 0;
    bool quiet = false;
};

[[noreturn]] void fail(const std::string& message) {
    // The message may quote an argument, which may hold a newline or a terminal's commands.
    std::cerr << kProgram << ": " << vq::escapedForLog(message) << std::endl;
    std::exit(1);
}

// llama-server's command line: the options this server reads, the ones it takes with their value
// and ignores, and any other flag skipped with the value that follows it.
vq::cli::CommandLine commandLine() {
    using vq::cli::Takes;
    vq::cli::CommandLine line("velquarion-embedding-server -m FILE [--port P] [--host H] [options]", kDescription);
    line.value({"-m", "--model"}, "FILE", "the model file (required)")
        .value({"--host"}, "HOST", "address to listen on (default 127.0.0.1)")
        .value({"--port"}, "PORT", "port to listen on (default 8080)")
        .value({"-ub", "--ubatch-size"}, "N",
               "token budget of one input; a longer input is answered with HTTP 500\n"
               "(default 512; tokens are estimated from the text)")
        .value({"-t", "--threads"}, "N", "worker threads for embedding (default: all cores)")
        .flag({"--log-disable"}, "print nothing but fatal errors")
        .option({{"-h", "--help"}, Takes::nothing, {}, "this text", true})
        .option({{"--version"}, Takes::nothing, {}, "print the version", true})
        .value({"--pooling", "-ngl", "--n-gpu-layers", "--gpu-layers", "-c", "--ctx-size", "-b", "--batch-size",
                "--alias", "-a", "-np", "--parallel"},
               "X", {})
        .epilogue(kEpilogue)
        .rules({vq::cli::Rules::Unknown::skipWithValue, false, false});
    return line;
}

// A whole number, or the end of the program with "bad value for FLAG: VALUE".
long number(const vq::cli::ParsedCommandLine& parsed, const char* name) {
    // Call this only after has(name) was true, because the option found here is dereferenced
    // without a check.
    const auto given = parsed.last(name);
    const auto value = vq::cli::readInteger(*given->value);
    // The range is tested before the cast, so a number that does not fit a long ends the program
    // instead of turning into another number.
    if (!value || *value < std::numeric_limits<long>::min() || *value > std::numeric_limits<long>::max())
        fail("bad value for " + given->name + ": " + *given->value);
    return static_cast<long>(*value);
}

// Turns the command line into Options, or ends the process: with status 0 after --help or
// --version, with status 1 through fail. A caller therefore receives only options with a non-empty
// model path, a port from 0 to 65535 and a ubatch of at least 1.
Options parseArgs(int argc, char** argv) {
    const vq::cli::CommandLine line = commandLine();
    Options o;
    try {
        const auto parsed = line.parse(argc, argv);
        // Help and version are answered before the model path is checked, so both work without -m.
        if (parsed.has("--help")) {
            std::cout << line.help();
            std::exit(0);
        }
        if (parsed.has("--version")) {
            std::cout << kProgram << " 1 (lexical engine)\n";
            std::exit(0);
        }
        o.model = parsed.value("--model").value_or("");
        o.host = parsed.value("--host").value_or(o.host);
        if (parsed.has("--port")) {
            const long p = number(parsed, "--port");
            if (p < 0 || p > 65535) fail("port out of range: " + std::to_string(p));
            o.port = static_cast<int>(p);
        }
        if (parsed.has("--ubatch-size")) {
            o.ubatch = number(parsed, "--ubatch-size");
            if (o.ubatch < 1) fail("-ub must be at least 1");
        }
        if (parsed.has("--threads")) o.threads = static_cast<int>(number(parsed, "--threads"));
        o.quiet = parsed.has("--log-disable");
    } catch (const vq::cli::CommandLineError& e) {
        if (e.kind() == vq::cli::CommandLineError::Kind::missingValue) fail("missing value after " + e.argument());
        fail(e.what());  // "unexpected argument: X"
    }
    // An absent -m and an empty value both end here, since the absent option was read as an empty
    // string.
    if (o.model.empty()) fail("no model file given (-m FILE); see --help");
    return o;
}

// Reads a whole number from the environment. An unset or empty variable, or one with trailing text
// such as 12x, gives the fallback; a number too large for long is clamped to its limits by strtol.
long envNumber(const char* name, long fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    return (end && *end == '\0') ? n : fallback;
}

// 503 has to be tested before the general check for 500 and above, which would otherwise call it
// server_error. Statuses such as 400 and 413 fall through to invalid_request_error.
const char* errorType(int status) {
    if (status == 503) return "unavailable_error";
    if (status == 404) return "not_found_error";
    return status >= 500 ? "server_error" : "invalid_request_error";
}

std::string errorBody(int code, const std::string& message, const char* type) {
    nlohmann::json j = {{"error", {{"code", code}, {"message", message}, {"type", type}}}};
    return j.dump();
}

// Without a format argument to_chars writes the shortest text that reads back as the same float,
// so 0.5 stays 0.5, and it ignores the locale, which could otherwise put a comma in the number. If
// the conversion failed, nothing would be appended.
void appendFloat(std::string& out, float v) {
    char buf[32];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, ec == std::errc() ? p : buf);
}

// Joins the HTTP server, the worker pool and the model. The model pointer starts empty, and
// embedding and health requests are answered with 503 until setModel fills it, so listening can
// begin before loading is done. The expected order is bind, listen on a thread of its own,
// setModel, then stop and waitIdle.
class Server {
public:
    // Fields are initialised in the order of their declaration: threads_ reads opts_, and pool_
    // reads threads_. With -t 4 the pool gets 3 workers and the request's thread is the fourth.
    // The pool has at least one worker, and the default is at least 2 threads, which also covers
    // hardware_concurrency returning 0.
    Server(Options opts)
        : opts_(std::move(opts)),
          http_([this](const std::string& method, const std::string& target,
                       const std::string& body) { return route(method, target, body); },
                httpOptions()),
          // The texts of one request run at once on the workers and the request's own thread,
          // which takes part: -t N means N threads in all, the default one per core.
          threads_(opts_.threads > 0 ? opts_.threads
                                     : std::max(2, static_cast<int>(std::thread::hardware_concurrency()))),
          pool_(static_cast<unsigned>(std::max(1, threads_ - 1)), "embed"),
          fail503_(envNumber(vq::testenv::kEmbeddingFail503First, 0)),
          fail500MinBatch_(envNumber(vq::testenv::kEmbeddingFail500MinBatch, 0)),
          shortReply_(envNumber(vq::testenv::kEmbeddingShortReply, 0) != 0) {
        // The variable is tested first because a std::string must not be assigned from a null
        // pointer. An empty path leaves the request log off.
        if (const char* log = std::getenv(vq::testenv::kEmbeddingRequestLog)) requestLog_ = log;
    }

    bool bind(std::string& error) { return http_.bind(opts_.host, opts_.port, error); }
    void listen() { http_.run(); }
    void stop() { http_.stop(); }
    bool running() const { return http_.running(); }
    bool waitIdle(std::chrono::milliseconds timeout) { return http_.waitIdle(timeout); }
    // An atomic store, because requests may be reading the pointer at the same moment. A request
    // that has already taken the old pointer keeps using what it holds.
    void setModel(std::shared_ptr<const vqembed::LexicalModel> m) { model_.store(std::move(m)); }

private:
    static vqhttp::ServerOptions httpOptions() {
        vqhttp::ServerOptions o;
        o.maxBodyBytes = kMaxBodyBytes;
        // Builds its body from the same helpers as the refusals in handleEmbeddings, so clients
        // parse one error shape.
        o.errorAnswer = [](int status, const std::string& message) {
            return vqhttp::HttpAnswer{status, errorBody(status, message, errorType(status)), kJson};
        };
        return o;
    }

    // Picks the answer by path and method. A known path with the wrong method, such as GET
    // /v1/embeddings, also ends in the 404 at the bottom.
    vqhttp::HttpAnswer route(const std::string& method, const std::string& target, const std::string& body) {
        // The query string is dropped, so /health?x=1 matches /health. Without a question mark
        // find returns npos and substr keeps the whole target.
        const std::string path = target.substr(0, target.find('?'));
        if (path == "/health" && (method == "GET" || method == "HEAD")) {
            if (!model_.load()) return {503, kLoadingBody, kJson};
            return {200, R"({"status":"ok"})", kJson};
        }
        if ((path == "/v1/embeddings" || path == "/embeddings") && method == "POST") return handleEmbeddings(body);
        // The list is the same for each request and does not depend on the model file, so it is
        // answered during loading too.
        if ((path == "/v1/models" || path == "/models") && method == "GET") return {200, modelsBody(), kJson};
        return {404, errorBody(404, "File Not Found", "not_found_error"), kJson};
    }

    // OpenAI's model list, as llama-server answers it: the one model served.
    static std::string modelsBody() {
        // The array is named explicitly because nlohmann's brace lists turn into objects when
        // their items look like key and value pairs.
        return nlohmann::json{
            {"object", "list"},
            {"data", nlohmann::json::array(
                         {{{"id", kModelName}, {"object", "model"}, {"created", 0}, {"owned_by", "velquarion"}}})}}
            .dump();
    }

    // Appends one line per call, for example "2 200" for two texts embedded. The lock keeps lines
    // of concurrent requests apart, and the file is opened anew each time, so its content is
    // complete once the call returns.
    void logRequest(std::size_t texts, int status) {
        if (requestLog_.empty()) return;
        std::lock_guard lock(logMu_);
        std::ofstream out(requestLog_, std::ios::app);
        out << texts << ' ' << status << '\n';
    }

    // Checks the whole request first, then embeds its texts in parallel and joins the pieces in
    // input order. Each way out, refusal or success, writes one line to the request log.
    vqhttp::HttpAnswer handleEmbeddings(const std::string& requestBody) {
        // One pointer is taken for the whole request. It keeps the model alive while the workers
        // use it and gives all texts the same idf values.
        std::shared_ptr<const vqembed::LexicalModel> model = model_.load();
        if (!model) {
            logRequest(0, 503);
            return {503, kLoadingBody, kJson};
        }
        // Logs 0 texts whatever the body held, since these refusals happen before the inputs have
        // been accepted as a whole.
        auto refuse = [&](int status, const std::string& message) {
            logRequest(0, status);
            return vqhttp::HttpAnswer{status, errorBody(status, message, errorType(status)), kJson};
        };
        auto badRequest = [&](const std::string& message) { return refuse(400, message); };
        // Depth is measured on the raw text, so a body that is nested too deeply is refused before
        // a JSON tree is built from it.
        if (!vq::jsonDepthWithin(requestBody)) return badRequest(vq::jsonTooDeepMessage());
        // The last argument turns exceptions off; a syntax error then comes back as a discarded
        // value, which the next line tests.
        nlohmann::json body = nlohmann::json::parse(requestBody, nullptr, false);
        if (body.is_discarded()) return badRequest("request body is not valid JSON");
        if (!body.is_object()) return badRequest("request body must be a JSON object");
        // "content" is read only when "input" is absent; if both are given, "input" wins.
        auto it = body.find("input");
        if (it == body.end()) it = body.find("content");
        if (it == body.end()) return badRequest("\"input\" is required");
        std::vector<std::string> texts;
        // A single string becomes a list of one, so it gets the same reply shape as an array, with
        // index 0.
        if (it->is_string()) {
            texts.push_back(it->get<std::string>());
        } else if (it->is_array()) {
            if (it->size() > kMaxInputs)
                return badRequest("too many inputs in one request: " + std::to_string(it->size()) + " (at most " +
                                  std::to_string(kMaxInputs) + ")");
            if (it->size() * kVectorReplyBytes > kMaxReplyBytes)
                return refuse(413, "the reply to this request would be larger than allowed (limit: " +
                                       std::to_string(kMaxReplyBytes) + " bytes)");
            texts.reserve(it->size());
            for (auto& v : *it) {
                if (!v.is_string()) return badRequest("\"input\" must be a string or an array of strings");
                texts.push_back(v.get<std::string>());
            }
        } else {
            return badRequest("\"input\" must be a string or an array of strings");
        }
        // Only an empty array gets here with no texts. An empty string still counts as one text.
        // The short reply further down relies on there being at least one.
        if (texts.empty()) return badRequest("\"input\" must not be empty");
        // The reply repeats the name the client sent, but the name does not select a model. A
        // value that is not a string is ignored.
        std::string modelName = kModelName;
        if (auto m = body.find("model"); m != body.end() && m->is_string()) modelName = m->get<std::string>();

        // With a setting of 2, the first two valid requests get 503 and the third goes on.
        // fetch_add hands each concurrent request its own number, so exactly that many are turned
        // away.
        if (fail503_ > 0 && fail503Seen_.fetch_add(1) < fail503_) {
            logRequest(texts.size(), 503);
            return {503, kLoadingBody, kJson};
        }
        // With a setting of 8, a request with 8 texts fails and one with 7 passes.
        if (fail500MinBatch_ > 0 && static_cast<long>(texts.size()) >= fail500MinBatch_) {
            logRequest(texts.size(), 500);
            return {500, errorBody(500, "batch too large (test setting)", "server_error"), kJson};
        }
        // Counts are kept for the usage figures. All texts are measured before any is embedded, so
        // one that is too long fails the whole request without wasted work.
        std::vector<std::size_t> tokens(texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            tokens[i] = vqembed::estimateTokens(texts[i]);
            // The budget is for each text, not for their sum: with 512, a text of exactly 512
            // tokens passes and one of 513 does not.
            if (static_cast<long>(tokens[i]) > opts_.ubatch) {
                logRequest(texts.size(), 500);
                return {500, errorBody(500, kTooLargeMessage, "server_error"), kJson};
            }
        }

        // Sized in advance so that each task writes only its own slot. That needs no lock, and the
        // reply keeps the input order whichever task finishes first.
        std::vector<std::string> parts(texts.size());
        pool_.parallelFor(texts.size(), threads_, [&](std::size_t i) {
            float vec[vqembed::kDimensions];
            vqembed::embed(*model, texts[i], vec);
            std::string& out = parts[i];
            out.reserve(kVectorReplyBytes);
            out += R"({"object":"embedding","index":)";
            out += std::to_string(i);
            out += R"(,"embedding":[)";
            for (std::size_t d = 0; d < vqembed::kDimensions; ++d) {
                if (d) out += ',';
                appendFloat(out, vec[d]);
            }
            out += "]}";
        });
        // Only a reservation: 128 covers the fixed text around the vectors, and each part gets one
        // more byte for its comma. The string would still grow if the sum were too small.
        std::size_t total = 0, size = 128 + modelName.size();
        for (std::size_t i = 0; i < parts.size(); ++i) {
            total += tokens[i];
            size += parts[i].size() + 1;
        }
        std::string out;
        out.reserve(size);
        out += R"({"object":"list","data":[)";
        // The test setting leaves off the last vector, while the usage figures and the log still
        // count all texts.
        const std::size_t answered = shortReply_ ? parts.size() - 1 : parts.size();
        for (std::size_t i = 0; i < answered; ++i) {
            if (i) out += ',';
            out += parts[i];
        }
        out += R"(],"model":)";
        // Dumping through the JSON library adds the quotes and escapes the name, which comes from
        // the client and may hold quotes or backslashes.
        out += nlohmann::json(modelName).dump();
        out += R"(,"usage":{"prompt_tokens":)" + std::to_string(total) + R"(,"total_tokens":)" + std::to_string(total) +
               "}}";
        logRequest(texts.size(), 200);
        return {200, std::move(out), kJson};
    }

    // The order of these fields matters, as the constructor reads opts_ to set threads_ and
    // threads_ to size pool_.
    Options opts_;
    vqhttp::HttpServer http_;
    int threads_;
    vq::ThreadPool pool_;
    // Null until loading succeeds. It is written by main and read by requests, hence atomic.
    std::atomic<std::shared_ptr<const vqembed::LexicalModel>> model_;
    long fail503_;
    // Advances only while the 503 setting is on, and only for requests that passed validation.
    std::atomic<long> fail503Seen_{0};
    long fail500MinBatch_;
    bool shortReply_;
    std::string requestLog_;
    // Guards appending to the request log.
    std::mutex logMu_;
};

}  // namespace

// Binds, starts listening on a second thread, loads the model on this one, then waits for a stop
// signal to end the listener. A bad command line, a failed bind or a model that cannot be loaded
// ends the process with status 1.
int main(int argc, char** argv) {
    Options opts = parseArgs(argc, argv);

    // SIGTERM and SIGINT end the server cleanly; a thread of its own waits for them.
    vq::StopSignals signals;
    // Writing to a connection that the client has closed would otherwise kill the process; with
    // the signal ignored, the write fails with an error instead.
    signal(SIGPIPE, SIG_IGN);

    // These copies are taken before opts is moved into the server, as they are needed for messages
    // and loading afterwards.
    const bool quiet = opts.quiet;
    const std::string modelPath = opts.model;
    const std::string host = opts.host;
    const int port = opts.port;
    Server server(std::move(opts));
    std::string bindError;
    // Binding happens before the listener thread exists, so an address that cannot be used is
    // reported at once and no model is loaded for nothing.
    if (!server.bind(bindError)) fail("cannot listen on " + host + ":" + std::to_string(port) + ": " + bindError);

    // Shared by the signal callback and the waits below, which run on different threads.
    std::atomic<bool> stopping{false};
    signals.start([&] {
        // The flag is set before the server is stopped, so a wait for running() still ends if the
        // listener never gets that far.
        stopping = true;
        server.stop();
    });

    std::thread listener([&] { server.listen(); });
    // The server answers (health says "loading") before the model loads; a signal that arrives
    // meanwhile ends the wait.
    while (!server.running() && !stopping) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!quiet) vq::logInfo(kProgram, "listening on " + host + ":" + std::to_string(port) + ", loading model");

    long delay = envNumber(vq::testenv::kEmbeddingLoadDelayMs, 0);
    // Sleeps in steps of 10 ms so that a stop signal cuts the delay short. A delay of 25 takes
    // three steps, about 30 ms.
    for (long waited = 0; waited < delay && !stopping; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    try {
        auto model = std::make_shared<const vqembed::LexicalModel>(vqembed::LexicalModel::load(modelPath));
        // From here on /health answers 200 and embedding requests are served.
        server.setModel(model);
        if (!quiet)
            vq::logInfo(kProgram, "model loaded (" + std::to_string(model->wordCount()) + " words, " +
                                      std::to_string(model->trigramCount()) + " trigrams)");
    } catch (const std::exception& e) {
        std::cerr << kProgram << ": " << e.what() << std::endl;
        signals.stop();
        // The listener thread is still joinable, and destroying it by leaving main would call
        // std::terminate. _Exit ends the process without running destructors.
        std::_Exit(1);
    }
    // Blocks for the life of the server: listen returns after the signal callback has called stop.
    listener.join();
    // Requests still being answered finish first; the rest of the process is torn down by exit.
    server.waitIdle(std::chrono::seconds(10));
    signals.stop();
    // No destructors run, so a request that outlasts the ten seconds above cannot hold up the
    // exit; it is cut off.
    std::_Exit(0);
}
