/*
 * Assembles and starts the program. make_builder registers the services, managed state and
 * handlers on a shell builder. run_with then builds the application context on a separate thread
 * with a large stack, installs the saved-password provider, builds the app on the GTK backend and
 * enters its event loop. A context that fails ends the process with exit code 101. A thread that
 * cannot be created, or an app that fails to build, is a fatal stop.
 */
#include "lib/run.h"

#include "lib/clock_tray.h"
#include "lib/commands.h"
#include "lib/handlers.h"
#include "lib/setup.h"
#include "platform/autostart/autostart.h"
#include "platform/base/fatal.h"
#include "platform/credentials/secret/secret_service_provider.h"
#include "platform/opener/opener.h"
#include "platform/shell/gtk/gtk_backend.h"
#include "platform/single_instance/single_instance.h"
#include "platform/updater/updater.h"
#include "saved_password/saved_password.h"
#include "update/pending_update.h"

#include <cstdio>
#include <cstdlib>
#include <pthread.h>

namespace velmora {

using platform::shell::Builder;

// The closure takes ownership of the watch options. setup_application takes them by value, so each
// run of the closure passes it a copy.
Builder make_builder(std::optional<std::string> single_instance_socket,
                     update::WatchOptions updates) {
    Builder builder;
    builder
        .service(std::make_shared<platform::single_instance::SingleInstance>(
            handle_second_instance, std::move(single_instance_socket)))
        .service(std::make_shared<platform::autostart::Autostart>(
            platform::autostart::LauncherKind::LaunchAgent, std::vector<std::string>{"--hidden"}))
        .service(std::make_shared<platform::updater::Updater>())
        .manage(std::make_shared<update::PendingUpdate>())
        .service(std::make_shared<platform::opener::Opener>(
            platform::opener::Options{.link_click_script = true}))
        .manage(std::make_shared<ClockTray>())
        .invoke_handler(dispatch_command)
        .setup([updates = std::move(updates)](platform::shell::App& app) {
            return setup_application(app, updates);
        })
        .on_window_event(handle_window_event);
    return builder;
}

namespace {

// 8 * 1024 * 1024 = 8,388,608 bytes, the 8 MiB named in the fatal message below.
constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

// The caller and the build thread share this job through a pointer. Its result starts as an
// Internal failure, so it holds an error rather than nothing until the builder assigns one.
struct ContextJob {
    ContextBuilder build;
    std::unique_ptr<platform::shell::EmbeddedAssets> assets;
    platform::Result<config::AppContext> result =
        platform::fail(platform::ErrorCode::Internal, "the context thread did not run");
};

// Thread entry. A std::exception from the builder becomes an Internal failure, so it reaches the
// joining thread as a value. The name "build-context" fits the platform's 16-byte limit for thread
// names.
void* build_context_thread(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    pthread_setname_np(pthread_self(), "build-context");
    try {
        job->result = job->build(std::move(job->assets));
    } catch (const std::exception& e) {
        job->result = platform::fail(platform::ErrorCode::Internal, e.what());
    }
    return nullptr;
}

} // namespace

// The job lives on this function's stack. Handing its address to the thread is sound because
// pthread_join below waits for the thread before the job goes out of scope.
platform::Result<config::AppContext> build_context_on_thread(ContextBuilder build_context) {
    // The empty asset set is made here and moved into the thread, which touches nothing else.
    ContextJob job{std::move(build_context), std::make_unique<platform::shell::EmbeddedAssets>()};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, context_stack_size);
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, build_context_thread, &job);
    // The attributes are only read by pthread_create, so they can be released before its result is
    // checked.
    pthread_attr_destroy(&attributes);
    if (error != 0)
        platform::fatal_stop("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    // The result is read only after the join, when the thread has finished writing it.
    return std::move(job.result);
}

void run() {
    run_with(config::build_app_context);
}

void run_with(ContextBuilder build_context) {
    // Uses the defaults: the standard single-instance socket and the standard update watch.
    auto builder = make_builder();
    auto context = build_context_on_thread(std::move(build_context));
    if (!context) {
        std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                     context.error().message.c_str());
        std::exit(101);
    }
    // The provider is installed before the app is built, so it is in place for anything the app
    // starts.
    saved_password::use_provider(platform::credentials::secret::make_provider());
    auto app = builder.build(std::move(*context), platform::shell::gtk::make_backend());
    if (!app)
        platform::fatal_stop("error while building Velmora: " + app.error().message);
    app->run(handle_run_event);
}

} // namespace velmora
