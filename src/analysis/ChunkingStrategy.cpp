/*
 * Cuts source symbols into chunks of bounded token size, optionally headed by comment lines that
 * say where the code sits and what calls it. chunk first indexes the symbols and the graph, then
 * plans steps in output order (keep whole, split, or merge small neighbours), and finally turns
 * the steps into chunks through a loop the caller may run in parallel. Large symbols are cut by
 * members or by lines into pieces, which are numbered once their total is known. The index and the
 * plan hold pointers and views into the caller's symbols and graph, so both must stay unchanged
 * during the call.
 */
#include "analysis/ChunkingStrategy.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/text/Text.h"

namespace vq {

namespace {

// Sizes are in tokens. Splitting keeps filling a piece until it has kMin, even if that takes it
// past kMax, so kMax is a target and not a hard limit: 29 tokens plus a line of 500 make a piece
// of 529.
constexpr int kMin = 30;
constexpr int kMax = 500;
constexpr int kOverlap = 50;
// Whole chunks of up to 80 tokens can get caller and import lines. The lower bound matters just
// for a lone small child, since other whole chunks have at least kMin tokens.
constexpr int kDependencyLow = 15;
constexpr int kDependencyHigh = 80;
constexpr size_t kSiblingLimit = 8;
constexpr size_t kCallerLimit = 3;
constexpr size_t kImportLimit = 5;

// Gives at least one line, even for empty text, and a trailing newline yields a final empty line:
// "a\nb\n" becomes "a", "b" and "". Joining the result with newlines restores the text.
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    for (size_t from = 0;;) {
        const size_t nl = text.find('\n', from);
        lines.emplace_back(text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from));
        if (nl == std::string_view::npos) break;
        from = nl + 1;
    }
    return lines;
}

template <class It>
std::string joinRange(It begin, It end, std::string_view sep) {
    std::string out;
    for (It it = begin; it != end; ++it) {
        if (it != begin) out += sep;
        out += *it;
    }
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    return joinRange(parts.begin(), parts.end(), sep);
}

