#pragma once

// LOAD of a data file without freezing the window: the file is read on a worker thread
// while the window's timers go on (the live values keep refreshing); after a moment a
// progress box with Cancel appears. Only the finished result comes back to the caller,
// who alone touches the table, so that a cancelled load leaves the window as it was.

#include <functional>
#include <optional>
#include <string>

#include <QString>

#include "files/data_file_reader.h"

namespace kantrel::ui {

// The content read, or nullopt when the operator cancelled. The caller's options are
// passed on; their progress and cancel are set here.
std::optional<DataFileContent> LoadDataFileInBackground(const std::string& path, DataFileReadOptions options,
                                                         const QString& progressText);

// What the worker runs (LoadDataFile); tests replace it to hold a load open. An empty
// function restores LoadDataFile.
using DataFileLoader = std::function<DataFileContent(const std::string& path, const DataFileReadOptions& options)>;
void SetDataFileLoader(DataFileLoader loader);

} // namespace kantrel::ui
