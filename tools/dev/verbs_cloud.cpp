// Developer verbs of the cloud account: register, sign in and out, and read the account through
// the real auth service against the configured cloud (VELQUARION_CLOUD_URL). A password is read
// as one line from standard input, never from the command line.
//
// `register` and `login` keep their session where the application keeps its own (the Secret
// Service, or the owner-only file where none can keep it), so the application and every later
// verb use it. The reading verbs given an EMAIL sign in for that one call: the session lives in
// memory and is signed out when the call ends, also when it failed, so no call leaves a session
// behind that nobody holds. A session the store refused is signed out at once, and `logout` says
// when there was nothing to end.

#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "DevVerb.h"
#include "cloud/AccountData.h"
#include "cloud/AuthService.h"
#include "cloud/CloudRecords.h"
#include "core/crypto/Sha256.h"
#include "platform/SettingsSecretStore.h"

// Each verb file keeps its names in a namespace of its own: the files are compiled in batches.
namespace verbs_cloud {
namespace {

// Standard output carries only the verb's result, one line (log lines go to standard error).
struct ResultOutput {
    void print(const std::string& text) const { std::cout << text << std::endl; }
};

std::string readPassword() {
    std::string line;
    if (!std::getline(std::cin, line)) throw std::runtime_error("expected the password as one line on standard input");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void note(const std::string& verb, const std::string& text) {
    std::cerr << "velquarion-dev cloud " << verb << ": " << text << std::endl;
}

// The account one verb works with. With `oneCall` its tokens stay in this process's memory (a
// session stored in the Secret Service is neither used nor replaced) and the session it signed in
// to ends with it.
class Account {
public:
    Account(std::string verb, bool oneCall)
        : verb_(std::move(verb)),
          oneCall_(oneCall),
          store_(oneCall ? std::make_shared<vq::MemorySecretStore>() : vq::installSettingsSecretStore()),
          keychain(std::make_shared<vq::KeychainService>(store_)) {
        vq::installKeychainTokenHook(*api, keychain);
    }
    ~Account() {
        if (oneCall_ && api->hasAccessToken() && !auth.logout()) note(verb_, "the server did not confirm the sign-out");
    }
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    // Signs in with EMAIL and the password line when given, else restores the stored session.
    void signIn(const std::optional<std::string>& email) {
        if (email)
            auth.login(*email, readPassword());
        else
            auth.restoreSession();
        if (!auth.isAuthenticated())
            throw std::runtime_error("not signed in (give EMAIL and the password on standard input)");
    }

    // After a sign-in meant to last: true when the store holds the session. Otherwise the session
    // is signed out again, since nothing could use it after this call.
    bool keepSession() {
        // Writes reach the store on its own thread: wait for them before asking whether they stuck.
        keychain->flush();
        if (store_->get(vq::KeychainService::accountName(vq::KeychainService::Key::refreshToken)).found()) return true;
        auth.logout();
        note(verb_, "the session could not be stored, so it was signed out again");
        return false;
    }

private:
    std::string verb_;
    bool oneCall_;
    std::shared_ptr<vq::SecretStore> store_;

public:
    std::shared_ptr<vq::APIClient> api = std::make_shared<vq::APIClient>();
    std::shared_ptr<vq::KeychainService> keychain;
    vq::AuthService auth{api, keychain};
};

nlohmann::json userJson(const vq::User& u) {
    nlohmann::json j;
    vq::to_json(j, u);
    return j;
}

int cloudVerb(const vqdev::Args& args) {
    static const char* kUsage =
        "usage: cloud register EMAIL | login EMAIL | logout | me [EMAIL] | sessions [EMAIL] | key [EMAIL]";
    if (args.empty()) return vqdev::usageError(kUsage);
    const std::string& sub = args[0];
    const std::optional<std::string> email = args.size() > 1 ? std::optional<std::string>(args[1]) : std::nullopt;
    const bool needsEmail = sub == "register" || sub == "login";
    if (args.size() > 2 || (needsEmail && !email) || (sub == "logout" && email)) return vqdev::usageError(kUsage);

    ResultOutput out;
    Account account(sub, !needsEmail && email);
    try {
        if (sub == "register") {
            account.auth.registerUser(*email, readPassword());
            out.print(userJson(*account.auth.currentUser()).dump());
            account.keepSession();  // the account exists either way
        } else if (sub == "login") {
            account.auth.login(*email, readPassword());
            if (!account.keepSession()) return 1;
            out.print(userJson(*account.auth.currentUser()).dump());
        } else if (sub == "logout") {
            account.auth.restoreSession();
            if (!account.api->hasAccessToken()) {
                note(sub, account.auth.sessionExpired() ? "the stored session had already ended; its tokens are removed"
                                                        : "not signed in: there is no stored session to end");
                return 1;
            }
            if (!account.auth.logout()) {
                note(sub, "the tokens are removed here, but the server did not confirm the end of the session");
                return 1;
            }
            out.print("signed out");
        } else if (sub == "me") {
            account.signIn(email);
            const auto me = account.api->request<vq::AuthMeResponse>(vq::AuthEndpoint::me());
            out.print(userJson(me.user()).dump());
        } else if (sub == "sessions") {
            account.signIn(email);
            nlohmann::json list = nlohmann::json::array();
            for (const auto& s : account.auth.sessions()) {
                nlohmann::json j;
                vq::to_json(j, s);
                j["current"] = s.deviceId == vq::deviceIdentifier();
                list.push_back(j);
            }
            out.print(list.dump());
        } else if (sub == "key") {
            account.signIn(email);
            auto service = vq::fetchEncryptionService(*account.api);
            if (!service) throw std::runtime_error("the account key could not be fetched or is not 32 bytes");
            // Never the key itself: its length, a fingerprint and a seal/open check.
            const auto reply = account.api->request<vq::EncryptionKeyResponse>(vq::EncryptionKeyEndpoint::get());
            const std::string box = service->encrypt("velquarion");
            out.print(nlohmann::json{{"keyBytes", 32},
                                     {"fingerprint", vq::sha256Hex(reply.key).substr(0, 16)},
                                     {"sealOpens", service->decrypt(box) == "velquarion"}}
                          .dump());
        } else {
            return vqdev::usageError(kUsage);
        }
    } catch (const vq::AuthError& e) {
        std::cerr << "velquarion-dev cloud " << sub << ": " << e.description() << std::endl;
        return 1;
    }
    return 0;
}

const vqdev::Registrar cloudReg{
    "cloud", "register EMAIL | login EMAIL | logout | me [EMAIL] | sessions [EMAIL] | key [EMAIL]",
    "the cloud account through the auth service (password: one line on standard input)", cloudVerb};

}  // namespace
}  // namespace verbs_cloud
