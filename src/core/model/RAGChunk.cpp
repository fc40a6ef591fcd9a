/*
 * Turns a symbol, or one part of it, into a chunk with a derived id, token count, content hash and
 * search tags, and converts chunks to and from JSON. The constructor computes those four values
 * once from the fields it is given, while the embedding text and its one-line summary are rebuilt
 * from the stored fields on each call. Summary and tags come from scanning the code text with
 * patterns and plain character searches, not from a parser. Scans for calls and type names choose
 * between hand-written ASCII matchers and ICU, and both routes must give the same captures.
 * Decoding goes round the deriving constructor and takes the stored values as they are.
 */
#include "core/model/RAGChunk.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_set>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "core/crypto/Sha256.h"
#include "core/system/ProjectPath.h"
#include "core/text/Text.h"
#include "core/text/UnicodeText.h"

namespace vq {

namespace {

// The four patterns are compiled once per process; a matcher is made per call, so threads share
// only the read-only pattern objects.
struct Patterns {
    // call and typeName run only on text that is not pure ASCII. contextName and enumCase have no
    // hand-written counterpart, so ICU handles them for every text.
    std::unique_ptr<icu::RegexPattern> call, typeName, contextName, enumCase;
};

// Compiles UTF-8 pattern text with no flags. The patterns are constants of the program, so a
// failure is a programming error and throws instead of being reported to the caller.
std::unique_ptr<icu::RegexPattern> compile(std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError pe;
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), int32_t(pattern.size())));
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(text, 0, pe, status));
    if (U_FAILURE(status)) throw std::logic_error("bad built-in pattern");
    return p;
}

const Patterns& patterns() {
    // Built on first use, and C++ makes concurrent first callers wait for the one that is
    // initializing. If a compile throws, the object stays uninitialized and the next call tries
    // again.
    static const Patterns p = [] {
        Patterns q;
        q.call = compile(RAGChunk::callPattern);
        q.typeName = compile(RAGChunk::typeNamePattern);
        q.contextName = compile(RAGChunk::contextNamePattern);
        q.enumCase = compile(RAGChunk::enumCasePattern);
        return q;
    }();
    return p;
}

// Group 1 of every match, left to right.
std::vector<std::string> captures(const icu::RegexPattern& pattern, std::string_view text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    // The matcher keeps a reference to this string instead of a copy, so it must be a named local
    // declared before the matcher and must not change while matches are read.
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(input, status));
    if (U_FAILURE(status)) return out;
    // Each find resumes after the previous match, so captures never overlap. An ICU error part way
    // ends the loop and the names found so far are returned; callers get no sign of it.
    while (m->find(status) && U_SUCCESS(status)) {
        icu::UnicodeString g = m->group(1, status);
        if (U_FAILURE(status)) break;
        std::string s;
        g.toUTF8String(s);
        out.push_back(std::move(s));
    }
    return out;
}

// ICU's \w and \s over ASCII, asked of ICU itself, so that the matchers below answer exactly as
// the patterns do. In ASCII text \b is where \w starts or ends: ICU's boundary skips only
// combining marks and format characters, and ASCII has neither.
struct AsciiClasses {
    // Both tables are indexed by character code and have no entry above 127. The matchers below do
    // no range check, so they may only be given text that passed isAscii.
    bool word[128];
    bool space[128];
};

const AsciiClasses& asciiClasses() {
    static const AsciiClasses classes = [] {
        AsciiClasses c{};
        const auto word = compile(R"(\w)"), space = compile(R"(\s)");
        // Each of the 128 characters becomes a one-character string, and matches() asks whether
        // the class covers that whole string. The cost is paid once per process; afterwards a
        // class test is an array read.
        for (int ch = 0; ch < 128; ++ch) {
            const icu::UnicodeString one(static_cast<UChar>(ch));
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::RegexMatcher> w(word->matcher(one, status)), s(space->matcher(one, status));
            if (U_FAILURE(status)) throw std::logic_error("ICU cannot match a built-in pattern");
            c.word[ch] = w->matches(status);
            c.space[ch] = s->matches(status);
        }
        return c;
    }();
    return classes;
}

