#pragma once

// Where the broker is: "mqtt://host[:port]" (port 1883) or "mqtts://host[:port]" (TLS,
// port 8883). An IPv6 address goes in brackets: "mqtt://[::1]:1883".

#include <optional>
#include <string>
#include <string_view>

namespace kantrel {

struct MqttEndpoint {
    std::string host;
    int port = 1883;
    bool tls = false;
    bool operator==(const MqttEndpoint&) const = default;
};

struct MqttUrl {
    std::optional<MqttEndpoint> endpoint;
    std::string error; // when there is no endpoint
};

MqttUrl ParseMqttUrl(std::string_view url);

// The URL again, for messages.
std::string MqttUrlText(const MqttEndpoint& endpoint);

} // namespace kantrel
