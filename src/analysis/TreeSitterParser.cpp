#include "analysis/TreeSitterParser.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <tree_sitter/api.h>

#include "analysis/Grammars.h"
#include "analysis/SymbolTree.h"
#include "core/crypto/Sha256.h"
#include "core/model/IndexingErrors.h"
#include "core/system/ProjectFile.h"
#include "core/text/Text.h"
#include "core/text/UnicodeText.h"

namespace fs = std::filesystem;

namespace vq {

namespace {

// ---------------------------------------------------------------------------------------------
// Per-language tables, resolved to the grammar's numeric symbol and field ids once per process.

constexpr int8_t kNone = -1;

struct LanguageTables {
    const TSLanguage* language = nullptr;
    std::vector<int8_t> symbolKind;  // by TSSymbol: SemanticSymbolKind or kNone
    std::vector<int8_t> edgeKind;    // by TSSymbol: DependencyEdgeKind or kNone
    std::vector<bool> isNameType;    // by TSSymbol: "identifier", "type_identifier" (+ the language's own)
    // Some grammars write several kinds of declaration as one node type told apart by a keyword
    // child (Swift's "struct", "enum", "actor" and "extension" are class_declaration nodes, Kotlin's
    // interfaces too). By TSSymbol: the node types that have such a keyword; and the kind each
    // keyword (an anonymous node) stands for.
    std::vector<bool> kindFromKeyword;
    std::vector<int8_t> keywordKind;
    // Go's type_declaration names its type one level down, in a type_spec (or type_alias) child;
    // a grouped declaration holds several, and then each type_spec is a declaration of its own.
    std::vector<bool> isTypeGroup;  // by TSSymbol: "type_declaration" (Go)
    std::vector<bool> isTypeSpec;   // by TSSymbol: "type_spec", "type_alias" (Go)
    // By TSSymbol: what may stand directly above a declaration and belongs to it (comments,
    // attributes, decorators, annotations).
    std::vector<bool> isLeading;
    std::array<TSFieldId, 4> nameFields{};  // "name", "identifier", "property_identifier", "type_identifier"
    TSFieldId constructorField = 0;
};

struct KindRow {
    std::string_view nodeType;
    int kind;
};

std::optional<Grammar> grammarFor(ProgrammingLanguage language) {
    switch (language) {
        case ProgrammingLanguage::javascript:
            return Grammar::javascript;
        case ProgrammingLanguage::typescript:
            return Grammar::typescript;  // also for .tsx files
        case ProgrammingLanguage::python:
            return Grammar::python;
        case ProgrammingLanguage::swift:
            return Grammar::swift;
        case ProgrammingLanguage::go:
            return Grammar::go;
        case ProgrammingLanguage::rust:
            return Grammar::rust;
        case ProgrammingLanguage::kotlin:
            return Grammar::kotlin;
        case ProgrammingLanguage::unknown:
            break;
    }
    return std::nullopt;
}

std::vector<KindRow> symbolRows(ProgrammingLanguage language) {
    using K = SemanticSymbolKind;
    auto row = [](std::string_view t, K k) { return KindRow{t, int(k)}; };
    switch (language) {
        case ProgrammingLanguage::javascript:
        case ProgrammingLanguage::typescript:
            return {row("function_declaration", K::function),      row("function_expression", K::function),
                    row("arrow_function", K::arrowFunction),       row("method_definition", K::method),
                    row("class_declaration", K::classDeclaration), row("interface_declaration", K::interface),
                    row("type_alias_declaration", K::typeAlias),   row("enum_declaration", K::enumDeclaration)};
        case ProgrammingLanguage::python:
            return {row("function_definition", K::function), row("class_definition", K::classDeclaration)};
        case ProgrammingLanguage::swift:
            return {row("function_declaration", K::function),
                    row("class_declaration", K::classDeclaration),
                    row("struct_declaration", K::structDeclaration),
                    row("actor_declaration", K::actorDeclaration),
                    row("enum_declaration", K::enumDeclaration),
                    row("protocol_declaration", K::protocolDeclaration),
                    row("extension_declaration", K::extensionDeclaration)};
        case ProgrammingLanguage::go:
            return {row("function_declaration", K::function), row("method_declaration", K::method),
                    row("type_declaration", K::structDeclaration)};
        case ProgrammingLanguage::rust:
            return {row("function_item", K::function), row("struct_item", K::structDeclaration),
                    row("enum_item", K::enumDeclaration), row("trait_item", K::trait),
                    row("impl_item", K::extensionDeclaration)};
        case ProgrammingLanguage::kotlin:
            return {row("function_declaration", K::function), row("class_declaration", K::classDeclaration),
                    row("object_declaration", K::classDeclaration), row("interface_declaration", K::interface),
                    row("companion_object", K::classDeclaration)};
        case ProgrammingLanguage::unknown:
            break;
    }
    return {};
}

// Keywords that decide the kind of a declaration node whose type serves several kinds.
struct KeywordRow {
    std::string_view nodeType;
    std::string_view keyword;
    SemanticSymbolKind kind;
};

std::vector<KeywordRow> keywordRows(ProgrammingLanguage language) {
    using K = SemanticSymbolKind;
    switch (language) {
        case ProgrammingLanguage::swift:
            return {{"class_declaration", "struct", K::structDeclaration},
                    {"class_declaration", "enum", K::enumDeclaration},
                    {"class_declaration", "actor", K::actorDeclaration},
                    {"class_declaration", "extension", K::extensionDeclaration}};
        case ProgrammingLanguage::kotlin:
            return {{"class_declaration", "interface", K::interface}};
        default:
            break;
    }
    return {};
}

// Node types that name a declaration besides "identifier" and "type_identifier": Kotlin's
// functions are named by a simple_identifier child, under no field.
std::vector<std::string_view> extraNameTypes(ProgrammingLanguage language) {
    if (language == ProgrammingLanguage::kotlin) return {"simple_identifier"};
    return {};
}

// The node types that belong to the declaration below them when they stand on the lines just above
// it: comments (doc comments among them) and attributes, decorators and annotations. Rust's inner
// attributes and Kotlin's file annotations belong to the enclosing module or file instead.
std::vector<std::string_view> leadingTypes(ProgrammingLanguage language) {
    switch (language) {
        case ProgrammingLanguage::javascript:
        case ProgrammingLanguage::typescript:
        case ProgrammingLanguage::python:
            return {"comment", "decorator"};
        case ProgrammingLanguage::swift:
            return {"comment", "multiline_comment", "attribute"};
        case ProgrammingLanguage::go:
            return {"comment"};
        case ProgrammingLanguage::rust:
            return {"line_comment", "block_comment", "attribute_item"};
        case ProgrammingLanguage::kotlin:
            return {"line_comment", "multiline_comment", "annotation"};
        case ProgrammingLanguage::unknown:
            break;
    }
    return {};
}

std::vector<KindRow> edgeRows(ProgrammingLanguage language) {
    using K = DependencyEdgeKind;
    auto row = [](std::string_view t, K k) { return KindRow{t, int(k)}; };
    switch (language) {
        case ProgrammingLanguage::javascript:
        case ProgrammingLanguage::typescript:
            return {row("call_expression", K::calls), row("import_statement", K::imports),
                    row("new_expression", K::instantiates), row("extends_clause", K::inherits)};
        case ProgrammingLanguage::python:
            return {row("call", K::calls), row("import_statement", K::imports),
                    row("import_from_statement", K::imports)};
        case ProgrammingLanguage::swift:
            return {row("call_expression", K::calls), row("import_declaration", K::imports),
                    row("inheritance_type", K::conformsTo)};
        case ProgrammingLanguage::go:
            return {row("call_expression", K::calls), row("import_declaration", K::imports)};
        case ProgrammingLanguage::rust:
            return {row("call_expression", K::calls), row("use_declaration", K::imports)};
        case ProgrammingLanguage::kotlin:
            return {row("call_expression", K::calls), row("import_header", K::imports)};
        case ProgrammingLanguage::unknown:
            break;
    }
    return {};
}

LanguageTables buildTables(ProgrammingLanguage language, const TSLanguage* ts) {
    LanguageTables t;
    t.language = ts;
    const uint32_t count = ts_language_symbol_count(ts);
    t.symbolKind.assign(count, kNone);
    t.edgeKind.assign(count, kNone);
    t.isNameType.assign(count, false);
    t.kindFromKeyword.assign(count, false);
    t.keywordKind.assign(count, kNone);
    t.isTypeGroup.assign(count, false);
    t.isTypeSpec.assign(count, false);
    t.isLeading.assign(count, false);
    const auto symbols = symbolRows(language);
    const auto edges = edgeRows(language);
    const auto keywords = keywordRows(language);
    const auto nameTypes = extraNameTypes(language);
    const auto leading = leadingTypes(language);
    const bool go = language == ProgrammingLanguage::go;
    // Several symbol ids can carry one type name (aliases); the tables go by name, so every id counts.
    for (uint32_t id = 0; id < count; ++id) {
        const char* name = ts_language_symbol_name(ts, TSSymbol(id));
        if (!name) continue;
        const std::string_view n(name);
        for (const auto& r : symbols) {
            if (r.nodeType == n) t.symbolKind[id] = int8_t(r.kind);
        }
        for (const auto& r : edges) {
            if (r.nodeType == n) t.edgeKind[id] = int8_t(r.kind);
        }
        t.isNameType[id] = (n == "identifier" || n == "type_identifier" ||
                            std::find(nameTypes.begin(), nameTypes.end(), n) != nameTypes.end());
        const bool anonymous = ts_language_symbol_type(ts, TSSymbol(id)) == TSSymbolTypeAnonymous;
        t.isLeading[id] = !anonymous && std::find(leading.begin(), leading.end(), n) != leading.end();
        for (const auto& r : keywords) {
            if (!anonymous && r.nodeType == n) t.kindFromKeyword[id] = true;
            if (anonymous && r.keyword == n) t.keywordKind[id] = int8_t(r.kind);
        }
        if (go && !anonymous) {
            t.isTypeGroup[id] = n == "type_declaration";
            t.isTypeSpec[id] = n == "type_spec" || n == "type_alias";
            if (t.isTypeSpec[id]) t.symbolKind[id] = int8_t(SemanticSymbolKind::structDeclaration);
        }
    }
    const std::array<std::string_view, 4> fields{"name", "identifier", "property_identifier", "type_identifier"};
    for (size_t i = 0; i < fields.size(); ++i) {
        t.nameFields[i] = ts_language_field_id_for_name(ts, fields[i].data(), uint32_t(fields[i].size()));
    }
    t.constructorField = ts_language_field_id_for_name(ts, "constructor", 11);
    return t;
}

const LanguageTables* tablesFor(ProgrammingLanguage language) {
    static const auto all = [] {
        std::array<std::optional<LanguageTables>, kProgrammingLanguageCount> v;
        for (ProgrammingLanguage l : allProgrammingLanguages()) {
            if (auto g = grammarFor(l)) v[size_t(l)] = buildTables(l, grammarLanguage(*g));
        }
        return v;
    }();
    const auto& entry = all[size_t(language)];
    return entry ? &*entry : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Parsing

struct ParserDeleter {
    void operator()(TSParser* p) const { ts_parser_delete(p); }
};
struct TreeDeleter {
    void operator()(TSTree* t) const { ts_tree_delete(t); }
};
struct Cursor {
    TSTreeCursor c;
    explicit Cursor(TSNode n) : c(ts_tree_cursor_new(n)) {}
    ~Cursor() { ts_tree_cursor_delete(&c); }
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
};

// Moves the cursor past the current node's subtree, to the next node in document order (a later
// sibling, or one of an ancestor); false at the end of the tree.
bool skipSubtree(TSTreeCursor& c) {
    while (!ts_tree_cursor_goto_next_sibling(&c)) {
        if (!ts_tree_cursor_goto_parent(&c)) return false;
    }
    return true;
}

std::unique_ptr<TSTree, TreeDeleter> parseText(const LanguageTables& tables, std::string_view text) {
    verifyGrammars();
    // One parser per thread, kept between files: a parser keeps its stack and lexer buffers, which
    // a new one for every file of a project would allocate again.
    thread_local std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
    if (ts_parser_language(parser.get()) != tables.language && !ts_parser_set_language(parser.get(), tables.language)) {
        throw GrammarMismatchError("tree-sitter refused the grammar (ABI version " +
                                   std::to_string(ts_language_abi_version(tables.language)) + ")");
    }
    std::unique_ptr<TSTree, TreeDeleter> tree(
        ts_parser_parse_string(parser.get(), nullptr, text.data(), uint32_t(text.size())));
    // A parse that did not finish leaves its state for the next one to resume: start afresh.
    if (!tree) ts_parser_reset(parser.get());
    return tree;
}

struct ParsedSource {
    const LanguageTables* tables = nullptr;
    std::unique_ptr<TSTree, TreeDeleter> tree;
    TSNode root{};
};

// The tree of a source the caller asked for by name: every way it cannot be had is an error.
ParsedSource parseSourceOrThrow(std::string_view text, ProgrammingLanguage language, const std::string& relativePath) {
    ParsedSource out;
    out.tables = tablesFor(language);
    if (!out.tables) throw ParserError::unsupportedLanguage(std::string(rawValue(language)));
    if (!text::isValidUtf8(text)) throw ParserError::encodingError(relativePath);
    out.tree = parseText(*out.tables, text);
    if (!out.tree) throw ParserError::parseFailed(relativePath);
    out.root = ts_tree_root_node(out.tree.get());
    if (ts_node_is_null(out.root)) throw ParserError::parseFailed(relativePath);
    return out;
}

// Columns are reported as the library does for UTF-16 input: two per UTF-16 code unit from the
// start of the line. The tree is built from the UTF-8 text (the same tree, without a converted
// copy), so the byte column is translated here.
class ColumnMapper {
public:
    explicit ColumnMapper(std::string_view text) : text_(text) {
        ascii_ = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii_) return;
        // UTF-16 units before every kStep-th byte, so a column costs at most two short scans however
        // long the line is (minified files put thousands of declarations on one line).
        checkpoints_.reserve(text.size() / kStep + 1);
        int64_t units = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            if (i % kStep == 0) checkpoints_.push_back(units);
            units += unitsOf(static_cast<unsigned char>(text[i]));
        }
    }
    int64_t utf16Column(uint32_t byte, TSPoint point) const {
        if (ascii_) return int64_t(point.column) * 2;
        return (unitsBefore(byte) - unitsBefore(byte - point.column)) * 2;
    }

private:
    static constexpr size_t kStep = 256;
    // Each code point counts at its lead byte; four-byte sequences are surrogate pairs.
    static int unitsOf(unsigned char b) { return (b & 0xC0) == 0x80 ? 0 : b >= 0xF0 ? 2 : 1; }
    int64_t unitsBefore(size_t byte) const {
        const size_t cp = byte / kStep;
        int64_t units = cp < checkpoints_.size() ? checkpoints_[cp] : 0;
        for (size_t i = cp * kStep; i < byte && i < text_.size(); ++i)
            units += unitsOf(static_cast<unsigned char>(text_[i]));
        return units;
    }

