// Developer verbs of the indexing pipeline: index a folder as the project manager would, and keep
// watching it.

#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "DevCloud.h"
#include "DevProject.h"
#include "DevVerb.h"
#include "analysis/LanguageRegistry.h"
#include "base/CommandLine.h"
#include "core/settings/AppSettings.h"
#include "core/settings/NewProject.h"
#include "indexing/DocumentIndexer.h"
#include "indexing/SemanticProjectIndexer.h"
#include "projects/IndexingRun.h"

// Each verb file keeps its names in a namespace of its own: the files are compiled in batches.
namespace verbs_indexing {
namespace {

namespace fs = std::filesystem;

// What one pass works on, filled by open() and used by run(). store, indexer and documents are
// second shared pointers to objects that services already holds, so a change made through one is
// seen through the other.
struct Session {
    vq::Project project;
    vqdev::DevServices services;
    std::shared_ptr<vq::VectorStoreProtocol> store;
    std::shared_ptr<vq::SemanticProjectIndexer> indexer;
    std::shared_ptr<vq::DocumentIndexer> documents;
};

// level and storage stay empty when their flags are not given. An empty level falls back to the
// performance level of the settings, and an empty storage leaves the saved storage mode alone.
struct Request {
    fs::path dir;
    bool force = false;
    std::optional<vq::PerformanceLevel> level;
    std::optional<vq::StorageMode> storage;
};

// Gives none for every kind of bad input, and the callers answer with their usage text. With
// allowFlags false the three flags are not declared at all, so "watch DIR --force" is refused as
// an unknown option.
std::optional<Request> parse(const vqdev::Args& args, bool allowFlags) {
    vq::cli::CommandLine line("velquarion-dev index DIR");
    if (allowFlags) line.flag({"--force"}, {}).value({"--storage"}, "MODE", {}).value({"--level"}, "LEVEL", {});
    line.rules({vq::cli::Rules::Unknown::refuse, true, false});
    Request r;
    try {
        const vq::cli::ParsedCommandLine parsed = line.parse(args);
        // Past this check there is exactly one folder argument and it is not empty.
        if (parsed.positional().size() != 1 || parsed.positional().front().empty()) return std::nullopt;
        r.dir = parsed.positional().front();
        if (!allowFlags) return r;
        r.force = parsed.has("--force");
        // Every value given is checked and the last one read stays, so one bad value fails the
        // parse even when a good one follows it.
        for (std::string mode : parsed.values("--storage")) {
            // Storage modes are looked up in upper case, so "local" and "Local" both become
            // "LOCAL"; levels are looked up as typed. The cast to unsigned char is needed because
            // toupper is undefined for negative values, which a plain char can hold.
            for (char& c : mode) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            r.storage = vq::storageModeFromRaw(mode);
            if (!r.storage) return std::nullopt;
        }
        for (const std::string& level : parsed.values("--level")) {
            r.level = vq::performanceLevelFromRaw(level);
            if (!r.level) return std::nullopt;
        }
    } catch (const vq::cli::CommandLineError&) {
        return std::nullopt;
    }
    return r;
}

// The project of the folder in the settings file, registered when missing; --storage also sets the
// settings' storage mode, which is otherwise left as it is.
vq::Project registerProject(const fs::path& dir, vq::AppSettings& settings, std::optional<vq::StorageMode> storage) {
    // The file is written only when the mode really changes. The reload then gives open() the new
    // mode, which it hands on when it builds the services.
    if (storage && settings.storageMode != *storage) {
        vq::AppSettings::modify([&](vq::AppSettings& s) { s.storageMode = *storage; });
        settings = vq::AppSettings::load();
    }
    // Projects are matched by the exact path text, so dir must already be canonical, as both verbs
    // make it. With "/w/x/../app" a project saved as "/w/app" would be missed and registered a
    // second time.
    for (const auto& p : settings.projects)
        if (p.path == dir.string()) return p;
    // Named and given its port as the application's forms would, so the same folder is the same
    // project whichever registered it first.
    const auto made = vq::newProjectForFolder(settings, dir.string(), vq::projectNameForFolder(dir.string()));
    if (!made) throw std::runtime_error("No free port between 3333 and 3382 for " + dir.string());
    const vq::Project project = *made;
    // The port history and the project go into one modify call, so they are saved together. The
    // lambda changes the settings it is given, not the caller's copy, which is why that copy is
    // loaded again below.
    vq::AppSettings::modify([&](vq::AppSettings& s) {
        s.portHistory[project.path] = project.port;
        s.addProject(project);
    });
    std::cerr << "Registered project " << project.name << " (" << project.id.string() << ")\n";
    settings = vq::AppSettings::load();
    return project;
}

// The order matters: registration comes first because it can change the storage mode and the
// project list, and the services are then built from the reloaded settings. NoSignedInAccount is
// not handled here but passes through to the verb.
Session open(const Request& request) {
    Session s;
    vq::AppSettings settings = vq::AppSettings::load();
    s.project = registerProject(request.dir, settings, request.storage);

    auto& manager = vqdev::ensureEmbeddingServer(std::cerr);
    // A level from the command line counts for this run only and is not saved, unlike --storage.
    const vq::PerformanceLevel level = request.level.value_or(settings.performanceLevel);
    vqdev::DevServicesRequest r;
    r.settings = settings;
    r.project = s.project;
    r.fileConcurrency = static_cast<int>(vq::fileConcurrency(level));
    r.macroBatchSize = static_cast<int>(vq::macroBatchSize(level));
    s.services = vqdev::openProjectServices(r, manager);
    s.store = s.services.services.vectorStore;
    s.indexer = s.services.services.indexer;
    s.documents = s.services.services.documents;
    // A failure here is reported but does not end the verb: the session is still returned and
    // run() goes on to index.
    try {
        s.store->ensureCollection(s.project.embeddingDimension);
    } catch (const std::exception& e) {
        std::cerr << "Could not make sure the collection exists: " << e.what() << "\n";
    }
    return s;
}

// Indexes code, then documents, then saves the project's figures, syncs and prints the summary.
// Progress and messages go to standard error so that standard output carries just the JSON line.
// When the code pass throws, the result is 1 and the later steps, including the saved figures, are
// left untouched.
int run(Session& s, const Request& request) {
    const auto started = std::chrono::steady_clock::now();
    auto progress = [](const vq::IndexingUpdate& p) {
        std::cerr << "progress: " << p.phase << " " << p.current << "/" << p.total << " " << p.message << std::endl;
    };
    vq::IndexingReport report;
    try {
        if (request.force) {
            std::cerr << "Force full indexing for project: " << s.project.name << std::endl;
            report = s.indexer->indexProject(request.dir, progress);
        } else {
            std::cerr << "Git-based incremental indexing for project: " << s.project.name << std::endl;
            report = s.indexer->incrementalIndex(request.dir, progress);
        }
    } catch (const std::exception& e) {
        std::cerr << "Indexing failed: " << e.what() << std::endl;
        return 1;
    }
    const int codeFiles = s.indexer->indexedFileCount();
    const auto documentFiles =
        vq::LanguageRegistry::shared().scanDocumentFiles(request.dir, std::nullopt, s.project.excludePatterns);
    // The force flag reaches the documents too, so --force applies to both passes. The value
    // returned belongs to this pass, while the indexed counts used further down are asked from the
    // indexer separately.
    const int documentChunks =
        s.documents->indexDocuments(documentFiles, request.dir, request.force,
                                    [](const std::string& rel) { std::cerr << "document: " << rel << std::endl; });
    // Must be read after both passes, because it counts code and document points together. The
    // summary takes the document chunks off again: 120 points with 20 document chunks are printed
    // as 100 chunks, and the result never drops below 0.
    const int points = s.store->pointCount();
    const int symbols = report.symbols;
    report.documents = documentChunks;
    // The clock started before the code pass, so this time covers the documents as well.
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double seconds = report.seconds;
    std::cerr << vq::describe(report) << std::endl;

    // The project's figures follow the application's one rule: what the store holds.
    const vq::StoredFigures figures = vq::storedFigures(*s.indexer, s.documents.get());
    // The project is looked up again by id in the settings being modified, since they may have
    // changed during a long run. If it has been removed meanwhile, nothing is written and it is
    // not added back. The raw point count stands in when figures.chunks is empty.
    vq::AppSettings::modify([&](vq::AppSettings& settings) {
        if (auto p = settings.findProject(s.project.id)) {
            p->chunkCount = figures.chunks.value_or(points);
            p->fileCount = figures.files;
            p->lastIndexed = std::chrono::system_clock::now();
            settings.updateProject(*p);
        }
    });
    // Both totals join code and documents: 40 code files and 5 document files are passed as 45.
    vqdev::syncAfterIndexing(s.services.api, s.store, s.project, request.dir,
                             codeFiles + s.documents->indexedDocumentCount(), symbols + documentChunks);
    // Where the points went: the account's cloud index exactly when the storage mode signed one in.
    const nlohmann::json summary = {{"storage", s.services.api ? "cloud" : "local"},
                                    {"symbols", symbols},
                                    {"chunks", std::max(0, points - s.documents->indexedChunkCount())},
                                    {"code_files", codeFiles},
                                    {"document_chunks", documentChunks},
                                    {"document_files", s.documents->indexedDocumentCount()},
                                    {"seconds", seconds}};
    std::cout << summary.dump() << std::endl;
    return 0;
}

int indexVerb(const vqdev::Args& args) {
    auto request = parse(args, true);
    if (!request)
        return vqdev::usageError("usage: index DIR [--force] [--level low|medium|high|max] [--storage local|cloud]");
    std::error_code ec;
    // This path becomes the project's identity, so links and relative parts are resolved before
    // anything is looked up. The error_code form turns a missing folder into a usage error instead
    // of an exception.
    request->dir = fs::canonical(request->dir, ec);
    if (ec || !fs::is_directory(request->dir)) return vqdev::usageError("not a folder: " + args.front());
    Session s;
    try {
        s = open(*request);
    } catch (const vqdev::NoSignedInAccount& e) {
        // Never somewhere else than the settings say: the developer chooses the local store.
        std::cerr << "velquarion-dev index: " << e.what()
                  << "; or index into the local vector database with --storage local\n";
        return 1;
    }
    const int rc = run(s, *request);
    // The indexer may already be watching after run(), the case watchVerb tests with isWatching().
    // This verb is a single pass, so watching ends before it returns.
    s.indexer->stopWatching();
    return rc;
}

// Makes one incremental pass, then parks the main thread in sigwait while the watcher reports
// changes through the two callbacks.
int watchVerb(const vqdev::Args& args) {
    auto request = parse(args, false);
    if (!request) return vqdev::usageError("usage: watch DIR");
    std::error_code ec;
    request->dir = fs::canonical(request->dir, ec);
    if (ec || !fs::is_directory(request->dir)) return vqdev::usageError("not a folder: " + args.front());

    // Block the signals before any thread starts, so only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads started later inherit this mask. A Ctrl-C during the first pass stays pending, so
    // the pass finishes and sigwait then returns at once.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Session s = open(*request);
    const fs::path root = request->dir;
    auto documents = s.documents;
    // Both callbacks are set before run(), so they are in place if watching starts during the
    // first pass. They capture the shared pointer and the root by value and so do not depend on
    // this function's locals.
    s.indexer->setOnDocumentFilesChanged(
        [documents, root](const std::vector<fs::path>& files) { documents->indexDocuments(files, root, false); });
    s.indexer->setOnDocumentFilesDeleted(
        [documents](const std::vector<std::string>& rels) { documents->forgetDocuments(rels); });
    if (run(s, *request) != 0) return 1;
    // Started only when the first pass has not done so already.
    if (!s.indexer->isWatching()) s.indexer->startWatching(root);
    std::cerr << "Watching " << root.string() << "; press Ctrl-C to stop" << std::endl;
    int sig = 0;
    sigwait(&stopSignals, &sig);
    s.indexer->stopWatching();
    return 0;
}

// The flags and values listed here, in the usage text of indexVerb and in parse() are separate
// copies, so a change to one needs the others changed too.
const vqdev::Registrar indexReg{
    "index", "DIR [--force] [--level low|medium|high|max] [--storage local|cloud]",
    "index a folder as a project (registered if needed) in the storage mode of the settings "
    "or --storage (which also sets it), then print a JSON summary naming the storage used; "
    "cloud storage with nobody signed in fails",
    indexVerb};
const vqdev::Registrar watchReg{"watch", "DIR",
                                "index a folder, then keep its folder watcher running until interrupted", watchVerb};

}  // namespace
}  // namespace verbs_indexing
