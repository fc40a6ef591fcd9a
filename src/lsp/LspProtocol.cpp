/*
 * Converts editor-side protocol records to JSON for a language server and turns the server's JSON
 * replies back into records, with no state held between calls. Outgoing data passes through
 * overloaded toJson functions that nest into one another, then goes into the envelopes of
 * makeLSPRequest or makeLSPNotification. Incoming data goes through two styles of reader: the
 * decode functions throw LSPDecodeError on a wrong shape, while parseLocations drops what it
 * cannot read. File URIs are built and taken apart here too, so that a location can be shown
 * relative to a project.
 */
#include "lsp/LspProtocol.h"

#include <cctype>
#include <filesystem>

#include "base/UrlEncoding.h"
#include "core/system/ProjectPath.h"

namespace vq {

namespace {

// A listed key that is missing or null counts as absent.
const Json* member(const Json& obj, const char* key) {
    // The returned pointer refers into obj, so it is good only while obj lives and is not changed.
    // A non-object has no keys to find and gives nullptr as well.
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

// Throws before any key lookup; otherwise a list or number would be reported as a missing key
// instead of a wrong shape. The record name appears only in the error text.
const Json& requireObject(const Json& j, const char* record) {
    if (!j.is_object()) throw LSPDecodeError(std::string("Expected an object for ") + record);
    return j;
}

// Strict about type: 12 passes, while 12.0 and "12" throw. The sign is not checked here.
int64_t requireInt(const Json& obj, const char* key, const char* record) {
    const Json* v = member(obj, key);
    if (!v) throw LSPDecodeError(std::string("Missing key '") + key + "' in " + record);
    if (!v->is_number_integer())
        throw LSPDecodeError(std::string("Key '") + key + "' of " + record + " is not an integer");
    return v->get<int64_t>();
}

// An empty string counts as present and passes; only an absent, null or non-string value throws.
std::string requireString(const Json& obj, const char* key, const char* record) {
    const Json* v = member(obj, key);
    if (!v) throw LSPDecodeError(std::string("Missing key '") + key + "' in " + record);
    if (!v->is_string()) throw LSPDecodeError(std::string("Key '") + key + "' of " + record + " is not a string");
    return v->get<std::string>();
}

// Absence and a wrong type are kept apart: a missing or null key gives nullopt, but a number where
// a string belongs throws.
std::optional<std::string> optionalString(const Json& obj, const char* key, const char* record) {
    const Json* v = member(obj, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) throw LSPDecodeError(std::string("Key '") + key + "' of " + record + " is not a string");
    return v->get<std::string>();
}

std::optional<bool> optionalBool(const Json& obj, const char* key, const char* record) {
    const Json* v = member(obj, key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) throw LSPDecodeError(std::string("Key '") + key + "' of " + record + " is not a boolean");
    return v->get<bool>();
}

std::optional<int64_t> optionalInt(const Json& obj, const char* key, const char* record) {
    const Json* v = member(obj, key);
    if (!v) return std::nullopt;
    if (!v->is_number_integer())
        throw LSPDecodeError(std::string("Key '") + key + "' of " + record + " is not an integer");
    return v->get<int64_t>();
}

// An unset flag writes no key at all, so the receiver sees "not stated" rather than false or null.
void putBool(Json& obj, const char* key, const std::optional<bool>& v) {
    if (v) obj[key] = *v;
}

std::string stripTrailingSlashes(const std::string& p) { return ProjectPath::withoutTrailingSlashes(p); }

}  // namespace

// Without params the key is left out. An optional that holds a JSON null is different: it writes
// "params": null. The id is what the server's answer carries back, so the caller must keep it
// unique among requests in flight.
Json makeLSPRequest(int64_t id, const std::string& method, const std::optional<Json>& params) {
    Json j = Json::object();
    j["jsonrpc"] = "2.0";
    j["id"] = id;
    j["method"] = method;
    if (params) j["params"] = *params;
    return j;
}

// Carries no id, which in JSON-RPC marks a message that gets no response. Adding one would turn it
// into a request.
Json makeLSPNotification(const std::string& method, const std::optional<Json>& params) {
    Json j = Json::object();
    j["jsonrpc"] = "2.0";
    j["method"] = method;
    if (params) j["params"] = *params;
    return j;
}

// ---- encoding ----

Json toJson(const LSPPosition& v) { return Json{{"line", v.line}, {"character", v.character}}; }
Json toJson(const LSPRange& v) { return Json{{"start", toJson(v.start)}, {"end", toJson(v.end)}}; }
Json toJson(const LSPLocation& v) { return Json{{"uri", v.uri}, {"range", toJson(v.range)}}; }
// The double braces matter: a list holding one key/value pair becomes an object, while single
// braces would give the two-element array ["uri", ...].
Json toJson(const LSPTextDocumentIdentifier& v) { return Json{{"uri", v.uri}}; }
Json toJson(const LSPTextDocumentItem& v) {
    return Json{{"uri", v.uri}, {"languageId", v.languageId}, {"version", v.version}, {"text", v.text}};
}
Json toJson(const LSPTextDocumentPositionParams& v) {
    return Json{{"textDocument", toJson(v.textDocument)}, {"position", toJson(v.position)}};
}
Json toJson(const LSPReferenceContext& v) { return Json{{"includeDeclaration", v.includeDeclaration}}; }
// The document and position sit at the same level as the context, as the protocol lays out
// reference parameters, not inside a nested position object.
Json toJson(const LSPReferenceParams& v) {
    return Json{
        {"textDocument", toJson(v.textDocument)}, {"position", toJson(v.position)}, {"context", toJson(v.context)}};
}
Json toJson(const LSPDidOpenTextDocumentParams& v) { return Json{{"textDocument", toJson(v.textDocument)}}; }

Json toJson(const LSPWorkspaceFolder& v) { return Json{{"uri", v.uri}, {"name", v.name}}; }

// Presence is kept at two levels. A capability group that is set is written even if all its flags
// are unset, so an empty definition record gives "definition": {}, whereas an unset group leaves
// no key.
Json toJson(const LSPClientCapabilities& v) {
    Json caps = Json::object();
    if (v.textDocument) {
        const auto& td = *v.textDocument;
        Json t = Json::object();
        if (td.synchronization) {
            Json s = Json::object();
            putBool(s, "dynamicRegistration", td.synchronization->dynamicRegistration);
            putBool(s, "willSave", td.synchronization->willSave);
            putBool(s, "willSaveWaitUntil", td.synchronization->willSaveWaitUntil);
            putBool(s, "didSave", td.synchronization->didSave);
            t["synchronization"] = s;
        }
        if (td.definition) {
            Json s = Json::object();
            putBool(s, "dynamicRegistration", td.definition->dynamicRegistration);
            // When this is true a server may answer with location links instead of plain
            // locations; parseLocations reads both forms.
            putBool(s, "linkSupport", td.definition->linkSupport);
            t["definition"] = s;
        }
        if (td.references) {
            Json s = Json::object();
            putBool(s, "dynamicRegistration", td.references->dynamicRegistration);
            t["references"] = s;
        }
        if (td.hover) {
            Json s = Json::object();
            putBool(s, "dynamicRegistration", td.hover->dynamicRegistration);
            if (td.hover->contentFormat) s["contentFormat"] = *td.hover->contentFormat;
            t["hover"] = s;
        }
        if (td.documentSymbol) {
            Json s = Json::object();
            putBool(s, "dynamicRegistration", td.documentSymbol->dynamicRegistration);
            putBool(s, "hierarchicalDocumentSymbolSupport", td.documentSymbol->hierarchicalDocumentSymbolSupport);
            t["documentSymbol"] = s;
        }
        caps["textDocument"] = t;
    }
    if (v.workspace) {
        Json w = Json::object();
        putBool(w, "workspaceFolders", v.workspace->workspaceFolders);
        if (v.workspace->symbol) {
            Json s = Json::object();
            putBool(s, "dynamicRegistration", v.workspace->symbol->dynamicRegistration);
            w["symbol"] = s;
        }
        caps["workspace"] = w;
    }
    return caps;
}

// The initialisers are positional, so they depend on the field order of the capability structs:
// swapping two booleans there would compile and announce something else to the server.
LSPClientCapabilities LSPClientCapabilities::standard() {
    LSPClientCapabilities c;
    LSPTextDocumentClientCapabilities td;
    td.synchronization = LSPTextDocumentSyncClientCapabilities{false, false, false, true};
    td.definition = LSPDefinitionClientCapabilities{false, true};
    td.references = LSPReferenceClientCapabilities{false};
    // The order is a preference: a server that can produce both formats is asked for markdown
    // first.
    td.hover = LSPHoverClientCapabilities{false, std::vector<std::string>{"markdown", "plaintext"}};
    td.documentSymbol = LSPDocumentSymbolClientCapabilities{false, true};
    c.textDocument = td;
    c.workspace = LSPWorkspaceClientCapabilities{true, LSPWorkspaceSymbolClientCapabilities{false}};
    return c;
}

// The process id, root URI and capabilities are written in every case; folders and options only
// when set. A folder list that is set but empty still goes out as [].
Json toJson(const LSPInitializeParams& v) {
    Json j = Json::object();
    j["processId"] = v.processId;
    j["rootUri"] = v.rootUri;
    j["capabilities"] = toJson(v.capabilities);
    if (v.workspaceFolders) {
        Json arr = Json::array();
        for (const auto& f : *v.workspaceFolders) arr.push_back(toJson(f));
        j["workspaceFolders"] = arr;
    }
    if (v.initializationOptions) {
        Json o = Json::object();
        for (const auto& [k, val] : *v.initializationOptions) o[k] = val;
        j["initializationOptions"] = o;
    }
    return j;
}

// ---- decoding ----

LSPPosition decodePosition(const Json& j) {
    requireObject(j, "LSPPosition");
    return LSPPosition{requireInt(j, "line", "LSPPosition"), requireInt(j, "character", "LSPPosition")};
}

// Both ends are required, but their order is not compared, so a range whose start lies after its
// end is returned as it came.
LSPRange decodeRange(const Json& j) {
    requireObject(j, "LSPRange");
    const Json* s = member(j, "start");
    const Json* e = member(j, "end");
    if (!s || !e) throw LSPDecodeError("Missing key 'start' or 'end' in LSPRange");
    return LSPRange{decodePosition(*s), decodePosition(*e)};
}

LSPLocation decodeLocation(const Json& j) {
    requireObject(j, "LSPLocation");
    const Json* r = member(j, "range");
    if (!r) throw LSPDecodeError("Missing key 'range' in LSPLocation");
    return LSPLocation{requireString(j, "uri", "LSPLocation"), decodeRange(*r)};
}

namespace {

// Returns nullopt instead of throwing, so that the caller can try another shape. A language must
// be a string if present but is not carried over: {"language":"cpp","value":"int x"} gives the
// text "int x" with the default kind.
std::optional<LSPMarkupContent> markupObject(const Json& j, const char* defaultKind) {
    if (!j.is_object()) return std::nullopt;
    const Json* value = member(j, "value");
    if (!value || !value->is_string()) return std::nullopt;
    const Json* kind = member(j, "kind");
    if (kind && !kind->is_string()) return std::nullopt;
    const Json* language = member(j, "language");
    if (language && !language->is_string()) return std::nullopt;
    return LSPMarkupContent{kind ? kind->get<std::string>() : defaultKind, value->get<std::string>()};
}

}  // namespace

// Tries the shapes in turn: a bare string is plain text, an object keeps its own kind or becomes
// markdown, and a list is merged into one markdown text. An empty list gives empty markdown.
LSPMarkupContent decodeMarkupContent(const Json& j) {
    if (j.is_string()) return LSPMarkupContent{"plaintext", j.get<std::string>()};
    if (auto m = markupObject(j, "markdown")) return *m;
    if (j.is_array()) {
        std::string joined;
        bool first = true;
        for (const auto& el : j) {
            auto m = markupObject(el, "markdown");
            if (!m) throw LSPDecodeError("Cannot decode markup content");
            // The flag, not the emptiness of the joined text, decides on the separator, so an
            // empty first entry still counts: "" and "b" give "\n\nb".
            if (!first) joined += "\n\n";
            joined += m->value;
            first = false;
        }
        return LSPMarkupContent{"markdown", joined};
    }
    throw LSPDecodeError("Cannot decode markup content");
}

// A null reply is the server's normal way to say there is nothing to show and gives nullopt. A
// range is optional, but a malformed one fails the whole hover.
std::optional<LSPHoverResult> decodeHoverResult(const Json& j) {
    if (j.is_null()) return std::nullopt;
    requireObject(j, "LSPHoverResult");
    const Json* contents = member(j, "contents");
    if (!contents) throw LSPDecodeError("Missing key 'contents' in LSPHoverResult");
    LSPHoverResult r{decodeMarkupContent(*contents), std::nullopt};
    if (const Json* range = member(j, "range")) r.range = decodeRange(*range);
    return r;
}

// All or nothing: one bad element throws. Null gives nullopt, which stays distinct from an empty
// list.
std::optional<std::vector<LSPLocation>> decodeLocations(const Json& j) {
    if (j.is_null()) return std::nullopt;
    if (!j.is_array()) throw LSPDecodeError("Expected a list of locations");
    std::vector<LSPLocation> out;
    for (const auto& el : j) out.push_back(decodeLocation(el));
    return out;
}

namespace {

// Turns the strict decoder's exception into nullopt, so that one bad range costs its own entry and
// not the whole list.
std::optional<LSPRange> tryRange(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_object()) return std::nullopt;
    try {
        return decodeRange(*it);
    } catch (const LSPDecodeError&) {
        return std::nullopt;
    }
}

// The link form is tried first, using the range of the target's name rather than its whole body.
// If that range is unreadable, the plain uri and range are still tried.
std::optional<LSPLocation> tryLocationOrLink(const Json& el) {
    if (!el.is_object()) return std::nullopt;
    auto target = el.find("targetUri");
    if (target != el.end() && target->is_string()) {
        if (auto r = tryRange(el, "targetSelectionRange")) return LSPLocation{target->get<std::string>(), *r};
    }
    auto uri = el.find("uri");
    if (uri != el.end() && uri->is_string()) {
        if (auto r = tryRange(el, "range")) return LSPLocation{uri->get<std::string>(), *r};
    }
    return std::nullopt;
}

}  // namespace

// Accepts a single location, a list of locations or a list of links. Unreadable entries are
// skipped, so the result can be shorter than the reply, and an empty result may mean no reply,
// null or nothing readable.
std::vector<LSPLocation> parseLocations(const std::optional<Json>& result) {
    std::vector<LSPLocation> out;
    if (!result || result->is_null()) return out;
    const Json& j = *result;
    if (j.is_object()) {
        auto uri = j.find("uri");
        if (uri != j.end() && uri->is_string()) {
            if (auto r = tryRange(j, "range")) out.push_back(LSPLocation{uri->get<std::string>(), *r});
        }
        return out;
    }
    if (j.is_array()) {
        for (const auto& el : j) {
            if (auto loc = tryLocationOrLink(el)) out.push_back(*loc);
        }
    }
    return out;
}

std::string fileUriForPath(const std::string& absolutePath) {
    return "file://" + percentEncoded(absolutePath, std::string(kUnreservedMarks) + "/");
}

std::optional<std::string> pathFromFileUri(const std::string& uri) {
    static const std::string scheme = "file://";
    if (uri.size() < scheme.size()) return std::nullopt;
    for (size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i]) return std::nullopt;
    }
    std::string rest = uri.substr(scheme.size());
    size_t slash = rest.find('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    std::string path = rest.substr(slash);
    // A query or fragment never belongs to a file path; a literal "#" in a name arrives encoded.
    size_t cut = path.find_first_of("?#");
    // Must happen before decoding: "/a%23b.cpp#L3" is cut to "/a%23b.cpp" and then decodes to
    // "/a#b.cpp". The other way round the name would be cut at its own "#".
    if (cut != std::string::npos) path.resize(cut);
    return percentDecoded(path, MalformedEscape::refuse);
}

