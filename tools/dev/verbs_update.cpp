// Developer verbs of the updater.

#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>

#include "DevVerb.h"
#include "update/FeedUpdater.h"
#include "update/UpdateFeed.h"

// Each verb file keeps its names in a namespace of its own: the files are compiled in batches.
namespace verbs_update {
namespace {

// Checks an update feed from the command line and prints the result as JSON, without installing
// anything. The registrar at the end ties the verb to updateCheck, which fetches the items, asks
// newestUpdate for an offer against one version, and shapes both through itemJson.
nlohmann::json itemJson(const vq::update::UpdateItem& item) {
    return {{"version", item.version},
            {"displayVersion", item.displayVersion},
            {"url", item.url},
            {"length", item.length},
            {"signature", item.signature}};
}

int updateCheck(const vqdev::Args& args) {
    vqdev::Options options;
    if (int rc = vqdev::parseOptions(args, {{"--current", "a version"}}, {"--allow-http"}, options)) return rc;
    if (options.positional.size() != 1) return vqdev::usageError("update-check needs FEED_URL");
    const auto& current = options.valuesOf("--current");
    // A repeated option counts by its last value: --current 1.0 --current 2.0 compares against
    // 2.0.
    const std::string version = current.empty() ? vq::update::builtVersion() : current.back();
    try {
        // The same reading, size cap and https rule as the application's updater.
        const auto items =
            vq::update::fetchUpdateFeed(options.positional[0], std::chrono::seconds(30), options.has("--allow-http"));
        // Starting from an empty array and a null keeps both keys present: a feed without items
        // prints [], and no offer prints null.
        nlohmann::json out{{"current", version}, {"items", nlohmann::json::array()}, {"offered", nullptr}};
        for (const auto& item : items) out["items"].push_back(itemJson(item));
        if (auto offered = vq::update::newestUpdate(items, version)) out["offered"] = itemJson(*offered);
        std::cout << out.dump(2) << "\n";
        return 0;
    } catch (const std::exception& e) {
        // Output is printed only once the whole object is built, so a failed fetch leaves standard
        // output empty.
        std::cerr << "velquarion-dev: " << e.what() << "\n";
        return 1;
    }
}

// Constructed during static initialization, so no explicit call to register the verb is needed
// here.
const vqdev::Registrar updateCheckVerb{"update-check", "FEED_URL [--current VERSION] [--allow-http]",
                                       "read an update feed and print its items and the one offered to VERSION "
                                       "(--allow-http: also a plain-http feed and items, for local testing)",
                                       updateCheck};

}  // namespace
}  // namespace verbs_update
