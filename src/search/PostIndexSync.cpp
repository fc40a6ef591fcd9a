/*
 * Runs the account's sync steps in sequence over one API client, and does nothing without a client
 * or an access token. Optional members of the request replace the shared managers and the settings
 * file.
 */
#include "search/PostIndexSync.h"

#include "base/Log.h"
#include "cloud/AccountData.h"
#include "search/CloudSearchApi.h"
#include "search/SearchFeedbackTracker.h"
#include "search/SynonymManager.h"

namespace vq {

void runPostIndexSync(const PostIndexSyncRequest& r) {
    if (!r.api || !r.api->hasAccessToken()) return;

    if (r.cloudStore) {
        // Caught here so that a failed index call does not keep the synonym, settings and feedback
        // steps from running.
        try {
            const std::string id = r.cloudStore->ensureIndex();
            // For example, 100 chunks are reported as 51,200.
            r.api->executeRequest(
                CloudIndexEndpoint::updateStats(id, r.fileCount, r.chunkCount * kCloudStatsBytesPerChunk));
        } catch (const std::exception&) {
            // The next run reports its statistics again.
        }
    }

    CloudSearchApi cloud(r.api);
    SynonymManager& synonyms = r.synonyms ? *r.synonyms : SynonymManager::shared();
    synonyms.syncSynonymsFromCloud(cloud);
    synonyms.syncSynonymsToCloud(cloud);

    syncSettingsFromCloud(*r.api, r.updateSettings ? r.updateSettings : updateSettingsFile());

    SearchFeedbackTracker& tracker = r.feedback ? *r.feedback : SearchFeedbackTracker::shared();
    uploadFeedbackSignals(tracker, cloud, r.projectPath, r.projectId.string());
}

}  // namespace vq
