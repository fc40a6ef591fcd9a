/*
 * Turns calls from the window into jobs for one setup flow, and the flow's state back into table
 * rows. A request on the main thread marks the item in installing_ or starting_, redraws and
 * queues a job through run; the flow reports its state from the worker, and a guarded post hands
 * it to show on the main thread. Rows are built from the last state shown plus those two sets, so
 * a change to either must be followed by showRows.
 */
#include "app/services/ServiceSetupModel.h"

#include <array>
#include <future>

#include "app/CloudModeText.h"
#include "cloud/APIClient.h"

namespace vq::app {

using integrations::InstallationStatus;
using integrations::ServiceItem;
using Kind = InstallationStatus::Kind;

namespace {

// Must keep the order of integrations::kServiceItems, because itemOf and update pair the two
// arrays by index: "docker" at index 1 stands for kServiceItems[1].
constexpr std::array<const char*, 5> kKeys = {"packageManager", "docker", "embeddingServer", "embeddingModel",
                                              "vectorDatabase"};

std::optional<ServiceItem> itemOf(const QString& key) {
    for (std::size_t i = 0; i < kKeys.size(); ++i)
        if (key == QLatin1String(kKeys[i])) return integrations::kServiceItems[i];
    return std::nullopt;
}

// The row's trailing control, by the first rule that matches.
QString controlOf(const integrations::ServiceRowState& row, ServiceItem item, bool installing, bool starting) {
    // Rule order settles the overlaps. A missing item whose install was just requested still gives
    // "install", and an installed server that is not running gives "start" even when starting is
    // true; update disables the control in both cases through controlEnabled.
    const Kind k = row.status.kind();
    if (k == Kind::notInstalled || k == Kind::error) return QStringLiteral("install");
    if (k == Kind::installing || installing) return QStringLiteral("progress");
    if (k == Kind::installed && integrations::isServer(item) && !row.running) return QStringLiteral("start");
    if (starting) return QStringLiteral("progress");
    return QStringLiteral("none");
}

}  // namespace

// The role names and the values that update puts in each Row must stay in the same order.
ServiceRowListModel::ServiceRowListModel(QObject* parent)
    : KeyedListModel({"key", "name", "description", "status", "message", "recovery", "running", "showDot", "control",
                      "controlEnabled", "accentLeft"},
                     parent) {}

void ServiceRowListModel::update(const integrations::ServiceSetupState& state, const std::set<ServiceItem>& installing,
                                 const std::set<ServiceItem>& starting) {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        const ServiceItem item = integrations::kServiceItems[i];
        const auto& row = state.row(item);
        const bool isInstalling = installing.count(item) > 0, isStarting = starting.count(item) > 0;
        const QString control = controlOf(row, item, isInstalling, isStarting);
        const auto& error = row.status.error();
        rows.push_back(
            Row{QLatin1String(kKeys[i]),
                {QLatin1String(kKeys[i]), QString::fromUtf8(integrations::serviceName(item)),
                 QString::fromStdString(row.found.empty() ? integrations::serviceDescription(item) : row.found),
                 QString::fromLatin1(integrations::statusName(row.status.kind())),
                 error ? QString::fromStdString(error->message) : QString(),
                 error && error->recovery ? QString::fromStdString(*error->recovery) : QString(), row.running,
                 row.status.is(Kind::installed), control,
                 control == QLatin1String("install") ? !isInstalling
                                                     : (control == QLatin1String("start") ? !isStarting : true),
                 row.status.is(Kind::error)}});
    }
    setRows(std::move(rows));
}

