#include "publish/mqtt_publisher.h"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "core/host_identity.h"
#include "core/json_text.h"
#include "recording/outbox_position.h"
#include "publish/outbox_sender.h"

namespace kantrel {

namespace {

constexpr int kKeepAliveSeconds = 30;
constexpr int kLoopWaitMs = 50;
constexpr unsigned kLibraryWindow = 50;
constexpr auto kScanEvery = std::chrono::seconds(1);
constexpr auto kFirstRetry = std::chrono::seconds(1);
constexpr auto kLastRetry = std::chrono::seconds(30);
constexpr auto kGoodbyeWait = std::chrono::seconds(1);

// The library writes every message on its own. Held back (corked) while a batch is
// written, the batch leaves in a few full segments instead of one small one per data set.
void Cork(int socket, bool on) {
    const int value = on ? 1 : 0;
    if (socket >= 0)
        ::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

void InitLibraryOnce() {
    static const int initialised = mosquitto_lib_init();
    (void)initialised;
}

std::string StatusJson(std::string_view state, const PublisherIdentity& identity, const std::string& program) {
    const auto textOrNull = [](const std::string& text) {
        return text.empty() ? std::string("null") : JsonString(text);
    };
    return fmt::format("{{\"state\":{},\"program\":{},\"version\":{},\"host\":{},\"device_serial\":{},"
                       "\"sensor_serial\":{},\"firmware\":{},\"dut_serial\":{},\"station\":{},\"operator\":{}}}",
                       JsonString(state), JsonString(program), JsonString(KANTREL_VERSION),
                       JsonString(HostName()), JsonString(identity.deviceSerial),
                       JsonString(identity.sensorSerial), JsonString(identity.firmware),
                       textOrNull(identity.dutSerial), textOrNull(identity.station),
                       textOrNull(identity.operatorName));
}

} // namespace

std::string DefaultTopicPrefix() {
    return "kantrel731/" + HostName();
}

// The connection: libmosquitto driven by the publisher's own thread (mosquitto_loop), so
// that its callbacks run on that thread too and the sender needs no lock.
struct MqttPublisher::Link {
    Link(MqttPublisher& owner, PublisherIdentity identity)
        : owner(owner), identity(std::move(identity)),
          sender(OutboxSenderOptions{owner.options_.folder, owner.options_.topicPrefix,
                                     owner.options_.decimalSeparator, owner.options_.regional}) {}
    ~Link() {
        if (mosq != nullptr)
            mosquitto_destroy(mosq);
    }

    const PublisherOptions& options() const { return owner.options_; }
    std::string Topic(std::string_view leaf) const {
        return fmt::format("{}/{}/{}", options().topicPrefix, identity.deviceSerial, leaf);
    }

    void SetState(PublisherState state) { owner.state_ = state; }
    bool Create();
    void Connect();
    void Loop();
    int LoopOnce();
    void Failed(const std::string& why);
    void Report(const std::string& text);
    void Pump(bool scan);
    void Goodbye();