    std::string_view text_;
    bool ascii_ = true;
    std::vector<int64_t> checkpoints_;
};

std::string_view nodeText(std::string_view text, TSNode node) {
    const uint32_t b = ts_node_start_byte(node), e = ts_node_end_byte(node);
    if (b > e || e > text.size()) return {};
    return text.substr(b, e - b);
}

bool hasText(std::string_view text, TSNode node) {
    return ts_node_start_byte(node) <= ts_node_end_byte(node) && ts_node_end_byte(node) <= text.size();
}

// The child that names a declaration: first a child under one of the name fields, then a child
// of type identifier or type_identifier. Every child counts, anonymous ones included.
std::optional<TSNode> findNameNode(const LanguageTables& t, TSTreeCursor& scratch, TSNode node) {
    ts_tree_cursor_reset(&scratch, node);
    if (!ts_tree_cursor_goto_first_child(&scratch)) return std::nullopt;
    do {
        const TSFieldId f = ts_tree_cursor_current_field_id(&scratch);
        if (f != 0 && std::find(t.nameFields.begin(), t.nameFields.end(), f) != t.nameFields.end()) {
            return ts_tree_cursor_current_node(&scratch);
        }
    } while (ts_tree_cursor_goto_next_sibling(&scratch));
    ts_tree_cursor_reset(&scratch, node);
    ts_tree_cursor_goto_first_child(&scratch);
    do {
        const TSNode child = ts_tree_cursor_current_node(&scratch);
        const TSSymbol s = ts_node_symbol(child);
        if (s < t.isNameType.size() && t.isNameType[s]) return child;
    } while (ts_tree_cursor_goto_next_sibling(&scratch));
    return std::nullopt;
}

// The type specs directly under a Go type declaration: how many, and the first.
std::pair<int, TSNode> typeSpecs(const LanguageTables& t, TSTreeCursor& scratch, TSNode group) {
    int count = 0;
    TSNode first{};
    ts_tree_cursor_reset(&scratch, group);
    if (!ts_tree_cursor_goto_first_child(&scratch)) return {0, first};
    do {
        const TSNode child = ts_tree_cursor_current_node(&scratch);
        const TSSymbol s = ts_node_symbol(child);
        if (s < t.isTypeSpec.size() && t.isTypeSpec[s]) {
            if (count++ == 0) first = child;
        }
    } while (ts_tree_cursor_goto_next_sibling(&scratch));
    return {count, first};
}

struct Declaration {
    SemanticSymbolKind kind;
    TSNode name;
};

// The kind and name node of a node that declares a symbol, or nothing. Most nodes take their kind
// from the table and their name from findNameNode; the grammars that fold several kinds into one
// node type, or name a declaration one level down, are resolved here.
std::optional<Declaration> resolveDeclaration(const LanguageTables& t, TSTreeCursor& scratch, TSNode node) {
    const TSSymbol sym = ts_node_symbol(node);
    if (sym >= t.symbolKind.size() || t.symbolKind[sym] == kNone) return std::nullopt;
    auto kind = SemanticSymbolKind(t.symbolKind[sym]);
    std::optional<TSNode> name;
    if (t.isTypeGroup[sym]) {
        // A single type_spec: the whole declaration ("type T struct{…}") is the symbol, named by it.
        const auto [count, only] = typeSpecs(t, scratch, node);
        if (count != 1) return std::nullopt;
        name = findNameNode(t, scratch, only);
    } else if (t.isTypeSpec[sym]) {
        // Only the type_specs of a grouped declaration ("type ( A …; B … )") are symbols of their own.
        const TSNode group = ts_node_parent(node);
        if (ts_node_is_null(group)) return std::nullopt;
        const TSSymbol g = ts_node_symbol(group);
        if (g >= t.isTypeGroup.size() || !t.isTypeGroup[g] || typeSpecs(t, scratch, group).first < 2)
            return std::nullopt;
        name = findNameNode(t, scratch, node);
    } else {
        name = findNameNode(t, scratch, node);
    }
    if (!name) return std::nullopt;
    if (t.kindFromKeyword[sym]) {
        ts_tree_cursor_reset(&scratch, node);
        if (ts_tree_cursor_goto_first_child(&scratch)) {
            do {
                const TSSymbol k = ts_node_symbol(ts_tree_cursor_current_node(&scratch));
                if (k < t.keywordKind.size() && t.keywordKind[k] != kNone) {
                    kind = SemanticSymbolKind(t.keywordKind[k]);
                    break;
                }
            } while (ts_tree_cursor_goto_next_sibling(&scratch));
        }
    }
    return Declaration{kind, *name};
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string_view afterLastDot(std::string_view s) {
    const size_t dot = s.rfind('.');
    return dot == std::string_view::npos ? s : s.substr(dot + 1);
}

// Where an edge was found, before it is attributed to the innermost symbol around its line.
struct PendingEdge {
    DependencyEdgeKind kind;
    std::string target;
    int line;
};

std::optional<std::string> edgeTarget(const LanguageTables& t, TSTreeCursor& scratch, TSNode node,
                                      std::string_view text, ProgrammingLanguage language, DependencyEdgeKind kind) {
    switch (kind) {
        case DependencyEdgeKind::imports: {
            if (!hasText(text, node)) return std::nullopt;
            const std::string_view trimmed = text::trimWhitespaceAndNewlines(nodeText(text, node));
            if (language == ProgrammingLanguage::swift) {
                std::string out;
                for (size_t from = 0;;) {
                    const size_t p = trimmed.find("import ", from);
                    out.append(trimmed.substr(from, p == std::string_view::npos ? std::string_view::npos : p - from));
                    if (p == std::string_view::npos) break;
                    from = p + 7;
                }
                return std::string(text::trimBlanks(out));
            }
            size_t open = trimmed.find('\'');
            if (open == std::string_view::npos) open = trimmed.find('"');
            if (open != std::string_view::npos) {
                const size_t close = trimmed.find(trimmed[open], open + 1);
                if (close != std::string_view::npos) return std::string(trimmed.substr(open + 1, close - open - 1));
            }
            const size_t space = trimmed.rfind(' ');
            return std::string(space == std::string_view::npos ? trimmed : trimmed.substr(space + 1));
        }
        case DependencyEdgeKind::conformsTo:
        case DependencyEdgeKind::inherits: {
            const auto name = findNameNode(t, scratch, node);
            if (name && hasText(text, *name)) return std::string(nodeText(text, *name));
            if (hasText(text, node)) return std::string(text::trimWhitespaceAndNewlines(nodeText(text, node)));
            return std::nullopt;
        }
        case DependencyEdgeKind::instantiates:
            // Named after the class being built (the constructor child), so that lookups by type name
            // find the places that create it.
            if (t.constructorField != 0) {
                const TSNode ctor = ts_node_child_by_field_id(node, t.constructorField);
                if (!ts_node_is_null(ctor) && hasText(text, ctor))
                    return std::string(afterLastDot(nodeText(text, ctor)));
            }
            [[fallthrough]];
        case DependencyEdgeKind::calls: {
            ts_tree_cursor_reset(&scratch, node);
            if (!ts_tree_cursor_goto_first_child(&scratch)) return std::nullopt;
            const TSNode first = ts_tree_cursor_current_node(&scratch);
            if (!hasText(text, first)) return std::nullopt;
            return std::string(afterLastDot(nodeText(text, first)));
        }
        case DependencyEdgeKind::typeReference:
            break;
    }
    return std::nullopt;
}

// Bounds on one file's edges. A callee in a bundle can be a whole nested function expression, so
// its text can be most of the file, once per level of nesting: such targets are no names and are
// dropped, and a file yields at most so many edges.
constexpr size_t kMaxEdgeTargetBytes = 1024;
constexpr size_t kMaxEdgesPerFile = 200000;

// The edge a node yields, if its type is in the language's table and a target text can be taken.
void collectEdgeAt(const LanguageTables& t, TSTreeCursor& scratch, TSNode node, std::string_view text,
                   ProgrammingLanguage language, std::vector<PendingEdge>& out) {
    if (out.size() >= kMaxEdgesPerFile) return;
    const TSSymbol sym = ts_node_symbol(node);
    const int8_t kind = sym < t.edgeKind.size() ? t.edgeKind[sym] : kNone;
    if (kind == kNone) return;
    auto target = edgeTarget(t, scratch, node, text, language, DependencyEdgeKind(kind));
    if (!target || target->size() > kMaxEdgeTargetBytes) return;
    out.push_back({DependencyEdgeKind(kind), std::move(*target), int(ts_node_start_point(node).row) + 1});
}

// Each edge goes to the deepest symbol whose lines contain the edge's line (the earliest-starting
// one among equals), or to a fresh file-level source.
std::vector<DependencyEdge> attributeEdges(std::vector<PendingEdge> pending, const std::string& filePath,
                                           const std::vector<SemanticSymbol>& symbols) {
    struct Span {
        int startLine, endLine, depth;
        const SemanticSymbol* symbol;
    };
    std::vector<Span> sorted;
    sorted.reserve(symbols.size());
    for (const auto& s : symbols) sorted.push_back({s.startLine, s.endLine, s.depth, &s});
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Span& a, const Span& b) { return a.startLine < b.startLine; });
    // The answer depends on the line alone; edges share lines (a minified file has all of them on
    // one), so each distinct line is resolved once.
    std::unordered_map<int, const SemanticSymbol*> byLine;
    auto enclosingSymbol = [&](int line) -> const SemanticSymbol* {
        if (auto it = byLine.find(line); it != byLine.end()) return it->second;
        const Span* best = nullptr;
        for (const auto& s : sorted) {
            if (s.startLine > line) break;  // sorted by start line: nothing later can contain the line
            if (line <= s.endLine && (!best || s.depth > best->depth)) best = &s;
        }
        const SemanticSymbol* found = best ? best->symbol : nullptr;
        byLine.emplace(line, found);
        return found;
    };
    std::vector<DependencyEdge> edges;
    edges.reserve(pending.size());
    for (auto& p : pending) {
        DependencyEdge e;
        e.id = Uuid::random();
        e.line = p.line;
        if (const SemanticSymbol* src = enclosingSymbol(p.line)) {
            e.sourceSymbolId = src->id;
            e.sourceSymbolName = src->symbolName;
        } else {
            e.sourceSymbolId = Uuid::random();
            e.sourceSymbolName = std::string(kFileLevelSymbolName);
        }
        e.sourceFile = filePath;
        e.targetName = std::move(p.target);
        e.kind = p.kind;
        edges.push_back(std::move(e));
    }
    return edges;
}

