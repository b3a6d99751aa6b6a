/*
 * Links the program to an MQTT broker over protocol version 5 through the mosquitto library: it
 * subscribes to the configured topics, passes each received message to the caller's events and
 * reports each change of connection state as text. Start builds the client, installs callbacks
 * that find this object again through the user data, connects and starts the library's network
 * thread. OnConnect, OnSubscribe, OnDisconnect and the message callback then run on that thread.
 * Publish and Disconnect act on the same client, so Start must have succeeded first. Stop ends the
 * thread, and the destructor calls it before freeing the client.
 */
#include "collect/collect_link.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>

#include "publish/mqtt_link.h"

namespace kantrel {

namespace {

constexpr int kKeepAliveSeconds = 30;
// Seven days: 7 × 24 × 3600 = 604800 seconds of session kept by the broker after a disconnect.
constexpr int kSessionExpirySeconds = 7 * 24 * 3600;
// QoS 1 messages the broker may send before the first is acknowledged. The library
// acknowledges each as it arrives, so this only bounds the round trips: with its default
// of 20 a backlog leaves the broker at 20 messages per round trip.
constexpr int kReceiveMaximum = 10000;

// The user data is the `this` that Start hands to mosquitto_new, so it is valid only while the
// link lives.
CollectLink& LinkOf(void* data) {
    return *static_cast<CollectLink*>(data);
}

} // namespace

CollectLink::CollectLink(const CollectOptions& options, std::string password, CollectLinkEvents events)
    : options_(options), password_(std::move(password)), events_(std::move(events)),
      subscriptions_(CollectSubscriptions(options)) {}

CollectLink::~CollectLink() {
    Stop();
    if (mosq_)
        mosquitto_destroy(mosq_);
}

bool CollectLink::Start(std::string& error) {
    mosquitto_lib_init();
    const std::string clientId = options_.clientId.empty() ? DefaultCollectClientId() : options_.clientId;
    // Clean session is off, so the broker keeps the session of this client id between connections;
    // an empty configured id falls back to the default one.
    mosq_ = mosquitto_new(clientId.c_str(), false, this);
    if (mosq_ == nullptr) {
        error = "cannot make an MQTT client";
        return false;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(mosq_, MOSQ_OPT_RECEIVE_MAXIMUM, kReceiveMaximum);
    // The retry delay starts at 1 s and doubles up to 30 s: 1, 2, 4, 8, 16, 30, 30 and so on.
    mosquitto_reconnect_delay_set(mosq_, 1, 30, true);
    mosquitto_connect_v5_callback_set(mosq_,
                                      [](mosquitto*, void* data, int code, int flags,
                                         const mosquitto_property*) { LinkOf(data).OnConnect(code, flags); });
    mosquitto_disconnect_v5_callback_set(
        mosq_,
        [](mosquitto*, void* data, int code, const mosquitto_property*) { LinkOf(data).OnDisconnect(code); });
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* data, int, int count, const int* granted) {
        LinkOf(data).OnSubscribe(count, granted);
    });
    // The payload is copied by its length, so zero bytes inside it are kept.
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* data, const mosquitto_message* message) {
        LinkOf(data).events_.message(message->topic,
                                     std::string(static_cast<const char*>(message->payload),
                                                 static_cast<std::size_t>(message->payloadlen)));
    });
    // With a user but an empty password, only the user name is sent.
    if (!options_.user.empty())
        mosquitto_username_pw_set(mosq_, options_.user.c_str(),
                                  password_.empty() ? nullptr : password_.c_str());
    if (options_.endpoint.tls) {
        // Without a CA file, the certificates of the operating system are used.
        const int rc = options_.caFile.empty() ? mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                                               : mosquitto_tls_set(mosq_, options_.caFile.c_str(), nullptr,
                                                                   nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = fmt::format("the certificate authority file {} cannot be used: {}", options_.caFile,
                                mosquitto_strerror(rc));
            return false;
        }
    }
    // The session outlives the connection: without an expiry an MQTT 5 broker ends it at
    // the disconnect, whatever clean start says. The library keeps these properties for
    // each reconnection.
    mosquitto_property* properties = nullptr;
    mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL, kSessionExpirySeconds);
    mosquitto_property_add_int16(&properties, MQTT_PROP_RECEIVE_MAXIMUM, kReceiveMaximum);
    const int rc = mosquitto_connect_bind_v5(mosq_, options_.endpoint.host.c_str(), options_.endpoint.port,
                                             kKeepAliveSeconds, nullptr, properties);
    mosquitto_property_free_all(&properties);
    // A failed first attempt is only reported: Start still goes on to start the thread.
    if (rc != MOSQ_ERR_SUCCESS)
        events_.report(fmt::format("MQTT: cannot reach {}: {}; trying again", MqttUrlText(options_.endpoint),
                                   MqttErrorCause(rc, errno)));
    if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
        error = "cannot start the MQTT thread";
        return false;
    }
    started_ = true;
    return true;
}

void CollectLink::OnConnect(int code, int flags) {
    if (code != 0) {
        events_.report(fmt::format("MQTT: {} refused the connection: {}", MqttUrlText(options_.endpoint),
                                   mosquitto_reason_string(code)));
        return;
    }
    // A refused connection never sets this flag, so OnDisconnect stays silent for it.
    connected_ = true;
    // These pointers point into the strings of subscriptions_, which must not change until the
    // subscribe call returns.
    std::vector<char*> topics;
    for (std::string& topic : subscriptions_)
        topics.push_back(topic.data());
    mosquitto_subscribe_multiple(mosq_, nullptr, static_cast<int>(topics.size()), topics.data(), 1, 0,
                                 nullptr);
    // Bit 1 of flags means the broker kept the session. It is clear on a first connection, and
    // clear after an earlier one when the broker had dropped the session.
    events_.report(fmt::format("MQTT: connected to {}{}", MqttUrlText(options_.endpoint),
                               (flags & 1) != 0 ? " (session resumed)"
                               : everConnected_ ? " (the broker had lost the session)"
                                                : ""));
    everConnected_ = true;
}

void CollectLink::OnSubscribe(int count, const int* grantedQos) {
    for (int i = 0; i < count; ++i)
        if (grantedQos[i] >= 0x80) {
            events_.report(fmt::format("MQTT: the broker refused the subscription {}: {}",
                                       subscriptions_[static_cast<std::size_t>(i)],
                                       mosquitto_reason_string(grantedQos[i])));
            return;
        }
    events_.report("MQTT: subscribed to " + fmt::format("{}", fmt::join(subscriptions_, ", ")));
}

void CollectLink::OnDisconnect(int code) {
    // The exchange reports each connection's end only once; code 0 is an asked-for disconnect and
    // stays silent.
    if (!connected_.exchange(false))
        return;
    if (code != 0)
        events_.report(fmt::format("MQTT: the connection to {} ended: {}; trying again",
                                   MqttUrlText(options_.endpoint), mosquitto_reason_string(code)));
}

void CollectLink::Publish(const std::string& topic, const std::string& payload) {
    // Messages go out at QoS 1 and are retained by the broker.
    mosquitto_publish_v5(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                         true, nullptr);
}

void CollectLink::Disconnect() {
    if (mosq_)
        mosquitto_disconnect(mosq_);
}

void CollectLink::Stop() {
    // The exchange makes a second Stop, such as the one from the destructor, do nothing. The
    // disconnect comes first because loop_stop without force waits for the thread to end after it.
    if (started_.exchange(false)) {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
    }
}

} // namespace kantrel
