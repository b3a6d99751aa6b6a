#pragma once

// The collector's connection to the broker: libmosquitto on its own thread, MQTT 5, a
// fixed client id with a persistent session (clean start off, a session expiry of a week),
// so that the broker keeps what the benches publish while the collector is away, and
// subscriptions with QoS 1, renewed at every connection.
//
// libmosquitto 2.0 acknowledges a QoS 1 message (PUBACK) before it hands the message over:
// it cannot wait for the database's commit (a manual acknowledgement comes with 2.1). A
// message received and not yet committed is lost with the collector if the collector dies;
// the stored marks are what make that harmless: a bench that waits for them sends again
// what no commit confirmed.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "collect/collect_options.h"

struct mosquitto;

namespace kantrel {

struct CollectLinkEvents {
    // A message (the library's thread): may wait, which holds the library's reading.
    std::function<void(std::string topic, std::string payload)> message;
    std::function<void(const std::string& text)> report; // a state change or failure, in words
};

class CollectLink {
public:
    CollectLink(const CollectOptions& options, std::string password, CollectLinkEvents events);
    ~CollectLink();
    CollectLink(const CollectLink&) = delete;
    CollectLink& operator=(const CollectLink&) = delete;

    // Starts the library's thread, which connects and goes on trying; false (with the
    // reason) when no client can be made.
    bool Start(std::string& error);
    // Retained, QoS 1 (any thread); sent once connected.
    void Publish(const std::string& topic, const std::string& payload);
    // Ends the session's connection (the session stays with the broker); the library's
    // thread ends once a waiting message callback has returned.
    void Disconnect();
    void Stop();
    bool Connected() const { return connected_; }

    void OnConnect(int code, int flags);
    void OnDisconnect(int code);
    void OnSubscribe(int count, const int* grantedQos);

private:
    const CollectOptions& options_;
    std::string password_;
    CollectLinkEvents events_;
    std::vector<std::string> subscriptions_;
    mosquitto* mosq_ = nullptr;
    std::atomic<bool> connected_{false};
    std::atomic<bool> started_{false};
    bool everConnected_ = false;
};

} // namespace kantrel
