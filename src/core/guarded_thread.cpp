/*
 * Runs a thread's body so that any exception leaving it becomes a sentence handed to the owner's
 * failure callback. It also starts such a body on a std::thread and returns why it could not start
 * instead of throwing.
 */
#include "core/guarded_thread.h"

#include <exception>
#include <fmt/format.h>
#include <utility>

namespace kantrel {

void RunGuarded(std::string_view what, const std::function<void()>& body, const ThreadFailure& failed) {
    try {
        body();
    } catch (const std::exception& e) {
        failed(fmt::format("the {} stopped: {}", what, e.what()));
    } catch (...) {
        failed(fmt::format("the {} stopped", what));
    }
}

std::string StartGuardedThread(std::thread& thread, std::string_view what, std::function<void()> body,
                               ThreadFailure failed) {
    try {
        // The name is copied into a std::string because the caller's view may not outlive the
        // thread.
        thread = std::thread([what = std::string(what), body = std::move(body), failed = std::move(failed)] {
            RunGuarded(what, body, failed);
        });
        return {};
    } catch (const std::exception& e) {
        return fmt::format("the {} cannot start: {}", what, e.what());
    }
}

} // namespace kantrel
