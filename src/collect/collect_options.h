#pragma once

// The command line of kantrel731-collect. Parsing is pure; the program applies the result.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "publish/mqtt_url.h"

namespace kantrel {

struct CollectOptions {
    MqttEndpoint endpoint{"localhost", 1883, false};
    // The benches' topic prefix; a level may be "+" (any host): the default takes every
    // bench that publishes under the recorder's default prefix, kantrel731/<host name>.
    std::string topicFilter = "kantrel731/+";
    std::string user, passwordFile, caFile;
    std::string clientId; // empty: DefaultCollectClientId()
    std::string share;    // an MQTT 5 shared subscription group; empty: none
    std::string database; // empty: DefaultCollectDatabase()
    std::size_t batchMessages = 5000;
    std::chrono::milliseconds batchWait{100};
    std::size_t maxQueued = 50000; // received, not yet stored: the broker keeps the rest
    bool quiet = false;
};

struct CollectCommandLine {
    CollectOptions options;
    bool help = false, version = false;
    std::string error; // the command line is wrong
};

CollectCommandLine ParseCollectCommandLine(const std::vector<std::string>& args);

std::string CollectUsage();

// Why the topic filter cannot name the benches' topics ('#', '+' inside a level, ...), or
// nullopt when it can.
std::optional<std::string> TopicFilterProblem(const std::string& filter);

// "kantrel731-collect-<host name>": the same after every start, so that the broker keeps
// the session and its messages for this collector while it is away.
std::string DefaultCollectClientId();

// <data folder>/kantrel731/lab.sqlite (XDG_DATA_HOME, else ~/.local/share); nullopt without
// HOME or XDG_DATA_HOME.
std::optional<std::string> DefaultCollectDatabase();

// The subscriptions: the data sets, tests and statuses below the filter, as shared
// subscriptions of `share` when one is given.
std::vector<std::string> CollectSubscriptions(const CollectOptions& options);

} // namespace kantrel
