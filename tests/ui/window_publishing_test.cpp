// Publishing from the window: nothing without MqttUrl; a setting that cannot work is said
// in a box; configured, a line under the status line follows the publisher's state, also on
// a real broker (publish/mqtt_test_broker.h, started once for the suite) while the window
// waits for the lab's collector to say its data sets are stored.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <sys/stat.h>
#include <thread>

#include "core/ports.h"
#include "form_fixture.h"
#include "measure/device_parameters.h"
#include "publish/mqtt_test_broker.h"
#include "recording/flight_recorder.h"
#include "recording/recording_writer.h"
#include "recording/recordings_folder.h"
#include "settings/settings.h"
#include "ui/window_publishing.h"

namespace kantrel::test {
namespace {

class WindowPublishingTest : public FormTest {
protected:
    // Lets the window's events run until `done`, for at most a generous while.
    static bool ProcessEventsUntil(const std::function<bool()>& done) {
        const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= giveUpAt)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

TEST_F(WindowPublishingTest, WithoutMqttUrlNothingChanges) {
    ui::TForm1& window = StartForm();
    RecorderOptions recorder;
    EXPECT_EQ(ui::WindowPublishing::Start(window, recorder), nullptr);
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("MqttState")), nullptr);
    EXPECT_FALSE(recorder.started);
    EXPECT_FALSE(recorder.limits.keepUnpublished);
    EXPECT_TRUE(boxes.messages.empty());
}

TEST_F(WindowPublishingTest, SettingsThatCannotWorkAreSaidInABox) {
    // Relative paths are taken in the settings folder: what the working directory (a
    // shared folder) holds under those names, here pipes without a writer, is not read.
    const std::string folder = *ConfigFolder();
    for (const char* planted : {"pw", "ca.pem"})
        ASSERT_EQ(::mkfifo((std::filesystem::current_path() / planted).c_str(), 0600), 0);
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::mkfifo((folder + "/fifo").c_str(), 0600), 0);
    struct Case {
        std::string settings;
        std::string part;
    } cases[] = {
        {"[Config]\nMqttUrl=broker.lab\n", "MqttUrl in 731config.ini: \"broker.lab\" is no broker address"},
        {"[Config]\nMqttUrl=mqtt://broker.lab\nFlightRecorder=0\n", "FlightRecorder=0"},
        {"[Config]\nMqttUrl=mqtt://broker.lab\nMqttTopic=lab/#\n",
         "MqttTopic in 731config.ini: a topic prefix cannot hold the wildcards # and +."},
        {"[Config]\nMqttUrl=mqtt://broker.lab\nMqttTopic=$SYS/bench\n",
         "MqttTopic in 731config.ini: a topic beginning with $ belongs to the broker."},
        {"[Config]\nMqttUrl=mqtt://broker.lab\nMqttPasswordFile=/nonexistent/pw\n",
         "MqttPasswordFile: cannot read the password file /nonexistent/pw"},
        {"[Config]\nMqttUrl=mqtt://broker.lab\nMqttPasswordFile=pw\n",
         "MqttPasswordFile: cannot read the password file " + folder + "/pw: No such file or directory."},
        {"[Config]\nMqttUrl=mqtt://broker.lab\nMqttPasswordFile=" + folder + "/fifo\n",
         "MqttPasswordFile: cannot read the password file " + folder + "/fifo: it is not a regular file."},
        {"[Config]\nMqttUrl=mqtts://broker.lab\nMqttCa=ca.pem\n",
         "MqttCa: cannot read the certificate authorities file " + folder +
             "/ca.pem: No such file or directory."},
        {"[Config]\nMqttUrl=mqtts://broker.lab\nMqttCa=/dev/zero\n",
         "MqttCa: cannot read the certificate authorities file /dev/zero: it is not a regular file."},
        {"[Config]\nMqttUrl=mqtts://broker.lab\nMqttCa=fifo\n",
         "MqttCa: cannot read the certificate authorities file " + folder +
             "/fifo: it is not a regular file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        WriteSettings(c.settings);
        boxes.messages.clear();
        ui::TForm1& window = StartForm();
        RecorderOptions recorder;
        EXPECT_EQ(ui::WindowPublishing::Start(window, recorder), nullptr);
        ASSERT_EQ(boxes.messages.size(), 1u);
        EXPECT_NE(boxes.messages[0].text.find(c.part), std::string::npos) << boxes.messages[0].text;
        EXPECT_NE(boxes.messages[0].text.find("not published"), std::string::npos);
        EXPECT_EQ(boxes.messages[0].caption, "WARNING");
        EXPECT_FALSE(recorder.started);
    }
    for (const char* planted : {"pw", "ca.pem"})
        std::filesystem::remove(std::filesystem::current_path() / planted);
}

TEST_F(WindowPublishingTest, ABrokerThatIsNotThereIsSaidInTheStatusLineAndTheStateLine) {
    // Nothing listens on port 1: the connection is refused at once.
    WriteSettings("[Config]\nMqttUrl=mqtt://127.0.0.1:1\n");
    ui::TForm1& window = StartConnected();
    RecorderOptions recorder;
    std::unique_ptr<ui::WindowPublishing> publishing = ui::WindowPublishing::Start(window, recorder);
    ASSERT_NE(publishing, nullptr);
    EXPECT_TRUE(recorder.started);
    EXPECT_TRUE(recorder.limits.keepUnpublished);
    QLabel* state = window.findChild<QLabel*>(QStringLiteral("MqttState"));
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->text().startsWith(QStringLiteral("MQTT: ")));
    EXPECT_TRUE(ProcessEventsUntil([&] {
        return state->text().startsWith(QStringLiteral("MQTT: broker not reachable")) &&
               window.StatusText().contains(
                   QStringLiteral("MQTT: cannot reach the broker mqtt://127.0.0.1:1"));
    })) << state->text().toStdString()
        << " / " << window.StatusText().toStdString();
    publishing->Finish();
}

