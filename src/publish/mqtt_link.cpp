#include "publish/mqtt_link.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <utility>
#include <vector>

#include "core/guarded_thread.h"
#include "publish/password_file.h"

namespace kantrel {

namespace {

constexpr int kKeepAliveSeconds = 30;
constexpr unsigned kLibraryWindow = 50;
constexpr auto kFirstRetry = std::chrono::seconds(1);
constexpr auto kLastRetry = std::chrono::seconds(30);
constexpr auto kCloseWait = std::chrono::seconds(1);
constexpr const char* kConnectionKind = "connection";

void InitLibraryOnce() {
    static const int initialised = mosquitto_lib_init();
    (void)initialised;
}

MqttLink& LinkOf(void* data) {
    return *static_cast<MqttLink*>(data);
}

bool IsNumericAddress(const std::string& host) {
    in6_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

// The library's error codes of a message that no later try can send.
bool NeverSendable(int rc) {
    return rc == MOSQ_ERR_PAYLOAD_SIZE || rc == MOSQ_ERR_OVERSIZE_PACKET || rc == MOSQ_ERR_MALFORMED_UTF8 ||
           rc == MOSQ_ERR_INVAL;
}

std::string ReasonText(int reasonCode, const std::string& brokersWords) {
    std::string text = fmt::format("{} (reason code {})", mosquitto_reason_string(reasonCode), reasonCode);
    if (!brokersWords.empty())
        text += ": " + brokersWords;
    return text;
}

std::string ReasonStringOf(const mosquitto_property* properties) {
    char* text = nullptr;
    if (properties == nullptr ||
        mosquitto_property_read_string(properties, MQTT_PROP_REASON_STRING, &text, false) == nullptr)
        return {};
    std::string result = text != nullptr ? text : "";
    std::free(text);
    return result;
}

} // namespace

std::string MqttErrorCause(int rc, int error, const std::string& logged) {
    if (rc == MOSQ_ERR_ERRNO)
        return std::strerror(error);
    if (rc == MOSQ_ERR_TLS && !logged.empty())
        return "TLS failed (" + logged + ")";
    if (rc == MOSQ_ERR_EAI)
        return "the host name is not known";
    std::string text = mosquitto_strerror(rc);
    while (text.ends_with('.'))
        text.pop_back();
    return text;
}

std::vector<std::string> SystemAddressesOf(const std::string& host, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    std::vector<std::string> addresses;
    for (const addrinfo* at = rc == 0 ? found : nullptr; at != nullptr; at = at->ai_next) {
        char text[NI_MAXHOST] = {};
        if (::getnameinfo(at->ai_addr, at->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0 &&
            std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.emplace_back(text);
    }
    if (found != nullptr)
        ::freeaddrinfo(found);
    if (addresses.empty())
        error = rc == EAI_NONAME || rc == 0 ? "the host name is not known" : ::gai_strerror(rc);
    return addresses;
}

// The host name looked up on a helper thread that nobody waits for: it ends on its own,
// and what it found stays here for the link, if the link is still there to look.
struct MqttLink::Lookup {
    std::mutex mutex;
    bool done = false;
    std::vector<std::string> addresses; // numeric, in the resolver's order
    std::string error;

    static std::shared_ptr<Lookup> Start(const std::string& host, const MqttLinkOptions::Resolve& resolve) {
        auto lookup = std::make_shared<Lookup>();
        std::thread thread;
        const std::string problem = StartGuardedThread(
            thread, "look-up of the host name",
            [lookup, host, resolve] {
                std::string error;
                std::vector<std::string> addresses =
                    resolve ? resolve(host, error) : SystemAddressesOf(host, error);
                lookup->Done(std::move(addresses), std::move(error));
            },
            [lookup](const std::string& why) { lookup->Done({}, why); });
        if (!problem.empty())
            lookup->Done({}, problem);
        else
            thread.detach();
        return lookup;
    }

    void Done(std::vector<std::string> found, std::string why) {
        std::lock_guard lock(mutex);
        addresses = std::move(found);
        error = std::move(why);
        done = true;
    }
};

MqttLink::MqttLink(MqttLinkOptions options, MqttLinkEvents events)
    : options_(std::move(options)), events_(std::move(events)), retryPause_(kFirstRetry) {}

MqttLink::~MqttLink() {
    if (mosq_ != nullptr)
        mosquitto_destroy(mosq_);
}

bool MqttLink::Create() {
    InitLibraryOnce();
    mosq_ = mosquitto_new(options_.clientId.c_str(), true, this);
    if (mosq_ == nullptr) {
        SetState(PublisherState::Failed);
        Say("client", fmt::format("cannot make an MQTT client: {}; nothing is published",
                                  std::strerror(errno != 0 ? errno : ENOMEM)));
        return false;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // The library walks its whole list of unacknowledged messages on every message handed
    // over and every acknowledgement: kept short, that costs little. What is handed over
    // beyond it waits in the library's queue and leaves as acknowledgements come back.
    mosquitto_max_inflight_messages_set(mosq_, kLibraryWindow);
    mosquitto_connect_v5_callback_set(mosq_, [](mosquitto*, void* data, int code, int,
                                                const mosquitto_property*) { LinkOf(data).OnConnect(code); });
    mosquitto_disconnect_callback_set(mosq_,
                                      [](mosquitto*, void* data, int) { LinkOf(data).OnDisconnect(); });
    mosquitto_publish_v5_callback_set(mosq_, [](mosquitto*, void* data, int messageId, int reasonCode,
                                                const mosquitto_property* properties) {
        LinkOf(data).OnPublish(messageId, reasonCode,
                               reasonCode >= 0x80 ? ReasonStringOf(properties) : std::string());
    });
    mosquitto_message_v5_callback_set(
        mosq_, [](mosquitto*, void* data, const mosquitto_message* message, const mosquitto_property*) {
            LinkOf(data).OnMessage(message->topic,
                                   std::string(static_cast<const char*>(message->payload),
                                               static_cast<std::size_t>(std::max(0, message->payloadlen))));
        });
    mosquitto_subscribe_v5_callback_set(mosq_, [](mosquitto*, void* data, int messageId, int count,
                                                  const int* granted, const mosquitto_property*) {
        LinkOf(data).OnSubscribe(messageId, count > 0 ? granted[0] : 0x80);
    });
    mosquitto_log_callback_set(
        mosq_, [](mosquitto*, void* data, int level, const char* text) { LinkOf(data).OnLog(level, text); });
    if (!options_.user.empty())
        mosquitto_username_pw_set(mosq_, options_.user.c_str(),
                                  options_.password.empty() ? nullptr : options_.password.c_str());
    if (!options_.willTopic.empty()) {
        const int rc = mosquitto_will_set(mosq_, options_.willTopic.c_str(),
                                          static_cast<int>(options_.willPayload.size()),
                                          options_.willPayload.data(), 1, true);
        if (rc != MOSQ_ERR_SUCCESS)
            Say("will",
                fmt::format("the status topic {} cannot be used: {}; the broker will not say when this "
                            "program is gone",
                            options_.willTopic, MqttErrorCause(rc, errno)));
    }
    return !options_.endpoint.tls || UseTlsContext();
}

// The TLS context is made here rather than by the library, which would open the
// certificate authorities file by name at each connection and look the host name up again
// on this thread: its authorities are the bytes of the file as it was checked (or the
// system's), and the broker's certificate must name the host the user gave, while the
// library connects to an address the look-up found.
bool MqttLink::UseTlsContext() {
    std::string error;
    SSL_CTX* context = MakeTlsContext(error);
    if (context != nullptr) {
        mosquitto_int_option(mosq_, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
        const int rc = mosquitto_void_option(mosq_, MOSQ_OPT_SSL_CTX, context);
        SSL_CTX_free(context); // the library holds its own reference
        if (rc == MOSQ_ERR_SUCCESS)
            return true;
        error = mosquitto_strerror(rc);
    }
    SetState(PublisherState::Failed);
    Say("client",
        options_.caFile.empty()
            ? fmt::format("TLS cannot be set up: {}; nothing is published", error)
            : fmt::format("the certificate authority file {} cannot be used: {}; nothing is published",
                          options_.caFile, error));
    return false;
}

namespace {

std::string OpenSslError(const char* what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return what;
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return fmt::format("{} ({})", what, text);
}

// The certificates in PEM bytes, added to the context's store: how many.
int AddCertificates(SSL_CTX* context, const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr)
        return 0;
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    int added = 0;
    for (int i = 0; infos != nullptr && i < sk_X509_INFO_num(infos); ++i)
        if (X509* certificate = sk_X509_INFO_value(infos, i)->x509; certificate != nullptr)
            added += X509_STORE_add_cert(SSL_CTX_get_cert_store(context), certificate) == 1 ? 1 : 0;
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    ERR_clear_error();
    return added;
}

// The whole file behind `fd`, from its start.
std::optional<std::string> ReadFrom(int fd, std::size_t maxBytes) {
    std::string bytes;
    char piece[16384];
    for (;;) {
        const ssize_t got = ::pread(fd, piece, sizeof piece, static_cast<off_t>(bytes.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0 || bytes.size() + static_cast<std::size_t>(got) > maxBytes)
            return bytes;
        bytes.append(piece, static_cast<std::size_t>(got));
    }
}

// The server name the broker is asked for in the handshake: the host the user gave, not
// the address the library connects to.
void NameTheServer(const SSL* ssl, int where, int) {
    if ((where & SSL_CB_HANDSHAKE_START) == 0)
        return;
    SSL* connection = const_cast<SSL*>(ssl);
    const auto* host = static_cast<const std::string*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(connection)));
    if (host != nullptr && !IsNumericAddress(*host))
        SSL_set_tlsext_host_name(connection, host->c_str());
}

} // namespace

SSL_CTX* MqttLink::MakeTlsContext(std::string& error) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        error = OpenSslError("no TLS context");
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    bool trusted = false;
    if (options_.caFile.empty()) {
        trusted = SSL_CTX_set_default_verify_paths(context) == 1;
        error =
            trusted ? std::string() : OpenSslError("the system's certificate authorities cannot be loaded");
    } else if (const int fd = OpenCaFile(options_.caFile, error); fd >= 0) {
        const std::optional<std::string> pem = ReadFrom(fd, kMaxCaFileBytes);
        const int readError = errno;
        ::close(fd);
        trusted = pem && AddCertificates(context, *pem) > 0;
        if (!trusted)
            error = pem ? "it holds no certificate" : std::strerror(readError);
    }
    X509_VERIFY_PARAM* check = SSL_CTX_get0_param(context);
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const std::string& host = options_.endpoint.host;
    const bool named = IsNumericAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(check, host.c_str()) == 1
                                              : X509_VERIFY_PARAM_set1_host(check, host.c_str(), 0) == 1;
    if (trusted && !named)
        error = OpenSslError("the host name cannot be checked");
    if (!trusted || !named) {
        SSL_CTX_free(context);
        return nullptr;
    }
    SSL_CTX_set_app_data(context, &options_.endpoint.host);
    SSL_CTX_set_info_callback(context, NameTheServer);
    return context;
}

void MqttLink::SetState(PublisherState state) {
    state_ = state;
    if (events_.state)
        events_.state(state);
}

void MqttLink::Say(const std::string& kind, const std::string& text) {
    if (!said_.insert(kind).second)
        return;
    if (events_.report)
        events_.report("MQTT: " + text);
}

void MqttLink::Failed(const std::string& why) {
    socketOpen_ = false;
    connected_ = false;
    // The host name's next address is tried at once; the round fails with its last one.
    if (nextAddress_ < addresses_.size())
        return;
    addresses_.clear();
    // A broker may end the connection after it refused a publish: that refusal was said.
    if (!refused_ && !refusalOnConnection_) {
        SetState(PublisherState::Unreachable);
        Say(kConnectionKind,
            fmt::format("cannot reach the broker {}: {}. The data sets wait in the recordings until "
                        "it can be reached.",
                        MqttUrlText(options_.endpoint), why));
    }
    retryAt_ = std::chrono::steady_clock::now() + retryPause_;
    retryPause_ = std::min<std::chrono::steady_clock::duration>(retryPause_ * 2, kLastRetry);
}

void MqttLink::StartConnecting() {
    const std::string& host = options_.endpoint.host;
    if (IsNumericAddress(host))
        return Connect(host);
    if (addresses_.empty()) {
        // Each round of tries looks the name up again: its addresses may have changed.
        if (!lookup_)
            lookup_ = Lookup::Start(host, options_.resolve);
        std::string error;
        {
            std::lock_guard lock(lookup_->mutex);
            if (!lookup_->done)
                return; // asked again at the next turn
            addresses_ = lookup_->addresses;
            error = lookup_->error;
        }
        lookup_.reset();
        nextAddress_ = 0;
        if (addresses_.empty())
            return Failed(error);
    }
    // Never the name: the library would look it up again on this thread. TLS checks the
    // certificate against the name all the same (MakeTlsContext).
    Connect(addresses_[nextAddress_++]);
}

void MqttLink::Connect(const std::string& address) {
    lastError_.clear();
    if (state_ != PublisherState::Refused)
        SetState(PublisherState::Connecting);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, mqtt5_ ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    const int rc = mosquitto_connect_async(mosq_, address.c_str(), options_.endpoint.port, kKeepAliveSeconds);
    const int error = errno;
    if (rc != MOSQ_ERR_SUCCESS)
        return Failed(MqttErrorCause(rc, error, lastError_));
    socketOpen_ = true;
}

bool MqttLink::Turn(std::chrono::milliseconds wait) {
    if (mosq_ == nullptr)
        return false;
    if (!socketOpen_ && std::chrono::steady_clock::now() >= retryAt_)
        StartConnecting();
    if (!socketOpen_)
        return false;
    const bool wasConnected = connected_;
    const int rc = LoopOnce(wait);
    const int error = errno;
    if (rc != MOSQ_ERR_SUCCESS || (wasConnected && !connected_)) {
        if (fallingBack_) {
            // Spoken to in 3.1.1 at once, without a pause, at the same address.
            fallingBack_ = false;
            socketOpen_ = false;
            connected_ = false;
            retryAt_ = {};
            if (nextAddress_ > 0)
                --nextAddress_;
        } else {
            Failed(MqttErrorCause(rc, error, lastError_));
        }
    }
    return true;
}

// What mosquitto_loop does, without its wake-up pipe: the library puts a byte into it
// for every message handed over and its loop takes one back per call, so after a batch
// of a hundred data sets it would go round a hundred times for nothing. Only the
// connection is watched here; the owner's thread itself hands over the messages.
int MqttLink::LoopOnce(std::chrono::milliseconds wait) {
    const int socket = mosquitto_socket(mosq_);
    if (socket < 0)
        return MOSQ_ERR_NO_CONN;
    pollfd watched{socket, static_cast<short>(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0)), 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(wait.count()));
    if (ready < 0)
        return errno == EINTR ? MOSQ_ERR_SUCCESS : MOSQ_ERR_ERRNO;
    int rc = MOSQ_ERR_SUCCESS;
    if ((watched.revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
        // Each acknowledgement read lets the library write a waiting message: held back
        // until all are read, they leave together.
        Cork(true);
        rc = mosquitto_loop_read(mosq_, 1);
        if (mosquitto_socket(mosq_) == socket)
            Cork(false);
    }
    if (rc == MOSQ_ERR_SUCCESS && (watched.revents & POLLOUT) != 0 && mosquitto_socket(mosq_) >= 0)
        rc = mosquitto_loop_write(mosq_, 1);
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(mosq_) >= 0)
        rc = mosquitto_loop_misc(mosq_);
    return rc;
}

void MqttLink::Cork(bool on) {
    const int socket = mosq_ != nullptr ? mosquitto_socket(mosq_) : -1;
    const int value = on ? 1 : 0;
    if (socket >= 0)
        ::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

PublishOutcome MqttLink::Publish(const std::string& topic, const std::string& payload, int qos, bool retain) {
    int id = 0;
    const int rc = mosquitto_publish_v5(mosq_, &id, topic.c_str(), static_cast<int>(payload.size()),
                                        payload.data(), qos, retain, nullptr);
    if (rc == MOSQ_ERR_SUCCESS)
        return {id, false, {}};
    const int error = errno;
    return {std::nullopt, NeverSendable(rc), MqttErrorCause(rc, error, lastError_)};
}

bool MqttLink::Subscribe(const std::string& pattern) {
    int id = 0;
    const int rc = mosquitto_subscribe_v5(mosq_, &id, pattern.c_str(), 1, 0, nullptr);
    if (rc == MOSQ_ERR_SUCCESS)
        subscribing_[id] = pattern;
    else
        Say("subscribe " + pattern,
            fmt::format("cannot subscribe to {}: {}", pattern, MqttErrorCause(rc, errno, lastError_)));
    return rc == MOSQ_ERR_SUCCESS;
}

void MqttLink::OnMessage(const std::string& topic, const std::string& payload) {
    if (events_.message)
        events_.message(topic, payload);
}

void MqttLink::OnSubscribe(int messageId, int grantedQos) {
    const auto found = subscribing_.find(messageId);
    if (found != subscribing_.end()) {
        if (grantedQos >= 0x80)
            Say("subscription refused " + found->second,
                fmt::format("the broker refused the subscription to {} (reason code {}); what is published "
                            "there does not come (its access list must let this user read it)",
                            found->second, grantedQos));
        subscribing_.erase(found);
    }
    if (events_.subscribed)
        events_.subscribed();
}

void MqttLink::Close(const std::string& topic, const std::string& payload) {
    if (!connected_)
        return;
    Publish(topic, payload, 1, true);
    mosquitto_disconnect(mosq_);
    const auto giveUpAt = std::chrono::steady_clock::now() + kCloseWait;
    while (connected_ && std::chrono::steady_clock::now() < giveUpAt &&
           LoopOnce(std::chrono::milliseconds(50)) == MOSQ_ERR_SUCCESS) {
    }
}

void MqttLink::OnConnect(int code) {
    if (code == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION && mqtt5_) {
        mqtt5_ = false;
        fallingBack_ = true;
        return;
    }
    if (code != 0) {
        refused_ = true;
        SetState(PublisherState::Refused);
        Say(kConnectionKind,
            fmt::format("the broker {} refused the connection: {}", MqttUrlText(options_.endpoint),
                        mqtt5_ ? ReasonText(code, {}) : mosquitto_connack_string(code)));
        return;
    }
    connected_ = true;
    refused_ = false;
    refusalOnConnection_ = false;
    retryPause_ = kFirstRetry;
    addresses_.clear(); // a connection lost later begins a new round with a new look-up
    SetState(PublisherState::Connected);
    if (!mqtt5_)
        Say("mqtt3",
            fmt::format("the broker {} speaks only MQTT 3.1.1, where a publish it refuses (a topic its "
                        "access list denies) is acknowledged like any other: such refusals cannot be seen",
                        MqttUrlText(options_.endpoint)));
    if (events_.connected)
        events_.connected();
}

void MqttLink::OnDisconnect() {
    connected_ = false;
    subscribing_.clear(); // a subscription ends with its connection
}

void MqttLink::OnPublish(int messageId, int reasonCode, const std::string& reasonText) {
    if (reasonCode >= 0x80) {
        refusalOnConnection_ = true;
        if (events_.refused)
            events_.refused(messageId, ReasonText(reasonCode, reasonText));
        return;
    }
    // The broker took a message: the connection works, a later failure of it is news.
    said_.erase(kConnectionKind);
    if (events_.acknowledged)
        events_.acknowledged(messageId);
}

void MqttLink::OnLog(int level, const char* text) {
    if ((level & MOSQ_LOG_ERR) != 0 && text != nullptr)
        lastError_ = text;
}

} // namespace kantrel
