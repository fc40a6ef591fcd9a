// The service checks and every action of the service set-up against fake tools (docker, ollama,
// apt-get, pkexec) first on an injected search path, and a fake of what the application knows.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "core/system/Process.h"
#include "integrations/ServiceSetup.h"
#include "support/TestSupport.h"

// Failures name the status and its texts rather than its bytes.
namespace vq::integrations {
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// InstallationStatus. A failed status prints its name, then the message and the recovery in
// quotes; an absent recovery prints as "".
void PrintTo(const InstallationStatus& s, std::ostream* os) {
    *os << statusName(s.kind());
    if (const auto& e = s.error()) *os << " \"" << e->message << "\" / \"" << e->recovery.value_or("") << "\"";
}
}  // namespace vq::integrations

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vq::integrations;
using Kind = InstallationStatus::Kind;

// Answers what the flow asks of the application from plain fields. A test sets them before acting
// and reads the counters afterwards. By default nothing is present or running, and no call has a
// side effect beyond counting, so a status that changes was changed by the flow or the test.
struct FakeApplication : ServiceEnvironment {
    bool embeddingUp = false, vectorUp = false, modelPresent = false, ollamaUp = false, qdrantUp = false;
    std::optional<fs::path> embeddingProgram, vectorProgram;
    // When the second member is true the file ships with the application: installing a missing one
    // is then reported as failed, with no download.
    EmbeddingModelFile modelFile{"/home/ada/.velquarion/models/qwen3-embedding-0.6b-q8_0.gguf"};
    std::optional<std::string> startError;
    // With 3, readings 1 to 3 say no and the 4th says yes, because `readings` is raised before it
    // is compared. The count runs on across calls until a test resets it.
    int becomesRunningAfter = -1;  // readings of the embedding flag before it turns true; -1 never
    int starts = 0, downloads = 0, readings = 0;
    std::vector<std::chrono::milliseconds> sleeps;

    bool embeddingServerRunning() override {
        ++readings;
        return embeddingUp || (becomesRunningAfter >= 0 && readings > becomesRunningAfter);
    }
    bool vectorDatabaseRunning() override { return vectorUp; }
    std::optional<fs::path> embeddingServerProgram() override { return embeddingProgram; }
    std::optional<fs::path> vectorDatabaseProgram() override { return vectorProgram; }
    EmbeddingModelFile embeddingModelFile() override { return modelFile; }
    bool embeddingModelPresent() override { return modelPresent; }
    // The returned text is the error, and nullopt means the start was accepted. It does not raise
    // embeddingUp, so the flow has to learn from later readings whether the server answers.
    std::optional<std::string> startEmbeddingServer() override {
        ++starts;
        return startError;
    }
    // Leaves modelPresent false, like a download that has begun but not finished.
    void downloadEmbeddingModel() override { ++downloads; }
    bool ollamaAnswers() override { return ollamaUp; }
    bool qdrantAnswers() override { return qdrantUp; }
    // The port shows up in the command that starts our own database and in the message for one
    // that did not answer.
    std::optional<int> vectorDatabasePort() override { return 6333; }
    // Records the wait instead of waiting, so polling tests take no time and can count the pauses.
    void sleep(std::chrono::milliseconds d) override { sleeps.push_back(d); }
};

// Runs the real flow and shell runner over a search path of two temporary folders: fakes_ with the
// scripts a test writes, then links to a few system programs. A docker or ollama on the
// developer's machine is therefore not found, and a tool counts as missing until the test calls
// tool(). Each fake writes its command line to one log, which shows what was run and in what
// order.
class ServiceSetupTest : public testing::Test {
protected:
    ServiceSetupTest() {
        // The few system programs the commands use, and nothing else of the machine's.
        fs::create_directories(system_ / "x");
        // A program the machine lacks is skipped without an error.
        for (const char* tool : {"which", "nohup", "sleep", "cat"})
            if (const auto p = vq::findExecutable(tool)) fs::create_symlink(*p, system_ / "x" / tool);
        ::setenv("VQ_FAKE_LOG", (fakes_ / "log").c_str(), 1);
        // Makes the log exist from the start, so log() can be read and compared with "" before any
        // tool has run.
        fakes_.write("log", "");
    }
    // The variable belongs to the whole process, and its folder goes away with this fixture.
    ~ServiceSetupTest() override { ::unsetenv("VQ_FAKE_LOG"); }