// Falls back in steps: a URI that yields no local path is returned unchanged, and a file outside
// the project keeps its absolute path.
std::string LSPLocation::relativePath(const std::string& projectPath) const {
    auto path = pathFromFileUri(uri);
    if (!path) return uri;
    std::vector<std::string> roots{stripTrailingSlashes(projectPath)};
    std::error_code ec;
    auto canonical = std::filesystem::canonical(projectPath, ec);
    // A server may report paths with symlinks resolved. If /tmp links to /private/tmp, project
    // "/tmp/p" also gets the root "/private/tmp/p", and "/private/tmp/p/a.cpp" becomes "a.cpp". If
    // the folder cannot be resolved, only the given spelling is tried.
    if (!ec && canonical.string() != roots.front()) roots.push_back(canonical.string());
    for (const auto& root : roots) {
        // The closing slash stops "/work/app" from matching "/work/app2/x.cpp". The root "/"
        // already ends in one.
        const std::string prefix = root == "/" ? root : root + "/";
        // Strictly longer, so the result is never an empty string.
        if (path->size() > prefix.size() && path->compare(0, prefix.size(), prefix) == 0)
            return path->substr(prefix.size());
    }
    return *path;
}

// Servers announce a feature as a boolean or as an options object. Other types do not throw but
// give the default record.
LSPProviderOptions decodeProviderOptions(const Json& j) {
    LSPProviderOptions p;
    if (j.is_boolean()) {
        p.value = j.get<bool>();
        return p;
    }
    if (j.is_object()) {
        p.kind = LSPProviderOptions::Kind::options;
        for (auto it = j.begin(); it != j.end(); ++it) p.options[it.key()] = it.value();
        return p;
    }
    return p;
}

