#pragma once
// A project's data outside its running services: the collections of its branches or its cloud
// index, its metadata entry and its symbol-cache folders, deleted when the project goes; and the
// collections of the old naming (one per project, no branch), deleted at launch.
//
// Threads. Every function contacts the vector database or the disk and blocks: workers only.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/model/Project.h"
#include "core/text/Uuid.h"

namespace vq {

class AppSettings;
class MetadataStore;
struct ProjectEntry;

// The collections of `branches` (local storage) or the entry's cloud index, the metadata entry
// (when there is a store) and the cache folders "<ID>" and "<ID>_<branch>". A failure is left
// behind with a debug line: the project goes all the same.
void deleteProjectData(const Project& p, const std::set<std::string>& branches, const AppSettings& settings,
                       const std::shared_ptr<ProjectEntry>& entry, const std::shared_ptr<MetadataStore>& metadata);

// Local storage: deletes each project's collection of the old naming where one exists; returns the
// projects that had one (their stored counts are gone with it).
std::vector<Uuid> deleteLegacyCollections(const AppSettings& settings);

}  // namespace vq
