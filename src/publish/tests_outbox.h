#pragma once

// Publishing the finished tests: each test's JSON object (files/test_results_text.h) is
// appended to this run's tests file (recording/tests_file.h), made at the first test, and the
// publisher sends it from there with the same guarantees as the data sets: at least once,
// across a broker outage or a crash. Used by the thread that takes the tests.

#include <functional>
#include <string>
#include <string_view>

#include "recording/tests_file.h"

namespace kantrel {

class MqttPublisher;

class TestsOutbox {
public:
    // `report`: a failure to write, in words, once until writing works again.
    TestsOutbox(MqttPublisher& publisher, std::string folder, std::function<void(std::string)> report);
    ~TestsOutbox();
    TestsOutbox(const TestsOutbox&) = delete;
    TestsOutbox& operator=(const TestsOutbox&) = delete;

    // True when the test is on the disk for the publisher.
    bool Add(std::string_view testJson) { return record_.Add(testJson); }
    // No more tests: the publisher may finish the file.
    void Close() { record_.Close(); }

    // The tests file, empty before the first test.
    std::string FileName() const { return record_.FileName(); }

private:
    TestsRecord record_;
};

} // namespace kantrel
