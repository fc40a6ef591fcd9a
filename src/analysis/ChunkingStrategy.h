#pragma once
// Cuts symbols into embedding-sized chunks. A symbol stays whole when it fits; small symbols under
// one parent are merged with their neighbours; small top-level symbols are dropped; top-level
// symbols that contain others are represented by their contents; large symbols are cut by lines
// with an overlap or, for structure-like kinds, by members. Each chunk carries comment lines that
// say where its code lives (file, parent, siblings, kind, namespace, documentation, callers and
// imports).
//
// Sizes use the character-based token estimate (characters / 4, at least 1). The strategy keeps no
// state between calls; one instance may be used from several threads.
//
// A call plans its chunks on the calling thread, then builds them through the given loop (on
// whatever threads the loop uses); the chunks and their order do not depend on the loop.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/DependencyGraph.h"
#include "core/model/RAGChunk.h"
#include "core/model/SemanticSymbol.h"

namespace vq {

struct ChunkingConfig {
    int minTokens = 30;
    int maxTokens = 500;
    int overlapTokens = 50;
    int contextTokens = 100;  // carried for callers; no cutting rule reads it
};

class ChunkingStrategy {
public:
    explicit ChunkingStrategy(ChunkingConfig config = {}) : config_(config) {}
    const ChunkingConfig& config() const { return config_; }

    // The chunks of the symbols, top-level symbols first (input order), then the chunks of each
    // parent's children. With includeContext each chunk gets its comment lines; with a graph,
    // small symbols also get their callers and their file's imports.
    std::vector<RAGChunk> chunk(const std::vector<SemanticSymbol>& symbols, bool includeContext,
                                const DependencyGraph* graph = nullptr) const;
    // Runs fn(i) for every i below count and returns once all have run, on any threads (a
    // thread pool's parallelFor); fn touches nothing that another i touches.
    using ParallelLoop = std::function<void(std::size_t count, const std::function<void(std::size_t)>& fn)>;
    // The same chunks, built through the loop.
    std::vector<RAGChunk> chunk(const std::vector<SemanticSymbol>& symbols, bool includeContext,
                                const DependencyGraph* graph, const ParallelLoop& loop) const;

    // The structural comment lines of a symbol: file, parent (or "In:"), siblings, kind,
    // namespace, documentation. `all` is the whole list given to the chunking call.
    static std::optional<std::string> buildContextPrefix(const SemanticSymbol& symbol,
                                                         const std::vector<SemanticSymbol>& all);
    // The prefix followed by "Called by:" and "Imports:" lines when the graph has any.
    static std::optional<std::string> addDependencyContext(const std::optional<std::string>& prefix,
                                                           std::string_view symbolName, std::string_view filePath,
                                                           const DependencyGraph& graph);

    // The cutting steps, exposed for their own tests.
    static std::vector<RAGChunk> splitByLines(const SemanticSymbol& symbol, const std::optional<std::string>& prefix);
    static std::vector<std::string> overlapLines(const std::vector<std::string>& lines);
    static std::vector<RAGChunk> splitByMembers(const SemanticSymbol& symbol, const std::optional<std::string>& prefix);
    static std::string extractHeader(std::string_view code, std::string_view symbolName);
    static std::vector<std::string> extractMembers(std::string_view code);
    static std::vector<RAGChunk> splitLargeMember(std::string_view member, const SemanticSymbol& symbol,
                                                  std::string_view header, const std::optional<std::string>& prefix);
    static std::vector<RAGChunk> renumberChunks(const std::vector<RAGChunk>& pieces);

private:
    ChunkingConfig config_;
};

// Stable sort by start line.
void sortSymbolsByStartLine(std::vector<SemanticSymbol>& symbols);

}  // namespace vq
