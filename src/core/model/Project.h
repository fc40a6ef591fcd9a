#pragma once
// One registered project folder as the settings file keeps it, and the in-memory indexing status
// of a project.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/EmbeddingModel.h"
#include "core/text/Date.h"
#include "core/text/Uuid.h"

namespace vq {

// The 13 built-in exclude patterns: the start list of a new project and what "reset_defaults" restores.
const std::vector<std::string>& defaultExcludePatterns();

struct Project {
    Uuid id;
    std::string name;
    std::string path;
    int port = 0;
    std::string collectionName;
    bool isEnabled = true;
    bool wasRunning = true;
    std::optional<Date> lastIndexed;
    int chunkCount = 0;
    int fileCount = 0;
    bool autoSync = true;
    std::vector<std::string> excludePatterns = defaultExcludePatterns();
    EmbeddingModelId embeddingModelId = EmbeddingModelId::qwen3Embed06B;
    int embeddingDimension = kProjectEmbeddingDimension;
    std::vector<std::string> pinnedBranches;
    std::map<std::string, Date> branchLastAccessed;

    Project() = default;
    Project(Uuid id, std::string name, std::string path, int port, std::string collectionName)
        : id(id), name(std::move(name)), path(std::move(path)), port(port), collectionName(std::move(collectionName)) {}

    // A new project for a chosen folder: random id, collection "project_" + first 8 id characters
    // in lower case, enabled and marked running.
    static Project create(std::string name, std::string path, int port);
    static std::string collectionNameFor(const Uuid& id);
    // A stable port for a folder path (see core/system/Ports.h): the port of a listed project with
    // exactly this path, else derived from the path and stepped past the other projects' ports.
    static int derivePort(std::string_view path, const std::vector<Project>& projects);

    // Identity is the id alone.
    friend bool operator==(const Project& a, const Project& b) { return a.id == b.id; }
};

// Indexing status of one project, never stored.
struct ProjectStatus {
    struct Idle {
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    struct Indexing {
        double progress = 0;
        std::string message;
        friend bool operator==(const Indexing&, const Indexing&) = default;
    };
    struct Ready {
        friend bool operator==(const Ready&, const Ready&) = default;
    };
    struct Error {
        std::string message;
        friend bool operator==(const Error&, const Error&) = default;
    };
    std::variant<Idle, Indexing, Ready, Error> value;

    static ProjectStatus idle() { return {Idle{}}; }
    static ProjectStatus indexing(double progress, std::string message) {
        return {Indexing{progress, std::move(message)}};
    }
    static ProjectStatus ready() { return {Ready{}}; }
    static ProjectStatus error(std::string message) { return {Error{std::move(message)}}; }
    bool isIdle() const { return std::holds_alternative<Idle>(value); }
    bool isIndexing() const { return std::holds_alternative<Indexing>(value); }
    bool isReady() const { return std::holds_alternative<Ready>(value); }
    bool isError() const { return std::holds_alternative<Error>(value); }
    friend bool operator==(const ProjectStatus&, const ProjectStatus&) = default;
};

// JSON: 16 keys; lastIndexed left out when absent; dates as ISO-8601 UTC with whole seconds.
void to_json(nlohmann::json& j, const Project& p);
void from_json(const nlohmann::json& j, Project& p);
void to_json(nlohmann::ordered_json& j, const Project& p);
void from_json(const nlohmann::ordered_json& j, Project& p);

}  // namespace vq

template <>
struct std::hash<vq::Project> {
    std::size_t operator()(const vq::Project& p) const noexcept { return std::hash<vq::Uuid>{}(p.id); }
};