// A bare integer is the short form that states only the sync kind. Null would throw here, but
// decodeServerCapabilities filters it out first.
LSPTextDocumentSyncOptions decodeTextDocumentSyncOptions(const Json& j) {
    if (j.is_number_integer()) return LSPTextDocumentSyncOptions{j.get<int64_t>()};
    if (!j.is_object()) throw LSPDecodeError("textDocumentSync is neither a number nor an object");
    SyncOptions s;
    s.openClose = optionalBool(j, "openClose", "SyncOptions");
    s.change = optionalInt(j, "change", "SyncOptions");
    if (const Json* save = member(j, "save")) {
        // The protocol allows "save": true as well as an options object.
        if (save->is_boolean()) {
            // False leaves save unset, the same as a missing key; true gives an options record
            // with nothing filled in.
            if (save->get<bool>()) s.save = LSPSaveOptions{};
        } else if (save->is_object()) {
            s.save = LSPSaveOptions{optionalBool(*save, "includeText", "LSPSaveOptions")};
        } else {
            throw LSPDecodeError("Key 'save' of SyncOptions is neither a boolean nor an object");
        }
    }
    return LSPTextDocumentSyncOptions{s};
}

LSPServerCapabilities decodeServerCapabilities(const Json& j) {
    requireObject(j, "LSPServerCapabilities");
    LSPServerCapabilities c;
    if (const Json* v = member(j, "textDocumentSync")) c.textDocumentSync = decodeTextDocumentSyncOptions(*v);
    // A missing or null key leaves the optional unset, but an explicit false sets it. Callers must
    // therefore look at the value inside and not only at whether the optional is filled.
    auto provider = [&](const char* key, std::optional<LSPProviderOptions>& out) {
        if (const Json* v = member(j, key)) out = decodeProviderOptions(*v);
    };
    provider("definitionProvider", c.definitionProvider);
    provider("referencesProvider", c.referencesProvider);
    provider("hoverProvider", c.hoverProvider);
    provider("documentSymbolProvider", c.documentSymbolProvider);
    provider("workspaceSymbolProvider", c.workspaceSymbolProvider);
    provider("implementationProvider", c.implementationProvider);
    provider("typeDefinitionProvider", c.typeDefinitionProvider);
    return c;
}

LSPInitializeResult decodeInitializeResult(const Json& j) {
    requireObject(j, "LSPInitializeResult");
    const Json* caps = member(j, "capabilities");
    if (!caps) throw LSPDecodeError("Missing key 'capabilities' in LSPInitializeResult");
    LSPInitializeResult r;
    r.capabilities = decodeServerCapabilities(*caps);
    // The server's description may be absent, but once present it needs a name; without one the
    // whole initialize result is refused.
    if (const Json* info = member(j, "serverInfo")) {
        requireObject(*info, "LSPServerInfo");
        r.serverInfo = LSPServerInfo{requireString(*info, "name", "LSPServerInfo"),
                                     optionalString(*info, "version", "LSPServerInfo")};
    }
    return r;
}

}  // namespace vq
