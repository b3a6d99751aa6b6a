// A bench's data sets for the collector's benchmark (collect_bench.sh): publishes N data
// set messages with QoS 1 as fast as the broker acknowledges them, and ends when every one
// is acknowledged (mosquitto_pub -l ends at the end of its input with messages still in
// flight, which the broker then never gets).
//
//   mqtt_backlog_publisher PORT TOPIC SERIAL RUN N

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <mosquitto.h>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: mqtt_backlog_publisher PORT TOPIC SERIAL RUN N\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string topic = argv[2], serial = argv[3], run = argv[4];
    const long count = std::atol(argv[5]);
    std::atomic<long> acknowledged{0};
    mosquitto_lib_init();
    mosquitto* mosq = mosquitto_new(nullptr, true, &acknowledged);
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_max_inflight_messages_set(mosq, 1000);
    mosquitto_publish_callback_set(
        mosq, [](mosquitto*, void* data, int) { ++*static_cast<std::atomic<long>*>(data); });
    if (mosquitto_connect(mosq, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "mqtt_backlog_publisher: cannot connect to port %d\n", port);
        return 1;
    }
    mosquitto_loop_start(mosq);
    for (long i = 1; i <= count; ++i) {
        const std::string payload = fmt::format(
            R"({{"type":"dataset","number":{0},"timestamp":"2025-12-09T12:{1:02}:{2:02}.{3:03}+01:00","value":{0}.5,)"
            R"("min":1.25,"max":2.5,"min_avr":1.5,"max_avr":2.25,"unit":"N","id":"{4}/{5}/{0}","run":"{5}",)"
            R"("part":"P-17","station":"bench-3","operator":"anna"}})",
            i, i / 60000 % 60, i / 1000 % 60, i % 1000, serial, run);
        // The library's queue beyond its window is unbounded: keep it short.
        while (i - acknowledged.load() > 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        mosquitto_publish(mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                          false);
    }
    while (acknowledged.load() < count)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
    return 0;
}
