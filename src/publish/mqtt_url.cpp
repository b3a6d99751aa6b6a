/*
 * Parses a broker address into an MqttEndpoint or into an error text that quotes the address and
 * names its cause, built by Refuse. MqttUrlText writes an endpoint back as a URL and puts brackets
 * around any host that holds a colon.
 */
#include "publish/mqtt_url.h"

#include <charconv>
#include <fmt/format.h>

namespace kantrel {

namespace {

constexpr std::string_view kPlain = "mqtt://";
constexpr std::string_view kTls = "mqtts://";

MqttUrl Refuse(std::string_view url, std::string_view why) {
    return {std::nullopt, fmt::format("\"{}\" is no broker address ({}); use mqtt://host[:port] or "
                                      "mqtts://host[:port]",
                                      url, why)};
}

} // namespace

MqttUrl ParseMqttUrl(std::string_view url) {
    MqttEndpoint endpoint;
    std::string_view rest = url;
    if (rest.starts_with(kPlain)) {
        rest.remove_prefix(kPlain.size());
    } else if (rest.starts_with(kTls)) {
        rest.remove_prefix(kTls.size());
        endpoint.tls = true;
        endpoint.port = 8883;
    } else {
        return Refuse(url, "it does not begin with mqtt:// or mqtts://");
    }
    if (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    std::string_view host = rest;
    std::string_view port;
    // A bracketed IPv6 address: "[::1]:1883" gives host "::1" and port "1883"; "[::1]" alone keeps
    // the default port.
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return Refuse(url, "the [ of the address is not closed");
        host = rest.substr(1, close - 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty() && !after.starts_with(':'))
            return Refuse(url, "only a port may follow the address");
        port = after.empty() ? after : after.substr(1);
        if (!after.empty() && port.empty())
            return Refuse(url, "the port is missing after the colon");
    } else if (const std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (port.empty())
            return Refuse(url, "the port is missing after the colon");
    }
    if (host.empty())
        return Refuse(url, "the host is missing");
    // "user@host" or "host/path" is refused here.
    if (host.find_first_of("/@?# ") != std::string_view::npos)
        return Refuse(url, "a path, user or query has no place in it");
    if (!port.empty()) {
        int number = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
        // The whole port must be digits: "18a3" stops at 'a', and "0" or "70000" are out of range.
        if (ec != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535)
            return Refuse(url, "the port must be a number from 1 to 65535");
        endpoint.port = number;
    }
    endpoint.host = std::string(host);
    return {endpoint, {}};
}

std::string MqttUrlText(const MqttEndpoint& endpoint) {
    const bool v6 = endpoint.host.find(':') != std::string::npos;
    return fmt::format("{}{}{}{}:{}", endpoint.tls ? kTls : kPlain, v6 ? "[" : "", endpoint.host, v6 ? "]" : "",
                       endpoint.port);
}

} // namespace kantrel
