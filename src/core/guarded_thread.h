#pragma once

// The program's own threads that work beside the window or the run (the publisher, the
// flight recorder's writer, the name look-up): a thread that cannot be started, or an
// exception that leaves its body (no memory, a thread of its own it could not start), is
// said in words through `failed`, the owner's one way of saying a failure, instead of
// ending the whole program without its summary or its saved data.

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace kantrel {

using ThreadFailure = std::function<void(const std::string& why)>;

// Runs `body`, handing an exception that leaves it to `failed`: "the <what> stopped: <cause>".
void RunGuarded(std::string_view what, const std::function<void()>& body, const ThreadFailure& failed);

// Starts `body` on `thread`, guarded as RunGuarded does. Empty, or why the thread could not
// start: "the <what> cannot start: <cause>" (`failed` is not called for that).
std::string StartGuardedThread(std::thread& thread, std::string_view what, std::function<void()> body,
                               ThreadFailure failed);

} // namespace kantrel
