/*
 * Builds the table of built-in language servers and answers small lookups by language: a display
 * name, a protocol identifier and an install hint. lspServerDefinitions() fills the table afresh
 * on each call, with install strategies made by strategy() and customPath(), and as a last step
 * lays the caller's stored configurations over the rows. No state is kept between calls, so
 * nothing has to be set up first. Install commands are plain text here; nothing is started or
 * downloaded. Several commands occur both in a row and in installHint(), so a change to one needs
 * a look at the other.
 */
#include "lsp/LspCatalogue.h"

namespace vq {

namespace {

// Used by both the Go row and installHint(), so the command offered and the command shown stay the
// same.
constexpr const char* kGoInstallCommand = "go install golang.org/x/tools/gopls@latest";
// The manual command below spells this owner and name out again inside its address; change both
// together.
constexpr const char* kKotlinRepository = "fwcd/kotlin-language-server";
// Debian packages no Kotlin language server: the release archive, unpacked where the release
// install puts it, is what works; the server runs on Java.
constexpr const char* kKotlinManualInstall =
    "mkdir -p ~/.velquarion/lsp-servers/kotlin && cd ~/.velquarion/lsp-servers/kotlin && "
    "curl -fLO https://github.com/fwcd/kotlin-language-server/releases/latest/download/server.zip && unzip -o "
    "server.zip\n"
    "# the server needs Java 11 or newer: sudo apt-get install default-jre-headless";

// The trailing parameters are optional because a method uses only some of them: npm and package
// manager rows pass a command, while release downloads pass nullopt for it and then a repository
// and an asset pattern.
LSPInstallStrategy strategy(LSPInstallMethod method, std::string label,
                            std::optional<std::string> command = std::nullopt,
                            std::optional<std::string> repo = std::nullopt,
                            std::optional<std::string> pattern = std::nullopt) {
    LSPInstallStrategy s;
    // Has to come before the label is moved from two lines down. The id does not identify a
    // strategy across rows: "Download binary" gives the same id for Go, Rust and Kotlin, so a
    // lookup by id needs the language as well.
    s.id = std::string(caseName(method)) + "-" + label;
    s.method = method;
    s.label = std::move(label);
    s.command = std::move(command);
    s.githubRepo = std::move(repo);
    s.githubAssetPattern = std::move(pattern);
    return s;
}

// Carries neither command nor repository: there is nothing to run or fetch, only a path to be
// given.
LSPInstallStrategy customPath() { return strategy(LSPInstallMethod::customPath, "Specify path..."); }

}  // namespace

std::vector<LSPServerDefinition> lspServerDefinitions(const std::map<std::string, LSPServerConfig>& userConfigs) {
    using C = LSPCapability;
    using M = LSPInstallMethod;
    // Shared by the TypeScript and JavaScript rows, which name the same server and differ only in
    // their language.
    const std::vector<std::string> tsIds{"typescript", "typescriptreact", "javascript", "javascriptreact"};
    const std::vector<C> tsCaps{C::definition, C::references, C::hover, C::documentSymbol, C::implementation};
    const std::vector<LSPInstallStrategy> tsStrategies{
        strategy(M::npm, "npm install", "npm install -g typescript-language-server typescript"), customPath()};

    std::vector<LSPServerDefinition> rows;
    // On Linux sourcekit-lsp ships with the Swift toolchain and is started directly.
    rows.push_back({ProgrammingLanguage::swift,
                    "SourceKit-LSP",
                    "sourcekit-lsp",
                    {},
                    {C::definition, C::references, C::hover, C::documentSymbol, C::workspaceSymbol},
                    {"swift"},
                    {strategy(M::systemProvided, "Included with the Swift toolchain")},
                    std::nullopt});
    rows.push_back({ProgrammingLanguage::typescript,
                    "typescript-language-server",
                    "typescript-language-server",
                    {"--stdio"},
                    tsCaps,
                    tsIds,
                    tsStrategies,
                    std::nullopt});
    rows.push_back({ProgrammingLanguage::javascript,
                    "typescript-language-server",
                    "typescript-language-server",
                    {"--stdio"},
                    tsCaps,
                    tsIds,
                    tsStrategies,
                    std::nullopt});
    rows.push_back({ProgrammingLanguage::python,
                    "pylsp / pyright",
                    "pylsp",
                    {},
                    {C::definition, C::references, C::hover, C::documentSymbol},
                    {"python"},
                    {strategy(M::npm, "npm (pyright)", "npm install -g pyright"),
                     strategy(M::packageManager, "pip install", "pip install python-lsp-server"), customPath()},
                    std::nullopt});
    rows.push_back(
        {ProgrammingLanguage::go,
         "gopls",
         "gopls",
         {"serve"},
         {C::definition, C::references, C::hover, C::documentSymbol, C::implementation},
         {"go"},
         {strategy(M::packageManager, "go install", kGoInstallCommand),
          strategy(M::githubRelease, "Download binary", std::nullopt, "golang/tools", "gopls"), customPath()},
         std::nullopt});
    // {arch} stays in the pattern as written and has to be replaced before it can match an asset
    // name; with x86_64 it reads rust-analyzer-x86_64-unknown-linux-gnu.gz.
    rows.push_back({ProgrammingLanguage::rust,
                    "rust-analyzer",
                    "rust-analyzer",
                    {},
                    {C::definition, C::references, C::hover, C::documentSymbol, C::implementation},
                    {"rust"},
                    {strategy(M::packageManager, "rustup", "rustup component add rust-analyzer"),
                     strategy(M::githubRelease, "Download binary", std::nullopt, "rust-lang/rust-analyzer",
                              "rust-analyzer-{arch}-unknown-linux-gnu.gz"),
                     customPath()},
                    std::nullopt});
    rows.push_back(
        {ProgrammingLanguage::kotlin,
         "kotlin-language-server",
         "kotlin-language-server",
         {},
         {C::definition, C::references, C::hover, C::documentSymbol},
         {"kotlin"},
         {strategy(M::githubRelease, "Download binary", std::nullopt, kKotlinRepository, "server.zip"), customPath()},
         std::nullopt});
    // TypeScript and JavaScript each look up their own key, so a configuration stored for one does
    // not reach the other, although both rows name one server. Keys that match no row are ignored,
    // and a row without a match keeps nullopt.
    if (!userConfigs.empty()) {
        for (auto& row : rows) {
            auto it = userConfigs.find(std::string(rawValue(row.language)));
            if (it != userConfigs.end()) row.userConfig = it->second;
        }
    }
    return rows;
}

std::string languageDisplayName(ProgrammingLanguage language) {
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a language is added. The return after the switch covers a value outside the
    // enumeration.
    switch (language) {
        case ProgrammingLanguage::javascript:
            return "JavaScript";
        case ProgrammingLanguage::typescript:
            return "TypeScript";
        case ProgrammingLanguage::python:
            return "Python";
        case ProgrammingLanguage::swift:
            return "Swift";
        case ProgrammingLanguage::go:
            return "Go";
        case ProgrammingLanguage::rust:
            return "Rust";
        case ProgrammingLanguage::kotlin:
            return "Kotlin";
        case ProgrammingLanguage::unknown:
            return "Unknown";
    }
    return "Unknown";
}

std::string languageIdFor(ProgrammingLanguage language) {
    // The answer depends on the language alone, so the React variants listed in the TypeScript row
    // are not told apart here.
    return language == ProgrammingLanguage::unknown ? "text" : std::string(rawValue(language));
}

std::string installHint(ProgrammingLanguage language) {
    switch (language) {
        case ProgrammingLanguage::javascript:
        case ProgrammingLanguage::typescript:
            return "npm install -g typescript-language-server typescript";
        case ProgrammingLanguage::python:
            return "pip install python-lsp-server\n# or: npm install -g pyright";
        case ProgrammingLanguage::swift:
            return "Included with the Swift toolchain";
        case ProgrammingLanguage::go:
            return std::string(kGoInstallCommand);
        case ProgrammingLanguage::rust:
            return "rustup component add rust-analyzer";
        case ProgrammingLanguage::kotlin:
            return kKotlinManualInstall;
        case ProgrammingLanguage::unknown:
            return "No installation instructions available";
    }
    return "No installation instructions available";
}

}  // namespace vq
