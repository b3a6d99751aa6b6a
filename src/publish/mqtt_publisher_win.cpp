// The Windows build has no MQTT link (its sockets and TLS are the Linux build's): the
// recorder refuses --mqtt before a publisher could be made, and one made all the same
// sends nothing and says so.
#include "publish/mqtt_publisher.h"

#include "core/host_identity.h"

namespace kantrel {
namespace {
constexpr const char* kNoMqtt = "MQTT publishing is not available in the Windows build";
} // namespace

std::string DefaultTopicPrefix() {
    return "kantrel731/" + HostName();
}

MqttPublisher::MqttPublisher(PublisherOptions options) : options_(std::move(options)) {}

MqttPublisher::~MqttPublisher() = default;

void MqttPublisher::Start() {
    Report(kNoMqtt);
}

void MqttPublisher::SetIdentity(PublisherIdentity identity) {
    std::lock_guard lock(mutex_);
    identity_ = std::move(identity);
}

void MqttPublisher::RecordingStarted(const std::string&, std::uint64_t) {}

void MqttPublisher::TestsFileStarted(const std::string&) {}

void MqttPublisher::OfferLive(std::string) {}

std::int64_t MqttPublisher::Finish(std::chrono::milliseconds) {
    return 0;
}

PublisherCounts MqttPublisher::Counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

std::string MqttPublisher::StatusText() const {
    return std::string("MQTT: ") + kNoMqtt;
}

void MqttPublisher::Run() {}

void MqttPublisher::Report(const std::string& text) {
    if (options_.report)
        options_.report(text);
}

} // namespace kantrel
