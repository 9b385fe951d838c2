/*
 * Checks is_shown_in_frame against a table of addresses: the engine's own schemes (http, https,
 * about, data, blob) in any letter case count as shown, while other schemes, a shown scheme's name
 * followed by more characters, and addresses with no scheme, no colon, a leading blank or nothing
 * at all do not.
 */
#include "platform/shell/gtk/shown_schemes.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::shell::gtk {
namespace {

// One case: its name becomes the test's name, and shown is the answer expected for url.
struct Row {
    const char* name;
    const char* url;
    bool shown;
};

class ShownInFrame : public testing::TestWithParam<Row> {};

TEST_P(ShownInFrame, TellsTheEnginesSchemesFromOthers) {
    // The address is printed on failure so the failing row is plain.
    EXPECT_EQ(is_shown_in_frame(GetParam().url), GetParam().shown) << GetParam().url;
}

// Googletest takes only letters, digits and underscores in test names, so each row's name is kept
// to those.
INSTANTIATE_TEST_SUITE_P(
    Rows, ShownInFrame,
    testing::Values(Row{"Https", "https://localhost:18443/clock", true},
                    Row{"Http", "http://127.0.0.1:8080/", true},
                    Row{"SchemeInCapitals", "HTTPS://example.com/", true},
                    Row{"AboutBlank", "about:blank", true},
                    Row{"AboutSrcdoc", "about:srcdoc", true},
                    Row{"Data", "data:text/html,<p>hi</p>", true},
                    Row{"Blob", "blob:https://localhost:18443/0b6e4c1a-1b0e-4f4e-9d3c-2f8a", true},
                    Row{"Mailto", "mailto:someone@example.com?subject=Hi", false},
                    Row{"Tel", "tel:+15550100", false},
                    Row{"MailtoInCapitals", "MAILTO:someone@example.com", false},
                    Row{"File", "file:///etc/hostname", false},
                    Row{"Resource", "resource:///org/gtk/libgtk/theme/Adwaita/gtk.css", false},
                    Row{"Ssh", "ssh://-oProxyCommand=true/host", false},
                    Row{"Ftp", "ftp://example.com/file", false},
                    // A shown scheme's name at the start of another scheme.
                    Row{"LongerScheme", "httpsx://example.com/", false},
                    Row{"SchemeWithPlus", "https+x://example.com/", false},
                    Row{"WebPlusScheme", "web+http:thing", false}, Row{"NoColon", "https", false},
                    Row{"NoScheme", "//example.com/", false},
                    Row{"LeadingBlank", " https://example.com/", false}, Row{"Empty", "", false}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
} // namespace platform::shell::gtk
