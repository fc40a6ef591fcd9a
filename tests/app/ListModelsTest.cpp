// The screens' list models without pixels: Qt's model checker watches every change, and the row
// signals are counted, so a change to one record is one row's signal, never a reset. Then the
// application model as the QML singleton, one instance per engine, and the sessions list filled
// from our real cloud server through a sign-in call on the pool.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>

#include <memory>
#include <string>
#include <vector>

#include "CloudFixture.h"
#include "ManualLoop.h"
#include "app/AppModel.h"
#include "app/ListModels.h"
#include "cloud/APIClient.h"
#include "cloud/AuthService.h"
#include "cloud/KeychainService.h"
#include "support/OffscreenQt.h"
#include "ui/design/DesignModule.h"

namespace {

using vq::app::KeyedListModel;

// Every row signal a model sends, with Qt's checker watching the same model.
struct Watch {
    // The spies count from their making on, so a test builds its Watch after the first fill and
    // sees only what follows. Fatal makes the checker stop the whole run at the first inconsistent
    // index or signal, where the plain counts could still come out right.
    explicit Watch(QAbstractItemModel& m)
        : tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal),
          inserted(&m, &QAbstractItemModel::rowsInserted),
          removed(&m, &QAbstractItemModel::rowsRemoved),
          moved(&m, &QAbstractItemModel::rowsMoved),
          changed(&m, &QAbstractItemModel::dataChanged),
          reset(&m, &QAbstractItemModel::modelReset),
          layout(&m, &QAbstractItemModel::layoutChanged) {}
    void clear() {
        for (QSignalSpy* s : {&inserted, &removed, &moved, &changed, &reset, &layout}) s->clear();
    }
    QAbstractItemModelTester tester;
    QSignalSpy inserted, removed, moved, changed, reset, layout;
};

// One row for each letter: the letter is both the key and the first value, and `value` is the
// second, in the order of the role names given to the model. rows("ab", 1) is a with {a, 1}, then
// b with {b, 1}. A repeated letter stays repeated here, so the model has to deal with it.
std::vector<KeyedListModel::Row> rows(const std::string& keys, int value = 0) {
    std::vector<KeyedListModel::Row> out;
    for (char k : keys) out.push_back({QString(QChar(k)), {QString(QChar(k)), value}});
    return out;
}

std::string keys(const KeyedListModel& m) {
    std::string out;
    for (int i = 0; i < m.count(); ++i) out += m.keyAt(i).toStdString();
    return out;
}

// The three numbers are signals, not rows: a spy counts one for a signal, whatever range it
// covers. Going from nothing to "abc" wants 3, so inserting the three rows as one range would not
// pass.
struct DiffCase {
    std::string before, after;
    int inserted, removed, moved;
};
void PrintTo(const DiffCase& c, std::ostream* os) { *os << '"' << c.before << "\" to \"" << c.after << '"'; }

class KeyedDiff : public testing::TestWithParam<DiffCase> {
protected:
    void SetUp() override { vqtest::offscreenQtApp(); }
};

// The first setRows fills the list before any spy exists, so the counts belong to the second
// alone. From "abc" to "cab", a model that cleared and refilled itself would end in the right
// order and still fail on them.
TEST_P(KeyedDiff, ReachesTheWantedRowsWithRowSignalsOnly) {
    const DiffCase& c = GetParam();
    KeyedListModel model({"key", "value"});
    model.setRows(rows(c.before));
    Watch watch(model);
    QSignalSpy count(&model, &KeyedListModel::countChanged);
    model.setRows(rows(c.after));
    EXPECT_EQ(keys(model), c.after);
    EXPECT_EQ(watch.inserted.count(), c.inserted);
    EXPECT_EQ(watch.removed.count(), c.removed);
    EXPECT_EQ(watch.moved.count(), c.moved);
    EXPECT_EQ(watch.changed.count(), 0) << "no value changed";
    EXPECT_EQ(watch.reset.count(), 0);
    EXPECT_EQ(watch.layout.count(), 0);
    // The count is told once for a whole setRows, not once for each row signal: "" to "abc" makes
    // three insertions and one countChanged. "abc" to "xyz" makes six row signals and no
    // countChanged, because the length is 3 before and after.
    EXPECT_EQ(count.count(), c.before.size() == c.after.size() ? 0 : 1);
    for (int i = 0; i < model.count(); ++i) EXPECT_EQ(model.value(i, "key").toString(), model.keyAt(i));
}

