// The sign-in gate's pages and the account pane, rendered offscreen from fixture state into
// build/test-artifacts/screens: signin, signin-error, register, reset-password, account, sessions.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include "AccountFakes.h"
#include "app/QtMainLoop.h"
#include "app/WindowManager.h"
#include "app/account/AccountPaneModel.h"
#include "app/account/AuthGateModel.h"
#include "support/OffscreenQt.h"
#include "support/ScreenCapture.h"

namespace {

using namespace vq::app;
using accounttest::FakeAccount;
using namespace std::chrono_literals;

// A fixed instant, 15:00 on 14 March 2026, from which the pane's fixture times are counted back.
// The pane's clock returns it too, so an age such as "two hours ago" does not depend on the day
// the tests run.
const vq::Date kNow = vq::Date(std::chrono::sys_days(std::chrono::year(2026) / 3 / 14) + 15h);

// Types into a field of the screen as a user would, so the box shows the text and the form gets it.
void type(vqtest::ScreenView& screen, const QString& field, const QString& text) {
    // The named item is the outer field, and the text box is the descendant called "input" inside
    // it. A failed ASSERT leaves only this function, so the calling test carries on with its next
    // line.
    auto* item = qobject_cast<QQuickItem*>(screen.find(field));
    ASSERT_TRUE(item) << field.toStdString();
    auto* input = item->findChild<QQuickItem*>("input");
    ASSERT_TRUE(input);
    // Key events go to the window and reach whichever item has active focus, so the box must have
    // it before the first character. Each character is sent as Latin-1, so the text has to stay
    // within that set.
    input->forceActiveFocus();
    for (const QChar c : text) QTest::keyClick(&screen.view(), c.toLatin1());
}

// The application object comes first: the main loop and the models are made on it.
bool qtApp() {
    vqtest::offscreenQtApp();
    return true;
}

// Member order matters. The initialiser of app creates the Qt application before loop and gate are
// constructed, and screen comes last so that it is destroyed first, while the gate its QML holds
// by plain pointer still exists.
struct GateScreen {
    bool app = qtApp();
    std::shared_ptr<FakeAccount> account = std::make_shared<FakeAccount>();
    QtMainLoop loop;
    AuthGateModel gate{loop, account, [](vq::app::AppAction) {}};
    vqtest::ScreenView screen;
    bool load(const QString& page) {
        // The page is chosen before the QML is loaded, so the view starts on it rather than
        // switching to it.
        gate.showPage(page);
        return screen.load(screenUrl("AuthGateView.qml"), {{"model", QVariant::fromValue(&gate)}}, QSize(340, 640));
    }
};

TEST(AccountScreens, SignIn) {
    GateScreen s;
    ASSERT_TRUE(s.load("login"));
    s.screen.capture("signin");
}

TEST(AccountScreens, SignInError) {
    GateScreen s;
    ASSERT_TRUE(s.load("login"));
    type(s.screen, "emailField", "ada@lovelace.dev");
    type(s.screen, "passwordField", "not-my-password");
    // The fake must hold its failure before submit() runs. The form is submitted through the model
    // here, and the wait below keeps the event loop turning until the error reaches it.
    s.account->failure = "Invalid email or password";
    s.gate.signIn()->submit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.gate.signIn()->hasError(); }));
    EXPECT_EQ(s.screen.find("errorLine")->property("text").toString(), "Invalid email or password");
    s.screen.capture("signin-error");
}

TEST(AccountScreens, RegisterWithAShortPassword) {
    GateScreen s;
    ASSERT_TRUE(s.load("register"));
    type(s.screen, "emailField", "ada@lovelace.dev");
    // Both boxes get the same seven characters, so a mismatch cannot be what makes the form
    // invalid; only the length is left.
    type(s.screen, "passwordField", "engine7");
    type(s.screen, "confirmationField", "engine7");
    EXPECT_FALSE(s.gate.registration()->formValid()) << "seven characters are too few";
    EXPECT_FALSE(s.screen.find("createAccountButton")->property("enabled").toBool());
    s.screen.capture("register");
}

