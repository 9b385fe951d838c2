#include "platform/shell/gtk/gtk_backend.h"
#include "platform/shell/shell.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace platform::shell::gtk {
namespace {

// Without a display the backend cannot start; building the application reports that as an
// error instead of ending the process.
TEST(GtkBackendInitialize, FailsWithoutADisplay) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("GDK_BACKEND", "x11", 1);

    Builder builder;
    auto app = builder.build(Context{}, make_backend());
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().code, ErrorCode::Unavailable);
    EXPECT_EQ(app.error().message,
              "cannot open a display for the window shell (is DISPLAY or WAYLAND_DISPLAY set?)");
}

} // namespace
} // namespace platform::shell::gtk