ServiceSetupModel::ServiceSetupModel(MainLoop& loop, AppState& state, Options options, QObject* parent)
    : QObject(parent),
      loop_(loop),
      state_(state),
      options_(std::move(options)),
      link_(std::make_shared<MainLoopLink>(loop)) {
    manualText_ = QString::fromStdString(integrations::manualInstallationText(options_.vectorDatabaseProgram));
    // The token has to be in the options before the ShellRunner is made from them, so that the
    // destructor's stop request reaches a running command.
    options_.shell.stop = stop_.get_token();
    environment_ = options_.makeEnvironment(stop_.get_token());
    shell_ = std::make_unique<integrations::ShellRunner>(options_.shell);
    // The callback holds its own copy of the link and touches the model only inside the guarded
    // function, which runs on the main loop. The state is copied into it, so the flow can go on
    // changing its own.
    flow_ = std::make_unique<integrations::ServiceSetupFlow>(
        *shell_, *environment_, [this, link = link_](const integrations::ServiceSetupState& s) {
            link->post(link->guard([this, s] { show(s); }));
        });
    worker_ = std::make_unique<SerialExecutor>();
    const auto passHosts = [this] {
        environment_->setHosts(state_.settings().ollamaHost, state_.settings().qdrantHost);
    };
    passHosts();
    // The environment is given the hosts once at construction and again on each settings change,
    // so later checks use the addresses now configured.
    stateToken_ = state_.observe([this, passHosts](std::string_view property) {
        if (property == AppState::kSettings) {
            passHosts();
            Q_EMIT modeChanged();
        }
        if (property == AppState::kServiceStatus) Q_EMIT cloudChanged();
    });
    showRows();
}

ServiceSetupModel::~ServiceSetupModel() {
    // The stop request comes first, since resetting the worker waits for the job in hand and a
    // long command would hold up the main thread. Closing the link keeps changes already posted
    // from reaching a model that is going away.
    stop_.request_stop();
    link_->close();
    state_.unobserve(stateToken_);
    worker_.reset();
}

bool ServiceSetupModel::localMode() const { return state_.settings().storageMode == StorageMode::local; }

QString ServiceSetupModel::title() const {
    return localMode() ? QStringLiteral("service setup") : QStringLiteral("cloud status");
}

QString ServiceSetupTexts::cloudMessage() const { return QString::fromStdString(cloudModeMessage(apiBaseURL())); }

void ServiceSetupModel::run(std::function<void(integrations::ServiceSetupFlow&)> job, std::function<void()> done) {
    // The done step is posted after the job returns, so it follows the state changes the job
    // itself posted.
    worker_->post([flow = flow_.get(), link = link_, job = std::move(job), done = std::move(done), this] {
        job(*flow);
        if (done) link->post(link->guard(done));
    });
}

void ServiceSetupModel::show(const integrations::ServiceSetupState& state) {
    // An equal state is dropped, so repeated reports cause neither a row rebuild nor a signal.
    if (state == shown_) return;
    shown_ = state;
    showRows();
    Q_EMIT stateChanged();
}

void ServiceSetupModel::showRows() { rows_.update(shown_, installing_, starting_); }

void ServiceSetupModel::startOver() {
    // The blank state is shown at once, while the flow's own reset waits its turn behind jobs
    // already queued.
    show(integrations::ServiceSetupState{});
    run([](integrations::ServiceSetupFlow& f) { f.reset(); });
}

void ServiceSetupModel::appear() {
    if (localMode()) refresh();
}

void ServiceSetupModel::refresh() {
    run([](integrations::ServiceSetupFlow& f) { f.checkAll(); });
}

void ServiceSetupModel::install(const QString& key) {
    const auto item = itemOf(key);
    if (!item || installing_.count(*item)) return;
    // The mark is set before the job is queued, so a second request for the same item is ignored
    // even while the first still waits behind other work.
    installing_.insert(*item);
    showRows();
    run([item = *item](integrations::ServiceSetupFlow& f) { f.install(item); },
        [this, item = *item] {
            installing_.erase(item);
            showRows();
        });
}

void ServiceSetupModel::start(const QString& key) {
    const auto item = itemOf(key);
    if (!item || !integrations::isServer(*item) || starting_.count(*item)) return;
    starting_.insert(*item);
    showRows();
    run([item = *item](integrations::ServiceSetupFlow& f) { f.start(item); },
        [this, item = *item] {
            starting_.erase(item);
            showRows();
        });
}

void ServiceSetupModel::installAll() {
    if (!canInstallAll()) return;
    run([](integrations::ServiceSetupFlow& f) { f.installAll(); });
}

void ServiceSetupModel::close() {
    if (options_.closeWindow) options_.closeWindow();
}

void ServiceSetupModel::waitForWorker() {
    // Jobs run one at a time in order, so when this empty one has finished, all queued before it
    // have too.
    worker_->submit([] {}).wait();
}

}  // namespace vq::app