    // A fake tool: logs its name and arguments, then runs `body`.
    void tool(const std::string& name, const std::string& body = "exit 0") {
        // The log line is written before the body runs, so a call that fails or exits early is
        // recorded too. The body sees the same arguments, so it can test $1 to answer each
        // subcommand differently. Calling tool() again with the same name replaces the script.
        fakes_.write(name, "#!/bin/sh\necho \"" + name + " $*\" >> \"$VQ_FAKE_LOG\"\n" + body + "\n");
        fs::permissions(fakes_ / name, fs::perms::owner_all);
    }
    std::string log() const { return vqtest::readFile(fakes_ / "log"); }

    // Made on first use and then kept, so one test's calls build on the same state. The search
    // path names folders, not files, so tools added or removed later still take effect.
    ServiceSetupFlow& flow() {
        if (!flow_) {
            ShellRunner::Options o;
            o.shell = "/bin/bash";
            o.path = fakes_.path().string() + ":" + (system_ / "x").string();
            shell_ = std::make_unique<ShellRunner>(o);
            // Collects the task text at every state report. currentTask is empty again when an
            // action ends, so a message shown on the way can be found only in this list.
            flow_ = std::make_unique<ServiceSetupFlow>(
                *shell_, app_, [this](const ServiceSetupState& s) { tasks_.push_back(s.currentTask); });
        }
        return *flow_;
    }
    // Returns a copy of the row as it is now; call it again after each action.
    ServiceRowState row(ServiceItem item) { return flow().state().row(item); }

    vqtest::TempDir fakes_, system_;
    FakeApplication app_;
    std::vector<std::string> tasks_;
    std::unique_ptr<ShellRunner> shell_;
    // Declared last and so destroyed first, while the shell runner and the application it was
    // given still exist.
    std::unique_ptr<ServiceSetupFlow> flow_;
};

TEST_F(ServiceSetupTest, ACheckShowsWhatIsPresentMissingAndRunning) {
    tool("apt-get");
    // Docker's name filter matches parts of names, so a search for qdrant may also list
    // "qdrant-old"; the flow has to pick the exact name. The final exit 0 matters: without it the
    // failed test of $1 would make "docker --version" look like an error.
    tool("docker", "[ \"$1\" = ps ] && printf 'qdrant-old\\nqdrant\\n'; exit 0");
    app_.embeddingProgram = "/opt/velquarion/bin/velquarion-embedding-server";
    app_.embeddingUp = true;
    app_.vectorUp = false;
    flow().checkAll();
    EXPECT_EQ(row(ServiceItem::packageManager).status, InstallationStatus::installed());
    EXPECT_EQ(row(ServiceItem::docker).status, InstallationStatus::installed());
    EXPECT_EQ(row(ServiceItem::embeddingServer),
              (ServiceRowState{InstallationStatus::installed(), true,
                               "Uses /opt/velquarion/bin/velquarion-embedding-server"}));
    // The row of a missing model tells where a download would put it.
    EXPECT_EQ(row(ServiceItem::embeddingModel),
              (ServiceRowState{InstallationStatus::notInstalled(), false,
                               "Downloads to /home/ada/.velquarion/models/qwen3-embedding-0.6b-q8_0.gguf"}));
    // The container exists, so the row is installed, but existence does not count as running: that
    // comes from vectorUp, which is false.
    EXPECT_EQ(row(ServiceItem::vectorDatabase),
              (ServiceRowState{InstallationStatus::installed(), false, "Qdrant, in the Docker container \"qdrant\""}));
    EXPECT_EQ(flow().state().currentTask, "");
    EXPECT_EQ(tasks_.front(), "Checking services...");
    // The missing model is enough for "install all" to be offered.
    EXPECT_TRUE(canInstallAll(flow().state()));
    // apt-get is absent from the log: its row is settled by finding the program, without running
    // it.
    EXPECT_EQ(log(), "docker --version\ndocker ps -a --filter name=qdrant --format {{.Names}}\n");
}