bool hasEdgeTable(const LanguageTables& t) {
    return std::any_of(t.edgeKind.begin(), t.edgeKind.end(), [](int8_t k) { return k != kNone; });
}

std::vector<SemanticSymbol> collectSymbols(const LanguageTables& t, TSNode root, std::string_view text,
                                           ProgrammingLanguage language, const std::string& relativePath,
                                           std::vector<PendingEdge>* edges = nullptr);
std::vector<DependencyEdge> collectEdges(const LanguageTables& t, TSNode root, std::string_view text,
                                         ProgrammingLanguage language, const std::string& filePath,
                                         const std::vector<SemanticSymbol>& symbols);

}  // namespace

// -------------------------------------------------------------------------------------------------

TreeSitterParser::TreeSitterParser(const LanguageRegistry& registry) : registry_(registry) {}

SymbolVisibility TreeSitterParser::inferVisibility(std::string_view code, ProgrammingLanguage language) {
    const std::string_view c = text::trimBlanks(code);
    switch (language) {
        case ProgrammingLanguage::javascript:
        case ProgrammingLanguage::typescript:
            return startsWith(c, "export ") ? SymbolVisibility::publicVis : SymbolVisibility::internalVis;
        case ProgrammingLanguage::python:
            if (c.find("def __") != std::string_view::npos) return SymbolVisibility::privateVis;
            if (c.find("class __") != std::string_view::npos) return SymbolVisibility::privateVis;
            if (c.find("def _") != std::string_view::npos) return SymbolVisibility::protectedVis;
            if (c.find("class _") != std::string_view::npos) return SymbolVisibility::protectedVis;
            return SymbolVisibility::publicVis;
        case ProgrammingLanguage::swift:
            if (startsWith(c, "public ") || startsWith(c, "open ")) return SymbolVisibility::publicVis;
            if (startsWith(c, "private ")) return SymbolVisibility::privateVis;
            if (startsWith(c, "fileprivate ")) return SymbolVisibility::fileprivateVis;
            if (startsWith(c, "package ")) return SymbolVisibility::packageVis;
            return SymbolVisibility::internalVis;
        case ProgrammingLanguage::go:
            return SymbolVisibility::internalVis;
        case ProgrammingLanguage::rust:
            return startsWith(c, "pub ") ? SymbolVisibility::publicVis : SymbolVisibility::privateVis;
        case ProgrammingLanguage::kotlin:
            if (startsWith(c, "private ")) return SymbolVisibility::privateVis;
            if (startsWith(c, "protected ")) return SymbolVisibility::protectedVis;
            if (startsWith(c, "internal ")) return SymbolVisibility::internalVis;
            return SymbolVisibility::publicVis;
        case ProgrammingLanguage::unknown:
            break;
    }
    return SymbolVisibility::unknown;
}

