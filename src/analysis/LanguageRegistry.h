#pragma once
// Which files of a project folder are source files worth indexing, and in which language each is
// written. Two layers of exclusion apply: entry names that are never entered or returned
// (dependency and build folders) and the project's exclude globs, matched against the path
// relative to the project folder.
//
// The registry holds only immutable tables, so one shared instance serves every thread without a
// lock; every operation depends only on its arguments and the file system.

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/model/SemanticSymbol.h"

namespace vq {

// The project's exclude globs, compiled once for one walk or filter. "**" crosses folders, "*" and
// "?" stay inside one path component, every other character matches itself (braces and brackets
// included). A glob excludes a path when it matches the whole relative path.
class ExcludeGlobs {
public:
    explicit ExcludeGlobs(const std::vector<std::string>& globs);
    ~ExcludeGlobs();
    ExcludeGlobs(ExcludeGlobs&&) noexcept;
    ExcludeGlobs& operator=(ExcludeGlobs&&) noexcept;
    ExcludeGlobs(const ExcludeGlobs&) = delete;
    ExcludeGlobs& operator=(const ExcludeGlobs&) = delete;

    bool empty() const;
    bool excludes(std::string_view relativePath) const;

private:
    struct Compiled;
    std::vector<std::unique_ptr<Compiled>> compiled_;
};

// The files of one project folder, in walk order, parents before their contents.
struct FolderScan {
    std::vector<std::filesystem::path> codeFiles;
    std::vector<std::filesystem::path> documentFiles;
};

class LanguageRegistry {
public:
    // The one registry of the process.
    static const LanguageRegistry& shared();

    LanguageRegistry();

    // Lower-cased extension (no dot) to language; 16 keys.
    const std::unordered_map<std::string, ProgrammingLanguage>& extensionMap() const { return extensionMap_; }

    // Entry names (files and folders alike, exact and case-sensitive) that walks never enter or return.
    static const std::vector<std::string>& defaultExcludedDirectories();
    // Extensions of document files (PDF, Markdown, plain text, DOCX).
    static const std::set<std::string>& documentFileExtensions();

    // The regular expression (PCRE syntax) for one exclude glob.
    static std::string globToRegex(std::string_view glob);

    // The path of `entry` relative to `projectFolder` when it lies below it, else its last component.
    static std::string relativePath(const std::string& entry, const std::string& projectFolder);

    ProgrammingLanguage detectLanguage(const std::filesystem::path& file) const;

    // Every indexable source file under the folder, parents before their contents. No name set
    // means the default excluded names; an empty set disables name exclusion. Hidden entries are
    // skipped and symbolic links neither followed nor returned. An unreadable folder gives nothing.
    std::vector<std::filesystem::path> scanProjectFiles(const std::filesystem::path& projectFolder,
                                                        const std::optional<std::set<std::string>>& excludedNames,
                                                        const std::vector<std::string>& excludePatterns) const;
    // The same walk, keeping document files.
    std::vector<std::filesystem::path> scanDocumentFiles(const std::filesystem::path& projectFolder,
                                                         const std::optional<std::set<std::string>>& excludedNames,
                                                         const std::vector<std::string>& excludePatterns) const;

    // One walk that keeps both: what indexing needs of a folder without reading it twice.
    FolderScan scanFolder(const std::filesystem::path& projectFolder,
                          const std::optional<std::set<std::string>>& excludedNames,
                          const std::vector<std::string>& excludePatterns) const;

    // The files that still exist, are not excluded by a glob (only when a project path is given)
    // and have a source extension, in input order. Excluded names are not consulted here.
    std::vector<std::filesystem::path> filterIndexableFiles(const std::vector<std::filesystem::path>& files,
                                                            const std::optional<std::string>& projectPath,
                                                            const std::vector<std::string>& excludePatterns) const;
    // The files that exist and have a document extension, in input order.
    std::vector<std::filesystem::path> filterDocumentFiles(const std::vector<std::filesystem::path>& files) const;

private:
    template <class Keep>
    std::vector<std::filesystem::path> walk(const std::filesystem::path& projectFolder,
                                            const std::optional<std::set<std::string>>& excludedNames,
                                            const std::vector<std::string>& excludePatterns, Keep&& keep) const;
    bool isSourceExtension(const std::string& lowerExtension) const;

    std::unordered_map<std::string, ProgrammingLanguage> extensionMap_;
};

// The lower-cased extension of the path's last component, without the dot ("" for none; a
// leading dot of a hidden file does not start an extension).
std::string lowerExtension(const std::filesystem::path& path);

}  // namespace vq