bool isMemberSplitKind(SemanticSymbolKind k) {
    return k == SemanticSymbolKind::structDeclaration || k == SemanticSymbolKind::interface ||
           k == SemanticSymbolKind::enumDeclaration || k == SemanticSymbolKind::typeAlias;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// One piece of a split symbol before it is numbered.
struct Piece {
    std::string text;
    int startLine;
    int endLine;
};

// The pieces share the symbol's id, name, kind and prefix and differ in text, line range and
// position k of n, which is why numbering waits until the list is complete.
std::vector<RAGChunk> numberPieces(const std::vector<Piece>& pieces, const SemanticSymbol& symbol,
                                   const std::optional<std::string>& prefix) {
    std::vector<RAGChunk> out;
    out.reserve(pieces.size());
    const int n = int(pieces.size());
    for (int k = 0; k < n; ++k) {
        out.emplace_back(symbol.id, symbol.symbolName, symbol.symbolKind, pieces[size_t(k)].text, k, n,
                         symbol.fileRelativePath, pieces[size_t(k)].startLine, pieces[size_t(k)].endLine, prefix,
                         symbol.language, false);
    }
    return out;
}

// Fills a piece line by line and closes it when the next line would pass kMax. The new piece
// starts with the last lines of the closed one, so neighbouring pieces share some context.
// currentEstimates runs parallel to current, which saves estimating the kept lines again; the two
// must change together.
std::vector<Piece> linePieces(const SemanticSymbol& symbol) {
    const auto lines = splitLines(symbol.code);
    std::vector<Piece> pieces;
    std::vector<std::string> current;
    std::vector<int> currentEstimates;
    int sum = 0;
    int offset = 0;
    auto close = [&] {
        const int start = symbol.startLine + offset;
        pieces.push_back({join(current, "\n"), start, start + int(current.size()) - 1});
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const int e = estimateTokenCount(lines[i]);
        if (sum < kMin || sum + e <= kMax) {
            current.push_back(lines[i]);
            currentEstimates.push_back(e);
            sum += e;
            continue;
        }
        close();
        const auto overlap = ChunkingStrategy::overlapLines(current);
        const size_t keep = overlap.size();
        std::vector<std::string> next(current.end() - long(keep), current.end());
        std::vector<int> nextEstimates(currentEstimates.end() - long(keep), currentEstimates.end());
        sum = e;
        for (int x : nextEstimates) sum += x;
        next.push_back(lines[i]);
        nextEstimates.push_back(e);
        current = std::move(next);
        currentEstimates = std::move(nextEstimates);
        // Index of the first line in the new piece, overlap included, from which close works out
        // line numbers: with i = 40 and three lines kept, offset is 37 and the piece starts at
        // startLine + 37.
        offset = int(i) - int(keep);
    }
    // A last piece of at least kMin tokens stands alone; a smaller one joins the piece before it,
    // whose range then runs to the symbol's end. With no earlier piece the result is empty.
    if (sum >= kMin) {
        close();
    } else if (!pieces.empty()) {
        pieces.back().text += "\n" + join(current, "\n");
        pieces.back().endLine = symbol.endLine;
    }
    return pieces;
}

// Wraps a fragment so that it still reads as part of its type: the header from extractHeader ends
// in an opening brace when the code has one, and the last line here closes it.
std::string memberPieceText(const SemanticSymbol& symbol, std::string_view header, const std::string& body) {
    return "// From " + symbol.symbolName + ":\n" + std::string(header) + "\n  ...\n" + body + "\n  ...\n}";
}

// Cuts one oversized member by the same size test as linePieces, but without overlap, since the
// repeated header already gives context. The member's own position is not known here, so pieces
// carry the line range of the whole symbol.
std::vector<Piece> largeMemberPieces(std::string_view member, const SemanticSymbol& symbol, std::string_view header) {
    std::vector<Piece> pieces;
    std::vector<std::string> current;
    int sum = 0;
    for (auto& line : splitLines(member)) {
        const int e = estimateTokenCount(line);
        if (sum < kMin || sum + e <= kMax) {
            current.push_back(std::move(line));
            sum += e;
            continue;
        }
        pieces.push_back({memberPieceText(symbol, header, join(current, "\n")), symbol.startLine, symbol.endLine});
        current.assign(1, std::move(line));
        sum = e;
    }
    if (sum >= kMin)
        pieces.push_back({memberPieceText(symbol, header, join(current, "\n")), symbol.startLine, symbol.endLine});
    return pieces;
}

// Groups consecutive members up to kMax. Members of 300, 150 and 100 tokens give one piece of 450
// and one of 100. If no members are found it uses linePieces, whose pieces have exact line ranges
// and no header.
std::vector<Piece> memberPieces(const SemanticSymbol& symbol, bool& fellBackToLines) {
    fellBackToLines = false;
    const std::string header = ChunkingStrategy::extractHeader(symbol.code, symbol.symbolName);
    const auto members = ChunkingStrategy::extractMembers(symbol.code);
    if (members.empty()) {
        fellBackToLines = true;
        return linePieces(symbol);
    }
    std::vector<Piece> pieces;
    std::vector<std::string> group;
    int sum = 0;
    auto closeGroup = [&] {
        pieces.push_back({memberPieceText(symbol, header, join(group, "\n")), symbol.startLine, symbol.endLine});
        group.clear();
        sum = 0;
    };
    for (const auto& m : members) {
        const int e = estimateTokenCount(m);
        if (e > kMax) {
            // The open group is closed first, even below kMin, so that pieces stay in member
            // order.
            if (!group.empty()) closeGroup();
            for (auto& p : largeMemberPieces(m, symbol, header)) pieces.push_back(std::move(p));
        } else if (sum + e <= kMax || sum < kMin) {
            group.push_back(m);
            sum += e;
        } else {
            closeGroup();
            group.push_back(m);
            sum = e;
        }
    }
    if (!group.empty()) {
        if (sum >= kMin)
            closeGroup();
        else if (!pieces.empty())
            pieces.back().text += "\n" + join(group, "\n");
    }
    return pieces;
}

// The lines of the structural prefix, given the parent found by name and file and its other members.
std::string formatPrefix(const SemanticSymbol& symbol, const SemanticSymbol* parent,
                         const std::vector<const SemanticSymbol*>& siblings) {
    std::vector<std::string> lines;
    lines.push_back("// File: " + symbol.fileRelativePath);
    if (symbol.parentSymbolName) {
        // A parent found in the index is shown with its kind and signature, or its name if it has
        // no signature. Otherwise only the name recorded in the symbol is known, and no siblings
        // can be listed.
        if (parent) {
            lines.push_back("// " + std::string(displayName(parent->symbolKind)) + ": " +
                            (parent->signature ? *parent->signature : *symbol.parentSymbolName));
            if (!siblings.empty()) {
                std::string names;
                for (size_t i = 0; i < siblings.size(); ++i) names += (i ? ", " : "") + siblings[i]->symbolName;
                lines.push_back("// Siblings: " + names);
            }
        } else {
            lines.push_back("// In: " + *symbol.parentSymbolName);
        }
    }
    lines.push_back("// " + std::string(displayName(symbol.symbolKind)));
    if (symbol.namespace_ && (!symbol.parentSymbolName || *symbol.namespace_ != *symbol.parentSymbolName)) {
        lines.push_back("// Namespace: " + *symbol.namespace_);
    }
    if (symbol.docComment && !symbol.docComment->empty()) lines.push_back("// Doc: " + *symbol.docComment);
    return join(lines, "\n");
}

std::optional<std::string> formatDependencies(const std::optional<std::string>& prefix,
                                              const std::vector<const DependencyEdge*>& callers,
                                              const std::vector<const DependencyEdge*>& imports) {
    // With nothing to add, an absent prefix stays absent. Otherwise dependency lines follow the
    // prefix, or form one by themselves.
    if (callers.empty() && imports.empty()) return prefix;
    std::vector<std::string> parts;
    if (prefix) parts.push_back(*prefix);
    if (!callers.empty()) {
        std::string names;
        for (size_t i = 0; i < callers.size(); ++i) names += (i ? ", " : "") + callers[i]->sourceSymbolName;
        parts.push_back("// Called by: " + names);
    }
    if (!imports.empty()) {
        std::string names;
        for (size_t i = 0; i < imports.size(); ++i) names += (i ? ", " : "") + imports[i]->targetName;
        parts.push_back("// Imports: " + names);
    }
    return join(parts, "\n");
}

// The standard library has no hash for pairs. The factor 31 makes the order of the two parts
// count.
struct PairHash {
    size_t operator()(const std::pair<std::string_view, std::string_view>& p) const noexcept {
        return std::hash<std::string_view>{}(p.first) * 31 + std::hash<std::string_view>{}(p.second);
    }
};

// The one lookup of a symbol's context: tables over one chunking call's symbols and graph, giving
// the first match in list order and members and edges in list order, without rescanning the whole
// project for every symbol.
class ContextIndex {
public:
    // Keys are mostly views and values are pointers into all and graph, so neither may be
    // destroyed or resized while the index lives. Lookups afterwards are read-only, so parallel
    // steps can share one index.
    ContextIndex(const std::vector<SemanticSymbol>& all, const DependencyGraph* graph) {
        for (const auto& s : all) {
            // try_emplace leaves an existing entry alone, so the first of several symbols with the
            // same file and name wins.
            firstByFileAndName_.try_emplace({s.fileRelativePath, s.symbolName}, &s);
            if (s.parentSymbolId) membersOf_[*s.parentSymbolId].push_back(&s);
        }
        if (graph) {
            for (const auto& e : graph->edges) {
                if (e.kind == DependencyEdgeKind::calls) {
                    // Callers are keyed by target name alone, so symbols of the same name in
                    // different files get the same list. The limit keeps the first three edges in
                    // graph order.
                    auto& v = callersOf_[e.targetName];
                    if (v.size() < kCallerLimit) v.push_back(&e);
                } else if (e.kind == DependencyEdgeKind::imports) {
                    auto& v = importsOf_[e.sourceFile];
                    if (v.size() < kImportLimit) v.push_back(&e);
                }
            }
        }
    }

    std::optional<std::string> prefix(const SemanticSymbol& s) const {
        const SemanticSymbol* parent = nullptr;
        std::vector<const SemanticSymbol*> siblings;
        if (s.parentSymbolName) {
            auto it = firstByFileAndName_.find({s.fileRelativePath, *s.parentSymbolName});
            if (it != firstByFileAndName_.end()) {
                parent = it->second;
                // Siblings come from the parent's id, not its name, so members of another type
                // with the same name stay out. The symbol itself is skipped and doesn't count
                // towards the limit of eight.
                if (auto m = membersOf_.find(parent->id); m != membersOf_.end()) {
                    for (const SemanticSymbol* c : m->second) {
                        if (c->id == s.id) continue;
                        siblings.push_back(c);
                        if (siblings.size() == kSiblingLimit) break;
                    }
                }
            }
        }
        return formatPrefix(s, parent, siblings);
    }

    std::optional<std::string> withDependencies(const std::optional<std::string>& prefix, std::string_view symbolName,
                                                std::string_view filePath) const {
        // A shared empty list lets both lookups pass a reference, without copying a vector when
        // one is found.
        static const std::vector<const DependencyEdge*> none;
        auto c = callersOf_.find(symbolName);
        auto i = importsOf_.find(filePath);
        return formatDependencies(prefix, c == callersOf_.end() ? none : c->second,
                                  i == importsOf_.end() ? none : i->second);
    }

private:
    std::unordered_map<std::pair<std::string_view, std::string_view>, const SemanticSymbol*, PairHash>
        firstByFileAndName_;
    std::unordered_map<Uuid, std::vector<const SemanticSymbol*>> membersOf_;
    std::unordered_map<std::string_view, std::vector<const DependencyEdge*>> callersOf_;
    std::unordered_map<std::string_view, std::vector<const DependencyEdge*>> importsOf_;
};

}  // namespace

