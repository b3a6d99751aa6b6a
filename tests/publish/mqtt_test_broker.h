#pragma once

// A real Mosquitto broker for the tests, started by the test on 127.0.0.1 with free ports
// in the test's own folder (never the system's broker), and a subscriber that collects
// what arrives. Waiting for the broker is waiting for an event with a generous time-out.
//
// Four listeners share one broker: plain and anonymous, with a password file, TLS with a
// certificate the test makes with openssl, and one whose access list allows only topics
// under "allowed/" (MQTT 5 clients get reason code 135 for any other). No message may be
// longer than kMaxPacketBytes. Persistence is on, so that a persistent
// subscriber's session and its queued messages survive a restart of the broker; or, as a
// lab that installs Mosquitto and changes nothing has it (`Defaults`), off, with at most
// 1000 messages queued for a client that is away and the rest dropped.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <mosquitto.h>
#include <mutex>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/test_environment.h"

extern char** environ;

namespace kantrel::test::mqtt {

using Clock = std::chrono::steady_clock;
inline constexpr auto kPatience = std::chrono::seconds(60);

// Started as root, the broker would become the user "mosquitto", who may not write in
// the test's folder: it stays who we are.
inline std::string UserName() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr ? entry->pw_name : "root";
}

// A port on 127.0.0.1 held for the whole test: bound (with SO_REUSEADDR) and never
// listened on, so that no other program gets it as a free port, while the broker, which
// binds it with SO_REUSEADDR as well, can listen on it. Without a listener a connection
// to it is refused at once: an unreachable broker.
class HeldPort {
public:
    HeldPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~HeldPort() { ::close(fd_); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

inline bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Runs a command to its end; its exit code.
inline int RunCommand(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "command.err", O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A certificate for 127.0.0.1 and its key, made now: PEM files `stem`.crt and `stem`.key.
inline bool MakeCertificate(const std::string& stem) {
    return RunCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                       "subjectAltName=IP:127.0.0.1", "-keyout", stem + ".key", "-out", stem + ".crt"}) == 0;
}

class TestBroker {
public:
    static constexpr const char* kUser = "bench";
    static constexpr const char* kPassword = "s3cret";
    static constexpr int kMaxPacketBytes = 10000;

    enum class Queue { Persistent, Defaults };
    explicit TestBroker(Queue queue = Queue::Persistent)
        : folder_(std::filesystem::current_path().string() + "/broker") {
        std::filesystem::create_directories(folder_ + "/db");
        const std::string passwords = folder_ + "/passwords";
        WriteFileBytes(passwords, "");
        ready_ = RunCommand({"mosquitto_passwd", "-b", passwords, kUser, kPassword}) == 0 &&
                 MakeCertificate(folder_ + "/server");
        WriteFileBytes(folder_ + "/mosquitto.conf",
                       fmt::format("per_listener_settings true\nuser {5}\n{8}max_packet_size {7}\n"
                                   "log_dest file {0}/broker.log\n"
                                   "listener {1} 127.0.0.1\nallow_anonymous true\n"
                                   "listener {2} 127.0.0.1\nallow_anonymous false\npassword_file {3}\n"
                                   "listener {4} 127.0.0.1\nallow_anonymous true\n"
                                   "certfile {0}/server.crt\nkeyfile {0}/server.key\n"
                                   "listener {6} 127.0.0.1\nallow_anonymous true\nacl_file {0}/acl\n",
                                   folder_, Port(), AuthPort(), passwords, TlsPort(), UserName(), AclPort(),
                                   kMaxPacketBytes,
                                   queue == Queue::Defaults
                                       ? ""
                                       : fmt::format("persistence true\npersistence_location {0}/db/\n"
                                                     "max_queued_messages 0\nmax_inflight_messages 0\n",
                                                     folder_)));
        SetAcl(kDefaultAcl);
    }
    ~TestBroker() { Stop(); }

