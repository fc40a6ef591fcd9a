// Developer verbs of the updater.

#include <iostream>
#include <nlohmann/json.hpp>

#include "DevVerb.h"
#include "core/http/HttpClient.h"
#include "update/FeedUpdater.h"
#include "update/UpdateFeed.h"

namespace {

nlohmann::json itemJson(const vq::update::UpdateItem& item) {
    return {{"version", item.version}, {"displayVersion", item.displayVersion}, {"url", item.url},
            {"length", item.length}, {"signature", item.signature}};
}

int updateCheck(const vqdev::Args& args) {
    vqdev::Options options;
    if (int rc = vqdev::parseOptions(args, {{"--current", "a version"}}, {}, options)) return rc;
    if (options.positional.size() != 1) return vqdev::usageError("update-check needs FEED_URL");
    const auto& current = options.valuesOf("--current");
    const std::string version = current.empty() ? vq::update::builtVersion() : current.back();
    try {
        vq::HttpRequest request;
        request.url = options.positional[0];
        request.followRedirects = true;
        const auto response = vq::HttpClient().send(request);
        if (!response.ok()) {
            std::cerr << "velquarion-dev: the feed answered with HTTP status " << response.status << "\n";
            return 1;
        }
        const auto items = vq::update::parseUpdateFeed(response.body);
        nlohmann::json out{{"current", version}, {"items", nlohmann::json::array()}, {"offered", nullptr}};
        for (const auto& item : items) out["items"].push_back(itemJson(item));
        if (auto offered = vq::update::newestUpdate(items, version)) out["offered"] = itemJson(*offered);
        std::cout << out.dump(2) << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "velquarion-dev: " << e.what() << "\n";
        return 1;
    }
}

const vqdev::Registrar updateCheckVerb{"update-check", "FEED_URL [--current VERSION]",
                                       "read an update feed and print its items and the one offered to VERSION",
                                       updateCheck};

}  // namespace
