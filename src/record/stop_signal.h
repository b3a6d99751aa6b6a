#pragma once

// Ctrl+C (SIGINT), SIGTERM and SIGHUP (a closed terminal, a dropped ssh session) end a run
// the way its count or duration would: the first signal is noted and the run stops at its
// next tick, writing what was recorded; a second one ends the program at once, as the
// signal normally does. A signal the parent set to be ignored (nohup) stays ignored.

namespace kantrel::record {

void InstallStopSignalHandlers();
// 0, or the number of the first stop signal received.
int StopSignalReceived();

} // namespace kantrel::record
