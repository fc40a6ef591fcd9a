#pragma once
// What runs after each completed indexing run while the account is signed in: the cloud index's
// statistics (cloud storage only), the synonym pull then push, the settings pull, and the upload
// of the project's pending search-feedback signals. Each step runs after the previous one has
// ended and reports its own failures in the log; none stops the next.
//
// Blocks on the network: call it from a worker thread (the project manager starts it as a task
// nobody waits for).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cloud/APIClient.h"
#include "core/settings/AppSettings.h"
#include "core/text/Uuid.h"
#include "vectorstore/CloudVectorStore.h"

namespace vq {

class SynonymManager;
class SearchFeedbackTracker;

struct PostIndexSyncRequest {
    std::shared_ptr<APIClient> api;
    // The project's store when it is the cloud store; null in local storage mode.
    std::shared_ptr<CloudVectorStore> cloudStore;
    std::int64_t fileCount = 0;   // code files + document files of the run
    std::int64_t chunkCount = 0;  // the chunks the index holds after the run, code and documents
    Uuid projectId;
    std::string projectPath;
    // Changes the application's settings record in place and saves it (on the thread that owns
    // it). Absent: the settings file is loaded, changed and saved under the settings lock.
    SettingsUpdate updateSettings;
    SynonymManager* synonyms = nullptr;         // the shared manager when null
    SearchFeedbackTracker* feedback = nullptr;  // the shared tracker when null
};

// The statistics body reports the size figure as chunks × 512.
inline constexpr std::int64_t kCloudStatsBytesPerChunk = 512;

void runPostIndexSync(const PostIndexSyncRequest& request);

}  // namespace vq