void sortSymbolsByStartLine(std::vector<SemanticSymbol>& symbols) {
    std::stable_sort(symbols.begin(), symbols.end(),
                     [](const SemanticSymbol& a, const SemanticSymbol& b) { return a.startLine < b.startLine; });
}

// Builds a whole index for one answer, so the cost grows with the project; chunk builds its index
// once and reuses it.
std::optional<std::string> ChunkingStrategy::buildContextPrefix(const SemanticSymbol& symbol,
                                                                const std::vector<SemanticSymbol>& all) {
    return ContextIndex(all, nullptr).prefix(symbol);
}

std::optional<std::string> ChunkingStrategy::addDependencyContext(const std::optional<std::string>& prefix,
                                                                  std::string_view symbolName,
                                                                  std::string_view filePath,
                                                                  const DependencyGraph& graph) {
    return ContextIndex({}, &graph).withDependencies(prefix, symbolName, filePath);
}

// Walks back from the end while the total stays within kOverlap, and returns the lines in their
// original order. Estimates of 10, 30 and 15 keep the last two (45), as the third would make 55. A
// last line above 50 gives no overlap.
std::vector<std::string> ChunkingStrategy::overlapLines(const std::vector<std::string>& lines) {
    int sum = 0;
    size_t first = lines.size();
    while (first > 0) {
        const int e = estimateTokenCount(lines[first - 1]);
        if (sum + e > kOverlap) break;
        sum += e;
        --first;
    }
    return {lines.begin() + long(first), lines.end()};
}

