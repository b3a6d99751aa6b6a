// Broker addresses: mqtt://host[:port] and mqtts://host[:port].

#include <gtest/gtest.h>

#include "publish/mqtt_url.h"

namespace kantrel {
namespace {

TEST(MqttUrl, ReadsHostPortAndTls) {
    struct Case {
        const char* url;
        MqttEndpoint endpoint;
    } cases[] = {
        {"mqtt://broker.lab", {"broker.lab", 1883, false}},
        {"mqtt://broker.lab:1884", {"broker.lab", 1884, false}},
        {"mqtts://broker.lab", {"broker.lab", 8883, true}},
        {"mqtts://10.0.0.7:443/", {"10.0.0.7", 443, true}},
        {"mqtt://[::1]:1883", {"::1", 1883, false}},
        {"mqtt://[fe80::1]", {"fe80::1", 1883, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const MqttUrl parsed = ParseMqttUrl(c.url);
        ASSERT_TRUE(parsed.endpoint) << parsed.error;
        EXPECT_EQ(*parsed.endpoint, c.endpoint);
        // Comparing the optionals means an empty second parse fails here too, so the printed text
        // must be readable again and name the same endpoint.
        EXPECT_EQ(ParseMqttUrl(MqttUrlText(*parsed.endpoint)).endpoint, parsed.endpoint);
    }
}

// Each refused text must leave the endpoint empty and give an error that holds both a phrase
// naming the cause and the whole text as given.
TEST(MqttUrl, RefusesWhatIsNoBrokerAddress) {
    struct Case {
        const char* url;
        const char* why;
    } cases[] = {
        {"broker.lab", "does not begin with"},
        {"tcp://broker.lab", "does not begin with"},
        {"mqtt://", "host is missing"},
        {"mqtt://:1883", "host is missing"},
        {"mqtt://broker:", "port is missing"},
        {"mqtt://broker:0", "1 to 65535"},
        {"mqtt://broker:65536", "1 to 65535"},
        {"mqtt://broker:18x3", "1 to 65535"},
        {"mqtt://user@broker", "no place in it"},
        {"mqtt://broker/topic", "no place in it"},
        {"mqtt://[::1", "not closed"},
        {"mqtt://[::1]x", "only a port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const MqttUrl parsed = ParseMqttUrl(c.url);
        EXPECT_FALSE(parsed.endpoint);
        EXPECT_NE(parsed.error.find(c.why), std::string::npos) << parsed.error;
        // The whole URL must appear in the error, so the message alone tells which address was
        // refused.
        EXPECT_NE(parsed.error.find(c.url), std::string::npos) << parsed.error;
    }
}

} // namespace
} // namespace kantrel
