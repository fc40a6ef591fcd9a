#pragma once
// Hand-made symbols for the tests of the list-based steps (trees, chunking, prefixes).

#include <optional>
#include <string>

#include "core/Sha256.h"
#include "core/SemanticSymbol.h"

namespace vqtest {

struct SymbolSpec {
    std::string name = {};
    vq::SemanticSymbolKind kind = vq::SemanticSymbolKind::function;
    int startLine = 1;
    int endLine = 1;
    std::string code = {};   // empty: a code text of `tokens` tokens is made up
    int tokens = 40;
    std::string file = "src/a.ts";
    const vq::SemanticSymbol* parent = nullptr;
    std::optional<std::string> signature = {};
    std::optional<std::string> namespaceName = {};
    std::optional<std::string> docComment = {};
};

inline vq::SemanticSymbol makeSymbol(const SymbolSpec& spec) {
    vq::SemanticSymbol s;
    s.id = vq::Uuid::random();
    s.fileRelativePath = spec.file;
    s.symbolName = spec.name;
    s.symbolKind = spec.kind;
    s.code = spec.code.empty() ? std::string(size_t(spec.tokens) * 4, 'x') : spec.code;
    s.startLine = spec.startLine;
    s.endLine = spec.endLine;
    if (spec.parent) {
        s.parentSymbolId = spec.parent->id;
        s.parentSymbolName = spec.parent->symbolName;
        s.depth = spec.parent->depth + 1;
    }
    s.namespace_ = spec.namespaceName;
    s.signature = spec.signature;
    s.docComment = spec.docComment;
    s.language = vq::ProgrammingLanguage::typescript;
    s.visibility = vq::SymbolVisibility::internalVis;
    s.tokenCount = vq::estimateTokenCount(s.code);
    s.contentHash = vq::sha256Hex(s.code);
    return s;
}

}  // namespace vqtest