TEST_F(ServiceSetupTest, WithNothingInstalledEveryRowIsMissing) {
    // No fake was written, so the search path holds just the linked helpers.
    flow().checkAll();
    for (ServiceItem item : kServiceItems) EXPECT_EQ(row(item).status, InstallationStatus::notInstalled()) << int(item);
    EXPECT_EQ(log(), "");
}

TEST_F(ServiceSetupTest, AnOllamaIsNamedButNeverCountsForTheEmbeddingRows) {
    struct Case {
        bool onPath, answering;
        std::optional<fs::path> ours;
        ServiceRowState server;
    };
    const std::string ollama = "Ollama is on this machine, but Velquarion does not embed through it";
    const fs::path llama = "/usr/local/bin/llama-server";
    // Ollama on the path, answering, or both gives the same missing row with the same note. Once
    // llama-server is known the row turns to installed and names that program, even with Ollama
    // still there.
    for (const Case& c :
         {Case{true, true, std::nullopt, {InstallationStatus::notInstalled(), false, ollama}},
          Case{false, true, std::nullopt, {InstallationStatus::notInstalled(), false, ollama}},
          Case{true, false, std::nullopt, {InstallationStatus::notInstalled(), false, ollama}},
          Case{true, true, llama, {InstallationStatus::installed(), false, "Uses " + llama.string()}}}) {
        // The cases share one fixture, so each must clear the log and either write or remove the
        // fake ollama left by the one before.
        fakes_.write("log", "");
        if (c.onPath)
            tool("ollama", "echo 'nomic-embed-text:latest  abc  274 MB'");
        else
            fs::remove(fakes_ / "ollama");
        app_.ollamaUp = c.answering;
        app_.embeddingProgram = c.ours;
        flow().checkAll();
        EXPECT_EQ(row(ServiceItem::embeddingServer), c.server) << c.onPath << c.answering;
        EXPECT_EQ(row(ServiceItem::embeddingModel).status, InstallationStatus::notInstalled())
            << "a model pulled into Ollama is not the file our server loads";
        EXPECT_EQ(log(), "") << "nothing asked of Ollama";
    }
}

TEST_F(ServiceSetupTest, DockerInstallsThroughPkexecWithAFixedArgumentList) {
    flow().install(ServiceItem::docker);
    // Without pkexec the flow cannot ask for rights, so it hands the user the command to run
    // instead.
    EXPECT_EQ(row(ServiceItem::docker).status,
              InstallationStatus::failed("Administrator rights are needed to install Docker",
                                         "Run in a terminal: sudo apt-get install docker.io"));
    EXPECT_EQ(log(), "") << "nothing ran without pkexec";

    // 126 is what pkexec returns when the user dismisses the password dialog. The row then keeps
    // the same terminal command as its way out.
    tool("pkexec", "exit 126");
    flow().install(ServiceItem::docker);
    EXPECT_EQ(
        row(ServiceItem::docker).status,
        InstallationStatus::failed("Failed to install Docker", "Run in a terminal: sudo apt-get install docker.io"));
    tool("pkexec");
    flow().install(ServiceItem::docker);
    EXPECT_EQ(row(ServiceItem::docker).status, InstallationStatus::installed());
    // Two lines for three attempts: the first had no pkexec to log anything. The fake pkexec does
    // not run its arguments, so they show exactly what would have been run with raised rights.
    EXPECT_EQ(log(), "pkexec apt-get install -y docker.io\npkexec apt-get install -y docker.io\n");
    EXPECT_EQ(flow().state().currentTask, "");
}

