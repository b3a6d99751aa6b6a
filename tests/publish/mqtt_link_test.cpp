// The MQTT link without a broker: which publishes can never be sent (and so are skipped
// by the sender) and which may work later, and a broker that cannot be reached, said once
// however often the link tries again.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "publish/mqtt_link.h"
#include "publish/mqtt_test_broker.h"

namespace kantrel {
namespace {

struct Said {
    std::vector<std::string> texts;
    std::vector<PublisherState> states;
};

MqttLink MakeLink(int port, Said& said) {
    MqttLinkOptions options;
    options.endpoint.host = "127.0.0.1";
    options.endpoint.port = port;
    options.clientId = "kantrel731-link-test";
    MqttLinkEvents events;
    events.report = [&said](const std::string& text) { said.texts.push_back(text); };
    events.state = [&said](PublisherState state) { said.states.push_back(state); };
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

} // namespace
} // namespace kantrel
