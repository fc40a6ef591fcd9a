// The chunks of a fixed body of real code, as the full run cuts them (symbols, edges, chunks,
// embedding texts and stored payloads), pinned by a digest taken before the chunker was spread
// over threads: a change of speed must not change one chunk's content, id or payload.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/ChunkingStrategy.h"
#include "analysis/TreeSitterParser.h"
#include "base/ThreadPool.h"
#include "core/crypto/Sha256.h"
#include "core/system/AtomicFile.h"
#include "core/text/Uuid.h"
#include "indexing/IndexingText.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The Go sources come with golang-1.19-src (scripts/setup.sh installs it); their text is fixed.
const fs::path kGoSource = "/usr/share/go-1.19/src";
const char* const kGoFiles[] = {
    "container/list/list.go", "container/ring/ring.go",      "container/heap/heap.go", "sort/sort.go",
    "sort/search.go",         "text/tabwriter/tabwriter.go", "encoding/csv/reader.go", "encoding/csv/writer.go",
    "go/token/position.go",   "net/http/cookie.go",
};

// Classes whose small methods merge, a large interface cut by members, a long function cut by
// lines, callers and imports across files.
std::string typescriptSource() {
    std::string s = "import { Writer } from './writer';\nimport { Reader } from './reader';\n\n";
    s += "export class Ledger {\n";
    for (int i = 0; i < 12; ++i) s += "  get" + std::to_string(i) + "() { return this.v" + std::to_string(i) + "; }\n";
    s += "  recordEntry(amount: number, label: string): void {\n"
         "    const entry = { amount, label, at: Date.now() };\n"
         "    this.entries.push(entry);\n"
         "    Writer.appendLine(label + ': ' + amount.toString());\n"
         "  }\n}\n\n";
    s += "export interface LedgerOptions {\n";
    for (int i = 0; i < 80; ++i)
        s += "  optionNumber" + std::to_string(i) + ": string; // what option " + std::to_string(i) + " sets\n";
    s += "}\n\nexport function summarizeLedger(ledger: Ledger): string {\n";
    for (int i = 0; i < 150; ++i)
        s += "  const line" + std::to_string(i) + " = ledger.get" + std::to_string(i % 12) + "() + " +
             std::to_string(i) + "; // step " + std::to_string(i) + "\n";
    s += "  return Reader.read(line0.toString());\n}\n";
    return s;
}

std::string pythonSource() {
    std::string s = "import os\nimport sys\n\n";
    s += "class Inventory:\n";
    for (int i = 0; i < 10; ++i)
        s += "    def count" + std::to_string(i) + "(self):\n        return " + std::to_string(i) + "\n\n";
    s += "    def restock(self, item, amount):\n"
         "        # Adds the amount to the item's count and writes the new total to the log file.\n"
         "        total = self.counts.get(item, 0) + amount\n"
         "        self.counts[item] = total\n"
         "        os.write(self.log, ('%s %d\\n' % (item, total)).encode())\n"
         "        return total\n\n";
    s += "def report(inventory):\n"
         "    # Prints every count of the inventory, one per line, and the grand total at the end.\n"
         "    for name in sorted(inventory.counts):\n"
         "        print(name, inventory.restock(name, 0))\n"
         "    sys.stdout.flush()\n";
    return s;
}

struct Corpus {
    std::vector<vq::SemanticSymbol> symbols;
    vq::DependencyGraph graph;
};

Corpus parseCorpus() {
    Corpus c;
    vq::TreeSitterParser parser;
    auto add = [&](const std::string& text, vq::ProgrammingLanguage language, const std::string& rel) {
        vq::FileAnalysis a = parser.analyzeSource(text, language, rel);
        c.symbols.insert(c.symbols.end(), a.symbols.begin(), a.symbols.end());
        c.graph.edges.insert(c.graph.edges.end(), a.edges.begin(), a.edges.end());
    };
    for (const char* rel : kGoFiles) {
        const auto text = vq::readWholeFile(kGoSource / rel);
        EXPECT_TRUE(text) << "missing " << (kGoSource / rel) << " (install golang-1.19-src)";
        if (text) add(*text, vq::ProgrammingLanguage::go, rel);
    }
    add(typescriptSource(), vq::ProgrammingLanguage::typescript, "web/ledger.ts");
    add(pythonSource(), vq::ProgrammingLanguage::python, "tools/inventory.py");
    return c;
}

// Everything a chunk carries into the store, except what is random by design: the source
// symbol's id, and the id of a merged chunk (only whether an id is the derived one).
std::string describeChunk(const vq::RAGChunk& c) {
    const bool derivedId =
        c.id() == vq::RAGChunk::makeChunkId(c.fileRelativePath(), c.sourceSymbolName(), c.startLine(), c.chunkIndex());
    std::string out = derivedId ? c.id().string() : "random id";
    auto point = vq::makePointPayload(c, {0.25f, -0.5f}, "/projects/fixture", std::nullopt, std::nullopt);
    point.payload.erase("source_symbol_id");
    if (!derivedId) {
        point.id = "random";
        point.payload.erase("chunk_id");
    }
    out += "\n" + c.searchTags() + "\n" + vq::makeEmbeddingText(c, {}) + "\n";
    point.appendJson(out);
    return out + "\n----\n";
}

std::string describeAll(const std::vector<vq::RAGChunk>& chunks) {
    std::string out;
    for (const auto& c : chunks) out += describeChunk(c);
    return out;
}

}  // namespace

TEST(ChunkStability, RealCodeChunksAsBefore) {
    const Corpus corpus = parseCorpus();
    ASSERT_GT(corpus.symbols.size(), 200u);
    ASSERT_GT(corpus.graph.edges.size(), 500u);
    const vq::ChunkingStrategy strategy(vq::ChunkingConfig{30, 500, 50, 100});
    const auto chunks = strategy.chunk(corpus.symbols, true, &corpus.graph);
    const std::string text = describeAll(chunks);
    int merged = 0, pieces = 0, withCallers = 0;
    for (const auto& c : chunks) {
        if (c.id() !=
            vq::RAGChunk::makeChunkId(c.fileRelativePath(), c.sourceSymbolName(), c.startLine(), c.chunkIndex()))
            ++merged;
        if (!c.isCompleteSymbol()) ++pieces;
        if (c.contextPrefix() && c.contextPrefix()->find("// Called by: ") != std::string::npos) ++withCallers;
    }
    // Taken from the chunker as it was before any of its work ran on several threads.
    EXPECT_EQ(chunks.size(), 113u);
    EXPECT_EQ(vq::sha256Hex(text), "9aaa8127c74689c7d3c8b3e6b084652d1eb0b03bb7620b36e320c6a26439c44e");
    // The fixture has every kind of chunk.
    EXPECT_GT(merged, 0);
    EXPECT_GT(pieces, 0);
    EXPECT_GT(withCallers, 0);

    // Built side by side on a pool, the same chunks in the same order.
    vq::ThreadPool pool(4);
    const auto parallel = strategy.chunk(
        corpus.symbols, true, &corpus.graph,
        [&](std::size_t count, const std::function<void(std::size_t)>& fn) { pool.parallelFor(count, 4, fn); });
    EXPECT_EQ(describeAll(parallel), text);
}
