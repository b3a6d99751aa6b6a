#pragma once

// The connection to one MQTT broker: libmosquitto driven by its owner's thread (Turn), so
// that the library's callbacks run on that thread and what they call needs no lock.
//
// - MQTT 5 where the broker speaks it: a PUBACK whose reason code is 0x80 or above (not
//   authorised, topic name invalid, quota exceeded, ...) is a refusal, not a delivery.
//   A broker that speaks only 3.1.1 is spoken to in 3.1.1, and that it acknowledges a
//   publish it drops like any other is said once.
// - The host name is looked up on a helper thread of its own: the owner's thread, which a
//   closing window or a stopping run waits for, never waits for the name service. Each of
//   its addresses is tried in turn (a name with an IPv6 address first and a broker on
//   IPv4 connects all the same); the pause comes after the last.
// - Unreachable or refusing brokers are tried again with a growing pause (1 s to 30 s).
// - Every failure goes through one path (Say): said once for its kind, in words, with
//   its cause; a failure of the connection again only after the broker took a message in
//   between (a connection that fails at once again and again is one failure).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "publish/mqtt_url.h"

struct mosquitto;
struct ssl_ctx_st; // OpenSSL's SSL_CTX

namespace kantrel {

// Failed: no client could be made (nothing is published).
enum class PublisherState { Idle, Connecting, Connected, Unreachable, Refused, Failed };

struct MqttLinkOptions {
    MqttEndpoint endpoint;
    std::string caFile; // mqtts: the certificate authorities to trust; empty: the system's
    std::string user;   // empty: none
    std::string password;
    std::string clientId;
    std::string willTopic, willPayload; // retained, QoS 1; empty topic: no last will
    // The numeric addresses of a host name, in the order to try them (`error` when none);
    // null: the system's resolver.
    using Resolve = std::function<std::vector<std::string>(const std::string& host, std::string& error)>;
    Resolve resolve;
};

// What the link tells its owner (on the owner's thread).
struct MqttLinkEvents {
    std::function<void()> connected; // the broker accepted the connection
    std::function<void(int messageId)> acknowledged;
    std::function<void(int messageId, const std::string& cause)> refused;
    std::function<void(const std::string& topic, const std::string& payload)> message; // of a subscription
    std::function<void()> subscribed; // the broker answered a Subscribe (its retained messages follow)
    std::function<void(PublisherState)> state;
    std::function<void(const std::string& text)> report; // a failure, once, "MQTT: ..."
};

// A message handed to the library, or why not. `neverSendable`: this message can never
// be sent (too long for the broker, a topic that is no topic); otherwise a later try may work.
struct PublishOutcome {
    std::optional<int> messageId;
    bool neverSendable = false;
    std::string cause;
};

class MqttLink {
public:
    MqttLink(MqttLinkOptions options, MqttLinkEvents events);
    ~MqttLink();
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    // Makes the library's client; false when it cannot (said).
    bool Create();
    // One turn: starts a connection when one is due, then waits up to `wait` for the
    // connection and reads and writes what is ready. False when no connection is open
    // (nothing was waited for).
    bool Turn(std::chrono::milliseconds wait);
    PublishOutcome Publish(const std::string& topic, const std::string& payload, int qos, bool retain);
    // Asks for the messages of `pattern` (QoS 1) on this connection; what comes is handed to
    // `message`. A connection made again asks anew (the connection's session is not kept).
    // A subscription the broker refuses (its access list) is said once.
    bool Subscribe(const std::string& pattern);
    // Holds the library's writes back (true) until released (false): a batch of small
    // messages leaves in a few full segments.
    void Cork(bool on);
    // At the end: `payload` to `topic` (retained, QoS 1), then the disconnect, waiting for
    // it at most a second; acknowledgements that come meanwhile are still reported.
    void Close(const std::string& topic, const std::string& payload);

    bool Connected() const { return connected_; }
    bool Open() const { return socketOpen_; } // a connection or an attempt is under way
    // The one path for every failure: `text` is said once for `kind`; a failure of the
    // connection is said again after the broker took a message.
    void Say(const std::string& kind, const std::string& text);

    // The library's callbacks.
    void OnConnect(int code);
    void OnDisconnect();
    void OnPublish(int messageId, int reasonCode, const std::string& reasonText);
    void OnMessage(const std::string& topic, const std::string& payload);
    void OnSubscribe(int messageId, int grantedQos);
    void OnLog(int level, const char* text);

private:
    bool UseTlsContext();
    ssl_ctx_st* MakeTlsContext(std::string& error);
    struct Lookup;
    void StartConnecting();
    void Connect(const std::string& address);
    void Failed(const std::string& why);
    int LoopOnce(std::chrono::milliseconds wait);
    void SetState(PublisherState state);
    int ProtocolVersion() const;

    MqttLinkOptions options_;
    MqttLinkEvents events_;
    mosquitto* mosq_ = nullptr;
    std::shared_ptr<Lookup> lookup_;     // the host name being looked up
    std::vector<std::string> addresses_; // this round's addresses of the host name, tried in turn
    std::size_t nextAddress_ = 0;
    bool socketOpen_ = false;
    bool connected_ = false;
    bool refused_ = false; // the broker said no to the connection (user, password)
    bool everConnected_ = false;
    bool mqtt5_ = true;        // until a broker says it speaks only 3.1.1
    bool fallingBack_ = false; // that connection ends, the next speaks 3.1.1 at once
    bool refusalOnConnection_ = false;
    PublisherState state_ = PublisherState::Idle;
    std::chrono::steady_clock::duration retryPause_;
    std::chrono::steady_clock::time_point retryAt_{};
    std::string lastError_;      // of the library's log: TLS details
    std::set<std::string> said_; // kinds of failure said
    // Message id -> pattern of a subscription, until the broker answers it.
    std::map<int, std::string> subscribing_;
};

// Why libmosquitto's `rc` failed, in words (`error`: errno after the call; `logged`: the
// library's last error message).
std::string MqttErrorCause(int rc, int error, const std::string& logged = {});

} // namespace kantrel