// Takes the text before the first opening brace, so "struct P" with its brace on the next line
// still becomes "struct P {". Code without a brace gives just the symbol name.
std::string ChunkingStrategy::extractHeader(std::string_view code, std::string_view symbolName) {
    const size_t brace = code.find('{');
    if (brace == std::string_view::npos) return std::string(symbolName);
    return std::string(text::trimWhitespaceAndNewlines(code.substr(0, brace))) + " {";
}

// Walks the lines with a running brace depth, where 1 means directly inside the symbol's own
// braces. Text gathers in current until a line ends the member or a blank line at that depth
// separates it from the next.
std::vector<std::string> ChunkingStrategy::extractMembers(std::string_view code) {
    std::vector<std::string> members;
    std::string current;
    bool inMember = false;
    int depth = 0;
    auto flush = [&] {
        members.emplace_back(text::trimWhitespaceAndNewlines(current));
        current.clear();
    };
    for (const auto& line : splitLines(code)) {
        const std::string_view trimmed = text::trimWhitespace(line);
        // Blank lines deeper than depth 1 belong to a member's body and are kept; here they act as
        // separators.
        if (trimmed.empty() && depth <= 1) {
            if (!current.empty()) flush();
            continue;
        }
        for (char c : line) {
            if (c == '{')
                ++depth;
            else if (c == '}')
                --depth;
        }
        // Depth is taken after the line's braces are counted, so this drops lines before the
        // opening brace as well as the symbol's own closing line.
        if (depth <= 0) continue;
        if (depth == 1 && !inMember) {
            if (!current.empty()) flush();
            current = line;
            inMember = true;
        } else {
            current += "\n";
            current += line;
            if (depth != 1) continue;
        }
        // A field ends with a semicolon, an enum value with a comma, a body with a closing brace
        // on a line without an opening one. Comment lines are excluded, so a comment ending in a
        // comma stays with the declaration below it.
        if (!trimmed.empty() && trimmed.substr(0, 2) != "//" &&
            (endsWith(trimmed, ";") || endsWith(trimmed, ",") ||
             (endsWith(trimmed, "}") && trimmed.find('{') == std::string_view::npos))) {
            flush();
            inMember = false;
        }
    }
    // Keeps a last member that has no terminator, such as a final enum value without a comma.
    if (!current.empty()) flush();
    members.erase(std::remove_if(members.begin(), members.end(), [](const std::string& m) { return m.empty(); }),
                  members.end());
    return members;
}

