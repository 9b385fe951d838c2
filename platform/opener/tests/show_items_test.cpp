/*
 * Checks how show_items_outcome sorts the errors a ShowItems call can end with into Taken,
 * NotTaken and Cancelled, so that the folder fallback runs only when no file manager has the
 * request. Each parameter row builds a real GError, either one of GIO's own or one mapped from a
 * D-Bus error name, and passes it in. A separate test covers the answered call, which has no error
 * at all.
 */
#include "platform/opener/show_items.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace platform::opener {
namespace {

// The name also becomes the gtest case name through the lambda given to INSTANTIATE_TEST_SUITE_P,
// so it must be unique and fit gtest's naming rules.
struct OutcomeCase {
    std::string name;
    // The error as it comes off the bus (a D-Bus error name), or one of GIO's own.
    std::string dbus_error;
    // Read only when dbus_error is empty; rows that come from the bus pass {} and their value is
    // never used.
    GIOErrorEnum io_error = G_IO_ERROR_FAILED;
    ShowItemsOutcome outcome;
};

// Lets gtest print a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const OutcomeCase& row, std::ostream* out) {
    *out << row.name;
}

class ShowItemsOutcomeTest : public testing::TestWithParam<OutcomeCase> {};

TEST_P(ShowItemsOutcomeTest, FallsBackOnlyWhenNoFileManagerHasTheCall) {
    const auto& param = GetParam();
    // A D-Bus name that GIO has registered maps to its G_DBUS_ERROR code. An unregistered one,
    // such as a file manager's own error, becomes a remote error that matches none of the checked
    // codes and so comes out as NotTaken.
    g_autoptr(GError) error =
        param.dbus_error.empty()
            ? g_error_new_literal(G_IO_ERROR, param.io_error, "local")
            : g_dbus_error_new_for_dbus_error(param.dbus_error.c_str(), "from the bus");
    // The message shows which of the two kinds of error was built when a row fails.
    EXPECT_EQ(show_items_outcome(error), param.outcome) << error->message;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ShowItemsOutcomeTest,
    testing::Values(
        OutcomeCase{"our_timeout", "", G_IO_ERROR_TIMED_OUT, ShowItemsOutcome::Taken},
        OutcomeCase{"no_reply", "org.freedesktop.DBus.Error.NoReply", {}, ShowItemsOutcome::Taken},
        OutcomeCase{
            "bus_timeout", "org.freedesktop.DBus.Error.Timeout", {}, ShowItemsOutcome::Taken},
        OutcomeCase{
            "bus_timed_out", "org.freedesktop.DBus.Error.TimedOut", {}, ShowItemsOutcome::Taken},
        OutcomeCase{"cancelled", "", G_IO_ERROR_CANCELLED, ShowItemsOutcome::Cancelled},
        OutcomeCase{"service_unknown",
                    "org.freedesktop.DBus.Error.ServiceUnknown",
                    {},
                    ShowItemsOutcome::NotTaken},
        OutcomeCase{"name_has_no_owner",
                    "org.freedesktop.DBus.Error.NameHasNoOwner",
                    {},
                    ShowItemsOutcome::NotTaken},
        OutcomeCase{"start_failed",
                    "org.freedesktop.DBus.Error.Spawn.ChildExited",
                    {},
                    ShowItemsOutcome::NotTaken},
        OutcomeCase{"unknown_method",
                    "org.freedesktop.DBus.Error.UnknownMethod",
                    {},
                    ShowItemsOutcome::NotTaken},
        OutcomeCase{"unknown_object",
                    "org.freedesktop.DBus.Error.UnknownObject",
                    {},
                    ShowItemsOutcome::NotTaken},
        OutcomeCase{"access_denied",
                    "org.freedesktop.DBus.Error.AccessDenied",
                    {},
                    ShowItemsOutcome::NotTaken},
        OutcomeCase{"file_manager_own_error",
                    "org.example.FileManager.Error.NoSuchFile",
                    {},
                    ShowItemsOutcome::NotTaken},
        OutcomeCase{"connection_closed", "", G_IO_ERROR_CLOSED, ShowItemsOutcome::NotTaken}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

// A null error stands for a call the file manager answered.
TEST(ShowItemsOutcome, AnAnswerIsTaken) {
    EXPECT_EQ(show_items_outcome(nullptr), ShowItemsOutcome::Taken);
}

} // namespace
} // namespace platform::opener
