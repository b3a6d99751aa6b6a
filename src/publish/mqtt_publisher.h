#pragma once

// Publishing every recorded data set to an MQTT broker, none lost while the broker or the
// network is down.
//
// The flight recording is the outbox (outbox.h): the publisher's own thread reads the
// data lines that the recorder's worker has written, sends each one with QoS 1 to
// `<prefix>/<serial>/datasets` (dataset_message.h), and keeps the position that the
// broker has acknowledged in the recording's outbox position file
// (recording/outbox_position.h). After a broker restart, a network cut or a crash it goes on
// from there: every data set arrives at least once. The measuring side is never touched:
// the publisher only reads files, so a broker that is down never blocks or slows it.
//
// Finished tests go the same way from a tests file of their own (tests_outbox.h).
//
// Topics under the prefix (default "kantrel731/<host name>"):
//   <prefix>/<serial>/datasets  QoS 1, one data set per message, in recorded order
//   <prefix>/<serial>/tests     QoS 1, one finished test per message, in order
//   <prefix>/<serial>/status    retained: {"state":"online", the identity}; the end of a
//                               run sets {"state":"offline"}, the broker's last will (the
//                               program gone without a goodbye) {"state":"lost"}
//   <prefix>/<serial>/live      QoS 0, the live values, only when asked for
//
// The connection itself (MQTT 5, reconnecting, the failures said once) is the link
// (mqtt_link.h); the publisher is its thread, the instrument's identity and the lanes of
// the outbox (outbox_sender.h). A file refused by the broker, a line that can never be
// sent and a failed position write are said once with their cause, through `report` and
// in the state text; the counts of a run (Counts) say what was delivered and what was not.
//
// Another instrument (another serial) ends the connection of the first one (its status
// goes offline) and opens one of its own.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <utility>
#include <vector>

#include "publish/mqtt_link.h"
#include "publish/mqtt_url.h"

namespace kantrel {

class RegionalSettings;

struct PublisherOptions {
    std::string folder; // the recordings
    MqttEndpoint endpoint;
    std::string caFile; // mqtts: the certificate authorities to trust; empty: the system's
    std::string user;   // empty: none
    std::string password;
    std::string topicPrefix; // empty: DefaultTopicPrefix()
    bool live = false;
    std::string program = "kantrel731";         // in the status message
    std::string decimalSeparator = ".";         // of the value texts in the recordings
    const RegionalSettings* regional = nullptr; // reads their dates; null: the process's ports
    // A failure in words, once (publisher thread).
    std::function<void(std::string)> report;
    // Delivered means stored in the lab's database (the collector's stored marks), not
    // only acknowledged by the broker (outbox_sender.h).
    bool confirmStored = false;
    std::size_t maxInFlight = 1000; // sent, not yet acknowledged
    std::chrono::milliseconds pollInterval{100};
};

// "kantrel731/<host name>".
std::string DefaultTopicPrefix();

// The state line without the failure behind it: "MQTT: connected", "MQTT: 12 data sets
// waiting", "MQTT: 12 data sets and 1 test waiting, 10 of them for the database", ...
// (`waiting` counts the tests too; `forDatabase`: of the waiting, those the broker took
// that wait for the collector's stored mark).
std::string PublisherStateText(PublisherState state, std::int64_t waiting, std::int64_t tests,
                               std::int64_t forDatabase);

struct PublisherIdentity {
    std::string deviceSerial, sensorSerial, firmware;
    // Traceability: the part under test (empty: not named), the station and the operator.
    std::string dutSerial, station, operatorName;
};

// What became of the recorded data sets and tests so far.
struct PublisherCounts {
    std::int64_t published = 0; // acknowledged by the broker (this run)
    std::int64_t waiting = 0;   // not yet acknowledged, of this run's destination
    std::int64_t waitingTests = 0;
    std::int64_t rejected = 0;           // lines that can never be sent, skipped
    std::int64_t refused = 0;            // publishes the broker refused (they wait in their files)
    std::int64_t stored = 0;             // confirmStored: confirmed stored by the lab's collector (this run)
    std::int64_t waitingForDatabase = 0; // confirmStored: of the waiting, acknowledged by the broker
    // Lines recorded for another broker, topic prefix or user, by that destination.
    std::vector<std::pair<std::string, std::int64_t>> waitingElsewhere;
};

class MqttPublisher {
public:
    explicit MqttPublisher(PublisherOptions options);
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Starts the thread. It connects once the instrument's identity is known.
    void Start();
    // The instrument (any thread): its serial names the topics of the data sets that are
    // recorded from now on.
    void SetIdentity(PublisherIdentity identity);
    // The recorder's worker started a recording (its `started` hook): it gets its outbox
    // position before its first data line.
    void RecordingStarted(const std::string& name, std::uint64_t headerBytes);
    // A tests file was made (recording/tests_file.h), still empty: it gets its outbox
    // position before its first line (any thread).
    void TestsFileStarted(const std::string& recordingName);
    // The latest live values as a JSON object (any thread); only sent with `live`.
    void OfferLive(std::string json);
    // Waits up to `drain` until the broker has acknowledged every recorded data set and
    // test, says goodbye and ends the thread. The data sets and tests left waiting; they
    // are sent by the next program that publishes to the same destination.
    std::int64_t Finish(std::chrono::milliseconds drain);
    PublisherCounts Counts() const;

    PublisherState State() const { return state_.load(); }
    const PublisherOptions& Options() const { return options_; }
    // Recorded data sets and tests not yet acknowledged by the broker.
    std::int64_t Waiting() const { return waiting_.load(); }
    // Of them the tests.
    std::int64_t WaitingTests() const { return waitingTests_.load(); }
    // "MQTT: connected", "MQTT: 12 data sets waiting", "MQTT: 1 test waiting", "MQTT: 12 data
    // sets waiting, 10 of them for the database", ...; with
    // the last failure said behind it.
    std::string StatusText() const;

    struct Session; // one instrument's connection and lanes (publisher thread only)

private:
    void Run();
    // Said once by the link or the sender: through `report`, and kept for the state text.
    void Report(const std::string& text);
    void Stopped(const std::string& why); // the thread could not start or failed

    PublisherOptions options_;
    std::atomic<PublisherState> state_{PublisherState::Idle};
    std::atomic<std::int64_t> waiting_{0};
    std::atomic<std::int64_t> waitingTests_{0};
    std::atomic<std::int64_t> waitingForDatabase_{0};

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    PublisherIdentity identity_;
    bool identified_ = false;
    bool identityChanged_ = false; // another serial: a session of its own
    std::set<std::string> own_;    // recordings and tests files this program writes
    std::string live_;
    bool recordingStarted_ = false; // look at the folder again
    bool finishing_ = false;
    std::chrono::steady_clock::time_point finishBy_{};
    PublisherCounts counts_;
    std::string problem_;     // the last failure said
    std::string destination_; // DestinationKey of the options
    // Publisher thread: of the sessions that ended, and refusals.
    std::int64_t publishedBefore_ = 0, rejectedBefore_ = 0, refused_ = 0, storedBefore_ = 0;

    std::thread thread_;
};

} // namespace kantrel