std::vector<SemanticSymbol> TreeSitterParser::parseFile(const fs::path& file, const std::string& relativePath) const {
    std::error_code ec;
    const std::string absolute = fs::absolute(file, ec).string();
    // A project file: never a FIFO (an open that blocks), never through a link, never one so large
    // that parsing it would take gigabytes.
    ProjectFileRead read = readProjectFile(file, kMaxSourceFileBytes);
    if (read.problem == ProjectFileRead::Problem::missing) throw ParserError::fileNotFound(absolute);
    if (read.problem == ProjectFileRead::Problem::tooLarge) throw ParserError::parseError(read.reason);
    if (!read || !text::isValidUtf8(read.bytes)) throw ParserError::encodingError(absolute);
    return parseSource(read.bytes, registry_.detectLanguage(file), relativePath);
}

std::vector<SemanticSymbol> TreeSitterParser::parseSource(std::string_view text, ProgrammingLanguage language,
                                                          const std::string& relativePath) const {
    const ParsedSource parsed = parseSourceOrThrow(text, language, relativePath);
    return collectSymbols(*parsed.tables, parsed.root, text, language, relativePath);
}

namespace {

std::vector<SemanticSymbol> collectSymbols(const LanguageTables& t, TSNode root, std::string_view text,
                                           ProgrammingLanguage language, const std::string& relativePath,
                                           std::vector<PendingEdge>* edges) {
    const LanguageTables* tables = &t;
    const ColumnMapper columns(text);
    std::vector<SemanticSymbol> result;
    Cursor walk(root), scratch(root);
    // enclosing.back() is the index (into result) of the symbol enclosing the current node, or -1.
    std::vector<long> enclosing{-1};
    for (;;) {
        const TSNode node = ts_tree_cursor_current_node(&walk.c);
        if (edges) collectEdgeAt(t, scratch.c, node, text, language, *edges);
        long childEnclosing = enclosing.back();
        if (const auto decl = resolveDeclaration(*tables, scratch.c, node)) {
            if (hasText(text, decl->name) && hasText(text, node)) {
                SemanticSymbol s;
                s.id = Uuid::random();
                s.fileRelativePath = relativePath;
                s.symbolName = std::string(nodeText(text, decl->name));
                s.symbolKind = decl->kind;
                s.code = std::string(nodeText(text, node));
                const TSPoint sp = ts_node_start_point(node), ep = ts_node_end_point(node);
                s.startLine = int(sp.row) + 1;
                s.endLine = int(ep.row) + 1;
                s.startColumn = int(columns.utf16Column(ts_node_start_byte(node), sp));
                s.endColumn = int(columns.utf16Column(ts_node_end_byte(node), ep));
                if (childEnclosing >= 0) {
                    const SemanticSymbol& parent = result[size_t(childEnclosing)];
                    s.parentSymbolId = parent.id;
                    s.parentSymbolName = parent.symbolName;
                    s.depth = parent.depth + 1;
                    s.scope = SymbolScope::classLevel;
                    s.namespace_ = parent.symbolName;
                } else {
                    s.depth = 0;
                    s.scope = SymbolScope::global;
                }
                s.language = language;
                s.visibility = TreeSitterParser::inferVisibility(s.code, language);
                s.isExported = s.visibility == SymbolVisibility::publicVis;
                s.tokenCount = estimateTokenCount(s.code);
                s.contentHash = sha256Hex(s.code);
                result.push_back(std::move(s));
                childEnclosing = long(result.size()) - 1;
            }
        }
        if (ts_tree_cursor_goto_first_child(&walk.c)) {
            enclosing.push_back(childEnclosing);
            continue;
        }
        bool done = false;
        while (!ts_tree_cursor_goto_next_sibling(&walk.c)) {
            if (!ts_tree_cursor_goto_parent(&walk.c)) {
                done = true;
                break;
            }
            enclosing.pop_back();
        }
        if (done) break;
    }
    return result;
}

}  // namespace

