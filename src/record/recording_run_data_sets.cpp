// The data sets a run records: taken from the store's table after each processing tick,
// judged, counted and handed to the output, the JUnit report and the flight recording.

#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "core/date_time.h"
#include "core/value_text.h"
#include "measure/device_parameters.h"
#include "measure/format_value.h"
#include "measure/meas_data.h"
#include "record/aligned_text.h"
#include "record/console_report.h"
#include "record/output_file.h"
#include "record/recording_run.h"

namespace kantrel::record {

namespace {

// Milliseconds of sample time since the store was created.
std::int64_t SampleTimeMs(const TMeasData& store, double timestamp) {
    return std::llround((timestamp - store.clockStart) * 86400000.0);
}

} // namespace

void RecordingRun::TakeNewDataSets() {
    const TMeasData& store = *measData;
    const int newest = store.GetDataListPos();
    if (phase_ != Phase::Recording) {
        takenPos_ = newest;
        return;
    }
    // One tick stores at most about a second of data sets, far fewer than the table holds,
    // so the rows since the last one taken have not been overwritten yet.
    const int size = store.GetDataListSize();
    const int fresh = ((newest - takenPos_) % size + size) % size;
    for (int k = 1; k <= fresh; ++k)
        Accept(store.Row((takenPos_ + k + size) % size));
    takenPos_ = newest;
}

void RecordingRun::Accept(const tDataListArray& row) {
    if (options_.count && recorded_ >= *options_.count)
        return;
    if (options_.durationMs && SampleTimeMs(*measData, row.timestamp) > recordFromMs_ + *options_.durationMs)
        return;
    const auto number = ReadValueText(row.meanText, context_.decimalSeparator);
    const double value = number ? number->value : std::numeric_limits<double>::quiet_NaN();
    statistics_.Add(value);
    ++recorded_;
    const OutputDataSet dataSet{recorded_, &row, instants_->At(row.timestamp), Judge(value, options_.limits),
                                Overloaded(row, value)};
    if (dataSet.overload && overloaded_++ == 0 && !deviceErrorReported_) {
        console_.Error(fmt::format("kantrel731-record: warning: data set {} is overloaded: {} {} is beyond "
                                   "the instrument's range (nominal value {} {})\n",
                                   recorded_, WithoutLeadingBlanks(row.meanText), context_.unit,
                                   WithoutLeadingBlanks(FormatValue(deviceParameters.nominalValue)),
                                   context_.unit));
    }
    if (options_.limits.Any())
        CountVerdict(dataSet);
    if (!firstSerial_)
        firstSerial_ = row.serial;
    if (junit_ != nullptr)
        junit_->Add(JunitDataSetCase(context_, dataSet,
                                     FormatIsoTimestamp(dataSet.time.days, dataSet.time.utcOffsetSeconds),
                                     options_.limits, runInfo_.dutSerial));
    if (options_.format != OutputFormat::Xlsx) {
        output_.AppendDataSet(lineWriter_.Line(context_, dataSet));
        lastSavedSerial_ = row.serial;
    } else if (workbook_.Add(context_, dataSet)) {
        lastSavedSerial_ = row.serial;
    } else if (!workbookFull_) {
        workbookFull_ = true;
        console_.Error(fmt::format("kantrel731-record: the workbook is full: data sets after the {}th are "
                                   "not in it (they stay in the flight recording, offered as unsaved)\n",
                                   kWorkbookMaxDataSets));
    }
    if (accepted_)
        accepted_(row);
}

// As the verdict column says it: an overloaded data set within the limits did not pass.
void RecordingRun::CountVerdict(const OutputDataSet& dataSet) {
    switch (dataSet.verdict) {
    case Verdict::Pass:
        ++(dataSet.overload ? verdicts_.overload : verdicts_.pass);
        return;
    case Verdict::Low:
        ++verdicts_.low;
        return;
    case Verdict::High:
        ++verdicts_.high;
        return;
    case Verdict::Invalid:
        ++verdicts_.invalid;
        return;
    }
}

bool RecordingRun::Overloaded(const tDataListArray& row, double value) const {
    if (deviceErrorReported_)
        return true;
    const double nominal = deviceParameters.nominalValue;
    return ValueOverloaded(row, value, nominal);
}
} // namespace kantrel::record
