#pragma once

// flock() for the Windows build (src/core/windows_include is on its include path there):
// LockFileEx on a range far beyond any data, so that the lock tells other programs the
// file is in use, as an advisory lock does, without blocking their reads of the data
// (Windows locks of a range that holds data forbid reading it). Implemented in
// file_calls_win.cpp.

#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8

int flock(int fd, int operation);