namespace {

// Rust's "//!" and "/*!" document the enclosing module, not the item below them.
bool isInnerDoc(ProgrammingLanguage language, std::string_view comment) {
    return language == ProgrammingLanguage::rust && (startsWith(comment, "//!") || startsWith(comment, "/*!"));
}

// Marks the bytes before `end` that lie in a leading node (comment, attribute, ...) of the tree.
std::vector<bool> leadingBytes(const LanguageTables& t, TSNode root, std::string_view text,
                               ProgrammingLanguage language, size_t end) {
    std::vector<bool> covered(end, false);
    Cursor walk(root);
    for (;;) {
        const TSNode node = ts_tree_cursor_current_node(&walk.c);
        // Nodes come in the order they begin: once one begins at `end`, so does everything after.
        if (ts_node_start_byte(node) >= end) break;
        const TSSymbol s = ts_node_symbol(node);
        if (s < t.isLeading.size() && t.isLeading[s] && !isInnerDoc(language, nodeText(text, node))) {
            for (size_t i = ts_node_start_byte(node); i < std::min<size_t>(end, ts_node_end_byte(node)); ++i)
                covered[i] = true;
        } else if (ts_tree_cursor_goto_first_child(&walk.c)) {
            continue;
        }
        if (!skipSubtree(walk.c)) break;
    }
    return covered;
}

}  // namespace