TEST_F(ServiceSetupTest, TheModelIsTheApplicationsFileAndNeverPulledIntoOllama) {
    tool("ollama");
    app_.ollamaUp = true;
    flow().install(ServiceItem::embeddingModel);
    EXPECT_EQ(app_.downloads, 1) << "the application downloads the file its server loads";
    // The download goes on in the application after install returns, so the row stays at
    // installing.
    EXPECT_EQ(row(ServiceItem::embeddingModel).status, InstallationStatus::installing());

    // Now the file is one that ships with the application, so downloading is no remedy and the
    // advice is to reinstall.
    app_.modelFile = {"/opt/velquarion/bin/velquarion-embedding-model.tsv", true};
    flow().install(ServiceItem::embeddingModel);
    EXPECT_EQ(row(ServiceItem::embeddingModel).status,
              InstallationStatus::failed("The embedding model ships with Velquarion and was not found at "
                                         "/opt/velquarion/bin/velquarion-embedding-model.tsv",
                                         "Reinstall Velquarion"));
    flow().checkAll();
    EXPECT_EQ(row(ServiceItem::embeddingModel).found, "Missing: /opt/velquarion/bin/velquarion-embedding-model.tsv");

    app_.modelPresent = true;
    flow().install(ServiceItem::embeddingModel);
    EXPECT_EQ(row(ServiceItem::embeddingModel).status, InstallationStatus::installed());
    // Still the one download from the first step: neither the shipped file nor the one already
    // present caused another.
    EXPECT_EQ(app_.downloads, 1);
    EXPECT_EQ(log().find("ollama"), std::string::npos);
}

TEST_F(ServiceSetupTest, QdrantRunsInDockerOnLoopbackOrOursIsUsed) {
    // Neither Docker nor a database program of ours exists yet, so there is nothing to install
    // with.
    flow().install(ServiceItem::vectorDatabase);
    EXPECT_EQ(row(ServiceItem::vectorDatabase).status,
              InstallationStatus::failed("Install Docker first",
                                         "Or reinstall Velquarion, whose vector database ships with it"));

    // This fake prints nothing for "ps", which means no container exists.
    tool("docker");
    flow().checkAll();
    // Drops the calls made by the check, so the log below holds the install's alone.
    fakes_.write("log", "");
    flow().install(ServiceItem::vectorDatabase);
    EXPECT_EQ(row(ServiceItem::vectorDatabase).status, InstallationStatus::installed());
    EXPECT_EQ(log(),
              "docker ps -a --filter name=qdrant --format {{.Names}}\n"
              "docker run -d -p 127.0.0.1:6333:6333 -p 127.0.0.1:6334:6334 --name qdrant qdrant/qdrant\n");

    // Docker is there but cannot run the container: its own words, not "Install Docker first".
    tool("docker",
         "[ \"$1\" = run ] && { echo 'docker: Error response from daemon: port is already allocated.' >&2; "
         "echo \"See 'docker run --help'.\" >&2; exit 125; }; exit 0");
    flow().install(ServiceItem::vectorDatabase);
    // Just the first line of Docker's error output reaches the message; the hint about --help is
    // left out.
    EXPECT_EQ(row(ServiceItem::vectorDatabase).status,
              InstallationStatus::failed("Docker could not run the Qdrant container: docker: Error response from "
                                         "daemon: port is already allocated.",
                                         "Or reinstall Velquarion, whose vector database ships with it"));

    // Prints a container and succeeds for "ps", and fails for everything else, since the last test
    // sets the exit status. Both start and run therefore fail.
    tool("docker", "[ \"$1\" = ps ] && echo qdrant; [ \"$1\" = ps ]");
    app_.vectorProgram = "/opt/velquarion/bin/velquarion-vectordb";
    fakes_.write("log", "");
    flow().install(ServiceItem::vectorDatabase);
    EXPECT_EQ(row(ServiceItem::vectorDatabase).status, InstallationStatus::installed()) << "ours ships";
    // The whole descent is visible here: the container is found, starting it fails, creating one
    // fails, and the program that ships is what makes the row installed.
    EXPECT_EQ(log(),
              "docker ps -a --filter name=qdrant --format {{.Names}}\ndocker start qdrant\n"
              "docker run -d -p 127.0.0.1:6333:6333 -p 127.0.0.1:6334:6334 --name qdrant qdrant/qdrant\n");
}

