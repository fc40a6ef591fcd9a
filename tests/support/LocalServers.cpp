/*
 * Starts the vector database and the embedding server for a test and can kill either so that its
 * port is known to refuse connections. The constructor picks the ports, links the server program
 * and model into a temporary folder and hands that folder to the manager. The processes' owners
 * are declared after the folders, so on destruction they go before the folders they use.
 */
#include "support/LocalServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "embedding/ModelFiles.h"

namespace vqtest {

namespace fs = std::filesystem;

namespace {

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// A killed server's listening socket closes when the process ends, before anyone reaps it.
bool refuses(int port) {
    // Up to 400 tries with 25 ms between them, so about 10 seconds before giving up.
    for (int i = 0; i < 400; ++i) {
        if (!accepts(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

}  // namespace

LocalServers::LocalServers(const LocalServersOptions& options) {
    dbPort = freePort();
    if (options.database) database = startVectorDatabase(dbPort, dataDir.path());
    const fs::path server = builtProgram("velquarion-embedding-server");
    for (const char* name : {"velquarion-embedding-server", vq::kBundledLexicalModelFilename})
        fs::create_symlink(server.parent_path() / name, programs / name);
    vq::LlamaServerManager::Options o;
    // Without the embedding server, both folders the manager gets are the same empty one.
    o.executableDir = options.embedding ? programs.path() : noPrograms.path();
    o.resourceDir = noPrograms.path();
    o.searchPath = false;
    o.port = freePort();
    o.readyTimeout = options.embeddingReadyTimeout;
    manager = std::make_unique<vq::LlamaServerManager>(o);
    if (options.embedding) {
        // As the application's start-up does: the server is started with its configuration once.
        vq::LlamaServerConfig config;
        config.port = o.port;
        config.modelPath = noPrograms.path() / "model.gguf";  // our server brings its own model
        manager->restart(config);
    }
}

void LocalServers::killDatabase() {
    // A failed ASSERT_TRUE leaves only this function; the calling test runs on.
    ASSERT_TRUE(database);
    database->kill(SIGKILL);
    database->wait();
    EXPECT_TRUE(refuses(dbPort));
}

void LocalServers::killEmbeddingServerForGood() {
    // Removed before the kill, or the manager could start the program again in between. Only the
    // link goes; the build's own program stays.
    fs::remove(programs / "velquarion-embedding-server");
    const auto pid = manager->serverPid();
    ASSERT_TRUE(pid);
    ::kill(*pid, SIGKILL);
    EXPECT_TRUE(refuses(manager->port()));
}

}  // namespace vqtest
