// The sign-in and account models without pixels: the form rules, which error a form shows, a
// password never outliving its form or reaching a text, the gate's pages, the sign-in sheet
// closing on sign-in, the sessions list and the personal indexes, against the real cloud server
// where it can give the case and against a fake where a failure is needed.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <fstream>
#include <regex>

#include "AccountFakes.h"
#include "CloudFixture.h"
#include "ListWatch.h"
#include "ManualLoop.h"
#include "app/account/AccountPaneModel.h"
#include "app/account/AuthGateModel.h"
#include "app/account/AuthRules.h"
#include "cloud/AccountData.h"
#include "core/text/Uuid.h"

namespace {

using namespace vq::app;
using accounttest::FakeAccount;

TEST(AuthRules, FormsCountCharactersAndCompareCanonically) {
    const std::string sixEmoji = "😀😀😀😀😀😀", eightEmoji = sixEmoji + "👍🏽👍🏽";
    struct Case {
        const char* what;
        bool got, want;
    } cases[] = {
        {"a@ with six characters signs in", auth::signInFormValid("a@", "abcdef"), true},
        {"five characters do not", auth::signInFormValid("a@", "abcde"), false},
        {"no @", auth::signInFormValid("a", "abcdef"), false},
        {"empty e-mail", auth::signInFormValid("", "abcdef"), false},
        {"spaces count and stay", auth::signInFormValid(" a@b ", "      "), true},
        {"six emoji are six characters", auth::signInFormValid("a@", sixEmoji), true},
        {"eight emoji (two with skin tones) register", auth::registrationFormValid("a@b", eightEmoji, eightEmoji),
         true},
        {"seven characters do not register", auth::registrationFormValid("a@b", "abcdefg", "abcdefg"), false},
        {"a different last character", auth::registrationFormValid("a@b", "abcdefgh", "abcdefgi"), false},
        {"letter case differs", auth::registrationFormValid("a@b", "abcdefgh", "ABCDEFGH"), false},
        {"a trailing space differs", auth::registrationFormValid("a@b", "abcdefgh", "abcdefgh "), false},
        // "é" composed and as "e" with a combining accent: the same text canonically.
        {"canonically equal",
         auth::registrationFormValid("a@b", "caf\xC3\xA9-p\xC3\xA9tanque", "cafe\xCC\x81-pe\xCC\x81tanque"), true},
        {"reset needs only an @", auth::emailAcceptable("a@"), true},
        {"reset without @", auth::emailAcceptable("a"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(AuthRules, ErrorPrecedenceAndMasking) {
    EXPECT_EQ(auth::shownError("own", "service"), "own");
    EXPECT_EQ(auth::shownError(std::nullopt, "service"), "service");
    EXPECT_EQ(auth::shownError(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(auth::masked("bad password hunter22 for hunter22", "hunter22"), "bad password ******** for ********");
    EXPECT_EQ(auth::masked("unchanged", ""), "unchanged");
}

// The models on a loop the test runs, with the account the test chooses.
struct Models {
    apptest::ManualLoop loop;
    MinuteTick tick{loop};
    std::shared_ptr<AccountService> account;
    explicit Models(std::shared_ptr<AccountService> a) : account(std::move(a)) {}
    bool until(const std::function<bool()>& done) { return loop.runUntil(done); }
};

TEST(AuthGate, ShowsItsOwnErrorFirstThenTheServicesAndNeverThePassword) {
    auto fake = std::make_shared<FakeAccount>();
    Models m(fake);
    AuthGateModel gate(m.loop, fake, [](vq::app::AppAction) {});
    SignInForm& form = *gate.signIn();
    fake->setServiceError("Sign in failed. Please try again.");
    ASSERT_TRUE(m.until([&] { return form.hasError(); }));
    EXPECT_EQ(form.error(), "Sign in failed. Please try again.") << "the service's error without one of its own";

    form.setEmail("ada@example.com");
    form.setPassword("hunter22");
    EXPECT_TRUE(form.formValid());
    fake->failure = "Validation failed: password hunter22 is on a breach list";
    form.submit();
    EXPECT_TRUE(form.busy());
    ASSERT_TRUE(m.until([&] { return !form.busy(); }));
    EXPECT_EQ(form.error(), "Validation failed: password ******** is on a breach list")
        << "its own error wins, and the password never shows";

    // Leaving the page empties it: the password is gone with it. The address goes along to the
    // registration page, which a person with no account is looking for.
    gate.showPage("register");
    EXPECT_EQ(gate.page(), "register");
    EXPECT_TRUE(form.password().isEmpty());
    EXPECT_TRUE(form.email().isEmpty());
    EXPECT_EQ(gate.registration()->email(), "ada@example.com");
    EXPECT_TRUE(gate.registration()->password().isEmpty());
    gate.showPage("login");
    EXPECT_EQ(form.error(), "Sign in failed. Please try again.") << "a fresh page shows only the service's error";
}

TEST(AuthGate, QuitAsksTheApplicationsRouter) {
    auto fake = std::make_shared<FakeAccount>();
    Models m(fake);
    std::vector<vq::app::AppAction> asked;
    AuthGateModel gate(m.loop, fake, [&asked](vq::app::AppAction action) { asked.push_back(action); });
    gate.quit();
    EXPECT_EQ(asked, std::vector{vq::app::AppAction::quit});
}

TEST(AuthGate, RegistrationChecksTheTwoPasswordsAndAResetNeverSignsIn) {
    auto fake = std::make_shared<FakeAccount>();
    Models m(fake);
    AuthGateModel gate(m.loop, fake, [](vq::app::AppAction) {});
    gate.showPage("register");
    RegistrationForm& form = *gate.registration();
    form.setEmail("a@b");
    form.setPassword("abcdefgh");
    form.setConfirmation("abcdefgi");
    form.submit();
    EXPECT_TRUE(fake->calls().empty()) << "an invalid form sends nothing";

    gate.showPage("forgotPassword");
    ResetForm& reset = *gate.reset();
    reset.setEmail("a@");
    reset.submit();
    ASSERT_TRUE(m.until([&] { return reset.succeeded(); }));
    EXPECT_EQ(fake->calls(), std::vector<std::string>{"forgot a@"});
    EXPECT_FALSE(gate.status()->signedIn());
    reset.acknowledge();
    EXPECT_EQ(gate.page(), "login") << "OK goes back to the sign-in page";
}

TEST(AuthGate, RegistersOnTheCloudServerAndStartsOverAfterSignOut) {
    vqtest::CloudServer cloud;
    vqtest::CloudAccount client(cloud);
    auto account = cloudAccountService(client.auth);
    Models m(account);
    AuthGateModel gate(m.loop, account, [](vq::app::AppAction) {});
    gate.showPage("register");
    RegistrationForm& form = *gate.registration();
    form.setEmail("grace@example.com");
    form.setPassword("correct horse battery");
    form.setConfirmation("correct horse battery");
    ASSERT_TRUE(form.formValid());
    form.submit();
    ASSERT_TRUE(m.until([&] { return gate.status()->signedIn(); }));
    EXPECT_EQ(gate.status()->email(), "grace@example.com");
    EXPECT_TRUE(form.password().isEmpty() && form.confirmation().isEmpty()) << "no password outlives the gate";

    // A second registration of the address is refused with the account error's text.
    vqtest::CloudAccount other(cloud);
    auto second = cloudAccountService(other.auth);
    Models n(second);
    AuthGateModel again(n.loop, second, [](vq::app::AppAction) {});
    again.showPage("register");
    again.registration()->setEmail("grace@example.com");
    again.registration()->setPassword("another long password");
    again.registration()->setConfirmation("another long password");
    again.registration()->submit();
    ASSERT_TRUE(n.until([&] { return again.registration()->hasError(); }));
    EXPECT_EQ(again.registration()->error(), "An account with this email already exists");
    EXPECT_EQ(again.registration()->email(), "grace@example.com") << "the fields keep their contents";

    client.auth->logout();
    ASSERT_TRUE(m.until([&] { return !gate.status()->signedIn(); }));
    EXPECT_EQ(gate.page(), "login");
}

TEST(SignInSheet, ClosesOnceSomeoneIsSignedInHoweverThatHappened) {
    vqtest::CloudServer cloud;
    auto existing = vqtest::CloudAccount::registered(cloud, "lin@example.com");
    existing->auth->logout();
    vqtest::CloudAccount client(cloud);
    auto account = cloudAccountService(client.auth);
    Models m(account);
    vq::AppState state(m.loop);
    ProjectManagerHolder holder;
    AccountPaneModel pane(m.loop, state, holder, account, m.tick);
    SignInSheetModel& sheet = *pane.signInSheet();

    // Wrong password: the sheet stays, with the account error's text and the fields kept.
    sheet.open();
    sheet.signIn()->setEmail("lin@example.com");
    sheet.signIn()->setPassword("not the password");
    sheet.signIn()->submit();
    ASSERT_TRUE(m.until([&] { return sheet.signIn()->hasError() && !sheet.signIn()->busy(); }));
    EXPECT_EQ(sheet.signIn()->error(), "Invalid email or password");
    EXPECT_TRUE(sheet.shown());

    // A registration from the sheet over it signs in: both sheets go.
    sheet.openRegistration();
    EXPECT_EQ(sheet.nested(), "register");
    sheet.registration()->setEmail("new@example.com");
    sheet.registration()->setPassword("correct horse battery");
    sheet.registration()->setConfirmation("correct horse battery");
    sheet.registration()->submit();
    ASSERT_TRUE(m.until([&] { return !sheet.shown(); }));
    EXPECT_EQ(sheet.nested(), "");
    EXPECT_TRUE(pane.status()->signedIn());
    EXPECT_TRUE(sheet.signIn()->password().isEmpty()) << "closing the sheet drops what was typed";

    // A sign-in from the sheet itself closes it too.
    client.auth->logout();
    ASSERT_TRUE(m.until([&] { return !pane.status()->signedIn(); }));
    sheet.open();
    sheet.signIn()->setEmail("lin@example.com");
    sheet.signIn()->setPassword("correct horse battery");
    sheet.signIn()->submit();
    ASSERT_TRUE(m.until([&] { return !sheet.shown(); }));
    EXPECT_EQ(pane.status()->email(), "lin@example.com");
}

// Signed in from the sheet with a keyring that refuses to keep the session: the sign-in works, and
// the account pane's status carries the keychain's text until the session is saved or ends.
TEST(SignInSheet, ASessionTheKeyringRefusesShowsOnTheAccountPane) {
    vqtest::CloudServer cloud;
    vqtest::CloudAccount::registered(cloud, "kim@example.com")->auth->logout();
    auto keyring = std::make_shared<vqtest::RefusingSecretStore>();
    vqtest::CloudAccount client(cloud, keyring);
    auto account = cloudAccountService(client.auth);
    Models m(account);
    vq::AppState state(m.loop);
    ProjectManagerHolder holder;
    AccountPaneModel pane(m.loop, state, holder, account, m.tick);
    EXPECT_TRUE(pane.status()->storeError().isEmpty());

    SignInSheetModel& sheet = *pane.signInSheet();
    sheet.open();
    sheet.signIn()->setEmail("kim@example.com");
    sheet.signIn()->setPassword("correct horse battery");
    sheet.signIn()->submit();
    ASSERT_TRUE(m.until([&] { return pane.status()->signedIn() && !pane.status()->storeError().isEmpty(); }));
    EXPECT_EQ(pane.status()->storeError(), "Failed to save to Keychain (status: 5)");
    EXPECT_FALSE(sheet.shown()) << "the sign-in itself worked";

    client.auth->logout();
    ASSERT_TRUE(m.until([&] { return !pane.status()->signedIn(); }));
    EXPECT_TRUE(pane.status()->storeError().isEmpty());
}

TEST(Sessions, LoadMarksThisDeviceAndARevokedSessionStopsWorking) {
    vqtest::CloudServer cloud;
    auto client = vqtest::CloudAccount::registered(cloud, "mae@example.com");
    // Two more devices signed in to the same account.
    std::vector<std::string> otherTokens;
    for (const char* device : {"build-server", "old-laptop"}) {
        const auto r = cloud.call("POST", "/auth/login",
                                  {{"email", "mae@example.com"},
                                   {"password", "correct horse battery"},
                                   {"deviceName", device},
                                   {"deviceId", std::string(device) + "-id"}});
        ASSERT_EQ(r.status, 200) << r.body;
        otherTokens.push_back(nlohmann::json::parse(r.body).at("accessToken").get<std::string>());
    }
    auto account = cloudAccountService(client->auth);
    Models m(account);
    vq::AppState state(m.loop);
    ProjectManagerHolder holder;
    AccountPaneModel pane(m.loop, state, holder, account, m.tick);
    SessionsModel& sessions = *pane.sessions();
    sessions.open();
    EXPECT_TRUE(sessions.loading());
    ASSERT_TRUE(m.until([&] { return !sessions.loading(); }));
    ASSERT_FALSE(sessions.hasError()) << sessions.error().toStdString();
    SessionRowsModel& rows = *sessions.rows();
    ASSERT_EQ(rows.count(), 3);
    EXPECT_FALSE(rows.value(0, "sessionId").toString().isEmpty());
    apptest::ListWatch watch(rows);
    int current = -1, oldLaptop = -1;
    for (int i = 0; i < rows.count(); ++i) {
        if (rows.value(i, "isCurrent").toBool()) current = i;
        if (rows.value(i, "name").toString() == "old-laptop") oldLaptop = i;
    }
    ASSERT_GE(current, 0) << "this machine's session is marked";
    ASSERT_GE(oldLaptop, 0);
    EXPECT_TRUE(rows.value(oldLaptop, "lastUsed").toString().startsWith("Last used: "));

    const QString revoked = rows.value(oldLaptop, "sessionId").toString();
    sessions.revoke(revoked);
    EXPECT_TRUE(rows.value(oldLaptop, "revoking").toBool());
    ASSERT_TRUE(m.until([&] { return rows.count() == 2; }));
    EXPECT_FALSE(sessions.hasError());
    EXPECT_EQ(watch.removed.count(), 1) << "the revoked session is one removed row";
    EXPECT_EQ(watch.reset.count(), 0);
    EXPECT_EQ(cloud.call("GET", "/auth/me", nullptr, otherTokens[1]).status, 401) << "the revoked device is out";
    EXPECT_EQ(cloud.call("GET", "/auth/me", nullptr, otherTokens[0]).status, 200) << "the others are not";
}

TEST(Sessions, AFailureShowsInPlaceOfTheListUntilARetryLoads) {
    auto fake = std::make_shared<FakeAccount>();
    fake->list = {vq::Session{"s1", "Ada's laptop", "THIS-DEVICE", {}, {}, {}, {}},
                  vq::Session{"s2", std::nullopt, "ELSEWHERE", {}, {}, {}, {}}};
    Models m(fake);
    vq::AppState state(m.loop);
    ProjectManagerHolder holder;
    AccountPaneModel pane(m.loop, state, holder, fake, m.tick);
    SessionsModel& sessions = *pane.sessions();
    fake->failure = "Network error. Please check your connection.";
    sessions.open();
    ASSERT_TRUE(m.until([&] { return !sessions.loading(); }));
    EXPECT_EQ(sessions.error(), "Network error. Please check your connection.");
    fake->failure.reset();
    sessions.load();
    ASSERT_TRUE(m.until([&] { return !sessions.loading(); }));
    EXPECT_FALSE(sessions.hasError());
    ASSERT_EQ(sessions.rows()->count(), 2);
    EXPECT_EQ(sessions.rows()->value(1, "name").toString(), "Unknown Device");
    EXPECT_FALSE(sessions.rows()->value(1, "isCurrent").toBool());
    fake->failure = "Server error. Please try again later.";
    sessions.revoke("s2");
    ASSERT_TRUE(m.until([&] { return sessions.hasError(); }));
    EXPECT_EQ(sessions.rows()->count(), 2) << "a failed revocation keeps the session";
}

vq::PersonalIndex personalIndex(const std::string& id, const std::string& name, const std::string& path) {
    vq::PersonalIndex i;
    i.id = id;
    i.name = name;
    i.projectPath = path;
    i.vectorCount = 12840;
    i.fileCount = 214;
    i.totalSize = 3'400'000;
    return i;
}

// The rows follow the state's personal indexes row by row: a changed index is its row alone.
TEST(PersonalIndexes, FollowTheStateRowByRow) {
    auto fake = std::make_shared<FakeAccount>();
    Models m(fake);
    vq::AppState state(m.loop);
    vq::PersonalIndex one = personalIndex("idx-1", "invoices", "/home/u/invoices");
    vq::PersonalIndex two = personalIndex("idx-2", "website", "/home/u/website");
    state.setPersonalIndexes({one, two});
    ProjectManagerHolder holder;
    AccountPaneModel pane(m.loop, state, holder, fake, m.tick);
    PersonalIndexRowsModel& rows = *pane.personalIndexes();
    ASSERT_EQ(rows.count(), 2);
    EXPECT_EQ(rows.value(1, "name").toString(), "website");
    EXPECT_EQ(rows.value(0, "lastIndexed").toString(), "") << "never indexed";
    apptest::ListWatch watch(rows);
    two.vectorCount = 42;
    state.setPersonalIndexes({one, two});
    EXPECT_EQ(watch.changedRows(), std::vector<int>{1});
    EXPECT_EQ(rows.value(1, "vectors").toString(), "42 vectors");
    EXPECT_EQ(watch.reset.count() + watch.inserted.count() + watch.removed.count(), 0);
}

// A sessions load still on the pool when the pane and the application's hold on the service go:
// the call keeps the service for itself, and its answer reaches no model.
TEST(Sessions, AnAnswerAfterThePaneWentReachesNothing) {
    vqtest::CloudServer cloud;
    auto client = vqtest::CloudAccount::registered(cloud, "late@example.com");
    auto account = cloudAccountService(client->auth);
    Models m(account);
    vq::AppState state(m.loop);
    ProjectManagerHolder holder;
    auto pane = std::make_unique<AccountPaneModel>(m.loop, state, holder, account, m.tick);
    std::weak_ptr<vq::AuthService> service = client->auth;
    pane->sessions()->open();
    pane.reset();
    m.account.reset();
    account.reset();
    client->auth.reset();
    ASSERT_TRUE(m.until([&] { return service.expired(); })) << "the call let go of the service";
    m.loop.runPending();
    EXPECT_EQ(m.loop.pending(), 0u);
}

// "… ago" stays true while shown: the pane and the open sheet follow one shared tick; a closed
// sheet stops following it, and the timer stops with the last model that follows it.
TEST(MinuteTick, AgesStayTrueWhileThePaneAndTheSheetAreShown) {
    using namespace std::chrono_literals;
    vq::Date now = vq::Date(std::chrono::sys_days(std::chrono::year(2026) / 3 / 14) + 15h);
    auto fake = std::make_shared<FakeAccount>();
    fake->list = {vq::Session{"s1", "Ada's laptop", "THIS-DEVICE", {}, {}, now - 2min, now - 48h}};
    Models m(fake);
    vq::AppState state(m.loop);
    auto index = personalIndex("p1", "billing", "/srv/billing");
    index.lastIndexedAt = now - 5min;
    state.setPersonalIndexes({index});
    ProjectManagerHolder holder;
    {
        AccountPaneModel pane(m.loop, state, holder, fake, m.tick, [&] { return now; });
        auto indexed = [&] { return pane.personalIndexes()->value(0, "lastIndexed").toString().toStdString(); };
        SessionsModel& sessions = *pane.sessions();
        auto used = [&] { return sessions.rows()->value(0, "lastUsed").toString().toStdString(); };
        EXPECT_EQ(indexed(), "Last indexed: 5 minutes ago");
        sessions.open();
        ASSERT_TRUE(m.until([&] { return !sessions.loading(); }));
        EXPECT_EQ(used(), "Last used: 2 minutes ago");

        now += 1min;
        m.loop.advance(1min);
        EXPECT_EQ(indexed(), "Last indexed: 6 minutes ago");
        EXPECT_EQ(used(), "Last used: 3 minutes ago");

        sessions.close();
        now += 1h;
        m.loop.advance(1min);
        EXPECT_EQ(indexed(), "Last indexed: 1 hour, 6 minutes ago") << "the pane still follows the tick";
        EXPECT_EQ(used(), "Last used: 3 minutes ago") << "a closed sheet no longer does";
        EXPECT_TRUE(m.tick.running());
    }
    EXPECT_FALSE(m.tick.running()) << "no timer runs for models that are gone";
}

TEST(PersonalIndexes, EveryDeletionAsksAndACloudOneDeletesOnTheServer) {
    vqtest::CloudServer cloud;
    auto client = vqtest::CloudAccount::registered(cloud, "kay@example.com");
    const auto created = cloud.call("POST", "/users/me/indexes", {{"name", "billing"}, {"projectPath", "/srv/billing"}},
                                    client->accessToken());
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string cloudId = nlohmann::json::parse(created.body).at("id").get<std::string>();

    auto account = cloudAccountService(client->auth);
    Models m(account);
    vq::AppState state(m.loop);
    const vq::Project local = vq::Project::create("invoices", "/home/kay/invoices", 3333);
    state.addProject(local);
    state.setPersonalIndexes({personalIndex(cloudId, "billing", "/srv/billing"),
                              personalIndex("local-1", "invoices", "/home/kay/invoices"),
                              personalIndex("local-2", "invoices-old", "/home/kay/invoices/")});
    ProjectManagerHolder holder;
    auto projects = std::make_shared<accounttest::RecordingProjects>();
    holder.set(projects);
    AccountPaneModel pane(m.loop, state, holder, account, m.tick);
    PersonalIndexRowsModel& rows = *pane.personalIndexes();
    ASSERT_EQ(rows.count(), 3);
    EXPECT_EQ(pane.personalIndexesLabel(), "All Projects (3)");
    EXPECT_FALSE(rows.value(0, "thisDevice").toBool());
    EXPECT_TRUE(rows.value(1, "thisDevice").toBool());
    EXPECT_FALSE(rows.value(2, "thisDevice").toBool()) << "a trailing slash is another path";
    EXPECT_EQ(rows.value(0, "vectors").toString(), "12840 vectors");
    EXPECT_EQ(rows.value(0, "size").toString(), "3.4 MB");

    // The cloud index asks first too; "Cancel" leaves everything.
    pane.requestDelete(QString::fromStdString(cloudId));
    ASSERT_TRUE(pane.deletePending());
    EXPECT_EQ(pane.deleteTitle(), "Delete \"billing\"?");
    pane.cancelDelete();
    EXPECT_FALSE(pane.deletePending());
    EXPECT_EQ(cloud.call("GET", "/users/me/indexes/" + cloudId, nullptr, client->accessToken()).status, 200);

    pane.requestDelete(QString::fromStdString(cloudId));
    pane.confirmDelete();
    ASSERT_TRUE(m.until([&] { return rows.count() == 2; }));
    EXPECT_EQ(cloud.call("GET", "/users/me/indexes/" + cloudId, nullptr, client->accessToken()).status, 404);

    // A local one removes the project here and drops only its own entry.
    pane.requestDelete("local-1");
    EXPECT_EQ(pane.deleteMessage().toStdString(), auth::kLocalDeleteMessage);
    pane.confirmDelete();
    ASSERT_TRUE(m.until([&] { return rows.count() == 1; }));
    ASSERT_EQ(projects->removed.size(), 1u);
    EXPECT_EQ(projects->removed[0], local.id);
    EXPECT_EQ(rows.keyAt(0), "local-2");
}

TEST(PersonalIndexes, ARefusedCloudDeletionKeepsTheRow) {
    auto fake = std::make_shared<FakeAccount>();
    Models m(fake);
    vq::AppState state(m.loop);
    state.setPersonalIndexes({personalIndex("c1", "billing", "/srv/billing")});
    ProjectManagerHolder holder;
    AccountPaneModel pane(m.loop, state, holder, fake, m.tick);
    fake->failure = "refused";
    pane.requestDelete("c1");
    pane.confirmDelete();
    ASSERT_TRUE(m.until([&] { return fake->calls().size() == 1; }));
    m.loop.runPending();
    EXPECT_EQ(pane.personalIndexes()->count(), 1);
    EXPECT_EQ(state.personalIndexes().size(), 1u);
}

// The device id sent at sign-in is this application's hash of the machine id, never the id itself.
TEST(DeviceIdentifier, SignInSendsTheApplicationsHashNotTheMachineId) {
    vqtest::CloudServer cloud;
    auto client = vqtest::CloudAccount::registered(cloud, "dev@example.com");
    const auto sessions = client->auth->sessions();
    ASSERT_EQ(sessions.size(), 1u);
    ASSERT_TRUE(sessions[0].deviceId);
    const std::string sent = *sessions[0].deviceId;
    EXPECT_TRUE(std::regex_match(sent, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << sent;
    std::string machineId;
    std::ifstream("/etc/machine-id") >> machineId;
    if (machineId.empty()) GTEST_SKIP() << "no machine id here to compare with";
    std::string lower = sent;
    std::erase(lower, '-');
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(lower, machineId) << "the raw machine id never leaves the machine";
}

}  // namespace