TEST_F(ServiceSetupTest, StartingOurEmbeddingServerReportsRunningOnlyWhenItAnswers) {
    app_.embeddingProgram = "/opt/velquarion/bin/velquarion-embedding-server";
    app_.becomesRunningAfter = 3;
    flow().start(ServiceItem::embeddingServer);
    EXPECT_EQ(app_.starts, 1);
    EXPECT_TRUE(row(ServiceItem::embeddingServer).running);
    // Readings 1 to 3 say no and the 4th says yes, each after its own pause, so four pauses.
    EXPECT_EQ(app_.sleeps.size(), 4u) << "half a second before each reading";

    app_.becomesRunningAfter = -1;
    // The earlier start has already raised the count; a fresh phase begins from zero.
    app_.readings = 0;
    flow().start(ServiceItem::embeddingServer);
    EXPECT_FALSE(row(ServiceItem::embeddingServer).running) << "a server that never answered is not running";
    // The message is gone from currentTask by the time start returns, so the recorded tasks are
    // searched.
    EXPECT_NE(std::find(tasks_.begin(), tasks_.end(), "The embedding server did not answer. Refreshing status..."),
              tasks_.end());
    EXPECT_EQ(flow().state().currentTask, "");

    // An error from the start itself goes into the row word for word, with no recovery text.
    app_.startError = "Failed to start llama-server: no model";
    flow().start(ServiceItem::embeddingServer);
    EXPECT_EQ(row(ServiceItem::embeddingServer).status,
              InstallationStatus::failed("Failed to start llama-server: no model"));
}

TEST_F(ServiceSetupTest, WithoutOurServerStartAndInstallNeverTurnToOllama) {
    tool("ollama");
    app_.ollamaUp = true;
    // Both actions have the same signature, so one loop can hold them as member pointers and
    // demand the same refusal from each.
    for (auto action : {&ServiceSetupFlow::start, &ServiceSetupFlow::install}) {
        (flow().*action)(ServiceItem::embeddingServer);
        EXPECT_EQ(row(ServiceItem::embeddingServer).status,
                  InstallationStatus::failed("The embedding server ships with Velquarion and was not found",
                                             "Reinstall Velquarion, or put llama-server on PATH"));
        EXPECT_FALSE(row(ServiceItem::embeddingServer).running);
    }
    EXPECT_EQ(app_.starts, 0);
    EXPECT_EQ(log(), "");
}

TEST_F(ServiceSetupTest, AVectorDatabaseThatDoesNotStartSaysWhy) {
    struct Case {
        std::string docker;  // the fake docker's body; "" for no docker
        bool ours;
        InstallationStatus expected;
    };
    const std::string refused = "echo 'Cannot connect to the Docker daemon.' >&2; exit 1";
    // In the first case "ps" lists a container, so the flow tries to start it; in the second the
    // list is empty, so it tries to run a new one. The third has no Docker but a program of ours,
    // which gives no answer on the port. The last has neither.
    for (const Case& c :
         {Case{"[ \"$1\" = start ] && { " + refused + "; }; [ \"$1\" = ps ] && echo qdrant; exit 0", false,
               InstallationStatus::failed("Docker could not start the container \"qdrant\": Cannot connect to the "
                                          "Docker daemon.")},
          Case{"[ \"$1\" = run ] && { " + refused + "; }; exit 0", false,
               InstallationStatus::failed("Docker could not run the Qdrant container: Cannot connect to the Docker "
                                          "daemon.")},
          Case{"", true, InstallationStatus::failed("The vector database did not answer on port 6333")},
          Case{"", false,
               InstallationStatus::failed("Nothing to start it with",
                                          "Install Docker, or reinstall Velquarion, whose vector database ships "
                                          "with it")}}) {
        // The fake from an earlier case would otherwise still be on the path.
        if (c.docker.empty())
            fs::remove(fakes_ / "docker");
        else
            tool("docker", c.docker);
        // /bin/true starts and ends at once, like a database that dies on start.
        app_.vectorProgram = c.ours ? std::optional<fs::path>("/bin/true") : std::nullopt;
        // Refreshes the rows for the tools of this case, which differ from those the previous one
        // left behind.
        flow().checkAll();
        flow().start(ServiceItem::vectorDatabase);
        EXPECT_EQ(row(ServiceItem::vectorDatabase).status, c.expected) << c.docker;
        EXPECT_FALSE(row(ServiceItem::vectorDatabase).running);
        EXPECT_EQ(flow().state().currentTask, "");
    }
}