// "Create Account" after an address was typed shows it on the registration page, whose keyboard
// starts in the password; Return sends each form once it is complete, and not before.
TEST(AccountScreens, CreateAccountKeepsTheAddressAndReturnSends) {
    GateScreen s;
    ASSERT_TRUE(s.load("login"));
    type(s.screen, "emailField", "ada@lovelace.dev");
    QTest::keyClick(&s.screen.view(), Qt::Key_Return);
    EXPECT_TRUE(s.account->calls().empty()) << "no password yet: Return sends nothing";
    auto* link = qobject_cast<QQuickItem*>(s.screen.find("createAccountLink"));
    ASSERT_TRUE(link);
    // mouseClick takes a position in the window, so the link's centre is mapped from its own
    // coordinates to the scene first.
    QTest::mouseClick(&s.screen.view(), Qt::LeftButton, {},
                      link->mapToScene(QPointF(link->width() / 2, link->height() / 2)).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.screen.find("registerPage") != nullptr; }));
    // The registration page uses the same field names as the sign-in page, so the inputs are
    // looked up again after the page has appeared.
    auto* email = s.screen.find("emailField")->findChild<QQuickItem*>("input");
    EXPECT_EQ(email->property("text").toString(), "ada@lovelace.dev");
    auto* password = s.screen.find("passwordField")->findChild<QQuickItem*>("input");
    EXPECT_TRUE(password->hasActiveFocus()) << "the address is there: typing goes on with the password";
    s.screen.capture("register-from-sign-in");
    // The keys are sent without type(), which would force the focus itself and hide a page that
    // failed to put the keyboard in the password.
    for (const QChar c : QString("engine-seven")) QTest::keyClick(&s.screen.view(), c.toLatin1());
    QTest::keyClick(&s.screen.view(), Qt::Key_Return);
    EXPECT_TRUE(s.account->calls().empty()) << "no confirmation yet";
    type(s.screen, "confirmationField", "engine-seven");
    QTest::keyClick(&s.screen.view(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.account->calls().empty(); }));
    // rfind with position 0 can match only at the start, so this is a prefix test: the call must
    // begin with the action and the address, and whatever follows is not checked.
    EXPECT_EQ(s.account->calls().front().rfind("register ada@lovelace.dev", 0), 0u) << s.account->calls().front();

    // A second gate with its own fake account, so its call list starts empty and front() is the
    // login rather than the registration above.
    GateScreen signIn;
    ASSERT_TRUE(signIn.load("login"));
    type(signIn.screen, "emailField", "ada@lovelace.dev");
    type(signIn.screen, "passwordField", "engine-seven");
    QTest::keyClick(&signIn.screen.view(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !signIn.account->calls().empty(); }));
    EXPECT_EQ(signIn.account->calls().front().rfind("login ada@lovelace.dev", 0), 0u)
        << signIn.account->calls().front();
}

TEST(AccountScreens, ResetPassword) {
    GateScreen s;
    ASSERT_TRUE(s.load("forgotPassword"));
    type(s.screen, "emailField", "ada@lovelace.dev");
    EXPECT_TRUE(s.screen.find("sendButton")->property("enabled").toBool());
    s.screen.capture("reset-password");
}

// Builds a personal index from the values the tests vary. The collection name is derived from the
// id, so "pi-1" gives "personal_pi-1"; last may be empty.
vq::PersonalIndex index(const std::string& id, const std::string& name, const std::string& path, std::int64_t vectors,
                        std::int64_t files, std::int64_t bytes, std::optional<vq::Date> last) {
    vq::PersonalIndex i;
    i.id = id;
    i.name = name;
    i.projectPath = path;
    i.collectionName = "personal_" + id;
    i.vectorCount = vectors;
    i.fileCount = files;
    i.totalSize = bytes;
    i.lastIndexedAt = last;
    return i;
}

