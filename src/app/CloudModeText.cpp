/*
 * Finds the server's host by splitting the base URL and puts it into the storage sentence; a URL
 * that cannot be split, or has an empty host, is shown whole.
 */
#include "app/CloudModeText.h"

#include "app/UrlRouting.h"

namespace vq::app {

std::string cloudServerHost(const std::string& baseURL) {
    const auto parts = splitUrl(baseURL);
    return parts && !parts->host.empty() ? parts->host : baseURL;
}

std::string cloudModeMessage(const std::string& baseURL) {
    return "Embeddings are made on this machine; the vectors are stored on the cloud server at " +
           cloudServerHost(baseURL) + ".";
}

}  // namespace vq::app
