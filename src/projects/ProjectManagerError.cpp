/*
 * Pairs each failure code with the fixed text that what() returns, so a caller can branch on
 * code() and show the text as it is.
 */
#include "projects/ProjectManagerError.h"

#include "core/system/ProjectPath.h"

namespace vq {

// The braced return needs the two-argument constructor to stay non-explicit.
ProjectManagerError ProjectManagerError::portInUse(int port) {
    return {ProjectManagerErrorCode::portInUse,
            "Port " + std::to_string(port) + " is already in use by another project"};
}
// Only the folder name reaches the text, not the full path.
ProjectManagerError ProjectManagerError::duplicatePath(const std::string& path) {
    return {ProjectManagerErrorCode::duplicatePath,
            "A project at \"" + ProjectPath::folderName(path) + "\" already exists"};
}
// The cause is appended unchanged; an empty one leaves the text ending after the colon.
ProjectManagerError ProjectManagerError::serverStartFailed(const std::string& message) {
    return {ProjectManagerErrorCode::serverStartFailed, "Failed to start server: " + message};
}
ProjectManagerError ProjectManagerError::projectNotFound() {
    return {ProjectManagerErrorCode::projectNotFound, "Project not found"};
}
ProjectManagerError ProjectManagerError::alreadyIndexing(const std::string& projectName) {
    return {ProjectManagerErrorCode::alreadyIndexing, "Indexing is already running for " + projectName};
}

}  // namespace vq