TEST_F(ServiceSetupTest, OurVectorDatabaseStartsByItsQuotedPath) {
    vqtest::TempDir install;
    // The space and the apostrophe would split or break the shell command if the path were not
    // quoted.
    const fs::path program = install / "it's here/velquarion-vectordb";
    install.write("it's here/velquarion-vectordb", "#!/bin/sh\necho \"vectordb $*\" >> \"$VQ_FAKE_LOG\"\n");
    fs::permissions(program, fs::perms::owner_all);
    app_.vectorProgram = program;
    // Makes the database answer at once, so the test is about the command line and not about
    // waiting.
    app_.vectorUp = true;
    flow().start(ServiceItem::vectorDatabase);
    EXPECT_TRUE(row(ServiceItem::vectorDatabase).running);
    // The program runs in the background, so its log line may come after start has returned. The
    // loop gives it up to 200 times 20 ms, which is 4 seconds, and stops at the first output.
    for (int i = 0; i < 200 && log().empty(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(log(), "vectordb --port 6333\n");
}

TEST_F(ServiceSetupTest, InstallAllInstallsWhatIsMissingInOrder) {
    tool("ollama");
    tool("docker");
    app_.ollamaUp = true;
    app_.embeddingProgram = "/opt/velquarion/bin/velquarion-embedding-server";
    flow().checkAll();
    EXPECT_EQ(row(ServiceItem::embeddingServer).status, InstallationStatus::installed());
    EXPECT_EQ(row(ServiceItem::embeddingModel).status, InstallationStatus::notInstalled());
    // The fake docker lists no container and no program of ours is set.
    EXPECT_EQ(row(ServiceItem::vectorDatabase).status, InstallationStatus::notInstalled());
    ASSERT_TRUE(canInstallAll(flow().state()));
    // The check above also called docker; clearing the log leaves what installAll itself runs.
    fakes_.write("log", "");
    flow().installAll();
    EXPECT_EQ(app_.downloads, 1);
    EXPECT_EQ(log(),
              "docker ps -a --filter name=qdrant --format {{.Names}}\n"
              "docker run -d -p 127.0.0.1:6333:6333 -p 127.0.0.1:6334:6334 --name qdrant qdrant/qdrant\n");
    // The model counts as dealt with while it is still installing. No apt-get exists here, so a
    // missing package manager does not by itself keep "install all" on offer.
    EXPECT_FALSE(canInstallAll(flow().state()));
}

TEST(ServiceSetupTexts, TheManualTextQuotesOurProgramsPath) {
    const std::string text = manualInstallationText("/opt/my apps/velquarion-vectordb");
    // The path holds a space, so the text must quote it for a user who pastes the line into a
    // shell.
    EXPECT_NE(text.find("'/opt/my apps/velquarion-vectordb' --port 6333"), std::string::npos);
    EXPECT_NE(text.find("docker run -d -p 127.0.0.1:6333:6333 --name qdrant qdrant/qdrant"), std::string::npos);
    EXPECT_EQ(text.find("curl"), std::string::npos) << "nothing downloads and runs a script";
}

}  // namespace
