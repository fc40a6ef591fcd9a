#pragma once
// The REST routes: Qdrant's request and reply shapes, status codes and error texts, for the
// subset of its API that Velquarion uses (collections, payload indexes, point writes and deletes,
// the universal query with prefetch and rank fusion, count, retrieve).

#include "Collection.h"
#include "Storage.h"
#include "base/ThreadPool.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vqdb {

struct ServiceOptions {
    // Non-zero: queries with "prefetch" are answered with this status, as by a server that
    // cannot run hybrid queries.
    int refuseHybridStatus = 0;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
};

class Service {
public:
    Service(Storage& storage, ServiceOptions options);
    ~Service();
    // Reads every collection back from storage; call once before serving.
    void load();
    // target is the request target as sent (path, percent-encoded, and query string).
    Reply handle(const std::string& method, const std::string& target, const std::string& body);

    static Reply errorReply(int status, const std::string& message, double seconds = 0);

private:
    Storage& storage_;
    ServiceOptions options_;
    vq::ThreadPool pool_;
    std::mutex registryMu_;
    std::map<std::string, std::shared_ptr<Collection>> collections_;

    // One thread (with a pool of its own, half the cores at most) links written points into the
    // collections' graphs after the writes are answered, so a write costs its request only the
    // disk and the scan structures, and a burst of writes leaves the other cores to requests.
    // Not at a lower priority: its batches hold the collection, which requests then wait for.
    std::mutex indexMu_;
    std::condition_variable indexCv_;
    bool indexWork_ = false;
    bool indexStop_ = false;
    vq::ThreadPool indexPool_;
    std::thread indexer_;
    void wakeIndexer();
    void indexLoop();

    std::shared_ptr<Collection> find(const std::string& name);
    std::shared_ptr<Collection> require(const std::string& name);

    std::string listCollections();
    std::string collectionInfo(const std::string& name);
    std::string createCollection(const std::string& name, const std::string& body);
    std::string updateCollection(const std::string& name, const std::string& body);
    std::string deleteCollection(const std::string& name);
    std::string createIndex(const std::string& name, const std::string& body, bool wait);
    std::string deleteIndex(const std::string& name, const std::string& field, bool wait);
    // `withCount`: the answer also holds the collection's count once the points are in.
    std::string upsertPoints(const std::string& name, const std::string& body, bool wait, bool withCount);
    // Writes read points to disk, then applies them in the collection's write order.
    std::string writePoints(const std::string& name, const std::shared_ptr<Collection>& c,
                            std::vector<PointInput>& points, bool wait, bool withCount);
    std::string deletePoints(const std::string& name, const std::string& body, bool wait);
    std::string queryPoints(const std::string& name, const std::string& body);
    std::string searchPoints(const std::string& name, const std::string& body);
    std::string countPoints(const std::string& name, const std::string& body);
    std::string retrievePoints(const std::string& name, const std::string& body);
    std::string getPoint(const std::string& name, const std::string& id);
};

}  // namespace vqdb
