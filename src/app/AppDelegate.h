#pragma once
// What the desktop hands the running application as a whole: URLs of its own scheme (from the
// .desktop entry or a second launch), web links, and the reopen of a second launch without a URL.
// Sign-in callbacks go to the auth service; the rest are the application's actions (the dashboard,
// the account pane). Main thread only.

#include <functional>
#include <string>
#include <vector>

#include "app/AppActions.h"

namespace vq::app {

class AppDelegate {
public:
    struct Targets {
        // The application's actions: a URL or a reopen opens the dashboard or the account pane.
        ActionRouter actions;
        std::function<void(const std::string& url)> signInCallback;  // the whole URL, query included
        std::function<void(const std::string& url)> universalLink;
    };
    explicit AppDelegate(Targets targets) : targets_(std::move(targets)) {}

    // Each URL in order: logged (scheme, host and path only), then routed.
    void openUrls(const std::vector<std::string>& urls);
    // A web link (https) handed to the application; false when it is not one.
    bool continueWebLink(const std::string& url);
    // A second launch without a URL. Always true.
    bool reopen();

private:
    Targets targets_;
};

}  // namespace vq::app