// The moves wanted are as few as will do. "abcd" to "dcba" takes three: d to the front gives dabc,
// c to the second place dcab, b to the third dcba, and a is then in place. "abc" to "bxa" mixes
// all kinds: c goes, b moves before a, x comes in between.
INSTANTIATE_TEST_SUITE_P(Cases, KeyedDiff,
                         testing::Values(DiffCase{"", "abc", 3, 0, 0}, DiffCase{"abc", "", 0, 3, 0},
                                         DiffCase{"abc", "abc", 0, 0, 0}, DiffCase{"abc", "xabc", 1, 0, 0},
                                         DiffCase{"abc", "abxc", 1, 0, 0}, DiffCase{"abc", "ac", 0, 1, 0},
                                         DiffCase{"abc", "cab", 0, 0, 1}, DiffCase{"abcd", "dcba", 0, 0, 3},
                                         DiffCase{"abc", "xyz", 3, 3, 0}, DiffCase{"abc", "bxa", 1, 1, 1}),
                         [](const testing::TestParamInfo<DiffCase>& i) {
                             // GoogleTest wants these suffixes unique and made of letters, digits
                             // and underscores, so an empty side is written as a word: the first
                             // case is none_to_abc.
                             return (i.param.before.empty() ? "none" : i.param.before) + "_to_" +
                                    (i.param.after.empty() ? "none" : i.param.after);
                         });

TEST(KeyedListModel, AChangedValueIsOneRowsDataChangedNamingOnlyItsRole) {
    vqtest::offscreenQtApp();
    KeyedListModel model({"key", "value"});
    model.setRows(rows("abc", 1));
    Watch watch(model);
    auto next = rows("abc", 1);
    // Row 1 is b and its second value is the "value" role. All the rest is handed over again
    // unchanged, so the model has to compare the values to find the one difference.
    next[1].values[1] = 2;
    model.setRows(next);
    ASSERT_EQ(watch.changed.count(), 1);
    EXPECT_EQ(watch.changed[0][0].value<QModelIndex>().row(), 1);
    EXPECT_EQ(watch.changed[0][1].value<QModelIndex>().row(), 1);
    // Roles follow the order of the names from UserRole + 1, so "key" is + 1 and "value" is + 2.
    // Naming only the changed role lets a view leave its bindings to the others alone.
    EXPECT_EQ(watch.changed[0][2].value<QList<int>>(), QList<int>{Qt::UserRole + 2});
    EXPECT_EQ(model.value(1, "value").toInt(), 2);
    EXPECT_EQ(watch.inserted.count() + watch.removed.count() + watch.moved.count() + watch.reset.count(), 0);
    // A repeated key is kept once, at its first place.
    model.setRows(rows("abca", 2));
    EXPECT_EQ(keys(model), "abc");
}

class AppLists : public testing::Test {
protected:
    void SetUp() override {
        vqtest::offscreenQtApp();
        state = std::make_unique<vq::AppState>(loop);
        auth = std::make_shared<vq::AuthService>(
            std::make_shared<vq::APIClient>("http://127.0.0.1:9/api/v1"),
            std::make_shared<vq::KeychainService>(std::make_shared<vq::MemorySecretStore>()));
    }
    std::unique_ptr<vq::app::AppModel> makeModel(const std::shared_ptr<vq::AuthService>& a) {
        return std::make_unique<vq::app::AppModel>(loop, *state, a, holder, vq::app::AppModel::Actions{});
    }
    // Declared first so that it is destroyed last, after the state made with it. Its main thread
    // is the one that builds the fixture, the test's own.
    apptest::ManualLoop loop;
    std::unique_ptr<vq::AppState> state;
    std::shared_ptr<vq::AuthService> auth;
    vq::app::ProjectManagerHolder holder;
};

