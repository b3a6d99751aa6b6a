/*
 * Storage for the link flags declared in the header; all four start false.
 */
#include "device/link_flags.h"

namespace kantrel {

std::atomic<bool> commandPending{false};
std::atomic<bool> instrumentConnected{false};
std::atomic<bool> dataErrorLatched{false};
std::atomic<bool> instrumentGone{false};

}  // namespace kantrel
