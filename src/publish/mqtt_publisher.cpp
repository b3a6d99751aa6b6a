#include "publish/mqtt_publisher.h"

#include "core/counted_text.h"
#include "recording/recording_state.h"

#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <utility>

#include "core/guarded_thread.h"
#include "core/host_identity.h"
#include "core/json_text.h"
#include "publish/mqtt_topic.h"
#include "publish/outbox_sender.h"
#include "publish/stored_mark.h"
#include "recording/outbox_position.h"

namespace kantrel {

namespace {

constexpr auto kLoopWait = std::chrono::milliseconds(50);
constexpr auto kScanEvery = std::chrono::seconds(1);
// The retained messages of a subscription come right behind the broker's answer to it.
constexpr auto kMarksFollowWithin = std::chrono::milliseconds(100);

std::string StatusJson(std::string_view state, const PublisherIdentity& identity,
                       const std::string& program) {
    const auto textOrNull = [](const std::string& text) {
        return text.empty() ? std::string("null") : JsonString(text);
    };
    return fmt::format(
        "{{\"state\":{},\"program\":{},\"version\":{},\"host\":{},\"device_serial\":{},"
        "\"sensor_serial\":{},\"firmware\":{},\"dut_serial\":{},\"station\":{},\"operator\":{}}}",
        JsonString(state), JsonString(program), JsonString(KANTREL_VERSION), JsonString(HostName()),
        JsonString(identity.deviceSerial), JsonString(identity.sensorSerial), JsonString(identity.firmware),
        textOrNull(identity.dutSerial), textOrNull(identity.station), textOrNull(identity.operatorName));
}

} // namespace

std::string DefaultTopicPrefix() {
    return "kantrel731/" + HostName();
}

// One instrument's connection and the lanes that send through it, on the publisher's
// thread: the link's callbacks run there too, so the sender needs no lock.
struct MqttPublisher::Session {
    Session(MqttPublisher& owner, PublisherIdentity identity)
        : owner(owner), identity(std::move(identity)), sender(SenderOptions(owner)),
          link(LinkOptions(owner, this->identity), Events()) {}

    const PublisherOptions& options() const { return owner.options_; }
    // Valid whatever the serial holds, as the sender's topics (mqtt_topic.h).
    std::string Topic(std::string_view leaf) const {
        return fmt::format("{}/{}/{}", ValidTopicPrefix(options().topicPrefix),
                           BenchTopicLevel(identity.deviceSerial), leaf);
    }
    static OutboxSenderOptions SenderOptions(MqttPublisher& owner);
    MqttLinkOptions LinkOptions(const MqttPublisher& owner, const PublisherIdentity& identity) const;
    MqttLinkEvents Events();

    void Pump(bool scan);
    // Looks at the folder first when `scan`; `elsewhere`: counts what waits elsewhere too.
    void Count(bool elsewhere, bool scan = false);
    void Goodbye();

