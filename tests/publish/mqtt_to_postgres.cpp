// The consumer of the end-to-end suite: a persistent MQTT subscriber (clean session off,
// QoS 1, a fixed client id) that writes every data set it receives into a PostgreSQL
// table whose id is unique. A repeat (same id) leaves the table as it is and is counted
// in a table of its own. It runs as a child process of the suite, so that the suite can
// SIGKILL it and start it again as a real consumer would be.
//
//   mqtt_to_postgres PORT CLIENT_ID "CONNINFO"
//
// It says on standard output, one line each, "subscribed" when the broker confirmed the
// subscription and "disconnected" when the connection ended. libmosquitto calls every
// callback on the one thread of mosquitto_loop_forever, so "disconnected" comes after the
// last message received has been written. (libmosquitto 2.0 acknowledges a QoS 1 message
// before its callback runs: a subscriber killed inside the callback loses that message.)
// Any database error, and a data set that did not come with QoS 1 or came retained, ends
// the program with exit 1: a consumer that cannot write must not go on acknowledging.

#include <cstdio>
#include <cstdlib>
#include <libpq-fe.h>
#include <mosquitto.h>
#include <string>

namespace {

constexpr const char* kInsert = "INSERT INTO datasets (id, topic, payload) VALUES ($1, $2, $3) "
                                "ON CONFLICT (id) DO NOTHING";
constexpr const char* kRepeat = "INSERT INTO repeats (id, topic) VALUES ($1, $2)";

[[noreturn]] void Fail(const std::string& what, PGconn* db) {
    std::fprintf(stderr, "mqtt_to_postgres: %s: %s\n", what.c_str(), db ? PQerrorMessage(db) : "");
    std::exit(1);
}

void Say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// The value of "id" in a published JSON object; ids hold no quote or backslash.
std::string IdOf(const std::string& payload) {
    const std::string key = "\"id\":\"";
    const auto at = payload.find(key);
    if (at == std::string::npos)
        return {};
    const auto from = at + key.size();
    const auto end = payload.find('"', from);
    return end == std::string::npos ? std::string() : payload.substr(from, end - from);
}

bool Execute(PGconn* db, const char* statement, std::initializer_list<const char*> values, bool* inserted) {
    PGresult* result = PQexecParams(db, statement, static_cast<int>(values.size()), nullptr, values.begin(),
                                    nullptr, nullptr, 0);
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    if (ok && inserted)
        *inserted = std::string(PQcmdTuples(result)) == "1";
    PQclear(result);
    return ok;
}

void CreateTables(PGconn* db) {
    PGresult* result =
        PQexec(db, "CREATE TABLE IF NOT EXISTS datasets (id text PRIMARY KEY, topic text NOT NULL, "
                   "payload text NOT NULL);"
                   "CREATE TABLE IF NOT EXISTS repeats (id text NOT NULL, topic text NOT NULL)");
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    if (!ok)
        Fail("cannot create the tables", db);
}

void OnMessage(mosquitto*, void* context, const mosquitto_message* message) {
    auto* db = static_cast<PGconn*>(context);
    const std::string topic = message->topic;
    if (!topic.ends_with("/datasets"))
        return;
    const std::string payload(static_cast<const char*>(message->payload),
                              static_cast<std::size_t>(message->payloadlen));
    const std::string id = IdOf(payload);
    if (id.empty())
        Fail("a data set without an id on " + topic + ": " + payload, nullptr);
    // Subscribed with QoS 1, it gets the publisher's QoS where that is lower: a data set
    // sent with QoS 0 could be lost without anyone noticing.
    if (message->qos != 1 || message->retain)
        Fail(id + " came with QoS " + std::to_string(message->qos) + (message->retain ? ", retained" : ""),
             nullptr);
    bool inserted = false;
    if (!Execute(db, kInsert, {id.c_str(), topic.c_str(), payload.c_str()}, &inserted))
        Fail("cannot insert " + id, db);
    if (!inserted && !Execute(db, kRepeat, {id.c_str(), topic.c_str()}, nullptr))
        Fail("cannot count the repeat of " + id, db);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: mqtt_to_postgres PORT CLIENT_ID CONNINFO\n");
        return 2;
    }
    PGconn* db = PQconnectdb(argv[3]);
    if (PQstatus(db) != CONNECTION_OK)
        Fail("cannot connect to the database", db);
    CreateTables(db);

    mosquitto_lib_init();
    mosquitto* mosq = mosquitto_new(argv[2], false, db);
    if (mosq == nullptr)
        Fail("mosquitto_new failed", nullptr);
    mosquitto_reconnect_delay_set(mosq, 1, 1, false);
    mosquitto_connect_callback_set(mosq, [](mosquitto* m, void*, int rc) {
        if (rc == 0)
            mosquitto_subscribe(m, nullptr, "#", 1);
    });
    mosquitto_subscribe_callback_set(mosq,
                                     [](mosquitto*, void*, int, int, const int*) { Say("subscribed"); });
    mosquitto_disconnect_callback_set(mosq, [](mosquitto*, void*, int) { Say("disconnected"); });
    mosquitto_message_callback_set(mosq, OnMessage);
    // The first connection may fail while the broker is away: loop_forever goes on trying.
    mosquitto_connect(mosq, "127.0.0.1", std::atoi(argv[1]), 30);
    mosquitto_loop_forever(mosq, -1, 1);
    return 0;
}