TEST_F(AppLists, OneProjectsNewStatusChangesItsRowAlone) {
    const vq::Project a = vq::Project::create("invoices", "/home/u/invoices", 3333);
    const vq::Project b = vq::Project::create("website", "/home/u/website", 3334);
    state->addProject(a);
    state->addProject(b);
    auto model = makeModel(auth);
    vq::app::ProjectListModel& list = *model->projects();
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.value(0, "name").toString(), "invoices");
    EXPECT_EQ(list.value(1, "port").toInt(), 3334);
    EXPECT_EQ(list.value(1, "status").toString(), "idle");
    Watch watch(list);

    // Nothing runs the loop between this call and the checks, so the list has to follow the state
    // within the call itself.
    state->setProjectStatus(b.id, vq::ProjectStatus::ready());
    ASSERT_EQ(watch.changed.count(), 1);
    EXPECT_EQ(watch.changed[0][0].value<QModelIndex>().row(), 1);
    EXPECT_EQ(list.value(1, "status").toString(), "ready");
    state->setServerRunning(a.id, true);
    // The spy keeps what it has counted, so the second change is entry 1, and it has to name row
    // 0, the other project.
    ASSERT_EQ(watch.changed.count(), 2);
    EXPECT_EQ(watch.changed[1][0].value<QModelIndex>().row(), 0);
    EXPECT_TRUE(list.value(0, "serverRunning").toBool());
    EXPECT_EQ(watch.inserted.count() + watch.removed.count() + watch.moved.count(), 0);

    const vq::Project c = vq::Project::create("notes", "/home/u/notes", 3335);
    state->addProject(c);
    EXPECT_EQ(watch.inserted.count(), 1);
    state->removeProject(a.id);
    EXPECT_EQ(watch.removed.count(), 1);
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(watch.reset.count(), 0);
}

TEST_F(AppLists, PersonalIndexesFollowTheStateRowByRow) {
    vq::PersonalIndex one;
    one.id = "idx-1";
    one.name = "invoices";
    one.vectorCount = 10;
    vq::PersonalIndex two = one;
    two.id = "idx-2";
    two.name = "website";
    state->setPersonalIndexes({one, two});
    auto model = makeModel(auth);
    vq::app::PersonalIndexListModel& list = *model->personalIndexes();
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.value(1, "name").toString(), "website");
    EXPECT_EQ(list.value(0, "lastIndexedAt").toString(), "") << "never indexed";
    Watch watch(list);
    two.vectorCount = 42;
    // The whole vector is set again, not one record. The list has to match old rows with new ones
    // and find that only the second differs, with 42 vectors in place of the 10 it copied from the
    // first.
    state->setPersonalIndexes({one, two});
    ASSERT_EQ(watch.changed.count(), 1);
    EXPECT_EQ(watch.changed[0][0].value<QModelIndex>().row(), 1);
    EXPECT_EQ(list.value(1, "vectorCount").toLongLong(), 42);
    EXPECT_EQ(watch.reset.count() + watch.inserted.count() + watch.removed.count(), 0);
}

TEST(ListModels, LanguageServersAndModelFilesChangeRowByRow) {
    vqtest::offscreenQtApp();
    vq::app::LanguageServerListModel servers;
    std::vector<vq::LSPLanguageStatus> status = {
        {vq::ProgrammingLanguage::python, "pylsp", true, false, std::nullopt},
        {vq::ProgrammingLanguage::go, "gopls", false, false, "go install gopls"}};
    servers.update(status);
    ASSERT_EQ(servers.count(), 2);
    EXPECT_EQ(servers.value(0, "displayName").toString(), "Python");
    EXPECT_EQ(servers.value(1, "installCommand").toString(), "go install gopls");
    Watch watchServers(servers);
    status[0].isConnected = true;
    servers.update(status);
    ASSERT_EQ(watchServers.changed.count(), 1);
    EXPECT_EQ(watchServers.changed[0][0].value<QModelIndex>().row(), 0);
    EXPECT_TRUE(servers.value(0, "connected").toBool());

    vq::app::EmbeddingModelListModel files;
    std::vector<vq::app::EmbeddingModelListModel::Entry> entries = {
        {vq::ModelKind::embedding, {"Embedder", "embed.gguf", "", 600, "vectors"}, vq::DownloadState::notDownloaded()},
        {vq::ModelKind::reranker, {"Reranker", "rerank.gguf", "", 300, "order"}, vq::DownloadState::downloaded()}};
    files.update(entries);
    ASSERT_EQ(files.count(), 2);
    EXPECT_EQ(files.keyAt(1), "reranker");
    EXPECT_EQ(files.value(1, "state").toString(), "downloaded");
    Watch watchFiles(files);
    // One new state reaches two roles, the state's text and the progress, and is still a single
    // signal for the row.
    entries[0].state = vq::DownloadState::downloading(0.5);
    files.update(entries);
    ASSERT_EQ(watchFiles.changed.count(), 1);
    EXPECT_EQ(watchFiles.changed[0][0].value<QModelIndex>().row(), 0);
    EXPECT_EQ(files.value(0, "state").toString(), "downloading");
    EXPECT_DOUBLE_EQ(files.value(0, "progress").toDouble(), 0.5);
    EXPECT_EQ(watchFiles.reset.count() + watchServers.reset.count(), 0);
}