    MqttPublisher& owner;
    PublisherIdentity identity;
    OutboxSender sender;
    MqttLink link;
    bool windowFull = false; // the last batch stopped at the window: a backlog
    int statusMessage = -1;  // the message id of the online status
    bool statusRefused = false; // on an earlier try: asked again once the broker takes a message
    bool statusAsked = false;   // on this connection
    // Whose stored marks this connection asked for.
    std::set<std::string> markSerials;
    // Lines are sent once the marks asked for have come (retained, right behind the broker's
    // answer to the subscription): lines a mark covers are then not sent again.
    int marksUnanswered = 0;
    std::chrono::steady_clock::time_point marksAnsweredAt{};
    bool MarksHeard() const;
    void OfferStatus();
    void AskForMarks();
};

// The stored marks of every serial being sent (confirmStored): retained, so that a mark
// given while this bench was away comes at once.
void MqttPublisher::Session::AskForMarks() {
    if (!options().confirmStored || !link.Connected())
        return;
    for (const std::string& serial : sender.Serials())
        if (!markSerials.contains(serial) &&
            link.Subscribe(StoredMarkPattern(options().topicPrefix, serial))) {
            markSerials.insert(serial);
            ++marksUnanswered;
        }
}

bool MqttPublisher::Session::MarksHeard() const {
    return marksUnanswered == 0 && std::chrono::steady_clock::now() - marksAnsweredAt >= kMarksFollowWithin;
}

void MqttPublisher::Session::OfferStatus() {
    statusAsked = true;
    const std::string online = StatusJson("online", identity, options().program);
    statusMessage = link.Publish(Topic("status"), online, 1, true).messageId.value_or(-1);
}

OutboxSenderOptions MqttPublisher::Session::SenderOptions(MqttPublisher& owner) {
    const PublisherOptions& o = owner.options_;
    OutboxSenderOptions options;
    options.folder = o.folder;
    options.topicPrefix = o.topicPrefix;
    options.decimalSeparator = o.decimalSeparator;
    options.regional = o.regional;
    options.destination = DestinationKey(o.endpoint, o.topicPrefix, o.user);
    options.report = [&owner](std::string text) { owner.Report(text); };
    options.confirmStored = o.confirmStored;
    return options;
}

MqttLinkOptions MqttPublisher::Session::LinkOptions(const MqttPublisher& owner,
                                                    const PublisherIdentity& identity) const {
    const PublisherOptions& o = owner.options_;
    return {o.endpoint, o.caFile, o.user, o.password,
            // Random, not the process id: two benches with instruments of one serial may run
            // recorders of the same process id (containers, identical machines), and a broker
            // drops one of two connections with the same client id each time the other connects.
            fmt::format("kantrel731-{}-{}", BenchTopicLevel(identity.deviceSerial), NewRunId()),
            // The broker's word that the program went without saying goodbye (killed, a
            // crash, the network): not the "offline" of a normal end.
            Topic("status"),
            StatusJson("lost", identity, o.program),
            {}};
}

MqttLinkEvents MqttPublisher::Session::Events() {
    MqttLinkEvents events;
    // A refused status is not asked again at once on the next connection: a broker may end
    // the connection after each refusal, and the data sets behind it would never go. It is
    // asked again on a later connection once the broker has taken a data set there (an
    // access list that has been fixed meanwhile).
    events.connected = [this] {
        statusAsked = false;
        markSerials.clear();
        marksUnanswered = 0;
        AskForMarks();
        if (!statusRefused)
            OfferStatus();
    };
    events.acknowledged = [this](int messageId) {
        if (messageId == statusMessage) {
            statusMessage = -1;
            statusRefused = false;
            return;
        }
        sender.Acknowledged(messageId);
        if (statusRefused && !statusAsked)
            OfferStatus();
    };
    events.refused = [this](int messageId, const std::string& cause) {
        // Only the status message's own refusal ends it: a refused data set leaves its id.
        if (messageId == statusMessage) {
            statusMessage = -1;
            statusRefused = true;
            return link.Say(
                "status", fmt::format("the broker refused the status topic {}: {}", Topic("status"), cause));
        }
        ++owner.refused_;
        sender.Refused(messageId, cause);
    };
    events.message = [this](const std::string& topic, const std::string& payload) {
        if (const auto mark = ReadStoredMark(options().topicPrefix, topic, payload))
            sender.Stored(*mark);
    };
    events.subscribed = [this] {
        marksUnanswered = std::max(0, marksUnanswered - 1);
        marksAnsweredAt = std::chrono::steady_clock::now();
    };
    events.state = [this](PublisherState state) { owner.state_ = state; };
    events.report = [this](const std::string& text) { owner.Report(text); };
    return events;
}

void MqttPublisher::Session::Count(bool elsewhere, bool scan) {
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
    owner.waitingForDatabase_ = sender.WaitingForDatabase();
    std::lock_guard lock(owner.mutex_);
    PublisherCounts& counts = owner.counts_;
    counts.published = owner.publishedBefore_ + sender.Published();
    counts.stored = owner.storedBefore_ + sender.StoredLines();
    counts.rejected = owner.rejectedBefore_ + sender.Rejected();
    counts.refused = owner.refused_;
    if (elsewhere)
        counts.waitingElsewhere = sender.WaitingElsewhere();
}

void MqttPublisher::Session::Pump(bool scan) {
    Count(scan, scan);
    if (scan)
        AskForMarks();
    if (link.Connected() && MarksHeard()) {
        link.Cork(true);
        windowFull = sender.SendMore(
            options().maxInFlight, [this](const std::string& topic, const std::string& payload) {
                PublishOutcome outcome = link.Publish(topic, payload, 1, false);
                if (!outcome.messageId && !outcome.neverSendable)
                    link.Say("publish " + outcome.cause,
                             fmt::format("a message to {} could not be handed over ({}); it is tried again",
                                         topic, outcome.cause));
                return SendOutcome{outcome.messageId, outcome.neverSendable, std::move(outcome.cause)};
            });
        std::string live;
        if (options().live) {
            std::lock_guard lock(owner.mutex_);
            live.swap(owner.live_);
        }
        if (!live.empty())
            link.Publish(Topic("live"), live, 0, false);
        link.Cork(false);
    }
    sender.Persist(false);
}

void MqttPublisher::Session::Goodbye() {
    // Acknowledgements that come while the connection closes are kept as well.
    link.Close(Topic("status"), StatusJson("offline", identity, options().program));
    sender.Persist(true);
    Count(true);
    std::lock_guard lock(owner.mutex_);
    owner.publishedBefore_ += sender.Published();
    owner.rejectedBefore_ += sender.Rejected();
    owner.storedBefore_ += sender.StoredLines();
}

MqttPublisher::MqttPublisher(PublisherOptions options) : options_(std::move(options)) {
    if (options_.topicPrefix.empty())
        options_.topicPrefix = DefaultTopicPrefix();
    while (options_.topicPrefix.ends_with('/'))
        options_.topicPrefix.pop_back();
    destination_ = DestinationKey(options_.endpoint, options_.topicPrefix, options_.user);
}

MqttPublisher::~MqttPublisher() {
    Finish(std::chrono::milliseconds(0));
}

void MqttPublisher::Start() {
    if (thread_.joinable())
        return;
    const ThreadFailure stopped = [this](const std::string& why) { Stopped(why); };
    if (std::string problem = StartGuardedThread(
            thread_, "publisher's thread", [this] { Run(); }, stopped);
        !problem.empty())
        Stopped(problem);
}

void MqttPublisher::Stopped(const std::string& why) {
    state_ = PublisherState::Failed;
    Report(fmt::format(
        "MQTT: {}; nothing more is published in this run, the data sets wait in the recordings", why));
}

void MqttPublisher::SetIdentity(PublisherIdentity identity) {
    {
        std::lock_guard lock(mutex_);
        if (identified_ && identity.deviceSerial == identity_.deviceSerial)
            return; // the topics of a connection stay as they are
        identityChanged_ = identified_;
        identity_ = std::move(identity);
        identified_ = true;
    }
    wake_.notify_all();
}

namespace {

std::string PositionWriteFailure(const std::string& file, int error) {
    return fmt::format(
        "MQTT: the outbox position of {} cannot be written ({}); its lines are sent from the first "
        "one when it can",
        file, std::strerror(error));
}

} // namespace

void MqttPublisher::RecordingStarted(const std::string& name, std::uint64_t headerBytes) {
    std::string serial;
    {
        std::lock_guard lock(mutex_);
        own_.insert(name);
        serial = identity_.deviceSerial;
        recordingStarted_ = true;
    }
    // Nothing of it is acknowledged yet: its data lines begin behind the header.
    const OutboxPosition position{serial, 0, static_cast<std::int64_t>(headerBytes), destination_, {}};
    if (const int error = WriteOutboxPosition(options_.folder, name, position); error != 0)
        Report(PositionWriteFailure(name, error));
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
    const OutboxPosition position{serial, 0, 0, destination_, {}};
    if (const int error =
            WriteOutboxPosition(options_.folder, recordingName, position, fileCalls(), OutboxKind::Tests);
        error != 0)
        Report(PositionWriteFailure(OutboxSourceName(recordingName, OutboxKind::Tests), error));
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

PublisherCounts MqttPublisher::Counts() const {
    std::lock_guard lock(mutex_);
    PublisherCounts counts = counts_;
    counts.waiting = waiting_.load();
    counts.waitingTests = waitingTests_.load();
    counts.waitingForDatabase = waitingForDatabase_.load();
    return counts;
}

void MqttPublisher::Report(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        problem_ = text.starts_with("MQTT: ") ? text.substr(6) : text;
    }
    if (options_.report)
        options_.report(text);
}

namespace {

// "12 data sets", "1 test", "12 data sets and 1 test"; "0 data sets" when none wait.
std::string WaitingText(std::int64_t dataSets, std::int64_t tests) {
    const std::string dataSetsText = CountedText(dataSets, "data set");
    const std::string testsText = CountedText(tests, "test");
    if (tests == 0)
        return dataSetsText;
    return dataSets == 0 ? testsText : dataSetsText + " and " + testsText;
}

} // namespace

std::string PublisherStateText(PublisherState state, std::int64_t waiting, std::int64_t tests,
                               std::int64_t forDatabase) {
    std::string text = WaitingText(std::max<std::int64_t>(0, waiting - tests), tests) + " waiting";
    if (forDatabase > 0)
        text += fmt::format(", {} of them for the database", forDatabase);
    switch (state) {
    case PublisherState::Connected:
        return waiting > 0 ? fmt::format("MQTT: {}", text) : std::string("MQTT: connected");
    case PublisherState::Refused:
        return fmt::format("MQTT: refused by the broker, {}", text);
    case PublisherState::Unreachable:
        return fmt::format("MQTT: broker not reachable, {}", text);
    case PublisherState::Failed:
        return fmt::format("MQTT: not publishing, {}", text);
    case PublisherState::Idle:
    case PublisherState::Connecting:
        break;
    }
    return "MQTT: connecting";
}

std::string MqttPublisher::StatusText() const {
    std::string text =
        PublisherStateText(state_.load(), waiting_.load(), waitingTests_.load(), waitingForDatabase_.load());
    std::lock_guard lock(mutex_);
    if (!problem_.empty())
        text += " (" + problem_ + ")";
    return text;
}

void MqttPublisher::Run() {
    std::unique_ptr<Session> session;
    using Clock = std::chrono::steady_clock;
    Clock::time_point nextScan{}, nextPump{};
    bool scannedAtFinish = false;
    for (;;) {
        bool finishing = false, scan = false;
        Clock::time_point finishBy;
        std::optional<PublisherIdentity> identity;
        {
            std::unique_lock lock(mutex_);
            if (!session)
                wake_.wait(lock, [this] { return identified_ || finishing_; });
            if (!session && !identified_) {
                // Finished before an instrument was known: nothing is sent, but what
                // earlier runs left is counted.
                lock.unlock();
                Session(*this, {}).Count(true, true);
                return;
            }
            finishing = finishing_;
            finishBy = finishBy_;
            scan = std::exchange(recordingStarted_, false);
            if (!session || std::exchange(identityChanged_, false))
                identity = identity_;
        }
        if (identity) {
            // Another instrument: the first one's connection says goodbye, its files go on
            // under their own serial in the new session.
            if (session)
                session->Goodbye();
            session = std::make_unique<Session>(*this, *identity);
            session->link.Create(); // a failure is said; the counts go on without a connection
            scan = true;
        }
        Session& s = *session;
        if (!s.link.Turn(kLoopWait)) {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, kLoopWait);
        }
        // Acknowledgements free room in the window: fill it again at once while there is a
        // backlog, else look at the recordings once per poll interval.
        const auto now = Clock::now();
        const bool backlog =
            s.link.Connected() && s.windowFull && s.sender.InFlight() < options_.maxInFlight / 2;
        if (scan || now >= nextScan || now >= nextPump || backlog || finishing) {
            // At the end one look at the recordings whatever the interval: a short run's
            // own lines may have come after the last look, and the drain waits only for
            // what has been looked at.
            const bool scanNow = scan || now >= nextScan || (finishing && !scannedAtFinish);
            scannedAtFinish = scannedAtFinish || finishing;
            if (scanNow)
                nextScan = now + kScanEvery;
            nextPump = now + options_.pollInterval;
            s.Pump(scanNow);
        }
        if (finishing && (Clock::now() >= finishBy || (waiting_.load() == 0 && s.sender.InFlight() == 0)))
            break;
    }
    session->Goodbye();
}

} // namespace kantrel