// Spelled out as ranges because the patterns use [a-zA-Z]; std::isalpha would depend on the
// current locale.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// callPattern, (?:\.|\b)([a-zA-Z_][a-zA-Z0-9_]*)\s*\(, over ASCII text. Backtracking never
// helps it: a shorter name is followed by a name character, which is neither space nor "(".
std::vector<std::string> asciiCalls(std::string_view t) {
    const AsciiClasses& k = asciiClasses();
    auto nameStart = [](char c) { return isLetter(c) || c == '_'; };
    std::vector<std::string> out;
    for (std::size_t p = 0; p < t.size();) {
        // npos marks that no name can begin here. It also fails the start < t.size() test below,
        // as does a dot that is the last character.
        std::size_t start = std::string_view::npos;
        // A dot starts a match whatever stands before it, while a bare name needs a word boundary.
        // In "a.run (x" the scan tries "a", finds no parenthesis after it, moves to the dot and
        // captures "run". In "9foo(" nothing matches, because "9" is a word character and leaves
        // no boundary before "f".
        if (t[p] == '.')
            start = p + 1;
        else if (nameStart(t[p]) && (p == 0 || !k.word[static_cast<unsigned char>(t[p - 1])]))
            start = p;
        if (start < t.size() && nameStart(t[start])) {
            std::size_t end = start + 1;
            while (end < t.size() && (nameStart(t[end]) || isDigit(t[end]))) ++end;
            std::size_t open = end;
            while (open < t.size() && k.space[static_cast<unsigned char>(t[open])]) ++open;
            if (open < t.size() && t[open] == '(') {
                out.emplace_back(t.substr(start, end - start));
                // Continues just behind the parenthesis, where the regular expression's match
                // would end. Arguments are therefore still scanned: "foo(bar(1))" gives foo, then
                // bar.
                p = open + 1;
                continue;
            }
        }
        ++p;
    }
    return out;
}

// typeNamePattern, \b([A-Z][a-zA-Z0-9]{2,})\b, over ASCII text. A shorter run never ends at a
// boundary either: it is followed by a letter or digit.
std::vector<std::string> asciiTypeNames(std::string_view t) {
    const AsciiClasses& k = asciiClasses();
    // An index past the end counts as a non-word character, so a name that closes the text ends at
    // a boundary.
    auto word = [&](std::size_t i) { return i < t.size() && k.word[static_cast<unsigned char>(t[i])]; };
    std::vector<std::string> out;
    for (std::size_t p = 0; p < t.size();) {
        if (t[p] >= 'A' && t[p] <= 'Z' && (p == 0 || !word(p - 1))) {
            std::size_t end = p + 1;
            while (end < t.size() && (isLetter(t[end]) || isDigit(t[end]))) ++end;
            // The underscore is a word character but not part of the name, so "Foo_Bar" gives
            // nothing: the run "Foo" stops at a word character, and "Bar" has one before it. "URL"
            // is long enough, "Id" is not.
            if (end - p >= 3 && !word(end)) {
                out.emplace_back(t.substr(p, end - p));
                p = end;
                continue;
            }
        }
        ++p;
    }
    return out;
}

