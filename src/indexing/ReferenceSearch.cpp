/*
 * Collects the uses of a name from two sources into one list. Incoming graph edges come first and
 * take their kind from the edge; a text scan then adds lines the graph did not report, with a kind
 * guessed from the line's wording. Both passes share a set of seen file and line pairs and a cache
 * of file lines, so the graph's entry wins and a file is loaded once per search. The conversions
 * to and from raw strings and JSON rest on one table of kind names.
 */
#include "indexing/ReferenceSearch.h"

#include "core/system/ProjectFile.h"

#include <set>
#include <unordered_map>

#include "analysis/SymbolTree.h"
#include "core/system/AtomicFile.h"
#include "core/system/PathContainment.h"
#include "core/text/Text.h"
#include "core/text/UnicodeText.h"

namespace vq {

namespace fs = std::filesystem;

namespace {

// The order must match ReferenceKind: rawValue indexes this table by the enum value, and
// referenceKindFromRaw casts the position back. A new kind needs its name at the same place here.
constexpr std::string_view kKinds[] = {"call", "read", "write", "import", "type", "metatype", "unknown"};

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Cuts between the pieces that characters() returns, not at a byte offset, which could split a
// multi-byte character and leave invalid UTF-8.
std::string firstCharacters(std::string_view line, std::size_t n) {
    const auto chars = characters(line);
    if (chars.size() <= n) return std::string(line);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += chars[i];
    return out;
}

// UTF-16 length of valid UTF-8 text: one unit per scalar, two above the basic plane.
int utf16Length(std::string_view utf8) {
    // A two-byte "é" counts 1, as its second byte is skipped; a four-byte emoji, whose lead byte
    // is at least 0xF0, counts 2.
    int units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        units += (c >= 0xF0) ? 2 : 1;
    }
    return units;
}

// The file's lines, or none when it is outside the project or unreadable as UTF-8.
std::optional<std::vector<std::string>> readLines(const fs::path& projectPath, const std::string& relative) {
    // Resolve before opening: relative paths come from the graph, the symbols or the caller, and
    // one that leads outside the project must not be read.
    const auto resolved = resolveWithin(projectPath, relative);
    if (!resolved) return std::nullopt;
    auto read = readProjectFile(*resolved, kMaxSourceFileBytes);
    if (!read || !text::isValidUtf8(read.bytes)) return std::nullopt;
    const std::string* bytes = &read.bytes;
    std::vector<std::string> lines;
    std::size_t pos = 0;
    // The rest after the last newline is kept even when empty, so "a\n" gives "a" and "", and an
    // empty file gives one empty line. A line's index plus one is thus its line number.
    while (true) {
        const auto nl = bytes->find('\n', pos);
        if (nl == std::string::npos) {
            lines.push_back(bytes->substr(pos));
            break;
        }
        lines.push_back(bytes->substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

}  // namespace

std::string_view rawValue(ReferenceKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

std::optional<ReferenceKind> referenceKindFromRaw(std::string_view raw) {
    for (std::size_t i = 0; i < std::size(kKinds); ++i)
        if (kKinds[i] == raw) return static_cast<ReferenceKind>(i);
    return std::nullopt;
}

ReferenceKind referenceKindForEdge(DependencyEdgeKind kind) {
    switch (kind) {
        case DependencyEdgeKind::calls:
        case DependencyEdgeKind::instantiates:
            return ReferenceKind::call;
        case DependencyEdgeKind::imports:
            return ReferenceKind::import;
        case DependencyEdgeKind::conformsTo:
        case DependencyEdgeKind::inherits:
        case DependencyEdgeKind::typeReference:
            return ReferenceKind::type;
    }
    // Reached only by a value outside the cases listed above.
    return ReferenceKind::unknown;
}

void to_json(nlohmann::json& j, const SymbolReference& r) {
    j = nlohmann::json{{"file", r.file},
                       {"line", r.line},
                       {"column", r.column},
                       {"context", r.context},
                       {"kind", std::string(rawValue(r.kind))}};
}

// Throws on a missing key, a wrong type or an unknown kind. Fields are assigned one by one, so r
// may be partly filled after a throw.
void from_json(const nlohmann::json& j, SymbolReference& r) {
    r.file = j.at("file").get<std::string>();
    r.line = j.at("line").get<int>();
    r.column = j.at("column").get<int>();
    r.context = j.at("context").get<std::string>();
    const auto kind = referenceKindFromRaw(j.at("kind").get<std::string>());
    if (!kind) throw std::invalid_argument("unknown reference kind: " + j.at("kind").get<std::string>());
    r.kind = *kind;
}

// The first rule that matches decides, so moving a rule changes results. Matching is by substring,
// with no parsing of the language.
ReferenceKind classifyReferenceLine(std::string_view line, std::string_view n) {
    std::string_view t = line;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    const std::string name(n);

    if (has(t, "import") && has(t, name)) return ReferenceKind::import;
    if (has(t, name + ".self")) return ReferenceKind::metatype;
    // Declaring the name counts as a write. This stands before the call test, which would
    // otherwise claim "class Foo(".
    for (std::string_view keyword : {"class ", "struct ", "enum ", "protocol ", "actor ", "extension ", "typealias "})
        if (startsWith(t, std::string(keyword) + name)) return ReferenceKind::write;
    // A name with a parenthesis right after a colon is left out here and falls to the type rules
    // below, where ": " or ":" before the name matches.
    if ((has(t, name + "(") || has(t, name + " (")) && !has(t, ": " + name + "(") && !has(t, ":" + name + "("))
        return ReferenceKind::call;
    // Tested before the assignment rules, so "let x: Foo = Foo.shared" is a type use of Foo, not a
    // read.
    for (const std::string& pattern :
         {": " + name, ":" + name, "-> " + name, "->" + name, "<" + name, name + ">", "[" + name + "]", name + "?",
          name + "!", "as " + name, "as? " + name, "as! " + name, "is " + name, ": " + name + "?", ": " + name + "!"})
        if (has(t, pattern)) return ReferenceKind::type;
    // Catches later entries of an inheritance list, which the patterns above miss: in "class A: B,
    // Foo" the colon is at 7 and Foo at 12, so Foo is a type. A name before the colon does not
    // qualify.
    const bool declares = has(t, "class ") || has(t, "struct ") || has(t, "enum ") || has(t, "actor ");
    if (declares && has(t, ": ") && has(t, name) && t.find(':') < t.find(name)) return ReferenceKind::type;
    // The right-hand side is tested first, so "count = count + 1" is reported as a read of count.
    if (has(t, "= " + name) || has(t, "=" + name)) return ReferenceKind::read;
    if (has(t, name + " =") || has(t, name + "=")) return ReferenceKind::write;
    // Declarations that no earlier rule settled, such as "let pair: (Int, Foo)", count as a type
    // use when they hold the name.
    for (std::string_view keyword : {"let ", "var ", "private ", "public ", "internal ", "fileprivate "})
        if (startsWith(t, keyword)) return has(t, name) ? ReferenceKind::type : ReferenceKind::unknown;
    return ReferenceKind::unknown;
}

std::vector<SymbolReference> findReferencesIn(const fs::path& projectPath, const std::vector<SemanticSymbol>& symbols,
                                              const DependencyGraph& graph, const std::string& name,
                                              const std::optional<std::string>& file) {
    std::vector<SymbolReference> out;
    // Keys look like "src/a.ts:12". Several edges or hits on one line collapse into the first one
    // recorded.
    std::set<std::string> seen;
    auto key = [](const std::string& f, int line) { return f + ":" + std::to_string(line); };

    // A failed read is cached as an empty optional too, so an unreadable file is tried only once.
    // References into an unordered_map survive later insertions, which lets linesOf return one.
    std::unordered_map<std::string, std::optional<std::vector<std::string>>> lineCache;
    auto linesOf = [&](const std::string& rel) -> const std::optional<std::vector<std::string>>& {
        auto it = lineCache.find(rel);
        if (it == lineCache.end()) it = lineCache.emplace(rel, readLines(projectPath, rel)).first;
        return it->second;
    };

    for (const auto& edge : graph.incomingEdges(name)) {
        if (file && edge.sourceFile != *file) continue;
        if (!seen.insert(key(edge.sourceFile, edge.line)).second) continue;
        std::string context;
        const auto& lines = linesOf(edge.sourceFile);
        // An edge may name a line the file does not have, or a file that cannot be read. The
        // reference is still reported, with an empty context.
        if (lines && edge.line >= 1 && static_cast<std::size_t>(edge.line) <= lines->size())
            context = firstCharacters((*lines)[edge.line - 1], 100);
        out.push_back({edge.sourceFile, edge.line, 1, std::move(context), referenceKindForEdge(edge.kind)});
    }

    // When neither the symbol lookup nor the graph pass yields anything, stop before reading every
    // indexed file. Edges dropped by the file filter do not count as a hit.
    if (findSymbols(name, symbols, std::nullopt, false).empty() && out.empty()) return out;

    std::vector<std::string> files;
    if (file) {
        files.push_back(*file);
    } else {
        // The set only tests for repeats; files keeps the order in which paths first appear in
        // symbols, which sets the order of the scanned results.
        std::set<std::string> distinct;
        for (const auto& s : symbols)
            if (distinct.insert(s.fileRelativePath).second) files.push_back(s.fileRelativePath);
    }
    for (const auto& rel : files) {
        const auto& lines = linesOf(rel);
        if (!lines) continue;
        for (std::size_t i = 0; i < lines->size(); ++i) {
            const std::string& line = (*lines)[i];
            const auto at = line.find(name);
            // An empty name would be found at position 0 of every line, so it gives no hits.
            if (name.empty() || at == std::string::npos) continue;
            const int lineNumber = static_cast<int>(i) + 1;
            if (!seen.insert(key(rel, lineNumber)).second) continue;
            // Only the first occurrence on a line sets the column, converted from bytes to UTF-16
            // units. In "é = foo" the name starts at byte 5, but 4 units precede it, so the column
            // is 5.
            out.push_back({rel, lineNumber, utf16Length(std::string_view(line).substr(0, at)) + 1,
                           firstCharacters(line, 100), classifyReferenceLine(line, name)});
        }
    }
    return out;
}

}  // namespace vq
