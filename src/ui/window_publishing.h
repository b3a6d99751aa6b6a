#pragma once

// Publishing from the window: when the setting MqttUrl names a broker, every recorded
// data set and every test the Tests window takes also goes there: the publisher sends the
// recordings and the tests file the Tests window writes (publish/mqtt_publisher.h,
// ui/tests_feature.h), and a small label under the status
// line says how it goes ("MQTT: connected", "MQTT: 12 data sets waiting", with the last
// failure said behind it). Another instrument plugged in later is published under its own
// serial. Without MqttUrl nothing of this exists and the window is as it always was.

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <string>

#include "publish/mqtt_publisher.h"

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

    QLabel* Label() const { return label_; }
    MqttPublisher& Publisher() { return *publisher_; }

private:
    WindowPublishing(TForm1& form, std::unique_ptr<MqttPublisher> publisher);
    void TestsFileStarted(const std::string& recordingName);
    void Tick();
    void ShowState();

    TForm1& form_;
    std::unique_ptr<MqttPublisher> publisher_;
    QLabel* label_ = nullptr;
    QTimer timer_;
    bool identified_ = false;
    std::string serial_; // of the instrument the publisher was told of
    QString shown_;      // the state text, whole
};

} // namespace kantrel::ui
