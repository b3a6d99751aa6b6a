#include "ui/window_publishing.h"

#include <QLabel>
#include <QPointer>
#include <cstdio>
#include <fmt/format.h>

#include "core/host_identity.h"
#include "measure/device_parameters.h"
#include "measure/meas_data.h"
#include "publish/dataset_message.h"
#include "publish/mqtt_topic.h"
#include "publish/mqtt_url.h"
#include "publish/password_file.h"
#include "recording/recording_file.h"
#include "recording/recording_writer.h"
#include "settings/settings.h"
#include "ui/form1.h"
#include "ui/qt_text.h"
#include "ui/tests_feature.h"

namespace kantrel::ui {

namespace {

constexpr int kTickMs = 100; // the window's refresh: the live values go at this rate
constexpr auto kDrainAtClose = std::chrono::seconds(2);
constexpr std::string_view kNotPublished = " Data sets are not published to the broker.";
constexpr std::string_view kNoSettingsFolder = "a relative path is taken in the settings folder, which is unknown";

// The publisher's options from the settings; an error text when they do not work.
std::optional<PublisherOptions> OptionsFromSettings(std::string& error) {
    const MqttUrl url = ParseMqttUrl(settings.MqttUrl);
    if (!url.endpoint) {
        error = "MqttUrl in 731config.ini: " + url.error + ".";
        return std::nullopt;
    }
    if (!settings.MqttTopic.empty())
        if (const auto problem = TopicPrefixProblem(settings.MqttTopic)) {
            error = "MqttTopic in 731config.ini: " + *problem + ".";
            return std::nullopt;
        }
    if (settings.MqttConfirm != "broker" && settings.MqttConfirm != "stored") {
        error = "MqttConfirm in 731config.ini: broker or stored, not \"" + settings.MqttConfirm + "\".";
        return std::nullopt;
    }
    if (!settings.FlightRecorder) {
        error = "MqttUrl needs the flight recorder, which FlightRecorder=0 turns off.";
        return std::nullopt;
    }
    const std::optional<std::string> folder = RecordingsFolderPath();
    if (!folder) {
        error = "MqttUrl needs a folder for the recordings (HOME or XDG_DATA_HOME).";
        return std::nullopt;
    }
    PublisherOptions options;
    options.endpoint = *url.endpoint;
    options.folder = *folder;
    options.topicPrefix = settings.MqttTopic;
    options.user = settings.MqttUser;
    options.live = settings.MqttLive;
    options.confirmStored = settings.MqttConfirm == "stored";
    options.program = "kantrel731";
    options.decimalSeparator = regional().DecimalSeparator();
    // Relative paths are taken in the settings folder: the working directory may be shared.
    if (!settings.MqttPasswordFile.empty()) {
        const std::optional<std::string> path = SettingsRelativePath(settings.MqttPasswordFile);
        if (!path || !ReadPasswordFile(*path, options.password, error)) {
            error = "MqttPasswordFile: " + (path ? error : std::string(kNoSettingsFolder)) + ".";
            return std::nullopt;
        }
    }
    if (url.endpoint->tls && !settings.MqttCa.empty()) {
        const std::optional<std::string> path = SettingsRelativePath(settings.MqttCa);
        const std::optional<std::string> problem = path ? CaFileProblem(*path) : std::string(kNoSettingsFolder);
        if (problem) {
            error = "MqttCa: " + *problem + ".";
            return std::nullopt;
        }
        options.caFile = *path;
    }
    return options;
}

} // namespace

std::unique_ptr<WindowPublishing> WindowPublishing::Start(TForm1& form, RecorderOptions& recorderOptions) {
    if (settings.MqttUrl.empty())
        return nullptr;
    std::string error;
    std::optional<PublisherOptions> options = OptionsFromSettings(error);
    if (!options) {
        TForm1::ShowMessageBox(error + std::string(kNotPublished), kCaptionWarning);
        return nullptr;
    }
    // A failure of the broker is said once in the status line, from the publisher's thread.
    QPointer<TForm1> target(&form);
    options->report = [target](std::string text) {
        QMetaObject::invokeMethod(
            target.data(), [target, text = Q(text)] { if (target) target->SetStatusText(text); },
            Qt::QueuedConnection);
    };
    auto publisher = std::make_unique<MqttPublisher>(std::move(*options));
    MqttPublisher* raw = publisher.get();
    recorderOptions.started = [raw](const std::string& name, std::uint64_t headerBytes) {
        raw->RecordingStarted(name, headerBytes);
    };
    recorderOptions.limits.keepUnpublished = true;
    publisher->Start();
    return std::unique_ptr<WindowPublishing>(new WindowPublishing(form, std::move(publisher)));
}

WindowPublishing::WindowPublishing(TForm1& form, std::unique_ptr<MqttPublisher> publisher)
    : form_(form), publisher_(std::move(publisher)) {
    label_ = new QLabel(&form);
    label_->setObjectName(QStringLiteral("MqttState"));
    label_->move(536, 82); // between the status line and the list
    ShowState();
    label_->show();
    connect(&timer_, &QTimer::timeout, this, [this] { TForm1::Safely([this] { Tick(); }); });
    timer_.start(kTickMs);
    if (form_.tests)
        form_.tests->SetOnTestsFileStarted([this](const std::string& name) { TestsFileStarted(name); });
}

WindowPublishing::~WindowPublishing() {
    Finish();
}

void WindowPublishing::Finish() {
    timer_.stop();
    // The tests file is let go first: the next program that publishes sends what is left.
    if (form_.tests) {
        form_.tests->SetOnTestsFileStarted({});
        form_.tests->CloseTestsFile();
    }
    if (publisher_)
        publisher_->Finish(kDrainAtClose);
}

void WindowPublishing::TestsFileStarted(const std::string& recordingName) {
    // The instrument that measured the tests names the topic.
    Tick();
    publisher_->TestsFileStarted(recordingName);
}

void WindowPublishing::Tick() {
    // The instrument's serial names the topics: known once its readout is done. Another
    // instrument plugged in later gets a connection, status and topics of its own.
    if (form_.InstrumentLive() && (!identified_ || deviceParameters.deviceSerial != serial_)) {
        identified_ = true;
        serial_ = deviceParameters.deviceSerial;
        publisher_->SetIdentity({deviceParameters.deviceSerial, deviceParameters.sensorSerial,
                                 form_.Label1 ? form_.Label1->text().toStdString() : std::string(), std::string(),
                                 HostName(), LoginName()});
    }
    if (settings.MqttLive && identified_ && form_.InstrumentLive() && measData != nullptr)
        publisher_->OfferLive(LiveValuesMessage(*measData, deviceParameters.unitText, regional().DecimalSeparator()));
    ShowState();
}

void WindowPublishing::ShowState() {
    // The failure said behind the state can be long: the line ends within the window and
    // is told whole in its tooltip.
    const QString text = Q(publisher_->StatusText());
    if (text != shown_)
        TForm1::SetLabelText(label_, TForm1::FittedToWindow(label_, text));
    shown_ = text;
}

} // namespace kantrel::ui
