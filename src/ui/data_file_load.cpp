#include "ui/data_file_load.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "recording/recording_file.h"
#include "ui/dialogs.h"

namespace kantrel::ui {
namespace {

// A load that ends within this time shows no progress box; the window's input waits
// until then (it is processed afterwards, not lost).
constexpr int kBoxAfterMs = 300;
// How often the progress box is updated and the end of the worker is looked for.
constexpr int kPollMs = 20;

DataFileLoader& CustomLoader() {
    static DataFileLoader loader;
    return loader;
}

// What the worker and the window's thread share.
struct SharedLoad {
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> bytesRead{0};
    DataFileContent content; // written by the worker before `done`, read after it
};

std::uint64_t FileSize(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

int Permille(std::uint64_t done, std::uint64_t total) {
    if (total == 0)
        return 0;
    return static_cast<int>(std::min<std::uint64_t>(1000, done * 1000 / total));
}

} // namespace

void SetDataFileLoader(DataFileLoader loader) {
    CustomLoader() = std::move(loader);
}

std::optional<DataFileContent> LoadDataFileInBackground(const std::string& path, DataFileReadOptions options,
                                                         const QString& progressText) {
    auto shared = std::make_shared<SharedLoad>();
    options.cancel = &shared->cancel;
    const std::size_t slash = path.rfind('/');
    options.completeLinesOnly =
        options.completeLinesOnly || IsRecordingFileName(slash == std::string::npos ? path : path.substr(slash + 1));
    options.progress = [shared](std::uint64_t bytesRead) { shared->bytesRead = bytesRead; };
    const DataFileLoader loader = CustomLoader() ? CustomLoader() : DataFileLoader(LoadDataFile);
    std::thread worker([shared, loader, path, options] {
        shared->content = loader(path, options);
        shared->done = true;
    });

    // The timers of the window run on in this loop; a poll timer wakes it regularly.
    const std::uint64_t total = FileSize(path);
    QEventLoop loop;
    QTimer poll;
    poll.start(kPollMs);
    QElapsedTimer elapsed;
    elapsed.start();
    std::unique_ptr<ProgressBox> box;
    while (!shared->done) {
        // Until the box is there, the operator's input waits: it must not start another
        // LOAD or clear the table under the load.
        loop.processEvents(box ? QEventLoop::WaitForMoreEvents
                               : QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
        if (shared->done)
            break;
        if (!box && elapsed.elapsed() >= kBoxAfterMs)
            box = dialogs().OpenProgress(progressText);
        if (box) {
            box->SetPermille(Permille(shared->bytesRead, total));
            if (box->Cancelled()) {
                shared->cancel = true;
                shared->cancel.notify_all();
            }
        }
    }
    worker.join();
    if (shared->cancel || shared->content.stop == DataFileStop::Cancelled)
        return std::nullopt;
    return std::move(shared->content);
}

} // namespace kantrel::ui