    MqttPublisher& owner;
    PublisherIdentity identity;
    OutboxSender sender;
    mosquitto* mosq = nullptr;
    bool socketOpen = false; // a connection attempt or a connection is under way
    bool connected = false;  // the broker accepted us
    bool refused = false;    // the broker said no (user, password, not authorised)
    bool everTried = false;
    bool windowFull = false; // the last batch stopped at the window: a backlog
    std::chrono::steady_clock::duration retryPause = kFirstRetry;
    std::chrono::steady_clock::time_point retryAt{};
    std::string lastError; // of the library's log: TLS details
    std::string reported;  // the failure said, until a connection works
};

namespace {

MqttPublisher::Link& LinkOf(void* data) {
    return *static_cast<MqttPublisher::Link*>(data);
}

void OnConnect(mosquitto*, void* data, int code) {
    MqttPublisher::Link& link = LinkOf(data);
    if (code != 0) {
        link.refused = true;
        link.SetState(PublisherState::Refused);
        link.Report(fmt::format("the broker {} refused the connection: {}", MqttUrlText(link.options().endpoint),
                                mosquitto_connack_string(code)));
        return;
    }
    link.connected = true;
    link.refused = false;
    link.SetState(PublisherState::Connected);
    link.reported.clear();
    link.retryPause = kFirstRetry;
    const std::string online = StatusJson("online", link.identity, link.options().program);
    mosquitto_publish(link.mosq, nullptr, link.Topic("status").c_str(), static_cast<int>(online.size()),
                      online.data(), 1, true);
}

void OnDisconnect(mosquitto*, void* data, int) {
    LinkOf(data).connected = false;
}

void OnPublish(mosquitto*, void* data, int messageId) {
    LinkOf(data).sender.Acknowledged(messageId);
}

void OnLog(mosquitto*, void* data, int level, const char* text) {
    if ((level & MOSQ_LOG_ERR) != 0 && text != nullptr)
        LinkOf(data).lastError = text;
}

} // namespace

bool MqttPublisher::Link::Create() {
    InitLibraryOnce();
    const std::string clientId = fmt::format("kantrel731-{}-{}", identity.deviceSerial, ::getpid());
    mosq = mosquitto_new(clientId.c_str(), true, this);
    if (mosq == nullptr)
        return false;
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // The library walks its whole list of unacknowledged messages on every message handed
    // over and every acknowledgement: kept short, that costs little. What the sender hands
    // over beyond it waits in the library's queue and leaves as acknowledgements come back.
    mosquitto_max_inflight_messages_set(mosq, kLibraryWindow);
    mosquitto_connect_callback_set(mosq, OnConnect);
    mosquitto_disconnect_callback_set(mosq, OnDisconnect);
    mosquitto_publish_callback_set(mosq, OnPublish);
    mosquitto_log_callback_set(mosq, OnLog);
    if (!options().user.empty())
        mosquitto_username_pw_set(mosq, options().user.c_str(),
                                  options().password.empty() ? nullptr : options().password.c_str());
    const std::string offline = StatusJson("offline", identity, options().program);
    mosquitto_will_set(mosq, Topic("status").c_str(), static_cast<int>(offline.size()), offline.data(), 1, true);
    if (options().endpoint.tls) {
        int rc = MOSQ_ERR_SUCCESS;
        if (options().caFile.empty())
            rc = mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        else
            rc = mosquitto_tls_set(mosq, options().caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            Report(fmt::format("the certificate authority file {} cannot be used: {}", options().caFile,
                               mosquitto_strerror(rc)));
            return false;
        }
    }
    return true;
}

void MqttPublisher::Link::Report(const std::string& text) {
    // Once until a connection works: a broker that stays away is no news every 30 s.
    if (!reported.empty())
        return;
    reported = text;
    if (options().report)
        options().report("MQTT: " + text);
}

void MqttPublisher::Link::Failed(const std::string& why) {
    socketOpen = false;
    connected = false;
    if (!refused) {
        owner.state_ = PublisherState::Unreachable;
        Report(fmt::format("cannot reach the broker {}: {}. The data sets wait in the recordings until it "
                           "can be reached.",
                           MqttUrlText(options().endpoint), why));
    }
    retryAt = std::chrono::steady_clock::now() + retryPause;
    retryPause = std::min<std::chrono::steady_clock::duration>(retryPause * 2, kLastRetry);
}

namespace {

std::string Cause(int rc, int error, const std::string& logged) {
    if (rc == MOSQ_ERR_ERRNO)
        return std::strerror(error);
    if (rc == MOSQ_ERR_TLS && !logged.empty())
        return "TLS failed (" + logged + ")";
    if (rc == MOSQ_ERR_EAI)
        return "the host name is not known";
    std::string text = mosquitto_strerror(rc);
    while (text.ends_with('.'))
        text.pop_back();
    return text;
}

} // namespace

void MqttPublisher::Link::Connect() {
    lastError.clear();
    const int rc = everTried ? mosquitto_reconnect_async(mosq)
                             : mosquitto_connect_async(mosq, options().endpoint.host.c_str(),
                                                       options().endpoint.port, kKeepAliveSeconds);
    const int error = errno;
    everTried = true;
    if (rc != MOSQ_ERR_SUCCESS)
        return Failed(Cause(rc, error, lastError));
    socketOpen = true;
    if (!refused)
        owner.state_ = PublisherState::Connecting;
}

void MqttPublisher::Link::Loop() {
    const bool wasConnected = connected;
    const int rc = LoopOnce();
    const int error = errno;
    if (rc != MOSQ_ERR_SUCCESS || (wasConnected && !connected))
        Failed(Cause(rc, error, lastError));
}

// What mosquitto_loop does, without its wake-up pipe: the library puts a byte into it
// for every message handed over and its loop takes one back per call, so after a batch
// of a hundred data sets it would go round a hundred times for nothing. Only the
// connection is watched here; the thread itself hands over the messages.
int MqttPublisher::Link::LoopOnce() {
    const int socket = mosquitto_socket(mosq);
    if (socket < 0)
        return MOSQ_ERR_NO_CONN;
    pollfd watched{socket, static_cast<short>(POLLIN | (mosquitto_want_write(mosq) ? POLLOUT : 0)), 0};
    const int ready = ::poll(&watched, 1, kLoopWaitMs);
    if (ready < 0)
        return errno == EINTR ? MOSQ_ERR_SUCCESS : MOSQ_ERR_ERRNO;
    int rc = MOSQ_ERR_SUCCESS;
    if ((watched.revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
        // Each acknowledgement read lets the library write a waiting message: held back
        // until all are read, they leave together.
        Cork(socket, true);
        rc = mosquitto_loop_read(mosq, 1);
        if (mosquitto_socket(mosq) == socket)
            Cork(socket, false);
    }
    if (rc == MOSQ_ERR_SUCCESS && (watched.revents & POLLOUT) != 0 && mosquitto_socket(mosq) >= 0)
        rc = mosquitto_loop_write(mosq, 1);
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(mosq) >= 0)
        rc = mosquitto_loop_misc(mosq);
    return rc;
}

void MqttPublisher::Link::Pump(bool scan) {
    if (scan) {
        std::set<std::string> own;
        {
            std::lock_guard lock(owner.mutex_);
            own = owner.own_;
        }
        sender.Scan(own, identity.deviceSerial);
    }
    owner.waiting_ = sender.Count();
    owner.waitingTests_ = sender.Waiting(OutboxKind::Tests);
    if (connected) {
        const int socket = mosquitto_socket(mosq);
        Cork(socket, true);
        windowFull = sender.SendMore(options().maxInFlight, [this](const std::string& topic, const std::string& payload) {
            int id = 0;
            const int rc = mosquitto_publish(mosq, &id, topic.c_str(), static_cast<int>(payload.size()),
                                             payload.data(), 1, false);
            return rc == MOSQ_ERR_SUCCESS ? std::optional<int>(id) : std::nullopt;
        });
        std::string live;
        if (options().live) {
            std::lock_guard lock(owner.mutex_);
            live.swap(owner.live_);
        }
        if (!live.empty())
            mosquitto_publish(mosq, nullptr, Topic("live").c_str(), static_cast<int>(live.size()), live.data(),
                              0, false);
        if (mosquitto_socket(mosq) == socket)
            Cork(socket, false);
    }
    sender.Persist(false);
}

void MqttPublisher::Link::Goodbye() {
    sender.Persist(true);
    if (!connected)
        return;
    const std::string offline = StatusJson("offline", identity, options().program);
    mosquitto_publish(mosq, nullptr, Topic("status").c_str(), static_cast<int>(offline.size()), offline.data(),
                      1, true);
    mosquitto_disconnect(mosq);
    const auto giveUpAt = std::chrono::steady_clock::now() + kGoodbyeWait;
    while (connected && std::chrono::steady_clock::now() < giveUpAt && LoopOnce() == MOSQ_ERR_SUCCESS) {
    }
}

MqttPublisher::MqttPublisher(PublisherOptions options) : options_(std::move(options)) {
    if (options_.topicPrefix.empty())
        options_.topicPrefix = DefaultTopicPrefix();
    while (options_.topicPrefix.ends_with('/'))
        options_.topicPrefix.pop_back();
}

MqttPublisher::~MqttPublisher() {
    Finish(std::chrono::milliseconds(0));
}

void MqttPublisher::Start() {
    if (!thread_.joinable())
        thread_ = std::thread([this] { Run(); });
}

void MqttPublisher::SetIdentity(PublisherIdentity identity) {
    {
        std::lock_guard lock(mutex_);
        if (identified_)
            return; // the topics of a connection stay as they are
        identity_ = std::move(identity);
        identified_ = true;
    }
    wake_.notify_all();
}

void MqttPublisher::RecordingStarted(const std::string& name, std::uint64_t headerBytes) {
    std::string serial;
    {
        std::lock_guard lock(mutex_);
        own_.insert(name);
        serial = identity_.deviceSerial;
        recordingStarted_ = true;
    }
    // Nothing of it is acknowledged yet: its data lines begin behind the header.
    WriteOutboxPosition(options_.folder, name, {serial, 0, static_cast<std::int64_t>(headerBytes)});
    wake_.notify_all();
}

void MqttPublisher::TestsFileStarted(const std::string& recordingName) {
    std::string serial;
    {
        std::lock_guard lock(mutex_);
        own_.insert(OutboxSourceName(recordingName, OutboxKind::Tests));
        serial = identity_.deviceSerial;
        recordingStarted_ = true;
    }
    WriteOutboxPosition(options_.folder, recordingName, {serial, 0, 0}, fileCalls(), OutboxKind::Tests);
    wake_.notify_all();
}

void MqttPublisher::OfferLive(std::string json) {
    if (!options_.live)
        return;
    std::lock_guard lock(mutex_);
    live_ = std::move(json);
}

std::int64_t MqttPublisher::Finish(std::chrono::milliseconds drain) {
    {
        std::lock_guard lock(mutex_);
        if (!finishing_) {
            finishing_ = true;
            finishBy_ = std::chrono::steady_clock::now() + drain;
        }
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    return waiting_.load();
}

namespace {

// "12 data sets", "1 test", "12 data sets and 1 test"; "0 data sets" when none wait.
std::string WaitingText(std::int64_t dataSets, std::int64_t tests) {
    const auto dataSetsText = fmt::format("{} data set{}", dataSets, dataSets == 1 ? "" : "s");
    const auto testsText = fmt::format("{} test{}", tests, tests == 1 ? "" : "s");
    if (tests == 0)
        return dataSetsText;
    return dataSets == 0 ? testsText : dataSetsText + " and " + testsText;
}

} // namespace

std::string MqttPublisher::StatusText() const {
    const std::int64_t tests = waitingTests_.load();
    const std::int64_t waiting = waiting_.load();
    const std::string text = WaitingText(std::max<std::int64_t>(0, waiting - tests), tests);
    switch (state_.load()) {
    case PublisherState::Connected:
        return waiting > 0 ? fmt::format("MQTT: {} waiting", text) : std::string("MQTT: connected");
    case PublisherState::Refused:
        return "MQTT: refused by the broker";
    case PublisherState::Unreachable:
        return fmt::format("MQTT: broker not reachable, {} waiting", text);
    case PublisherState::Idle:
    case PublisherState::Connecting:
        break;
    }
    return "MQTT: connecting";
}

void MqttPublisher::Run() {
    PublisherIdentity identity;
    {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return identified_ || finishing_; });
        if (!identified_)
            return;
        identity = identity_;
    }
    link_ = std::make_unique<Link>(*this, identity);
    Link& link = *link_;
    if (!link.Create()) {
        state_ = PublisherState::Refused;
        return;
    }
    using Clock = std::chrono::steady_clock;
    Clock::time_point nextScan{}, nextPump{};
    bool scannedAtFinish = false;
    for (;;) {
        bool finishing = false, scan = false;
        Clock::time_point finishBy;
        {
            std::lock_guard lock(mutex_);
            finishing = finishing_;
            finishBy = finishBy_;
            scan = std::exchange(recordingStarted_, false);
        }
        const auto now = Clock::now();
        if (!link.socketOpen && now >= link.retryAt)
            link.Connect();
        if (link.socketOpen) {
            link.Loop();
        } else {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(kLoopWaitMs));
        }
        // Acknowledgements free room in the window: fill it again at once while there is a
        // backlog, else look at the recordings once per poll interval.
        const bool backlog =
            link.connected && link.windowFull && link.sender.InFlight() < options_.maxInFlight / 2;
        if (scan || now >= nextScan || now >= nextPump || backlog || finishing) {
            // At the end one look at the recordings whatever the interval: a short run's
            // own lines may have come after the last look, and the drain waits only for
            // what has been looked at.
            const bool scanNow = scan || now >= nextScan || (finishing && !scannedAtFinish);
            scannedAtFinish = scannedAtFinish || finishing;
            if (scanNow)
                nextScan = now + kScanEvery;
            nextPump = now + options_.pollInterval;
            link.Pump(scanNow);
        }
        if (finishing && (Clock::now() >= finishBy || (waiting_.load() == 0 && link.sender.InFlight() == 0)))
            break;
    }
    link.Goodbye();
}

} // namespace kantrel
