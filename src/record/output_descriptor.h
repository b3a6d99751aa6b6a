#pragma once

// The output's descriptor when a reader sets its pace (a pipe, a FIFO, a terminal): the run
// writes to it without ever waiting, so that a reader that stops reading stops neither the
// measuring nor the end of the run.

namespace kantrel::record {

// A descriptor of the run's own for `fd` that never waits (writes fail with EAGAIN when the
// reader is behind), or -1 where `fd` is written as it is: a file or disk, or where no such
// descriptor can be had. The flag is set on a new opening of the pipe or terminal, never
// on the one the program was given, which the shell and other programs share.
int OpenWithoutWaiting(int fd, bool ownDescriptor);
// Waits up to `ms` for `fd` to take more bytes; false when it does not.
bool WaitUntilWritable(int fd, int ms);

} // namespace kantrel::record
