// Embedding verbs: embed texts through the real manager and client, and run the throughput
// benchmark that chooses the performance level.

#include "DevVerb.h"
#include "base/CommandLine.h"

#include "core/http/HttpClient.h"
#include "core/model/EmbeddingModel.h"
#include "core/model/SettingsEnums.h"
#include "embedding/EmbeddingBenchmark.h"
#include "embedding/LlamaServerManager.h"
#include "embedding/LocalLlamaEmbedding.h"
#include "embedding/ModelFiles.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <iostream>

// Each verb file keeps its names in a namespace of its own: the files are compiled in batches.
namespace verbs_embedding {
namespace {

struct PortArgs {
    int port = 8384;
    std::vector<std::string> rest;
};

bool parsePort(const vqdev::Args& args, PortArgs& out, std::string& error) {
    vq::cli::CommandLine line("velquarion-dev embed [--port P] TEXT...");
    line.value({"--port"}, "P", {}).rules({vq::cli::Rules::Unknown::positional, true, false});
    try {
        const vq::cli::ParsedCommandLine parsed = line.parse(args);
        for (const std::string& v : parsed.values("--port")) {
            const auto port = vq::cli::readInteger(v);
            if (!port || *port < 1 || *port > 65535) {
                error = "bad port: " + v;
                return false;
            }
            out.port = static_cast<int>(*port);
        }
        out.rest = parsed.positional();
    } catch (const vq::cli::CommandLineError& e) {
        error = e.what();  // "--port needs a value"
        return false;
    }
    return true;
}

vq::LlamaServerManager::Options managerOptions(int port) {
    vq::LlamaServerManager::Options o;
    o.port = port;
    o.useRunningServer = true;
    // Servers on the port belong to the user's session (./scripts/run.sh); only the application
    // ends stale ones. One launched here is left running, as the other verbs leave theirs: someone
    // may be using it by now.
    o.clearStaleServers = false;
    o.leaveServerRunning = true;
    return o;
}

int embed(const vqdev::Args& args) {
    PortArgs a;
    std::string error;
    if (!parsePort(args, a, error)) return vqdev::usageError(error);
    if (a.rest.empty()) return vqdev::usageError("embed needs at least one TEXT");
    vq::LlamaServerManager manager(managerOptions(a.port));
    vq::LocalLlamaEmbedding client(manager, 12, 2);
    const auto vectors = client.embedDocuments(a.rest);
    std::cout << nlohmann::json(vectors).dump() << "\n";
    return 0;
}

int embedBenchmark(const vqdev::Args& args) {
    PortArgs a;
    std::string error;
    if (!parsePort(args, a, error)) return vqdev::usageError(error);
    if (!a.rest.empty()) return vqdev::usageError("unexpected argument: " + a.rest.front());
    vq::LlamaServerManager manager(managerOptions(a.port));
    // As in the application, where the server is up before the benchmark runs: start it first so
    // the measurement is of embedding, not of a server start.
    if (!manager.checkHealth()) {
        vq::LlamaServerConfig config;
        config.modelPath = vq::modelFilePath(vq::builtInEmbeddingModel().ggufFilename);
        config.port = a.port;
        config.poolingType = vq::builtInEmbeddingModel().poolingType;
        manager.restart(config);
    }
    vq::runEmbeddingBenchmark(manager);
    return 0;
}

const vqdev::Registrar embedVerb{"embed", "[--port P] TEXT...",
                                 "embed the texts as documents through the local embedding server (started when "
                                 "nothing answers on the port, and left running) and print a JSON array of vectors",
                                 embed};
const vqdev::Registrar benchmarkVerb{"embed-benchmark", "[--port P]",
                                     "measure embedding throughput and print the recommended performance level",
                                     embedBenchmark};

}  // namespace
}  // namespace verbs_embedding
