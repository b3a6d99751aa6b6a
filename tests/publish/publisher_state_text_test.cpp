// The MQTT state line of the window: what waits, and of it what waits for the database.

#include <gtest/gtest.h>

#include "publish/mqtt_publisher.h"

namespace kantrel {
namespace {

// Each case gives the state, the waiting count, how many of those are tests, how many wait for the
// database, and the full line. Tests are counted inside waiting: 13 waiting with 1 test reads as
// 12 data sets and 1 test.
TEST(PublisherStateText, SaysWhatWaitsAndOfItWhatWaitsForTheDatabase) {
    struct Case {
        PublisherState state;
        std::int64_t waiting, tests, forDatabase;
        const char* text;
    };
    // Counts follow the broker note when it is unreachable, but while connecting none are shown at
    // all.
    const Case cases[] = {
        {PublisherState::Connected, 0, 0, 0, "MQTT: connected"},
        {PublisherState::Connected, 12, 0, 0, "MQTT: 12 data sets waiting"},
        {PublisherState::Connected, 13, 1, 0, "MQTT: 12 data sets and 1 test waiting"},
        {PublisherState::Connected, 1200, 0, 800,
         "MQTT: 1200 data sets waiting, 800 of them for the database"},
        {PublisherState::Connected, 3, 3, 3, "MQTT: 3 tests waiting, 3 of them for the database"},
        {PublisherState::Unreachable, 50, 0, 20,
         "MQTT: broker not reachable, 50 data sets waiting, 20 of them for the database"},
        {PublisherState::Connecting, 50, 0, 20, "MQTT: connecting"},
    };
    for (const Case& c : cases) {
        // The expected text doubles as the trace label, so a failing row is named by the line it
        // should have produced.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PublisherStateText(c.state, c.waiting, c.tests, c.forDatabase), c.text);
    }
}

} // namespace
} // namespace kantrel
