#pragma once

// Whether a save into a pipe or device the user named waits at most kWriteStallLimitMs
// (file_calls.h) for its reader to take more, or as long as it takes (the default). The
// window bounds the wait, so that a reader that stops reading cannot hold it; the
// recorder, which has no window to keep responsive, waits for a slow reader.

namespace kantrel {

void BoundPipeSaves(bool bounded);
bool PipeSavesBounded();

} // namespace kantrel
