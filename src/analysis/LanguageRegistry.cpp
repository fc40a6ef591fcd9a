/*
 * Turns a project folder, or a ready list of paths, into the source and document files to index. A
 * walk reads one folder at a time, drops entries by name and then by glob, and hands the
 * lower-cased extension of a remaining regular file to a predicate that decides whether to keep
 * it; the scan methods differ in that predicate. The filter methods apply the same extension tests
 * to paths the caller already has. Lookups expect extensions in lower case without a dot, so they
 * go through lowerExtension first. Exclude globs become anchored regular expressions that PCRE2
 * runs against relative paths.
 */
#include "analysis/LanguageRegistry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "core/model/DocumentChunk.h"
#include "core/system/ProjectPath.h"

namespace fs = std::filesystem;

namespace vq {

// ---------------------------------------------------------------------------------------------
// Exclude globs

struct ExcludeGlobs::Compiled {
    // Owns both PCRE2 handles of one glob. It is held through a unique_ptr, because a copy would
    // share the raw pointers and free them twice.
    pcre2_code* code = nullptr;
    pcre2_match_data* match = nullptr;
    ~Compiled() {
        if (match) pcre2_match_data_free(match);
        if (code) pcre2_code_free(code);
    }
};

ExcludeGlobs::ExcludeGlobs(const std::vector<std::string>& globs) {
    for (const auto& glob : globs) {
        const std::string regex = LanguageRegistry::globToRegex(glob);
        int error = 0;
        PCRE2_SIZE offset = 0;
        // Paths are matched as characters, and a path that is not valid UTF-8 must still be
        // matched rather than rejected.
        pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(regex.data()), regex.size(),
                                         PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
        if (!code) continue;  // a glob whose expression does not compile excludes nothing
        // The return value can be ignored: without JIT code pcre2_match falls back to its
        // interpreter and gives the same answer.
        pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
        auto c = std::make_unique<Compiled>();
        c->code = code;
        // Sized from the pattern and reused for successive matches. excludes() writes to it
        // although it is const, so two threads must not call excludes() on one object at the same
        // time.
        c->match = pcre2_match_data_create_from_pattern(code, nullptr);
        compiled_.push_back(std::move(c));
    }
}

// Defaulted here and not in the header, because destroying a unique_ptr to Compiled needs the
// complete type defined above.
ExcludeGlobs::~ExcludeGlobs() = default;
ExcludeGlobs::ExcludeGlobs(ExcludeGlobs&&) noexcept = default;
ExcludeGlobs& ExcludeGlobs::operator=(ExcludeGlobs&&) noexcept = default;

// Also true when globs were given but none of them compiled.
bool ExcludeGlobs::empty() const { return compiled_.empty(); }

bool ExcludeGlobs::excludes(std::string_view relativePath) const {
    for (const auto& c : compiled_) {
        const int rc = pcre2_match(c->code, reinterpret_cast<PCRE2_SPTR>(relativePath.data()), relativePath.size(), 0,
                                   0, c->match, nullptr);
        // Negative codes mean either no match or a matching error, so a path on which PCRE2 gives
        // up stays included.
        if (rc >= 0) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Registry tables

LanguageRegistry::LanguageRegistry() {
    for (ProgrammingLanguage language : allProgrammingLanguages()) {
        for (const auto& ext : fileExtensions(language)) {
            std::string key = ext;
            // The parameter is unsigned char because tolower is undefined for negative values,
            // which a plain char may hold.
            std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            // Assignment overwrites, so an extension listed by two languages would go to the later
            // one.
            extensionMap_[key] = language;
        }
    }
}

const LanguageRegistry& LanguageRegistry::shared() {
    // Initialised once on first use, even when several threads arrive together.
    static const LanguageRegistry registry;
    return registry;
}

const std::vector<std::string>& LanguageRegistry::defaultExcludedDirectories() {
    static const std::vector<std::string> names{
        "node_modules", ".git",  ".svn",     ".hg",    "dist",   "build",       ".build",
        "DerivedData",  ".next", "coverage", ".turbo", ".cache", "__pycache__", ".pytest_cache",
        ".venv",        "venv",  ".env",     "target", "Pods",   ".swiftpm",    "Carthage"};
    return names;
}

const std::set<std::string>& LanguageRegistry::documentFileExtensions() {
    // The lambda is called at once, so the set is filled during the static's one-time
    // initialisation and is read-only afterwards.
    static const std::set<std::string> extensions = [] {
        std::set<std::string> s;
        for (DocumentType type : allDocumentTypes()) {
            for (const auto& ext : fileExtensions(type)) s.insert(ext);
        }
        return s;
    }();
    return extensions;
}

std::string LanguageRegistry::globToRegex(std::string_view glob) {
    std::string out = "^";
    for (size_t i = 0; i < glob.size(); ++i) {
        const char c = glob[i];
        switch (c) {
            case '*':
                if (i + 1 < glob.size() && glob[i + 1] == '*') {
                    out += ".*";
                    ++i;
                    if (i + 1 < glob.size() && glob[i + 1] == '/') ++i;
                } else {
                    out += "[^/]*";
                }
                break;
            case '?':
                out += "[^/]";
                break;
            case '.':
                out += "\\.";
                break;
            case '/':
                out += "/";
                break;
            case '[':
            case ']':
            case '(':
            case ')':
            case '{':
            case '}':
            case '^':
            case '$':
            case '+':
            case '|':
            case '\\':
                // These have a meaning in PCRE syntax and would change or break the expression if
                // copied as they are. With the escape, "[id].ts" matches a file of exactly that
                // name.
                out += '\\';
                out += c;
                break;
            default:
                // Bytes of multi-byte UTF-8 characters also pass through here unchanged, so the
                // sequence stays whole for PCRE2.
                out += c;
                break;
        }
    }
    out += "$";
    return out;
}

std::string LanguageRegistry::relativePath(const std::string& entry, const std::string& projectFolder) {
    const auto relative = ProjectPath(projectFolder).relativeOf(entry);
    // An empty result is treated like a missing one, so callers get a name to match globs against.
    // With project "/w/app", "/w/app/src/a.ts" gives "src/a.ts" and "/other/a.ts" gives "a.ts".
    if (relative && !relative->empty()) return *relative;
    return fs::path(entry).filename().string();
}

std::string lowerExtension(const fs::path& path) {
    std::string ext = path.filename().extension().string();
    // A name ending in a dot has the extension ".", which becomes empty here. "Main.TS" gives
    // "ts", "a.tar.gz" gives "gz" and ".profile" gives "".
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    for (char& c : ext) {
        // Folds ASCII letters only, so the result does not depend on the process locale.
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return ext;
}

ProgrammingLanguage LanguageRegistry::detectLanguage(const fs::path& file) const {
    auto it = extensionMap_.find(lowerExtension(file));
    return it == extensionMap_.end() ? ProgrammingLanguage::unknown : it->second;
}

bool LanguageRegistry::isSourceExtension(const std::string& lowerExt) const {
    auto it = extensionMap_.find(lowerExt);
    // A key mapped to unknown counts as no source extension, the same answer as a missing key.
    return it != extensionMap_.end() && it->second != ProgrammingLanguage::unknown;
}

// ---------------------------------------------------------------------------------------------
// Folder walk

namespace {

enum class EntryType { directory, regularFile, other, unreadable };

EntryType entryType(int dirFd, const dirent* e) {
    switch (e->d_type) {
        case DT_DIR:
            return EntryType::directory;
        case DT_REG:
            return EntryType::regularFile;
        // Some file systems do not report a type in the directory entry; only then is the extra
        // stat call below needed.
        case DT_UNKNOWN:
            break;
        default:
            return EntryType::other;  // symbolic links, sockets, devices: never entered nor returned
    }
    struct stat st {};
    // Resolved against the open folder, so the folder's path is not looked up again.
    // AT_SYMLINK_NOFOLLOW describes the link itself, which then ends up as other, just as DT_LNK
    // does above.
    if (fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryType::unreadable;
    if (S_ISDIR(st.st_mode)) return EntryType::directory;
    if (S_ISREG(st.st_mode)) return EntryType::regularFile;
    return EntryType::other;
}

struct DirEntry {
    std::string name;
    EntryType type;
};

// The visible entries of one folder, sorted by name so that walks are repeatable.
// The project folder itself may be reached through a symbolic link; folders below it never are.
bool readFolder(const std::string& path, std::vector<DirEntry>& out, bool followLink) {
    out.clear();
    // O_DIRECTORY makes the open fail for anything but a folder. O_NOFOLLOW also refuses a folder
    // that was replaced by a symbolic link after its parent was listed.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) return false;
    // On success the stream owns the descriptor and closedir closes it; on failure it still
    // belongs to this function and must be closed by hand.
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;  // hidden entries, "." and ".."
        // The type has to be found while the stream is open, since entryType may use fd. The name
        // is copied because readdir may reuse its buffer.
        out.push_back({e->d_name, entryType(fd, e)});
    }
    closedir(dir);
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return true;
}

}  // namespace

// Iterative walk shared by the scan methods. The explicit stack keeps deep trees off the call
// stack, and a folder's descriptor is already closed before its children are opened, so depth does
// not use up descriptors.
template <class Keep>
std::vector<fs::path> LanguageRegistry::walk(const fs::path& projectFolder,
                                             const std::optional<std::set<std::string>>& excludedNames,
                                             const std::vector<std::string>& excludePatterns, Keep&& keep) const {
    std::vector<fs::path> result;
    static const std::set<std::string> defaults(defaultExcludedDirectories().begin(),
                                                defaultExcludedDirectories().end());
    // Binds to the caller's set or to the static one without copying. An empty set given by the
    // caller is respected and does not bring the defaults back.
    const std::set<std::string>& names = excludedNames ? *excludedNames : defaults;
    const ExcludeGlobs globs(excludePatterns);

    const std::string root = ProjectPath::withoutTrailingSlashes(projectFolder.string());

    // Depth-first, parents before their contents: a stack of folders, each with its remaining entries.
    struct Frame {
        std::string path;  // absolute folder path
        std::string rel;   // relative to the project folder, "" for the root
        std::vector<DirEntry> entries;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    {
        Frame f{root, "", {}, 0};
        // Only the root is opened with followLink true. If it cannot be read, the result is empty
        // and nothing is thrown.
        if (!readFolder(root, f.entries, true)) return result;
        stack.push_back(std::move(f));
    }
    while (!stack.empty()) {
        // This reference is valid only until the push_back below, which may reallocate the stack.
        // Nothing may use top after that push.
        Frame& top = stack.back();
        if (top.next == top.entries.size()) {
            stack.pop_back();
            continue;
        }
        const DirEntry entry = top.entries[top.next++];
        if (!names.empty() && names.count(entry.name)) continue;
        std::string rel = top.rel.empty() ? entry.name : top.rel + "/" + entry.name;
        std::string full = top.path + "/" + entry.name;
        if (!globs.empty() && globs.excludes(rel)) continue;  // a folder's descendants go with it
        if (entry.type == EntryType::directory) {
            Frame f{std::move(full), std::move(rel), {}, 0};
            // The new frame becomes the top, so its contents are listed before the parent's next
            // entry: with "a" holding "x.ts" beside "b.ts", the order is "a/x.ts", "b.ts".
            if (readFolder(f.path, f.entries, false)) stack.push_back(std::move(f));  // unreadable folders are skipped
            continue;
        }
        if (entry.type != EntryType::regularFile) continue;
        if (keep(lowerExtension(entry.name))) result.emplace_back(std::move(full));
    }
    return result;
}

std::vector<fs::path> LanguageRegistry::scanProjectFiles(const fs::path& projectFolder,
                                                         const std::optional<std::set<std::string>>& excludedNames,
                                                         const std::vector<std::string>& excludePatterns) const {
    return walk(projectFolder, excludedNames, excludePatterns,
                [this](const std::string& ext) { return isSourceExtension(ext); });
}

std::vector<fs::path> LanguageRegistry::scanDocumentFiles(const fs::path& projectFolder,
                                                          const std::optional<std::set<std::string>>& excludedNames,
                                                          const std::vector<std::string>& excludePatterns) const {
    const auto& docs = documentFileExtensions();
    return walk(projectFolder, excludedNames, excludePatterns,
                [&docs](const std::string& ext) { return docs.count(ext) > 0; });
}

FolderScan LanguageRegistry::scanFolder(const fs::path& projectFolder,
                                        const std::optional<std::set<std::string>>& excludedNames,
                                        const std::vector<std::string>& excludePatterns) const {
    const auto& docs = documentFileExtensions();
    FolderScan scan;
    for (auto& file : walk(projectFolder, excludedNames, excludePatterns,
                           [&](const std::string& ext) { return isSourceExtension(ext) || docs.count(ext) > 0; })) {
        const std::string ext = lowerExtension(file);
        // Must stay a copy and come before the move below, because an extension found in both
        // tables puts the file in both lists.
        if (docs.count(ext)) scan.documentFiles.push_back(file);
        if (isSourceExtension(ext)) scan.codeFiles.push_back(std::move(file));
    }
    return scan;
}

std::vector<fs::path> LanguageRegistry::filterIndexableFiles(const std::vector<fs::path>& files,
                                                             const std::optional<std::string>& projectPath,
                                                             const std::vector<std::string>& excludePatterns) const {
    std::vector<fs::path> result;
    const bool useGlobs = projectPath.has_value() && !excludePatterns.empty();
    std::optional<ExcludeGlobs> globs;
    // Without a project path there is nothing to make paths relative to, so the patterns are not
    // even compiled.
    if (useGlobs) globs.emplace(excludePatterns);
    for (const auto& file : files) {
        std::error_code ec;
        // The error_code overload does not throw; a path whose status cannot be read is dropped
        // like a missing one.
        if (!fs::exists(file, ec)) continue;
        if (useGlobs && globs->excludes(relativePath(file.string(), *projectPath))) continue;
        if (isSourceExtension(lowerExtension(file))) result.push_back(file);
    }
    return result;
}

std::vector<fs::path> LanguageRegistry::filterDocumentFiles(const std::vector<fs::path>& files) const {
    std::vector<fs::path> result;
    const auto& docs = documentFileExtensions();
    for (const auto& file : files) {
        std::error_code ec;
        if (!fs::exists(file, ec)) continue;
        // No name or glob exclusion takes part here; existence and extension decide.
        if (docs.count(lowerExtension(file))) result.push_back(file);
    }
    return result;
}

}  // namespace vq
