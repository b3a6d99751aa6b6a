// Publishing from the window: nothing without MqttUrl; a setting that cannot work is said
// in a box; configured, a line under the status line follows the publisher's state.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

#include "recording/recording_writer.h"
#include "settings/settings.h"
#include "form_fixture.h"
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
         "MqttCa: cannot read the certificate authorities file " + folder + "/ca.pem: No such file or directory."},
        {"[Config]\nMqttUrl=mqtts://broker.lab\nMqttCa=/dev/zero\n",
         "MqttCa: cannot read the certificate authorities file /dev/zero: it is not a regular file."},
        {"[Config]\nMqttUrl=mqtts://broker.lab\nMqttCa=fifo\n",
         "MqttCa: cannot read the certificate authorities file " + folder + "/fifo: it is not a regular file."},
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
               window.StatusText().contains(QStringLiteral("MQTT: cannot reach the broker mqtt://127.0.0.1:1"));
    })) << state->text().toStdString() << " / " << window.StatusText().toStdString();
    publishing->Finish();
}

} // namespace
} // namespace kantrel::test
