#pragma once
// What the desktop hands the running application as a whole: URLs of its own scheme (from the
// .desktop entry or a second launch), web links, and the reopen of a second launch without a URL.
// Sign-in callbacks go to the auth service; the rest opens the dashboard. Main thread only.

#include <functional>
#include <string>
#include <vector>

namespace vq::app {

class AppDelegate {
public:
    struct Targets {
        // Opens or brings forward the dashboard; does nothing before services are initialised.
        std::function<void()> showDashboard;
        std::function<void(const std::string& url)> signInCallback;  // the whole URL, query included
        std::function<void(const std::string& url)> universalLink;
        std::function<void()> showAccount;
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