std::vector<RAGChunk> ChunkingStrategy::splitByLines(const SemanticSymbol& symbol,
                                                     const std::optional<std::string>& prefix) {
    return numberPieces(linePieces(symbol), symbol, prefix);
}

std::vector<RAGChunk> ChunkingStrategy::splitByMembers(const SemanticSymbol& symbol,
                                                       const std::optional<std::string>& prefix) {
    bool fellBack = false;
    return numberPieces(memberPieces(symbol, fellBack), symbol, prefix);
}

std::vector<RAGChunk> ChunkingStrategy::splitLargeMember(std::string_view member, const SemanticSymbol& symbol,
                                                         std::string_view header,
                                                         const std::optional<std::string>& prefix) {
    return numberPieces(largeMemberPieces(member, symbol, header), symbol, prefix);
}

// Rebuilds each chunk with its place in the combined list, so chunks numbered 0 of 1 and 0 of 1
// become 0 of 2 and 1 of 2. What isn't passed on, such as an id set by withId, is not carried
// over.
std::vector<RAGChunk> ChunkingStrategy::renumberChunks(const std::vector<RAGChunk>& pieces) {
    std::vector<RAGChunk> out;
    out.reserve(pieces.size());
    const int n = int(pieces.size());
    for (int k = 0; k < n; ++k) {
        const RAGChunk& p = pieces[size_t(k)];
        out.emplace_back(p.sourceSymbolId(), p.sourceSymbolName(), p.sourceSymbolKind(), p.code(), k, n,
                         p.fileRelativePath(), p.startLine(), p.endLine(), p.contextPrefix(), p.language(), false);
    }
    return out;
}