// The window on a real broker with MqttConfirm=stored, its data sets recorded by the flight
// recorder as in the program. No collector runs: the test publishes its stored mark.
class WindowPublishingOnBroker : public WindowPublishingTest {
protected:
    static void SetUpTestSuite() {
        broker_ = std::make_unique<mqtt::TestBroker>();
        ASSERT_TRUE(broker_->Ready()) << "mosquitto_passwd or openssl failed";
        ASSERT_TRUE(broker_->Start()) << "the broker did not start";
    }
    static void TearDownTestSuite() { broker_.reset(); }
    void SetUp() override { ASSERT_TRUE(broker_ && broker_->Running()) << "no broker"; }
    ~WindowPublishingOnBroker() override { StopPublishing(); }

    // The window's publishing and its flight recorder, as the program starts them.
    void StartPublishing() {
        RecorderOptions options;
        options.folder = RecordingsFolderPath().value_or("");
        publishing = ui::WindowPublishing::Start(*form, options);
        ASSERT_NE(publishing, nullptr);
        recorder = std::make_unique<FlightRecorder>(std::move(options));
        ports().dataSets = recorder.get();
        recorder->Start();
    }
    void StopPublishing() {
        ports().dataSets = nullptr;
        if (recorder)
            recorder->Close();
        recorder.reset();
        if (publishing)
            publishing->Finish();
        publishing.reset();
    }
    void SingleShot(std::int16_t raw) {
        form->ButtonSingleShot->click();
        FeedAndTick(1, raw);
    }
    // The whole line: a long one is cut short in the window and told whole in its tooltip.
    QString StateLine() const {
        if (!publishing)
            return {};
        const QLabel* label = publishing->Label();
        return label->toolTip().isEmpty() ? label->text() : label->toolTip();
    }
    bool StateLineBecomes(const QString& wanted) {
        return ProcessEventsUntil([&] { return StateLine() == wanted; });
    }

    static inline std::unique_ptr<mqtt::TestBroker> broker_;
    std::unique_ptr<ui::WindowPublishing> publishing;
    std::unique_ptr<FlightRecorder> recorder;
};

// What the broker took waits for the collector's mark; at the next start it is sent again
// from the mark (the broker may have lost it), and the mark ends the wait.
TEST_F(WindowPublishingOnBroker, TheStateLineCountsTheDataSetsWaitingForTheDatabaseUntilTheMark) {
    WriteSettings(fmt::format("[Config]\nMqttUrl={}\nMqttTopic=lab\nMqttConfirm=stored\n", broker_->Url()));
    mqtt::Subscriber bench(broker_->Port(), "window-data-sets", "lab/+/datasets");
    ASSERT_TRUE(bench.WaitSubscribed());
    StartConnected();
    deviceParameters.deviceSerial = "D731-0042";
    StartPublishing();
    for (const std::int16_t raw : {100, 200, 300})
        SingleShot(raw);
    const QString threeWaiting = QStringLiteral("MQTT: 3 data sets waiting, 3 of them for the database");
    EXPECT_TRUE(StateLineBecomes(threeWaiting)) << StateLine().toStdString();
    ASSERT_TRUE(ProcessEventsUntil([&] { return bench.Messages().size() >= 3; }));

    StopPublishing();
    StartPublishing();
    ASSERT_TRUE(ProcessEventsUntil([&] { return bench.Messages().size() >= 6; }))
        << "what no mark covers is sent again at the start";
    const std::vector<mqtt::Message> sent = bench.Messages();
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(sent[i + 3].payload, sent[i].payload);
    EXPECT_TRUE(StateLineBecomes(threeWaiting)) << StateLine().toStdString();

    // The collector's mark, as it publishes it after its commit: <serial>/<run id>/<line>.
    const std::string id = sent[0].payload.substr(sent[0].payload.find("\"id\":\"") + 6);
    const std::string runId = id.substr(id.find('/') + 1, id.find('/', id.find('/') + 1) - id.find('/') - 1);
    mqtt::Subscriber collector(broker_->Port(), "window-collector", "lab/nothing");
    ASSERT_TRUE(collector.WaitSubscribed());
    collector.PublishRetained(fmt::format("lab/D731-0042/stored/{}", runId),
                              fmt::format(R"({{"run":"{}","datasets":3,"tests":0}})", runId));
    EXPECT_TRUE(StateLineBecomes(QStringLiteral("MQTT: connected"))) << StateLine().toStdString();
    EXPECT_EQ(publishing->Publisher().Counts().waitingForDatabase, 0);
}

} // namespace
} // namespace kantrel::test