// limit counts parts, not characters, and parts beyond it are dropped without a mark.
std::string joined(const std::vector<std::string>& parts, std::string_view sep, std::size_t limit = SIZE_MAX) {
    std::string out;
    for (std::size_t i = 0; i < parts.size() && i < limit; ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// Splits at every occurrence of sep, dropping empty pieces.
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char sep) {
    // The pieces are views into text, so the text must outlive the result. When no separator
    // remains, end becomes the text size and start moves one past it, which ends the loop.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(sep, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Last path component with its extension removed ("src/a/userClient.ts" -> "userClient").
std::string baseName(std::string_view input) {
    // Kept in a named string because path and name below are views into it; the result is copied
    // out before it goes away.
    const std::string trimmed = ProjectPath::withoutTrailingSlashes(input);
    std::string_view path = trimmed;
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    // Only the last extension goes, so "user.test.ts" becomes "user.test". A dot in first place is
    // part of the name, which keeps ".env" whole instead of leaving it empty.
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    return std::string(name);
}

// Builds text such as "src/a.swift:load:10:0". The chunk id is a hash of these exact bytes, so a
// change of separator, order or number format gives every chunk a new id and breaks the match with
// ids already stored.
std::string chunkIdKey(std::string_view file, std::string_view symbol, int startLine, int chunkIndex) {
    std::string key;
    key.reserve(file.size() + symbol.size() + 24);
    key += file;
    key += ':';
    key += symbol;
    key += ':';
    key += std::to_string(startLine);
    key += ':';
    key += std::to_string(chunkIndex);
    return key;
}

}  // namespace

// Runs two passes: lower-cased underscore pieces first, then a camel-case split of the whole
// identifier, underscores included. "my_userName" gives my, username, my_user, name. Every
// uppercase character starts a new word, so an acronym falls apart into single letters that the
// final filter removes: "parseURLNow" gives parse and now, and "URL" alone gives nothing.
std::vector<std::string> splitIdentifierWords(std::string_view identifier) {
    std::vector<std::string> words;
    if (identifier.find('_') != std::string_view::npos)
        for (std::string_view piece : splitDroppingEmpty(identifier, '_')) words.push_back(lowercased(piece));
    std::string current;
    for (const std::string& ch : characters(identifier)) {
        if (isUppercaseCharacter(ch) && !current.empty()) {
            words.push_back(lowercased(current));
            current = ch;
        } else {
            current += ch;
        }
    }
    if (!current.empty()) words.push_back(lowercased(current));
    std::vector<std::string> out;
    for (auto& w : words)
        if (characterCount(w) > 1) out.push_back(std::move(w));
    return out;
}

// One non-ASCII character anywhere sends the whole text to ICU. The test has to stay in front of
// the ASCII matcher, whose tables cover only codes 0 to 127.
std::vector<std::string> callPatternCaptures(std::string_view text) {
    return isAscii(text) ? asciiCalls(text) : captures(*patterns().call, text);
}

std::vector<std::string> typeNamePatternCaptures(std::string_view text) {
    return isAscii(text) ? asciiTypeNames(text) : captures(*patterns().typeName, text);
}

// Exact and case-sensitive: "Task" is a stop word, "task" is not. The list only filters
// extractCalls; search tags do not consult it.
bool RAGChunk::isCallStopWord(std::string_view name) {
    static const std::unordered_set<std::string_view> stop = {
        "if",       "guard",      "switch",        "for",          "while",    "catch",   "try",    "await",
        "return",   "print",      "fatalError",    "precondition", "assert",   "Array",   "Set",    "Dictionary",
        "Optional", "String",     "Int",           "Float",        "Bool",     "map",     "filter", "reduce",
        "forEach",  "compactMap", "flatMap",       "append",       "contains", "isEmpty", "count",  "first",
        "last",     "Task",       "DispatchQueue", "Date",         "URL",      "Data",    "UUID"};
    return stop.count(name) != 0;
}

// The code text is not part of the key. An edit that leaves the start line alone keeps the id and
// changes only contentHash, while a symbol that moves to another line gets a new id.
Uuid RAGChunk::makeChunkId(std::string_view file, std::string_view symbolName, int startLine, int chunkIndex) {
    const std::string key = chunkIdKey(file, symbolName, startLine, chunkIndex);
    const auto digest = sha256(asBytes(key));
    std::array<std::uint8_t, 16> bytes{};
    std::copy_n(digest.begin(), 16, bytes.begin());
    return Uuid(bytes);
}

RAGChunk::RAGChunk(Uuid sourceSymbolId, std::string sourceSymbolName, SemanticSymbolKind sourceSymbolKind,
                   std::string code, int chunkIndex, int totalChunks, std::string fileRelativePath, int startLine,
                   int endLine, std::optional<std::string> contextPrefix, ProgrammingLanguage language,
                   bool isCompleteSymbol)
    : sourceSymbolId_(sourceSymbolId),
      sourceSymbolName_(std::move(sourceSymbolName)),
      sourceSymbolKind_(sourceSymbolKind),
      code_(std::move(code)),
      chunkIndex_(chunkIndex),
      totalChunks_(totalChunks),
      fileRelativePath_(std::move(fileRelativePath)),
      startLine_(startLine),
      endLine_(endLine),
      contextPrefix_(std::move(contextPrefix)),
      language_(language),
      isCompleteSymbol_(isCompleteSymbol) {
    // Everything from here reads the members, not the parameters, because the string parameters
    // have been moved from.
    id_ = makeChunkId(fileRelativePath_, sourceSymbolName_, startLine_, chunkIndex_);
    // Token count and hash cover the code alone. The summary and context prefix that embeddingText
    // adds are not counted, and a changed prefix leaves the hash as it was.
    tokenCount_ = estimateTokenCount(code_);
    contentHash_ = sha256Hex(code_);
    searchTags_ = buildSearchTags(sourceSymbolName_, code_, contextPrefix_, fileRelativePath_);
}

// Marks the chunk as part 0 of 1 and complete. The symbol's strings are copied, so the symbol
// stays usable.
RAGChunk RAGChunk::fromSymbol(const SemanticSymbol& s, std::optional<std::string> contextPrefix) {
    return RAGChunk(s.id, s.symbolName, s.symbolKind, s.code, 0, 1, s.fileRelativePath, s.startLine, s.endLine,
                    std::move(contextPrefix), s.language, true);
}

// Puts the summary line first, then the context prefix, then the code. "func loadUser(id: Int) {
// fetchData() }" starts with "// Summary: load user with id. Calls: fetch data". The summary can
// be empty, for example for a function with a one-letter name, no parameters and no calls, and
// then its line is left out.
std::string RAGChunk::embeddingText() const {
    std::string out;
    const std::string summary = buildSummary(sourceSymbolName_, sourceSymbolKind_, code_);
    if (!summary.empty()) out += "// Summary: " + summary + "\n";
    if (contextPrefix_ && !contextPrefix_->empty()) out += *contextPrefix_ + "\n";
    out += code_;
    return out;
}

std::string RAGChunk::buildSearchTags(std::string_view symbolName, std::string_view code,
                                      const std::optional<std::string>& contextPrefix, std::string_view filePath) {
    std::vector<std::string> collected;
    // The whole name is kept beside its words because splitting can lose it: "URL" has no words of
    // more than one letter and survives only in this form.
    auto addWithWords = [&](std::string_view name) {
        collected.emplace_back(name);
        for (auto& w : splitIdentifierWords(name)) collected.push_back(std::move(w));
    };
    addWithWords(symbolName);
    addWithWords(baseName(filePath));

    // The set removes repeats before the limit of 20 applies, and its byte order decides which
    // names get in: the first 20 in sorted order, not the first 20 in the code. The same code thus
    // gives the same tags.
    std::set<std::string> typeNames;
    for (auto& n : typeNamePatternCaptures(code)) typeNames.insert(std::move(n));
    std::size_t taken = 0;
    for (const auto& n : typeNames) {
        if (taken++ == 20) break;
        addWithWords(n);
    }
    // Takes the names from prefix lines such as "// In: UserService"; the capture runs up to the
    // next white space.
    if (contextPrefix)
        for (const auto& n : captures(*patterns().contextName, *contextPrefix)) addWithWords(n);

    // Lower-casing happens before insertion, so names that differ only in case merge into one tag.
    // Symbol "loadUser" in "src/userClient.ts", with no type names in the code, gives "client load
    // loaduser user userclient".
    std::set<std::string> tags;  // byte order of UTF-8 is code-point order
    for (const auto& t : collected) tags.insert(lowercased(t));
    return joined(std::vector<std::string>(tags.begin(), tags.end()), " ");
}

std::vector<std::string> RAGChunk::extractCalls(std::string_view code) {
    std::vector<std::string> out;
    // Scanning starts behind the first brace so that the declaration's own name and parameter list
    // are not taken for calls. Code without a brace reports no calls.
    std::size_t brace = code.find('{');
    if (brace == std::string_view::npos) return out;
    std::set<std::string> seen;
    for (auto& name : callPatternCaptures(code.substr(brace + 1))) {
        // Repeats are recognized by the name as written, and the first appearance fixes the order.
        // "{ fetch(); go(); fetch() }" gives just "fetch", since "go" is under three characters.
        if (characterCount(name) < 3 || isCallStopWord(name) || seen.count(name)) continue;
        seen.insert(name);
        out.push_back(joined(splitIdentifierWords(name), " "));
    }
    return out;
}

// Reads the part before the colon and prefers the outer label: "for user: User" gives "for", "_
// id: Int" gives "id". With no colon, or with only "_" before it, there is no name.
std::optional<std::string> RAGChunk::parameterName(std::string_view parameter) {
    std::string_view p = text::trimBlanks(parameter);
    std::size_t colon = p.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> pieces = splitDroppingEmpty(text::trimBlanks(p.substr(0, colon)), ' ');
    if (pieces.empty()) return std::nullopt;
    if (pieces[0] != "_") return std::string(pieces[0]);
    if (pieces.size() < 2) return std::nullopt;
    return std::string(pieces[1]);
}

// Works on the text between the first "(" and the next ")", split at commas. Pieces without a
// colon, such as "int a", add nothing.
std::vector<std::string> RAGChunk::extractParameterNames(std::string_view code) {
    std::vector<std::string> out;
    std::size_t open = code.find('(');
    if (open == std::string_view::npos) return out;
    std::size_t close = code.find(')', open + 1);
    if (close == std::string_view::npos) return out;
    for (std::string_view piece : splitDroppingEmpty(code.substr(open + 1, close - open - 1), ',')) {
        std::optional<std::string> name = parameterName(piece);
        if (name && !name->empty()) out.push_back(std::move(*name));
    }
    return out;
}

std::vector<std::string> RAGChunk::extractConformances(std::string_view code) {
    std::vector<std::string> out;
    std::size_t colon = code.find(':');
    if (colon == std::string_view::npos) return out;
    std::size_t end = code.find('{');
    if (end == std::string_view::npos) end = code.size();
    // A colon behind the opening brace belongs to a member, not to the type's header. "struct
    // Point { let x: Int }" therefore has no conformances, while "struct User: Codable, Hashable
    // {" gives both names.
    if (colon >= end) return out;
    for (std::string_view piece : splitDroppingEmpty(code.substr(colon + 1, end - colon - 1), ',')) {
        std::string_view t = text::trimBlanks(piece);
        if (t.empty()) continue;
        std::vector<std::string> chars = characters(t);
        // Requires an uppercase first character but keeps the whole trimmed piece, not just its
        // first word.
        if (!chars.empty() && isUppercaseCharacter(chars.front())) out.emplace_back(t);
    }
    return out;
}

std::vector<std::string> RAGChunk::extractEnumCases(std::string_view code) {
    return captures(*patterns().enumCase, code);
}

// Cuts the type off at a default value, an opening body or the line end, whichever comes first:
// "var name: String = x" gives "of type String". With no colon or nothing behind it the result is
// empty.
std::string RAGChunk::describePropertyType(std::string_view code) {
    std::size_t colon = code.find(':');
    if (colon == std::string_view::npos) return {};
    std::string_view rest = code.substr(colon + 1);
    std::size_t stop = rest.find_first_of("={\n");
    if (stop != std::string_view::npos) rest = rest.substr(0, stop);
    rest = text::trimBlanks(rest);
    if (rest.empty()) return {};
    return "of type " + std::string(rest);
}

std::string RAGChunk::buildSummary(std::string_view symbolName, SemanticSymbolKind kind, std::string_view code) {
    using K = SemanticSymbolKind;
    // Two forms of the name are used below: split lower-case words for callable and value kinds,
    // and the exact spelling for type kinds.
    const std::string w = joined(splitIdentifierWords(symbolName), " ");
    const std::string n(symbolName);
    // The lambdas scan the code only when called, so a kind that needs no details costs no scan.
    // Each brings its own lead-in and returns an empty string when nothing was found, which lets
    // the cases join them without checks. Calls and enum cases stop at five; parameters and
    // conformances are listed in full.
    auto calls = [&] {
        auto c = extractCalls(code);
        return c.empty() ? std::string() : ". Calls: " + joined(c, ", ", 5);
    };
    auto params = [&] {
        auto p = extractParameterNames(code);
        return p.empty() ? std::string() : " with " + joined(p, ", ");
    };
    auto conformances = [&] {
        auto k = extractConformances(code);
        return k.empty() ? std::string() : " conforming to " + joined(k, ", ");
    };
    auto enumCases = [&] {
        auto e = extractEnumCases(code);
        return e.empty() ? std::string() : ": " + joined(e, ", ", 5);
    };
    switch (kind) {
        case K::function:
        case K::method:
        case K::asyncFunction:
            return w + params() + calls();
        case K::arrowFunction:
        case K::closure:
            return "closure " + w;
        case K::constructor:
            return "initializer for " + w;
        case K::getter:
            return "getter for " + w;
        case K::setter:
            return "setter for " + w;
        case K::classDeclaration:
            return "class " + n + conformances();
        case K::structDeclaration:
            return "struct " + n + conformances();
        case K::actorDeclaration:
            return "actor " + n + " for thread-safe concurrent access";
        case K::interface:
        case K::protocolDeclaration:
            return "protocol " + n + " defining interface contract";
        case K::enumDeclaration:
            return "enum " + n + enumCases();
        case K::extensionDeclaration:
            return "extension of " + n;
        case K::variable:
        case K::constant:
        case K::property:
        case K::field:
        case K::staticProperty:
            return w + " " + describePropertyType(code);
        // Kinds without a case of their own get just the words, which may be empty.
        default:
            return w;
    }
}

namespace {
template <class J>
void encodeRAGChunk(J& j, const RAGChunk& c) {
    // Replaces whatever j held. With ordered_json the assignments below also fix the key order of
    // the output; plain json sorts its keys.
    j = J::object();
    j["id"] = c.id().string();
    j["sourceSymbolId"] = c.sourceSymbolId().string();
    j["sourceSymbolName"] = c.sourceSymbolName();
    j["sourceSymbolKind"] = std::string(rawValue(c.sourceSymbolKind()));
    j["code"] = c.code();
    j["chunkIndex"] = c.chunkIndex();
    j["totalChunks"] = c.totalChunks();
    j["fileRelativePath"] = c.fileRelativePath();
    j["startLine"] = c.startLine();
    j["endLine"] = c.endLine();
    // An absent prefix writes no key at all, not null, and an empty one is still written. The
    // decoder reads this field as optional to match.
    if (c.contextPrefix()) j["contextPrefix"] = *c.contextPrefix();
    j["language"] = std::string(rawValue(c.language()));
    j["tokenCount"] = c.tokenCount();
    j["contentHash"] = c.contentHash();
    j["isCompleteSymbol"] = c.isCompleteSymbol();
    j["searchTags"] = c.searchTags();
}
}  // namespace

// Must stay outside the unnamed namespace: the friend declaration in the class names the function
// in vq, and that is what opens the private fields to it.
template <class J>
void decodeRAGChunk(const J& j, RAGChunk& c) {
    using namespace jsonf;
    requireObject(j, "a chunk");
    c.id_ = reqUuid(j, "id");
    c.sourceSymbolId_ = reqUuid(j, "sourceSymbolId");
    c.sourceSymbolName_ = reqString(j, "sourceSymbolName");
    c.sourceSymbolKind_ =
        asEnum<SemanticSymbolKind>(need(j, "sourceSymbolKind"), "sourceSymbolKind", semanticSymbolKindFromRaw);
    c.code_ = reqString(j, "code");
    c.chunkIndex_ = reqInt32(j, "chunkIndex");
    c.totalChunks_ = reqInt32(j, "totalChunks");
    c.fileRelativePath_ = reqString(j, "fileRelativePath");
    c.startLine_ = reqInt32(j, "startLine");
    c.endLine_ = reqInt32(j, "endLine");
    c.contextPrefix_ = optString(j, "contextPrefix");
    c.language_ = asEnum<ProgrammingLanguage>(need(j, "language"), "language", programmingLanguageFromRaw);
    // Derived values are read back, not recomputed, so a chunk given another id through withId
    // keeps that id across a round trip.
    c.tokenCount_ = reqInt32(j, "tokenCount");
    c.contentHash_ = reqString(j, "contentHash");
    c.isCompleteSymbol_ = reqBool(j, "isCompleteSymbol");
    c.searchTags_ = reqString(j, "searchTags");
}

// Can use the private default constructor because it is a member. The decoder then sets every
// field, so no default value remains in the result.
RAGChunk RAGChunk::fromJson(const nlohmann::json& j) {
    RAGChunk c;
    decodeRAGChunk(j, c);
    return c;
}
RAGChunk RAGChunk::fromJson(const nlohmann::ordered_json& j) {
    RAGChunk c;
    decodeRAGChunk(j, c);
    return c;
}

// These two overloads are the way in from the header, since the encoding template is visible only
// here.
void to_json(nlohmann::json& j, const RAGChunk& c) { encodeRAGChunk(j, c); }
void to_json(nlohmann::ordered_json& j, const RAGChunk& c) { encodeRAGChunk(j, c); }

}  // namespace vq