    bool Ready() const { return ready_; }
    bool Running() const { return pid_ > 0; }
    int Port() const { return port_.Port(); }
    int AuthPort() const { return authPort_.Port(); }
    int TlsPort() const { return tlsPort_.Port(); }
    int AclPort() const { return aclPort_.Port(); }
    // The access list of the AclPort listener; the broker reads it when it starts.
    void SetAcl(const std::string& text) { WriteFileBytes(folder_ + "/acl", text); }
    static constexpr const char* kDefaultAcl = "topic readwrite allowed/#\n";
    std::string Certificate() const { return folder_ + "/server.crt"; }
    std::string Url() const { return fmt::format("mqtt://127.0.0.1:{}", Port()); }

    // Starts it and waits until every listener takes connections.
    bool Start() {
        std::string program = "mosquitto", option = "-c", conf = folder_ + "/mosquitto.conf";
        char* argv[] = {program.data(), option.data(), conf.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string output = folder_ + "/broker.out";
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const int spawned = posix_spawnp(&pid_, "mosquitto", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return false;
        const auto giveUpAt = Clock::now() + kPatience;
        while (Clock::now() < giveUpAt) {
            if (Accepts(Port()) && Accepts(AuthPort()) && Accepts(TlsPort()) && Accepts(AclPort()))
                return true;
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                ADD_FAILURE() << ReadFileBytes(folder_ + "/broker.out")
                              << ReadFileBytes(folder_ + "/broker.log");
                return false; // it ended: its log says why
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Ends it without a chance to save anything (a power cut, the OOM killer).
    void Kill() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Ends it the normal way, which writes its persistent sessions to disk.
    void Stop() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    std::string folder_;
    HeldPort port_, authPort_, tlsPort_, aclPort_;
    bool ready_ = false;
    pid_t pid_ = -1;
};

struct Message {
    std::string topic, payload;
    bool retained = false;
};

// A subscriber with a persistent session (clean session off, QoS 1): what is published
// while it is away, also while the broker restarts, reaches it when it is back.
class Subscriber {
public:
    Subscriber(int port, const std::string& clientId, const std::string& topic) : topic_(topic) {
        mosquitto_lib_init();
        mosq_ = mosquitto_new(clientId.c_str(), false, this);
        mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, static_cast<Subscriber*>(self)->topic_.c_str(), 1);
        });
        // Away from the broker, the subscription counts again only once renewed.
        mosquitto_disconnect_callback_set(mosq_, [](mosquitto*, void* self, int) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard lock(s->mutex_);
            s->subscribed_ = false;
        });
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard lock(s->mutex_);
            s->subscribed_ = true;
            s->changed_.notify_all();
        });
        mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* self, int) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard lock(s->mutex_);
            ++s->published_;
            s->changed_.notify_all();
        });
        mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard lock(s->mutex_);
            s->messages_.push_back(
                {m->topic,
                 std::string(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)),
                 m->retain});
        });
        mosquitto_connect_async(mosq_, "127.0.0.1", port, 30);
        mosquitto_loop_start(mosq_);
    }
    ~Subscriber() {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }

    bool WaitSubscribed() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [this] { return subscribed_; });
    }
    // Waits until `done` holds for the messages so far. It is asked ten times a second,
    // not for every message: a check over 100,000 messages per message would never end.
    bool WaitUntil(const std::function<bool(const std::vector<Message>&)>& done,
                   std::chrono::seconds patience = kPatience) {
        const auto giveUpAt = Clock::now() + patience;
        std::unique_lock lock(mutex_);
        while (!done(messages_)) {
            if (Clock::now() >= giveUpAt)
                return false;
            changed_.wait_for(lock, std::chrono::milliseconds(100));
        }
        return true;
    }
    std::vector<Message> Messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // A retained message (QoS 1), waited for until the broker has it.
    void PublishRetained(const std::string& topic, const std::string& payload) {
        std::unique_lock lock(mutex_);
        const int before = published_;
        mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                          true);
        changed_.wait_for(lock, kPatience, [&] { return published_ > before; });
    }

private:
    std::string topic_;
    mosquitto* mosq_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool subscribed_ = false;
    std::vector<Message> messages_;
    int published_ = 0;
};

} // namespace kantrel::test::mqtt
