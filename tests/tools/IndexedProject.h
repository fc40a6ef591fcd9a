/*
 * The constructor writes the given files below a temporary directory, then creates an indexer over
 * that folder and runs it, so a test can query the index right away. `folder` is built from
 * `root`, so `root` must stay declared before it.
 */
#pragma once
// A temporary project indexed by the real indexer (our parser and chunking) with in-process
// stand-ins for the embedding service and the vector store.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/text/Uuid.h"
#include "indexing/SemanticProjectIndexer.h"
#include "search/SearchFakes.h"
#include "support/TestSupport.h"

namespace toolstest {

struct IndexedProject {
    vqtest::TempDir root;
    std::filesystem::path folder = root / "project";
    std::shared_ptr<vqtest::FakeEmbedding> embedding = std::make_shared<vqtest::FakeEmbedding>();
    std::shared_ptr<vqtest::FakeStore> store = std::make_shared<vqtest::FakeStore>();
    std::shared_ptr<vq::SemanticProjectIndexer> indexer;

    explicit IndexedProject(const std::vector<std::pair<std::string, std::string>>& files) {
        std::filesystem::create_directories(folder);
        for (const auto& [rel, text] : files) root.write("project/" + rel, text);
        vq::SemanticProjectIndexer::Options o;
        // A fresh random id keeps two projects from sharing one.
        o.projectId = "tools-" + vq::Uuid::random().string();
        o.projectPath = folder.string();
        indexer = vq::SemanticProjectIndexer::create(embedding, store, o);
        indexer->indexProject(folder);
    }
    std::string path() const { return folder.string(); }
    std::string read(const std::string& rel) const { return vqtest::readFile(folder / rel); }
    // Changes the file on disk without calling the indexer.
    void write(const std::string& rel, const std::string& text) const { root.write("project/" + rel, text); }
    const vq::SemanticSymbol* symbol(const std::string& file, const std::string& name) const {
        // The returned pointer points into this per-thread vector. The next call on the same
        // thread refills it, even through another project, so copy the symbol before looking up a
        // second one.
        static thread_local std::vector<vq::SemanticSymbol> all;
        all = indexer->indexedSymbols();
        for (const auto& s : all)
            if (s.fileRelativePath == file && s.symbolName == name) return &s;
        return nullptr;
    }
};

}  // namespace toolstest
