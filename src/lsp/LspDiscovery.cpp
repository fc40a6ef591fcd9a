#include "lsp/LspDiscovery.h"

#include <algorithm>
#include <filesystem>

#include "lsp/LspUtil.h"

namespace vq {

namespace fs = std::filesystem;
using lsputil::homeFolder;
using lsputil::isExecutableFile;

namespace {

std::string trimWhitespace(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The newest entry of a version-manager folder by numeric-aware comparison.
std::optional<std::string> newestEntry(const std::string& folder) {
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    if (names.empty()) return std::nullopt;
    std::sort(names.begin(), names.end(), lsputil::numericGreater);
    return names.front();
}

}  // namespace

std::optional<std::string> whichExecutable(const std::string& name) {
    try {
        auto r = lsputil::runCapture({"/usr/bin/which", name}, std::nullopt);
        if (r.exitCode != 0 || !lsputil::validUtf8(r.out)) return std::nullopt;
        std::string path = trimWhitespace(r.out);
        if (path.empty()) return std::nullopt;
        return path;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> findNodeExecutable() {
    for (const char* p : {"/usr/local/bin/node", "/opt/homebrew/bin/node", "/usr/bin/node"}) {
        if (isExecutableFile(p)) return std::string(p);
    }
    const std::string home = homeFolder();
    const std::string nvm = home + "/.nvm/versions/node";
    if (auto v = newestEntry(nvm)) {
        std::string candidate = nvm + "/" + *v + "/bin/node";
        if (isExecutableFile(candidate)) return candidate;
    }
    const std::string fnm = home + "/.local/share/fnm/node-versions";
    if (auto v = newestEntry(fnm)) {
        std::string candidate = fnm + "/" + *v + "/installation/bin/node";
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

bool isNpxAvailable() {
    if (isExecutableFile("/usr/local/bin/npx") || isExecutableFile("/opt/homebrew/bin/npx")) return true;
    return whichExecutable("npx").has_value();
}

std::vector<std::string> nvmBinDirectories() {
    const std::string home = homeFolder();
    const std::string root = home + "/.nvm/versions/node";
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(root, ec)) return out;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::string bin = root + "/" + it->path().filename().string() + "/bin";
        if (fs::exists(bin, ec)) out.push_back(bin);
    }
    const std::string current = home + "/.nvm/current/bin";
    if (fs::exists(current, ec)) out.insert(out.begin(), current);
    return out;
}

std::optional<std::string> findInstalledExecutable(const std::string& folder, const std::vector<std::string>& names) {
    if (names.empty()) return std::nullopt;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string leaf = it->path().filename().string();
        if (std::find(names.begin(), names.end(), leaf) != names.end() && isExecutableFile(it->path().string())) {
            return it->path().string();
        }
    }
    return std::nullopt;
}

}  // namespace vq
