/*
 * A process-wide switch, atomic so that any thread may set or read it.
 */
#include "core/pipe_save_bound.h"

#include <atomic>

namespace kantrel {
namespace {
std::atomic<bool> bounded{false};
} // namespace

void BoundPipeSaves(bool on) {
    bounded = on;
}

bool PipeSavesBounded() {
    return bounded;
}

} // namespace kantrel