// The pane is built in the constructor body, once the account and state are filled, hence the
// pointer. It is declared after the loop, state, holder and tick it is given and before the screen
// that shows it, so destruction runs screen, pane, then the rest.
struct PaneScreen {
    bool app = qtApp();
    std::shared_ptr<FakeAccount> account = std::make_shared<FakeAccount>();
    QtMainLoop loop;
    MinuteTick tick{loop};
    vq::AppState state{loop};
    ProjectManagerHolder holder;
    std::unique_ptr<AccountPaneModel> pane;
    vqtest::ScreenView screen;
    PaneScreen() {
        account->setUser(vq::User{"u-81f2", "ada@lovelace.dev", false, kNow - 24h * 40});
        // This project has the same name and path as the first index below and shares neither with
        // the second. The thisDevice expectations rest on that difference.
        state.addProject(vq::Project::create("payments-api", "/home/ada/code/payments-api", 3334));
        state.setPersonalIndexes(
            {index("pi-1", "payments-api", "/home/ada/code/payments-api", 18432, 312, 48'200'000, kNow - 2h - 5min),
             index("pi-2", "design-tokens", "/Users/ada/work/design-tokens", 2210, 87, 3'400'000, kNow - 24h * 3)});
        pane = std::make_unique<AccountPaneModel>(loop, state, holder, account, tick, [] { return kNow; });
    }
    // Kept apart from the constructor so that a test can change the account or the pane before the
    // view is loaded.
    bool load() {
        return screen.load(screenUrl("AccountWindowView.qml"), {{"model", QVariant::fromValue(pane.get())}},
                           QSize(460, 620));
    }
};

TEST(AccountScreens, AccountWithTwoPersonalIndexes) {
    PaneScreen s;
    ASSERT_TRUE(s.load());
    ASSERT_EQ(s.pane->personalIndexes()->count(), 2);
    EXPECT_TRUE(s.pane->personalIndexes()->value(0, "thisDevice").toBool());
    EXPECT_FALSE(s.pane->personalIndexes()->value(1, "thisDevice").toBool());
    s.screen.capture("account");
}

// No Secret Service here: the pane says where the session is kept instead.
TEST(AccountScreens, AccountWithTheSessionInAFile) {
    PaneScreen s;
    s.pane->setSessionStoreNote(AccountPaneModel::fileSessionNote("~/.velquarion/secrets.json", "no session bus"));
    ASSERT_TRUE(s.load());
    auto* note = qobject_cast<QQuickItem*>(s.screen.find("sessionStoreNote"));
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisible());
    // The whole sentence is compared: the path given to fileSessionNote comes in the middle and
    // the reason in brackets at the end.
    EXPECT_EQ(s.pane->sessionStoreNote(),
              "Your session is kept in ~/.velquarion/secrets.json, which only you can read: no Secret Service keeps "
              "it here (no session bus).");
    s.screen.capture("account-session-file");
}

// The keyring refused the session: the pane says the sign-in lasts for this run only, with the
// keychain's own text.
TEST(AccountScreens, AccountWithTheSessionNotSaved) {
    PaneScreen s;
    s.account->setStoreError("Failed to save to Keychain (status: 5)");
    ASSERT_TRUE(s.load());
    auto* banner = qobject_cast<QQuickItem*>(s.screen.find("sessionNotSaved"));
    // The pointer is checked before the wait, whose lambda dereferences it on each poll. Being
    // found is not enough, since the banner can exist while hidden.
    ASSERT_TRUE(banner);
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner->isVisible(); }));
    s.screen.capture("account-session-not-saved");
}

TEST(AccountScreens, SessionsWithThisDeviceMarked) {
    PaneScreen s;
    // The list is set before open() asks for it. Only the first session carries the THIS-DEVICE
    // id, and the third has no device name, so the capture also covers a nameless row.
    s.account->list = {
        vq::Session{"s-1", "ada-thinkpad", "THIS-DEVICE", "10.0.4.12", "velquarion/0.1.0", kNow - 2min, kNow - 24h * 9},
        vq::Session{"s-2", "build-runner-03", "6F1C2A8E-0B7D-4E55-9A31-3C9D2E7B4F10", "10.0.9.40", "velquarion/0.1.0",
                    kNow - 5h - 20min, kNow - 24h * 30},
        vq::Session{"s-3", std::nullopt, "A0D3E5F7-1111-4C2B-8E9F-77AA55CC3311", "192.168.1.23", "velquarion/0.0.9",
                    kNow - 24h * 12, kNow - 24h * 60}};
    ASSERT_TRUE(s.load());
    s.pane->sessions()->open();
    // The rows are counted only after loading has ended, as the list arrives while the event loop
    // runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.pane->sessions()->loading(); }));
    ASSERT_EQ(s.pane->sessions()->rows()->count(), 3);
    EXPECT_TRUE(s.pane->sessions()->rows()->value(0, "isCurrent").toBool());
    s.screen.capture("sessions");
}

}  // namespace
