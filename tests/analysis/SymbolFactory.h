/*
 * Each test states only the fields it cares about in a SymbolSpec, and makeSymbol fills in the
 * rest of a symbol. Every call draws a new random id, so symbols made from equal specs still
 * differ, and tests can compare ids.
 */
#pragma once
// Hand-made symbols for the tests of the list-based steps (trees, chunking, prefixes).

#include <optional>
#include <string>

#include "core/crypto/Sha256.h"
#include "core/model/SemanticSymbol.h"

namespace vqtest {

struct SymbolSpec {
    std::string name = {};
    vq::SemanticSymbolKind kind = vq::SemanticSymbolKind::function;
    int startLine = 1;
    int endLine = 1;
    std::string code = {};  // empty: a code text of `tokens` tokens is made up
    int tokens = 40;
    std::string file = "src/a.ts";
    // Read only while makeSymbol runs: the child copies the parent's id, name and depth, so a
    // later change to the parent does not reach it.
    const vq::SemanticSymbol* parent = nullptr;
    std::optional<std::string> signature = {};
    std::optional<std::string> namespaceName = {};
    std::optional<std::string> docComment = {};
};

inline vq::SemanticSymbol makeSymbol(const SymbolSpec& desc) {
    vq::SemanticSymbol s;
    s.id = vq::Uuid::random();
    s.fileRelativePath = desc.file;
    s.symbolName = desc.name;
    s.symbolKind = desc.kind;
    // The default 40 tokens give 160 characters. Made-up texts of equal length are identical and
    // so share a contentHash.
    s.code = desc.code.empty() ? std::string(size_t(desc.tokens) * 4, 'x') : desc.code;
    s.startLine = desc.startLine;
    s.endLine = desc.endLine;
    if (desc.parent) {
        s.parentSymbolId = desc.parent->id;
        s.parentSymbolName = desc.parent->symbolName;
        s.depth = desc.parent->depth + 1;
    }
    s.namespace_ = desc.namespaceName;
    s.signature = desc.signature;
    s.docComment = desc.docComment;
    s.language = vq::ProgrammingLanguage::typescript;
    s.visibility = vq::SymbolVisibility::internalVis;
    s.tokenCount = vq::estimateTokenCount(s.code);
    s.contentHash = vq::sha256Hex(s.code);
    return s;
}

}  // namespace vqtest
