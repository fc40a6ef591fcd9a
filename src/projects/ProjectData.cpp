/*
 * Removes what projects leave behind in the vector store, the metadata and the cache folder.
 * Removing one project goes through these in turn, each step catching its own failures so that the
 * next still runs. The legacy clean-up is separate: it goes through all the projects in the
 * settings and returns ids for the caller to act on. Both functions block on the store.
 */
#include "projects/ProjectData.h"

#include <filesystem>

#include "base/Log.h"
#include "core/settings/AppSettings.h"
#include "core/system/HomeDirectory.h"
#include "projects/ProjectEntry.h"
#include "projects/ProjectMetadataStore.h"
#include "vectorstore/VectorStore.h"

namespace vq {

namespace fs = std::filesystem;

// The collections of every branch a project knows (local storage) or its cloud index; its
// metadata entry; its symbol-cache folders. Blocks; every failure is left behind quietly, as the
// project goes all the same.
void deleteProjectData(const Project& p, const std::set<std::string>& branches, const AppSettings& settings,
                       const std::shared_ptr<ProjectEntry>& entry, const std::shared_ptr<MetadataStore>& metadata) {
    if (settings.storageMode == StorageMode::local) {
        for (const auto& b : branches) {
            try {
                VectorStore(settings.qdrantHost, branchCollectionName(p, branchPartOf(b))).deleteCollection();
            } catch (const std::exception& e) {
                logDebug("ProjectData", "Could not delete the collection of '" + b + "': " + e.what());
            }
        }
    } else if (entry && entry->services.vectorStore) {
        // The cloud index is reached only through the entry's open store; without an entry this
        // step is skipped, and the branch set plays no part.
        try {
            entry->services.vectorStore->deleteCollection();
        } catch (const std::exception& e) {
            logDebug("ProjectData", std::string("Could not delete the cloud index: ") + e.what());
        }
    }
    if (metadata) {
        try {
            // Waits for the removal to finish, so that a failure surfaces here and is logged.
            metadata->removeProjectAndSave(p.path).get();
        } catch (const std::exception& e) {
            logDebug("ProjectData", std::string("Could not remove the metadata entry: ") + e.what());
        }
    }
    // The team project's cache folder and every branch's: "<ID>" and "<ID>_<branch>".
    const std::string idText = p.id.string();
    std::error_code ec;
    const fs::path cacheRoot = velquarionDirectory() / "cache";
    // The error-code overloads do not throw: a missing cache folder sets ec, and the loop ends
    // before its first step.
    for (fs::directory_iterator it(cacheRoot, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The rfind from position 0 is a starts-with test. The underscore is part of the prefix,
        // so "<ID>_main" matches but "<ID>x" does not.
        if (name == idText || name.rfind(idText + "_", 0) == 0) {
            // Kept apart from ec, which the loop condition tests; otherwise one folder that cannot
            // be removed would end the whole sweep.
            std::error_code removeError;
            fs::remove_all(it->path(), removeError);
        }
    }
}

std::vector<Uuid> deleteLegacyCollections(const AppSettings& settings) {
    std::vector<Uuid> migrated;
    if (settings.storageMode != StorageMode::local) return migrated;
    for (const auto& p : settings.projects) {
        // This name comes from the project id alone, with no branch part.
        const std::string legacy = Project::collectionNameFor(p.id);
        VectorStore store(settings.qdrantHost, legacy);
        bool exists = false;
        try {
            exists = store.collectionExists();
        } catch (const std::exception& e) {
            logDebug("Migration", "Could not look for '" + legacy + "': " + e.what());
        }
        // Also taken when the lookup threw, so a project whose store could not be asked is left
        // out of the result.
        if (!exists) continue;
        logInfo("Migration", "Deleting old collection '" + legacy + "' for '" + p.name + "'");
        try {
            store.deleteCollection();
        } catch (const std::exception& e) {
            logWarning("Migration", "Could not delete '" + legacy + "': " + e.what());
        }
        // Added even when the delete above failed: an id in the result means the old collection
        // was found, not that it is gone.
        migrated.push_back(p.id);
    }
    return migrated;
}

}  // namespace vq