std::vector<RAGChunk> ChunkingStrategy::chunk(const std::vector<SemanticSymbol>& symbols, bool includeContext,
                                              const DependencyGraph* graph) const {
    return chunk(symbols, includeContext, graph, [](std::size_t count, const std::function<void(std::size_t)>& fn) {
        for (std::size_t i = 0; i < count; ++i) fn(i);
    });
}

namespace {

// One step of a chunking call: a symbol kept whole (with or without its dependency lines), a
// symbol cut into pieces, or small neighbours merged. Steps are planned in output order and are
// independent of each other, so they can be turned into chunks side by side.
struct ChunkStep {
    enum class Kind { whole, split, merge } kind;
    const SemanticSymbol* symbol = nullptr;
    bool dependencies = false;
    // Filled for merge steps alone, in source order; symbol is then its first entry.
    std::vector<const SemanticSymbol*> merged;
};

}  // namespace

// The loop must call the function once for each index below the count, and return only when those
// calls have finished: the results are read right after it, and the function refers to locals of
// this call.
std::vector<RAGChunk> ChunkingStrategy::chunk(const std::vector<SemanticSymbol>& symbols, bool includeContext,
                                              const DependencyGraph* graph, const ParallelLoop& loop) const {
    std::vector<RAGChunk> out;
    if (symbols.empty()) return out;
    const ContextIndex index(symbols, graph);

    // Ids that some symbol names as its parent. A top-level symbol among them gets no chunk of its
    // own, as its children are chunked instead.
    std::unordered_set<Uuid> parents;
    for (const auto& s : symbols) {
        if (s.parentSymbolId) parents.insert(*s.parentSymbolId);
    }
    std::vector<const SemanticSymbol*> topLevel;
    std::vector<Uuid> groupOrder;
    std::unordered_map<Uuid, std::vector<const SemanticSymbol*>> groups;
    for (const auto& s : symbols) {
        if (s.parentSymbolId) {
            // groupOrder records parents as first seen, because the map's own order is unspecified
            // and would make the output order unpredictable.
            auto [it, fresh] = groups.try_emplace(*s.parentSymbolId);
            if (fresh) groupOrder.push_back(*s.parentSymbolId);
            it->second.push_back(&s);
        } else if (!parents.count(s.id)) {
            topLevel.push_back(&s);
        }
    }

    // The plan: which symbols become which kind of chunk, in output order.
    std::vector<ChunkStep> steps;
    auto whole = [&](const SemanticSymbol& s, bool dependencies) {
        steps.push_back({ChunkStep::Kind::whole, &s, dependencies, {}});
    };
    auto split = [&](const SemanticSymbol& s) { steps.push_back({ChunkStep::Kind::split, &s, false, {}}); };
    auto merge = [&](const std::vector<const SemanticSymbol*>& pending) {
        if (pending.empty()) return;
        if (pending.size() == 1) {
            // A lone small child is kept whole rather than merged, so it keeps its own name. At 20
            // tokens it can get dependency lines, at 10 it can't.
            const int t = pending[0]->tokenCount;
            whole(*pending[0], t >= kDependencyLow && t <= kDependencyHigh);
            return;
        }
        steps.push_back({ChunkStep::Kind::merge, pending.front(), false, pending});
    };

    for (const SemanticSymbol* s : topLevel) {
        const int t = s->tokenCount;
        // Top-level symbols under kMin are left out. From 30 to 80 tokens they stay whole with
        // dependency lines, up to 500 whole without them, and above that they are split.
        if (t < kMin) continue;
        if (t <= kDependencyHigh)
            whole(*s, true);
        else if (t <= kMax)
            whole(*s, false);
        else
            split(*s);
    }

    for (const Uuid& parentId : groupOrder) {
        auto& children = groups[parentId];
        std::stable_sort(children.begin(), children.end(),
                         [](const SemanticSymbol* a, const SemanticSymbol* b) { return a->startLine < b->startLine; });
        std::vector<const SemanticSymbol*> pending;
        int pendingSum = 0;
        for (const SemanticSymbol* child : children) {
            const SemanticSymbol& c = *child;
            const int t = c.tokenCount;
            // Small children wait until together they reach kMin: 12, 10 and 14 tokens merge at
            // 36. Since each is below 30, a merge of this kind stays below 60.
            if (t < kMin) {
                pending.push_back(&c);
                pendingSum += t;
                if (pendingSum >= kMin) {
                    merge(pending);
                    pending.clear();
                    pendingSum = 0;
                }
                continue;
            }
            // Small children waiting before a larger one are emitted first, even if they total
            // less than kMin, so the chunks follow source order.
            if (!pending.empty()) {
                merge(pending);
                pending.clear();
                pendingSum = 0;
            }
            if (t <= kDependencyHigh)
                whole(c, true);
            else if (t <= kMax)
                whole(c, false);
            else
                split(c);
        }
        merge(pending);
    }

    // The chunks of each step (hashing, search tags and context lines are the costly part).
    auto prefixOf = [&](const SemanticSymbol& s) -> std::optional<std::string> {
        return includeContext ? index.prefix(s) : std::nullopt;
    };
    std::vector<std::vector<RAGChunk>> made(steps.size());
    // Steps may run at the same time because each writes only its own slot in made and just reads
    // the shared index.
    loop(steps.size(), [&](std::size_t i) {
        const ChunkStep& step = steps[i];
        const SemanticSymbol& s = *step.symbol;
        switch (step.kind) {
            case ChunkStep::Kind::whole: {
                auto prefix = prefixOf(s);
                // Depends on graph and not on includeContext, so a chunk can carry dependency
                // lines without the structural ones.
                if (step.dependencies && graph)
                    prefix = index.withDependencies(prefix, s.symbolName, s.fileRelativePath);
                made[i].push_back(RAGChunk::fromSymbol(s, prefix));
                break;
            }
            case ChunkStep::Kind::split: {
                bool fellBack = false;
                const auto pieces = isMemberSplitKind(s.symbolKind) ? memberPieces(s, fellBack) : linePieces(s);
                made[i] = numberPieces(pieces, s, prefixOf(s));
                break;
            }
            case ChunkStep::Kind::merge: {
                std::string names, code;
                for (size_t k = 0; k < step.merged.size(); ++k) {
                    if (k) {
                        names += ", ";
                        code += "\n\n";
                    }
                    names += step.merged[k]->symbolName;
                    code += step.merged[k]->code;
                }
                // The first symbol stands for the group in source id, kind, prefix and start line,
                // while the last one gives the end line.
                RAGChunk merged(s.id, names, s.symbolKind, code, 0, 1, s.fileRelativePath, s.startLine,
                                step.merged.back()->endLine, prefixOf(s), s.language, false);
                // A merged chunk's id is random, unlike every other chunk id: it stands for several
                // symbols at once.
                made[i].push_back(merged.withId(Uuid::random()));
                break;
            }
        }
    });
    // Slots are joined in plan order, so the order of the result doesn't depend on which step
    // finished first.
    std::size_t total = 0;
    for (const auto& m : made) total += m.size();
    out.reserve(total);
    for (auto& m : made)
        for (auto& c : m) out.push_back(std::move(c));
    return out;
}

}  // namespace vq
