#pragma once
// Records of the Language Server Protocol messages the application exchanges with a server:
// the JSON-RPC envelopes, document and position records, hover results and the initialize
// handshake. Keys are the protocol's camelCase names; absent optional fields are left out.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vq {

using Json = nlohmann::ordered_json;
// Free-form JSON inside a message (provider options, initialization options, untyped results).
using AnyCodable = Json;

// A reply that does not have the shape of the record it is read as.
class LSPDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- envelopes ----
Json makeLSPRequest(int64_t id, const std::string& method, const std::optional<Json>& params);
Json makeLSPNotification(const std::string& method, const std::optional<Json>& params);

// ---- document records ----
struct LSPPosition {
    int64_t line = 0;
    int64_t character = 0;
    bool operator==(const LSPPosition&) const = default;
};

struct LSPRange {
    LSPPosition start;
    LSPPosition end;
    bool operator==(const LSPRange&) const = default;
};

struct LSPLocation {
    std::string uri;
    LSPRange range;
    bool operator==(const LSPLocation&) const = default;
    // The location's file relative to the project folder; a file outside the project is given
    // by its absolute path, and a uri that names no local file comes back unchanged.
    std::string relativePath(const std::string& projectPath) const;
};

struct LSPTextDocumentIdentifier {
    std::string uri;
};

struct LSPTextDocumentItem {
    std::string uri;
    std::string languageId;
    int64_t version = 1;
    std::string text;
};

struct LSPTextDocumentPositionParams {
    LSPTextDocumentIdentifier textDocument;
    LSPPosition position;
};

struct LSPReferenceContext {
    bool includeDeclaration = false;
};

struct LSPReferenceParams {
    LSPTextDocumentIdentifier textDocument;
    LSPPosition position;
    LSPReferenceContext context;
};

struct LSPDidOpenTextDocumentParams {
    LSPTextDocumentItem textDocument;
};

struct LSPMarkupContent {
    std::string kind;
    std::string value;
};

struct LSPHoverResult {
    LSPMarkupContent contents;
    std::optional<LSPRange> range;
};

Json toJson(const LSPPosition& v);
Json toJson(const LSPRange& v);
Json toJson(const LSPLocation& v);
Json toJson(const LSPTextDocumentIdentifier& v);
Json toJson(const LSPTextDocumentItem& v);
Json toJson(const LSPTextDocumentPositionParams& v);
Json toJson(const LSPReferenceContext& v);
Json toJson(const LSPReferenceParams& v);
Json toJson(const LSPDidOpenTextDocumentParams& v);

LSPPosition decodePosition(const Json& j);
LSPRange decodeRange(const Json& j);
LSPLocation decodeLocation(const Json& j);
LSPMarkupContent decodeMarkupContent(const Json& j);
// JSON null gives no hover.
std::optional<LSPHoverResult> decodeHoverResult(const Json& j);
// JSON null gives no list.
std::optional<std::vector<LSPLocation>> decodeLocations(const Json& j);

// The locations of a definition result: one Location, or a list of Locations and LocationLinks.
std::vector<LSPLocation> parseLocations(const std::optional<Json>& result);

// ---- document URIs ----
// "file://" + the absolute path, each byte outside the unreserved set and "/" percent-encoded.
std::string fileUriForPath(const std::string& absolutePath);
// The local path a file URI names (percent-escapes decoded), or nothing for another scheme,
// a remote host or a malformed escape.
std::optional<std::string> pathFromFileUri(const std::string& uri);

// ---- initialize handshake ----
struct LSPWorkspaceFolder {
    std::string uri;
    std::string name;
};

struct LSPTextDocumentSyncClientCapabilities {
    std::optional<bool> dynamicRegistration, willSave, willSaveWaitUntil, didSave;
};
struct LSPDefinitionClientCapabilities {
    std::optional<bool> dynamicRegistration, linkSupport;
};
struct LSPReferenceClientCapabilities {
    std::optional<bool> dynamicRegistration;
};
struct LSPHoverClientCapabilities {
    std::optional<bool> dynamicRegistration;
    std::optional<std::vector<std::string>> contentFormat;
};
struct LSPDocumentSymbolClientCapabilities {
    std::optional<bool> dynamicRegistration, hierarchicalDocumentSymbolSupport;
};
struct LSPWorkspaceSymbolClientCapabilities {
    std::optional<bool> dynamicRegistration;
};
struct LSPTextDocumentClientCapabilities {
    std::optional<LSPTextDocumentSyncClientCapabilities> synchronization;
    std::optional<LSPDefinitionClientCapabilities> definition;
    std::optional<LSPReferenceClientCapabilities> references;
    std::optional<LSPHoverClientCapabilities> hover;
    std::optional<LSPDocumentSymbolClientCapabilities> documentSymbol;
};
struct LSPWorkspaceClientCapabilities {
    std::optional<bool> workspaceFolders;
    std::optional<LSPWorkspaceSymbolClientCapabilities> symbol;
};
struct LSPClientCapabilities {
    std::optional<LSPTextDocumentClientCapabilities> textDocument;
    std::optional<LSPWorkspaceClientCapabilities> workspace;
    // The one capability set the application announces.
    static LSPClientCapabilities standard();
};

struct LSPInitializeParams {
    int32_t processId = 0;
    std::string rootUri;
    LSPClientCapabilities capabilities;
    std::optional<std::vector<LSPWorkspaceFolder>> workspaceFolders;
    std::optional<std::map<std::string, AnyCodable>> initializationOptions;
};

Json toJson(const LSPWorkspaceFolder& v);
Json toJson(const LSPClientCapabilities& v);
Json toJson(const LSPInitializeParams& v);

struct LSPServerInfo {
    std::string name;
    std::optional<std::string> version;
};

// A provider capability: true/false, or the provider's option object.
struct LSPProviderOptions {
    enum class Kind { boolean, options } kind = Kind::boolean;
    bool value = false;
    std::map<std::string, AnyCodable> options;
};

struct LSPSaveOptions {
    std::optional<bool> includeText;
};

struct SyncOptions {
    std::optional<bool> openClose;
    std::optional<int64_t> change;
    std::optional<LSPSaveOptions> save;
};

struct LSPTextDocumentSyncOptions {
    std::variant<int64_t, SyncOptions> value;
};

struct LSPServerCapabilities {
    std::optional<LSPTextDocumentSyncOptions> textDocumentSync;
    std::optional<LSPProviderOptions> definitionProvider;
    std::optional<LSPProviderOptions> referencesProvider;
    std::optional<LSPProviderOptions> hoverProvider;
    std::optional<LSPProviderOptions> documentSymbolProvider;
    std::optional<LSPProviderOptions> workspaceSymbolProvider;
    std::optional<LSPProviderOptions> implementationProvider;
    std::optional<LSPProviderOptions> typeDefinitionProvider;
};

struct LSPInitializeResult {
    LSPServerCapabilities capabilities;
    std::optional<LSPServerInfo> serverInfo;
};

LSPProviderOptions decodeProviderOptions(const Json& j);
LSPTextDocumentSyncOptions decodeTextDocumentSyncOptions(const Json& j);
LSPServerCapabilities decodeServerCapabilities(const Json& j);
LSPInitializeResult decodeInitializeResult(const Json& j);

}  // namespace vq
