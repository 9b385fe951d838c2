/*
 * Checks three things: how compile_remote widens path, query and fragment and what its error
 * messages say; how classify_origin splits pages by scheme, host and port; and the order in which
 * Authority::resolve applies denials, the unguarded shortcut and allowances. The helpers
 * dereference compile results without checking them, so every pattern they get must compile.
 * Authority checks read grant addresses from the authority's own table after the move, since
 * resolve returns pointers into that table.
 */
#include "platform/shell/acl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::shell::acl {
namespace {

// Each pattern must compile, because the result is dereferenced without a check.
std::vector<Glob> globs(std::initializer_list<const char*> patterns) {
    std::vector<Glob> out;
    for (const char* pattern : patterns) {
        out.push_back(*Glob::compile(pattern));
    }
    return out;
}

// The window globs come first and the webview globs second, in CommandGrant's field order, and the
// scope is left empty.
CommandGrant local_grant(std::initializer_list<const char*> windows,
                         std::initializer_list<const char*> webviews = {}) {
    return CommandGrant{LocalContext{}, globs(windows), globs(webviews), std::nullopt};
}

CommandGrant remote_grant(const char* source, std::initializer_list<const char*> windows,
                          std::initializer_list<const char*> webviews = {}) {
    return CommandGrant{*compile_remote(source), globs(windows), globs(webviews), std::nullopt};
}

// --- compile_remote -----------------------------------------------------------------------

struct RemoteCase {
    const char* name;
    const char* source;
    const char* pathname;
    const char* search;
    const char* hash;
};

// Makes gtest show the row's name when a case fails, not its raw fields.
void PrintTo(const RemoteCase& c, std::ostream* os) {
    *os << c.name;
}

class CompileRemote : public testing::TestWithParam<RemoteCase> {};

// Protocol and host are kept, and the port is empty because none was given. HashOnly keeps "top"
// while the missing path still widens. SearchKept keeps "x=1", and the empty fragment after '#'
// widens to "*".
TEST_P(CompileRemote, WidensPathQueryAndFragment) {
    const auto& c = GetParam();
    auto remote = compile_remote(c.source);
    ASSERT_TRUE(remote) << remote.error().message;
    EXPECT_EQ(remote->source, c.source);
    EXPECT_EQ(remote->pattern.protocol(), "https");
    EXPECT_EQ(remote->pattern.hostname(), "velmora.test");
    EXPECT_EQ(remote->pattern.port(), "");
    EXPECT_EQ(remote->pattern.pathname(), c.pathname);
    EXPECT_EQ(remote->pattern.search(), c.search);
    EXPECT_EQ(remote->pattern.hash(), c.hash);
}

// clang-format off
const RemoteCase remote_cases[] = {
    {"OriginOnly", "https://velmora.test", "*", "*", "*"},
    {"RootPath", "https://velmora.test/", "*", "*", "*"},
    {"EmptySearchAndHash", "https://velmora.test/?#", "*", "*", "*"},
    {"HashOnly", "https://velmora.test#top", "*", "*", "top"},
    {"PathKept", "https://velmora.test/app/*", "/app/*", "*", "*"},
    {"SearchKept", "https://velmora.test/app?x=1#", "/app", "x=1", "*"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, CompileRemote, testing::ValuesIn(remote_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The second case shows the URL pattern's own message appended after the "Remote origin" prefix.
TEST(CompileRemoteReject, NamesTheSource) {
    auto no_protocol = compile_remote("velmora.test");
    ASSERT_FALSE(no_protocol);
    EXPECT_EQ(no_protocol.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(no_protocol.error().message,
              "Remote origin \"velmora.test\": a remote origin pattern must give a protocol");

    auto bad_host = compile_remote("https://ex ample");
    ASSERT_FALSE(bad_host);
    EXPECT_EQ(bad_host.error().message,
              "Remote origin \"https://ex ample\": Invalid URL pattern: hostname \"ex ample\": "
              "forbidden code point in host");
}

// --- classify_origin ----------------------------------------------------------------------

struct ClassifyCase {
    const char* name;
    const char* page;
    bool local;
};

void PrintTo(const ClassifyCase& c, std::ostream* os) {
    *os << c.name;
}

class Classify : public testing::TestWithParam<ClassifyCase> {};

// The page's href is kept as the origin's url for both kinds.
TEST_P(Classify, ComparesSchemeHostAndPort) {
    const auto& c = GetParam();
    const auto frontend = *url::Url::parse("https://velmora.test/");
    const auto page = *url::Url::parse(c.page);
    const auto origin = classify_origin(page, frontend);
    EXPECT_EQ(origin.kind, c.local ? Origin::Kind::Local : Origin::Kind::Remote);
    // Rows: the explicit default port 443 equals no port, host case and credentials make no
    // difference, and a subdomain, another port, plain http or an opaque URL like about:blank or
    // data: is remote.
    EXPECT_EQ(origin.url, page.href());
}

// clang-format off
const ClassifyCase classify_cases[] = {
    {"Root", "https://velmora.test/", true},
    {"AnyPathQueryFragment", "https://velmora.test/login?next=/x#top", true},
    {"ExplicitDefaultPort", "https://velmora.test:443/", true},
    {"HostCase", "https://VELMORA.test/", true},
    {"Credentials", "https://u:p@velmora.test/", true},
    {"PlainHttp", "http://velmora.test/", false},
    {"OtherPort", "https://velmora.test:8443/", false},
    {"Subdomain", "https://a.velmora.test/", false},
    {"AboutBlank", "about:blank", false},
    {"Data", "data:text/html,hi", false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, Classify, testing::ValuesIn(classify_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Authority ----------------------------------------------------------------------------

const Origin local_page = Origin::local("https://velmora.test/");
const Origin remote_page = Origin::remote("https://a.second.test/");

TEST(Authority, RefusesWithTheKeyAsCalled) {
    Authority authority(PermissionTable{});
    // The refusal echoes the key exactly as called, case and trailing blank included; nothing is
    // trimmed or normalized.
    auto r = authority.resolve("Set_Clock_State ", "main", "main", local_page);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Refused);
    EXPECT_EQ(r.error().message, "Command Set_Clock_State  not allowed by ACL");
}

TEST(Authority, ReturnsTheMatchingGrantsInOrder) {
    PermissionTable table;
    table.allowed_commands["cmd"] = {local_grant({"main"}), local_grant({"other"}),
                                     remote_grant("https://*.second.test", {"main"}),
                                     local_grant({"m*"})};
    Authority authority(std::move(table));
    // Addresses are taken after the move, from the table the authority now owns, because resolve
    // points into that copy.
    const auto& grants = authority.table().allowed_commands.at("cmd");

    auto local = authority.resolve("cmd", "main", "main", local_page);
    ASSERT_TRUE(local);
    // Grants 0 ("main") and 3 ("m*") match the local page, grant 1 fails on the label and grant 2
    // is remote; matches keep table order.
    EXPECT_EQ(*local, (std::vector<const CommandGrant*>{&grants[0], &grants[3]}));

    auto remote = authority.resolve("cmd", "main", "main", remote_page);
    ASSERT_TRUE(remote);
    EXPECT_EQ(*remote, (std::vector<const CommandGrant*>{&grants[2]}));
}

TEST(Authority, MatchesWindowOrWebviewLabel) {
    PermissionTable table;
    table.allowed_commands["cmd"] = {local_grant({"main"}, {"panel-*"})};
    Authority authority(std::move(table));
    // A matching window label is enough even with a foreign webview, and the reverse holds on the
    // next line.
    EXPECT_TRUE(authority.resolve("cmd", "main", "other", local_page));
    EXPECT_TRUE(authority.resolve("cmd", "other", "panel-1", local_page));
    EXPECT_FALSE(authority.resolve("cmd", "other", "other", local_page));
}

TEST(Authority, ContextMustMatchTheOrigin) {
    PermissionTable table;
    table.allowed_commands["local"] = {local_grant({"main"})};
    table.allowed_commands["remote"] = {remote_grant("https://*.second.test", {"main"})};
    Authority authority(std::move(table));
    EXPECT_FALSE(authority.resolve("local", "main", "main", remote_page));
    EXPECT_FALSE(authority.resolve("remote", "main", "main", local_page));
    // "x.test" is not a subdomain of "second.test", so the remote pattern rejects it.
    EXPECT_FALSE(authority.resolve("remote", "main", "main", Origin::remote("https://x.test/")));
    // A URL the pattern cannot test counts as no match.
    EXPECT_FALSE(authority.resolve("remote", "main", "main", Origin::remote("not a url")));
}

TEST(Authority, DenialWinsForTheMatchingOrigin) {
    PermissionTable table;
    table.allowed_commands["cmd"] = {local_grant({"main"}),
                                     remote_grant("https://*.second.test", {"main"})};
    table.denied_commands["cmd"] = {remote_grant("https://*.second.test", {"main"})};
    Authority authority(std::move(table));
    // The denial's context is remote, so the local page still gets its allowance.
    EXPECT_TRUE(authority.resolve("cmd", "main", "main", local_page));
    auto r = authority.resolve("cmd", "main", "main", remote_page);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Command cmd not allowed by ACL");
}

TEST(Authority, UnguardedAppCommandsPassForLocalPagesOnly) {
    PermissionTable table;
    table.app_commands_guarded = false;
    Authority authority(std::move(table));
    // The labels are not checked on this path, so even "any" passes, with an empty grant list.
    auto app = authority.resolve("set_clock_state", "any", "any", local_page);
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->empty());
    // A remote page and a "plugin:" key both fall through to the allowance lookup, and the empty
    // table refuses them.
    EXPECT_FALSE(authority.resolve("set_clock_state", "main", "main", remote_page));
    EXPECT_FALSE(authority.resolve("plugin:event|emit", "main", "main", local_page));
}

TEST(Authority, GuardedAppCommandsNeedAGrant) {
    Authority authority(PermissionTable{});
    // A default-built table guards app commands, so without a grant the call is refused.
    ASSERT_TRUE(authority.table().app_commands_guarded);
    EXPECT_FALSE(authority.resolve("set_clock_state", "main", "main", local_page));
}

} // namespace
} // namespace platform::shell::acl
