// The MQTT link without a real broker: which publishes can never be sent (and so are
// skipped by the sender) and which may work later, a broker that cannot be reached, said
// once however often the link tries again, and a broker that speaks only MQTT 3.1.1.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "publish/mqtt_link.h"
#include "publish/mqtt_test_broker.h"

namespace kantrel {
namespace {

struct Said {
    std::vector<std::string> texts;
    std::vector<PublisherState> states;
    std::vector<int> acknowledged;
};

MqttLink MakeLink(int port, Said& said) {
    MqttLinkOptions options;
    options.endpoint.host = "127.0.0.1";
    options.endpoint.port = port;
    options.clientId = "kantrel731-link-test";
    MqttLinkEvents events;
    events.report = [&said](const std::string& text) { said.texts.push_back(text); };
    events.state = [&said](PublisherState state) { said.states.push_back(state); };
    events.acknowledged = [&said](int messageId) { said.acknowledged.push_back(messageId); };
    return MqttLink(options, events);
}

TEST(MqttLink, APublishThatCanNeverBeSentIsToldFromOneThatMayWorkLater) {
    Said said;
    MqttLink link = MakeLink(1, said);
    ASSERT_TRUE(link.Create());
    const struct Case {
        const char* name;
        std::string topic;
        std::size_t payloadBytes;
        bool handedOver, neverSendable;
    } cases[] = {
        {"not connected: tried again later", "kantrel731/bench/D1/datasets", 100, false, false},
        {"a wildcard in the topic", "kantrel731/bench/D#1/datasets", 100, false, true},
        {"a topic that is no UTF-8", "kantrel731/bench/D\xff/datasets", 100, false, true},
        {"a topic longer than MQTT allows", std::string(70000, 't'), 100, false, true},
        {"an empty topic", "", 100, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PublishOutcome outcome = link.Publish(c.topic, std::string(c.payloadBytes, 'p'), 1, false);
        EXPECT_EQ(outcome.messageId.has_value(), c.handedOver);
        EXPECT_EQ(outcome.neverSendable, c.neverSendable);
        EXPECT_FALSE(outcome.cause.empty());
    }
    EXPECT_TRUE(said.texts.empty()); // the sender says what it skips, once per file and cause
}

TEST(MqttLink, ABrokerThatCannotBeReachedIsSaidOnceWhileTheLinkTriesAgain) {
    const test::mqtt::HeldPort nobodyListens;
    Said said;
    MqttLink link = MakeLink(nobodyListens.Port(), said);
    ASSERT_TRUE(link.Create());
    // The first try, and the next after the first pause of a second.
    const auto attempts = [&said] {
        return std::count(said.states.begin(), said.states.end(), PublisherState::Connecting);
    };
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (attempts() < 2 && std::chrono::steady_clock::now() < giveUpAt)
        if (!link.Turn(std::chrono::milliseconds(20)))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < 5 && link.Open(); ++i)
        link.Turn(std::chrono::milliseconds(20));
    EXPECT_EQ(attempts(), 2);
    EXPECT_FALSE(link.Connected());
    ASSERT_EQ(said.texts.size(), 1u);
    EXPECT_NE(said.texts[0].find("MQTT: cannot reach the broker mqtt://127.0.0.1:"), std::string::npos)
        << said.texts[0];
    EXPECT_NE(said.texts[0].find("refused"), std::string::npos) << said.texts[0]; // "Connection refused"
    ASSERT_FALSE(said.states.empty());
    EXPECT_EQ(said.states.back(), PublisherState::Unreachable);
}

// A broker of MQTT 3.1.1 only, on a port of its own: it answers a CONNECT of another
// protocol level as such a broker does (CONNACK "unacceptable protocol version", then it
// closes), takes a 3.1.1 CONNECT and acknowledges every QoS 1 PUBLISH.
class Mqtt311Broker {
public:
    Mqtt311Broker() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        ::listen(listener_, 4);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~Mqtt311Broker() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    int Port() const { return port_; }
    int V5Connects() const { return v5Connects_; }

private:
    // One packet: its first byte and its body; false at the connection's end.
    static bool ReadPacket(int fd, std::uint8_t& type, std::string& body) {
        std::uint8_t byte = 0;
        if (::recv(fd, &type, 1, MSG_WAITALL) != 1)
            return false;
        std::size_t length = 0;
        for (int shift = 0; ::recv(fd, &byte, 1, MSG_WAITALL) == 1; shift += 7) {
            length |= static_cast<std::size_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) {
                body.assign(length, '\0');
                return length == 0 ||
                       ::recv(fd, body.data(), length, MSG_WAITALL) == static_cast<ssize_t>(length);
            }
        }
        return false;
    }
    static void Send(int fd, std::initializer_list<std::uint8_t> bytes) {
        const std::vector<std::uint8_t> packet(bytes);
        (void)::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    }
    void Serve() {
        while (!stop_) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0)
                return;
            std::uint8_t type = 0;
            std::string body;
            while (ReadPacket(fd, type, body)) {
                if ((type >> 4) == 1) { // CONNECT: "\0\4MQTT", then the protocol level
                    if (body.size() > 6 && body[6] != 4) {
                        ++v5Connects_;
                        Send(fd, {0x20, 0x02, 0x00, 0x01});
                        break;
                    }
                    Send(fd, {0x20, 0x02, 0x00, 0x00});
                } else if ((type >> 4) == 3 && (type & 0x06) != 0 && body.size() >= 2) { // PUBLISH, QoS 1
                    const std::size_t topicLength = (std::uint8_t(body[0]) << 8) | std::uint8_t(body[1]);
                    if (body.size() >= topicLength + 4)
                        Send(fd, {0x40, 0x02, std::uint8_t(body[topicLength + 2]),
                                  std::uint8_t(body[topicLength + 3])});
                } else if ((type >> 4) == 12) { // PINGREQ
                    Send(fd, {0xd0, 0x00});
                }
            }
            ::close(fd);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> v5Connects_{0};
    std::thread thread_;
};

TEST(MqttLink, ABrokerOfMqtt311IsSpokenToInItAndItsBlindnessToRefusalsIsSaidOnce) {
    Mqtt311Broker broker;
    Said said;
    MqttLink link = MakeLink(broker.Port(), said);
    ASSERT_TRUE(link.Create());
    std::optional<int> sent;
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (said.acknowledged.empty() && std::chrono::steady_clock::now() < giveUpAt) {
        if (!link.Turn(std::chrono::milliseconds(20)))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (link.Connected() && !sent)
            sent = link.Publish("kantrel731/bench/D1/datasets", "{}", 1, false).messageId;
    }
    EXPECT_EQ(broker.V5Connects(), 1); // asked once in MQTT 5, at once again in 3.1.1
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(said.acknowledged, std::vector<int>{*sent});
    ASSERT_EQ(said.texts.size(), 1u) << said.texts.front();
    EXPECT_NE(said.texts[0].find("speaks only MQTT 3.1.1"), std::string::npos) << said.texts[0];
    EXPECT_NE(said.texts[0].find("cannot be seen"), std::string::npos) << said.texts[0];
    EXPECT_EQ(said.states.back(), PublisherState::Connected);
}

// A host name with several addresses: each is tried in turn at once, so a name whose first
// address has no broker (an IPv6 address before the IPv4 one the broker listens on)
// connects without a word and without the pause that follows a failed round.
TEST(MqttLink, EachAddressOfTheHostNameIsTriedInTurn) {
    Mqtt311Broker broker;
    Said said;
    MqttLinkOptions options;
    options.endpoint.host = "bench-broker";
    options.endpoint.port = broker.Port();
    options.clientId = "kantrel731-link-test";
    std::atomic<int> lookups = 0;
    options.resolve = [&lookups](const std::string& host, std::string&) {
        EXPECT_EQ(host, "bench-broker");
        ++lookups;
        return std::vector<std::string>{"::1", "127.0.0.1"};
    };
    MqttLinkEvents events;
    events.report = [&said](const std::string& text) { said.texts.push_back(text); };
    events.state = [&said](PublisherState state) { said.states.push_back(state); };
    MqttLink link(options, events);
    ASSERT_TRUE(link.Create());
    const auto started = std::chrono::steady_clock::now();
    while (!link.Connected() && std::chrono::steady_clock::now() < started + std::chrono::seconds(20))
        if (!link.Turn(std::chrono::milliseconds(20)))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(link.Connected());
    EXPECT_EQ(lookups, 1) << "one look-up for the round";
    for (const std::string& text : said.texts)
        EXPECT_EQ(text.find("cannot reach"), std::string::npos) << text;
}

} // namespace
} // namespace kantrel
