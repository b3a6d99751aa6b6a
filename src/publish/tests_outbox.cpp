#include "publish/tests_outbox.h"

#include <cstring>
#include <fmt/format.h>

#include "recording/recording_file.h"
#include "publish/mqtt_publisher.h"

namespace kantrel {

TestsOutbox::TestsOutbox(MqttPublisher& publisher, std::string folder,
                         std::function<void(std::string)> report)
    : publisher_(publisher), folder_(std::move(folder)), report_(std::move(report)) {}

TestsOutbox::~TestsOutbox() {
    Close();
}

bool TestsOutbox::Add(std::string_view testJson) {
    if (!file_) {
        TestsFile::Created created = TestsFile::Create(folder_, UtcNow());
        if (!created.file) {
            Failed(fmt::format("cannot create {}: {}", created.path, std::strerror(created.error)));
            return false;
        }
        file_.emplace(std::move(*created.file));
        publisher_.TestsFileStarted(file_->recordingName());
    }
    if (const int error = file_->Append(testJson); error != 0) {
        Failed(fmt::format("cannot write to {}/{}: {}", folder_, file_->name(), std::strerror(error)));
        return false;
    }
    failureReported_ = false;
    return true;
}

void TestsOutbox::Close() {
    if (file_)
        file_->Close();
}

void TestsOutbox::Failed(const std::string& text) {
    if (failureReported_)
        return;
    failureReported_ = true;
    if (report_)
        report_("MQTT: " + text + ". The test is not published.");
}

} // namespace kantrel