int TreeSitterParser::leadingBlockStart(std::string_view text, ProgrammingLanguage language, int line) const {
    const LanguageTables* tables = tablesFor(language);
    if (!tables || line <= 1 || !text::isValidUtf8(text)) return line;
    // starts[k]: the byte where line k + 1 begins, for the lines up to `line`.
    std::vector<size_t> starts{0};
    for (size_t i = 0; i < text.size() && starts.size() < size_t(line); ++i)
        if (text[i] == '\n') starts.push_back(i + 1);
    if (starts.size() < size_t(line)) return line;
    std::vector<bool> covered;
    try {
        const auto tree = parseText(*tables, text);
        if (!tree) return line;
        covered = leadingBytes(*tables, ts_tree_root_node(tree.get()), text, language, starts.back());
    } catch (const std::exception&) {
        return line;  // no tree to go by: the declaration's own line
    }
    // Upwards while a line holds something and all of it is leading nodes; a blank line ends the block.
    int first = line;
    for (int l = line - 1; l >= 1; --l) {
        bool any = false, all = true;
        for (size_t i = starts[size_t(l) - 1]; i < starts[size_t(l)] && all; ++i) {
            const char c = text[i];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') continue;
            any = true;
            all = covered[i];
        }
        if (!any || !all) break;
        first = l;
    }
    return first;
}