// Each engine's screens see the instance exposed to that engine, through the module's singleton.
TEST_F(AppLists, EachEngineSeesTheModelExposedToIt) {
    // Both models live at once over one state and differ in `ready` alone, so the value that the
    // QML reads tells which of them it reached.
    auto first = makeModel(auth);
    auto second = makeModel(auth);
    first->setReady(true);
    const QByteArray source = "import Velquarion.App\nimport QtQml\nQtObject { property bool ready: AppModel.ready }\n";
    for (auto [model, want] : {std::pair{first.get(), true}, std::pair{second.get(), false}}) {
        QQmlEngine engine;
        vq::ui::prepareDesignEngine(engine);
        // Comes before anything is created from QML, because the probe's binding asks the engine
        // for its AppModel while it is being created.
        vq::app::AppModel::exposeTo(engine, *model);
        QQmlComponent component(&engine);
        component.setData(source, QUrl("qrc:/probe.qml"));
        std::unique_ptr<QObject> probe(component.create());
        ASSERT_TRUE(probe) << component.errorString().toStdString();
        EXPECT_EQ(probe->property("ready").toBool(), want);
        EXPECT_EQ(engine.singletonInstance<vq::app::AppModel*>(qmlTypeId("Velquarion.App", 1, 0, "AppModel")), model);
    }
}

// The sessions come from the server on a pool worker and reach the list on the main loop.
TEST_F(AppLists, SessionsOfASignedInAccountFillTheList) {
    vqtest::CloudServer cloud;
    auto account = vqtest::CloudAccount::registered(cloud, "sessions@example.com");
    auto model = makeModel(account->auth);
    Watch watch(*model->sessions());
    model->refreshSessions();
    // The posted tasks run inside runUntil, on this thread, so that is where the rows arrive.
    // Without a row the reads of row 0 below would mean nothing, hence the ASSERT.
    ASSERT_TRUE(loop.runUntil([&] { return model->sessions()->count() > 0; }));
    EXPECT_FALSE(model->sessions()->value(0, "id").toString().isEmpty());
    EXPECT_FALSE(model->sessions()->value(0, "createdAt").toString().isEmpty());
    EXPECT_EQ(watch.reset.count(), 0);
}

// A call still on the pool when the model and the application's hold on the service go: the call
// keeps the service for itself, and its answer reaches no model.
TEST_F(AppLists, AnAnswerAfterTheModelWentReachesNothing) {
    vqtest::CloudServer cloud;
    auto account = vqtest::CloudAccount::registered(cloud, "late@example.com");
    auto model = makeModel(account->auth);
    // A weak pointer lets the test see the service go without keeping it alive. Once the model and
    // the account have let go below, the call is what can still hold it.
    std::weak_ptr<vq::AuthService> service = account->auth;
    model->refreshSessions();
    model.reset();
    account->auth.reset();
    // The release need not post anything to the loop. runUntil looks again after waiting at most
    // about 20 ms, so it is noticed all the same.
    ASSERT_TRUE(loop.runUntil([&] { return service.expired(); })) << "the call let go of the service";
    // An answer posted after the last look is still run here, with the model already destroyed; a
    // task that used the model would touch freed memory.
    loop.runPending();
    EXPECT_EQ(loop.pending(), 0u);
}

}  // namespace
