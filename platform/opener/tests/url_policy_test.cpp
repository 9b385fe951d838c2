/*
 * Table-driven tests for classify_url, grouped into four suites by the expected UrlKind. One
 * parameterised test checks each row's kind, and that the reason is empty exactly when the kind is
 * Safe or Confirm. The rows vary scheme case, file URL shapes and the ways a mailto attachment
 * field can be hidden: percent-encoding, several rounds of encoding, encoded separators,
 * semicolons and blanks.
 */
#include "platform/opener/url_policy.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace platform::opener {
namespace {

// The name becomes the case name through row_name, so it must be unique across all four suites and
// fit gtest's naming rules.
struct Row {
    const char* name;
    // A std::string rather than a C string, so that a row can hold an embedded NUL.
    std::string url;
    UrlKind kind;
};

// Prints only the row's name when a case fails.
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

class UrlClassification : public testing::TestWithParam<Row> {};

TEST_P(UrlClassification, Classifies) {
    const UrlVerdict verdict = classify_url(GetParam().url);
    // The URL is streamed so that a failure shows the address itself, not just the two kinds.
    EXPECT_EQ(verdict.kind, GetParam().kind) << GetParam().url;
    // Every refusal says why.
    EXPECT_EQ(verdict.reason.empty(),
              verdict.kind == UrlKind::Safe || verdict.kind == UrlKind::Confirm);
}

std::string row_name(const testing::TestParamInfo<Row>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Local, UrlClassification,
    testing::Values(Row{"FileUrl", "file:///etc/passwd", UrlKind::Local},
                    Row{"FileUpperCase", "FILE:///etc/passwd", UrlKind::Local},
                    Row{"FileMixedCase", "FiLe:///etc/passwd", UrlKind::Local},
                    Row{"FileOneSlash", "file:/etc/passwd", UrlKind::Local},
                    Row{"FileLocalhost", "file://localhost/etc/passwd", UrlKind::Local},
                    Row{"FileOtherHost", "file://server.test/share/run.desktop", UrlKind::Local},
                    Row{"FileRelative", "file:relative", UrlKind::Local},
                    Row{"FileEncoded", "file:///home/u/Downloads/run%2Edesktop", UrlKind::Local},
                    Row{"Resource", "resource:///org/gtk/libgtk/theme/Adwaita/gtk-contained.css",
                        UrlKind::Local},
                    Row{"ResourceUpperCase", "RESOURCE:///org/gtk/libgtk/x.css", UrlKind::Local},
                    Row{"ResourceNoSlashes", "resource:org/gtk/x.css", UrlKind::Local}),
    row_name);

INSTANTIATE_TEST_SUITE_P(
    Safe, UrlClassification,
    testing::Values(Row{"Https", "https://example.com/page?q=1#top", UrlKind::Safe},
                    Row{"HttpUpperCase", "HTTP://example.com/", UrlKind::Safe},
                    Row{"Mailto", "mailto:someone@example.com?subject=Hello", UrlKind::Safe},
                    Row{"MailtoBodyMentionsAttachment",
                        "mailto:a@example.com?subject=attach&body=attachment%3D%20below",
                        UrlKind::Safe},
                    Row{"MailtoAddressOnly", "mailto:attach@example.com", UrlKind::Safe},
                    Row{"Tel", "tel:+4930123", UrlKind::Safe}),
    row_name);

// Nothing in a Confirm address is inspected, so the ssh option passes through to be asked about.
// "c:\\windows" parses with the one-letter scheme "c", so it is asked about rather than refused.
INSTANTIATE_TEST_SUITE_P(
    Confirm, UrlClassification,
    testing::Values(Row{"SshWithAnOption", "ssh://-oProxyCommand=touch%20%2Ftmp%2Fx/host",
                        UrlKind::Confirm},
                    Row{"UnknownScheme", "velmora-nobody:anything", UrlKind::Confirm},
                    Row{"Smb", "smb://server/share", UrlKind::Confirm},
                    Row{"Irc", "irc://irc.example.net/channel", UrlKind::Confirm},
                    Row{"DriveLetterLooksLikeAScheme", "c:\\windows", UrlKind::Confirm}),
    row_name);

// The Nul row gives its length, 29, so that the string keeps the NUL and everything after it.
// classify_url refuses on the NUL before it parses anything.
INSTANTIATE_TEST_SUITE_P(
    Refused, UrlClassification,
    testing::Values(
        Row{"Empty", "", UrlKind::Refused}, Row{"NoScheme", "no scheme at all", UrlKind::Refused},
        Row{"AbsolutePath", "/etc/passwd", UrlKind::Refused},
        Row{"SchemeStartsWithADigit", "1http://example.com/", UrlKind::Refused},
        Row{"Nul", std::string("https://example.com/\0file:///", 29), UrlKind::Refused},
        Row{"MailtoAttach", "mailto:a@example.com?attach=/etc/passwd", UrlKind::Refused},
        Row{"MailtoAttachment", "mailto:a@example.com?attachment=/etc/passwd", UrlKind::Refused},
        Row{"MailtoAttachUpperCase", "MAILTO:a@example.com?ATTACH=/etc/passwd", UrlKind::Refused},
        Row{"MailtoAttachLater", "mailto:a@example.com?subject=Hi&Attachment=file:///etc/passwd",
            UrlKind::Refused},
        Row{"MailtoAttachEncodedName", "mailto:a@example.com?subject=Hi&%61ttach=/etc/passwd",
            UrlKind::Refused},
        Row{"MailtoAttachEncodedTwice", "mailto:a@example.com?%2561ttach%3D/etc/passwd",
            UrlKind::Refused},
        Row{"MailtoAttachAfterEncodedQuestionMark", "mailto:a@example.com%3Fattach=/etc/passwd",
            UrlKind::Refused},
        Row{"MailtoAttachAfterSemicolon", "mailto:a@example.com?subject=Hi;attach=/etc/passwd",
            UrlKind::Refused},
        Row{"MailtoAttachWithBlank", "mailto:a@example.com?%20attach=/etc/passwd",
            UrlKind::Refused},
        Row{"MailtoAttachNoAddress", "mailto:?attach=/etc/passwd", UrlKind::Refused},
        Row{"MailtoAttachWithoutValue", "mailto:a@example.com?attach", UrlKind::Refused}),
    row_name);

} // namespace
} // namespace platform::opener
