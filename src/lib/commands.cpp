/*
 * Answers the page's two commands, and dispatch_command matches them by name. For set_clock_state
 * it reads the argument through read_update_argument and clock::read_update, stores it in the
 * ClockTray slot and refreshes the tray. request_saved_password starts the saved-password request
 * at most once per run. Every handled command is answered, either with a refusal message or with
 * null.
 */
#include "lib/commands.h"

#include "clock/read.h"
#include "lib/clock_tray.h"
#include "lib/main_window.h"
#include "lib/tray.h"
#include "saved_password/saved_password.h"

namespace velmora {

std::atomic<bool> OFFERED_PASSWORD{false};

namespace {

constexpr std::string_view set_clock_state_name = "set_clock_state";
constexpr std::string_view request_saved_password_name = "request_saved_password";
constexpr std::string_view update_key = "update";

// Wraps a reader's message, e.g. "invalid args `update` for command `set_clock_state`: missing
// field `clockedIn`".
std::string invalid_args(std::string_view message) {
    return "invalid args `" + std::string(update_key) + "` for command `" +
           std::string(set_clock_state_name) + "`: " + std::string(message);
}

} // namespace

tl::expected<clock::ClockUpdate, std::string>
read_update_argument(const platform::shell::Arguments& arguments) {
    const auto* object = std::get_if<nlohmann::json>(&arguments);
    if (!object)
        return tl::unexpected(invalid_args("command " + std::string(set_clock_state_name) +
                                           " expected a value for key " + std::string(update_key) +
                                           " but the IPC call used a bytes payload"));
    const nlohmann::json* value = nullptr;
    // A JSON argument that is not an object is reported the same way as an object without the key.
    if (object->is_object()) {
        if (auto it = object->find(update_key); it != object->end())
            value = &*it;
    }
    if (!value)
        return tl::unexpected(invalid_args("command " + std::string(set_clock_state_name) +
                                           " missing required key " + std::string(update_key)));
    // The whole update is read before anything is stored, so a refused call leaves the clock state
    // unchanged.
    auto update = clock::read_update(*value);
    if (!update)
        return tl::unexpected(invalid_args(update.error()));
    return update;
}

void set_clock_state(const platform::shell::App& app, clock::ClockUpdate update) {
    {
        auto& slot = app.state<ClockTray>().clock_state;
        std::lock_guard lock(slot.mutex);
        slot.value = std::move(update);
    }
    // The lock is released first: the refresh takes it again, and never with the tray's.
    refresh_tray(app);
}

void request_saved_password(const platform::shell::App& app) {
    // Once per run, whatever becomes of the request: cancelled, nothing saved, no window.
    if (OFFERED_PASSWORD.exchange(true))
        return;
    auto window = app.window(main_window_label);
    if (!window)
        return;
    saved_password::request(app, *window);
}

bool dispatch_command(platform::shell::CommandCall& call) {
    if (call.command == set_clock_state_name) {
        auto update = read_update_argument(call.arguments);
        // Handled commands return true even when refused, so the shell does not also answer them
        // as unknown.
        if (!update) {
            call.responder.reject(update.error());
            return true;
        }
        set_clock_state(call.app, std::move(*update));
        call.responder.resolve(nullptr);
        return true;
    }
    if (call.command == request_saved_password_name) {
        // The page learns nothing about the credential: the answer is null at once.
        request_saved_password(call.app);
        call.responder.resolve(nullptr);
        return true;
    }
    return false;
}

} // namespace velmora