std::vector<DependencyEdge> TreeSitterParser::extractDependencies(std::string_view text, ProgrammingLanguage language,
                                                                  const std::string& filePath,
                                                                  const std::vector<SemanticSymbol>& symbols) const {
    const LanguageTables* tables = tablesFor(language);
    if (!tables) return {};
    auto tree = parseText(*tables, text);
    if (!tree) return {};
    const TSNode root = ts_tree_root_node(tree.get());
    if (ts_node_is_null(root)) return {};
    return collectEdges(*tables, root, text, language, filePath, symbols);
}

namespace {

std::vector<DependencyEdge> collectEdges(const LanguageTables& t, TSNode root, std::string_view text,
                                         ProgrammingLanguage language, const std::string& filePath,
                                         const std::vector<SemanticSymbol>& symbols) {
    if (!hasEdgeTable(t)) return {};
    std::vector<PendingEdge> pending;
    Cursor walk(root), scratch(root);
    for (;;) {
        collectEdgeAt(t, scratch.c, ts_tree_cursor_current_node(&walk.c), text, language, pending);
        if (ts_tree_cursor_goto_first_child(&walk.c)) continue;
        if (!skipSubtree(walk.c)) break;
    }
    return attributeEdges(std::move(pending), filePath, symbols);
}

}  // namespace

FileAnalysis TreeSitterParser::analyzeSource(std::string_view text, ProgrammingLanguage language,
                                             const std::string& relativePath) const {
    const ParsedSource parsed = parseSourceOrThrow(text, language, relativePath);
    const LanguageTables* tables = parsed.tables;
    const TSNode root = parsed.root;
    // One walk finds both the declarations and the places of the edges; the edges are attributed
    // once the symbols have their final parents and depths.
    FileAnalysis out;
    std::vector<PendingEdge> pending;
    out.symbols = assignParentSymbols(collectSymbols(*tables, root, text, language, relativePath, &pending));
    if (hasEdgeTable(*tables)) out.edges = attributeEdges(std::move(pending), relativePath, out.symbols);
    return out;
}

}  // namespace vq
