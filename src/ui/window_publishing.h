#pragma once

// Publishing from the window: when the setting MqttUrl names a broker, every recorded
// data set and every test the Tests window takes also goes there
// (publish/mqtt_publisher.h, publish/tests_outbox.h), and a small label under the status
// line says how it goes ("MQTT: connected", "MQTT: 12 data sets waiting"). Without
// MqttUrl nothing of this exists and the window is as it always was.

#include <QObject>
#include <QTimer>
#include <memory>
#include <string_view>

#include "measure/test_detector.h"
#include "publish/mqtt_publisher.h"
#include "publish/tests_outbox.h"

class QLabel;

namespace kantrel {
struct RecorderOptions;
}

namespace kantrel::ui {

class TForm1;

class WindowPublishing : public QObject {
public:
    // Null when MqttUrl is empty, or when the settings keep it from working (said in a box).
    // Hooks the publisher into the flight recorder's options before it starts.
    static std::unique_ptr<WindowPublishing> Start(TForm1& form, RecorderOptions& recorderOptions);
    ~WindowPublishing() override;

    // At the window's end: a short wait for the broker; the rest goes at the next start.
    void Finish();

    // A test of the Tests window's series, to be published.
    void TestFinished(const TestResult& result, std::string_view unit);

    QLabel* Label() const { return label_; }
    MqttPublisher& Publisher() { return *publisher_; }

private:
    WindowPublishing(TForm1& form, std::unique_ptr<MqttPublisher> publisher, const std::string& folder);
    void Tick();

    TForm1& form_;
    std::unique_ptr<MqttPublisher> publisher_;
    TestsOutbox tests_;
    QLabel* label_ = nullptr;
    QTimer timer_;
    bool identified_ = false;
};

} // namespace kantrel::ui
