#pragma once
// What the Services tab and the service-setup window say about cloud storage, written once: the
// embeddings are always made on this machine, and only the vectors go to the cloud server, whose
// place is named from the cloud base URL the application talks to. Plain C++, any thread.

#include <string>

namespace vq::app {

// The cloud server's host (with its port when the URL names one), "127.0.0.1:8385"; the URL as
// given when it names no host.
std::string cloudServerHost(const std::string& baseURL);

// "Embeddings are made on this machine; the vectors are stored on the cloud server at <host>."
std::string cloudModeMessage(const std::string& baseURL);

}  // namespace vq::app
