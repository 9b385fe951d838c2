/*
 * Checks the permission table that make_permission_table builds from a web host and a second
 * domain, both by the decision it gives for each call and by its shape. Decision wraps an
 * Authority over that table and turns a call into the index of the one grant that admits it, or
 * into the refusal error. The parameterized suite runs the case table through one shared Decision,
 * while the other tests build their own. Grant indices follow the table's layout: the local grant
 * first, then the web host, the second domain's subdomains and localhost as remote origins, a
 * layout PermissionTableShape checks directly.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace config {
namespace {

using platform::ErrorCode;
using platform::shell::acl::Authority;
using platform::shell::acl::classify_origin;
using platform::shell::acl::LocalContext;
using platform::shell::acl::PermissionTable;
using platform::shell::acl::RemoteContext;
using platform::url::Url;

// The keys the table grants, in the order its allowed_commands yields them; the shape test
// compares that order exactly, so a new key must go where the table lists it.
constexpr const char* granted_keys[] = {"plugin:event|listen", "plugin:event|unlisten",
                                        "request_saved_password", "set_clock_state"};

// The decision the command bridge makes for one call: which grant admits it (its index in
// the key's list), or the refusal text.
class Decision {
  public:
    Decision(std::string_view web_host, std::string_view second_domain)
        : m_authority(*make_permission_table(web_host, second_domain)),
          m_frontend(*Url::parse("https://" + std::string(web_host) + "/")) {}

    platform::Result<int> decide(std::string_view page, std::string_view key,
                                 std::string_view window = "main",
                                 std::string_view webview = "main") const {
        auto url = Url::parse(page);
        if (!url) {
            return tl::unexpected(url.error());
        }
        auto grants = m_authority.resolve(key, window, webview, classify_origin(*url, m_frontend));
        if (!grants) {
            return tl::unexpected(grants.error());
        }
        // A local page must not also match the remote web-host grant at index 1, nor may a remote
        // page match two patterns; otherwise this expectation fails.
        EXPECT_EQ(grants->size(), 1u) << "one grant admits each page";
        // at() throws for a key absent from allowed_commands; this line is reached only after
        // resolve has admitted the key.
        const auto& list = m_authority.table().allowed_commands.at(std::string(key));
        return static_cast<int>(grants->front() - list.data());
    }

  private:
    // Owns the table, which is built once per Decision; decide only reads it.
    Authority m_authority;
    Url m_frontend;
};

// Asserts a refusal rather than a parse or other error: code Refused and the exact text, which
// names the key byte for byte (an empty key gives "Command  not allowed by ACL"). The streamed
// *decision is evaluated only when the assertion fails, that is, when a value was returned.
void expect_refused(const platform::Result<int>& decision, std::string_view key) {
    ASSERT_FALSE(decision) << "admitted by grant " << *decision;
    EXPECT_EQ(decision.error().code, ErrorCode::Refused);
    EXPECT_EQ(decision.error().message, "Command " + std::string(key) + " not allowed by ACL");
}

// Sentinel for rows expecting a refusal; no grant index is negative. Index 1, the web host's
// remote grant, has no constant: the web host's own pages classify as local, so grant 0 admits
// them.
constexpr int refused = -1;
constexpr int local_grant = 0;
constexpr int second_domain_grant = 2;
constexpr int localhost_grant = 3;

// One row of the case table. Its name doubles as the gtest test name, so it must be unique and use
// only letters, digits and underscores.
struct DecisionCase {
    const char* name;
    const char* page;
    const char* key;
    const char* window;
    const char* webview;
    int grant; // the admitting grant, or refused
};

// Lets gtest print a failing parameter by its name instead of as raw bytes.
void PrintTo(const DecisionCase& c, std::ostream* os) {
    *os << c.name;
}

class VelmoraDecision : public testing::TestWithParam<DecisionCase> {
  protected:
    // One Decision serves every parameterized case, built on first use.
    static const Decision& decision() {
        static const Decision instance("velmora.test", "second.test");
        return instance;
    }
};

// Refused rows check the exact refusal; the others require success and the exact grant index, so a
// call admitted by the wrong grant fails too.
TEST_P(VelmoraDecision, DecidesTheCall) {
    const auto& c = GetParam();
    const auto result = decision().decide(c.page, c.key, c.window, c.webview);
    if (c.grant == refused) {
        expect_refused(result, c.key);
    } else {
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(*result, c.grant);
    }
}

// Most rows use this key, so that only the origin or window varies between them.
constexpr const char* clock = "set_clock_state";

// clang-format off
const DecisionCase decision_cases[] = {
    // The web application's pages are local, at any path, query or fragment.
    {"WebAppRoot", "https://velmora.test/", clock, "main", "main", local_grant},
    {"WebAppLoginPage", "https://velmora.test/login", clock, "main", "main", local_grant},
    {"WebAppQueryAndFragment", "https://velmora.test/app/clock?x=1&y#top", clock, "main", "main", local_grant},
    {"WebAppExplicitDefaultPort", "https://velmora.test:443/", clock, "main", "main", local_grant},
    {"WebAppHostCase", "https://VELMORA.TEST/", clock, "main", "main", local_grant},
    {"WebAppListen", "https://velmora.test/", "plugin:event|listen", "main", "main", local_grant},
    {"WebAppUnlisten", "https://velmora.test/", "plugin:event|unlisten", "main", "main", local_grant},
    {"WebAppSavedPassword", "https://velmora.test/login", "request_saved_password", "main", "main", local_grant},
    // Same host, but another scheme or port: not local, and no remote origin admits it.
    {"WebHostOtherPort", "https://velmora.test:8443/", clock, "main", "main", refused},
    {"WebHostPlainHttp", "http://velmora.test/", clock, "main", "main", refused},
    {"WebHostSubdomain", "https://www.velmora.test/", clock, "main", "main", refused},
    // http://localhost on any port.
    {"LocalhostWithoutPort", "http://localhost/", clock, "main", "main", localhost_grant},
    {"LocalhostPort", "http://localhost:5173/x?y#z", clock, "main", "main", localhost_grant},
    {"LocalhostExplicitPort80", "http://localhost:80/", clock, "main", "main", localhost_grant},
    {"LocalhostListen", "http://localhost:3000/", "plugin:event|listen", "main", "main", localhost_grant},
    {"LocalhostHttps", "https://localhost/", clock, "main", "main", refused},
    {"LocalhostHttpsPort", "https://localhost:8443/", clock, "main", "main", refused},
    {"LoopbackAddress", "http://127.0.0.1:3000/", clock, "main", "main", refused},
    {"LocalhostLookalike", "http://localhost.evil.example/", clock, "main", "main", refused},
    // HTTPS subdomains of the second domain, on the default port.
    {"Subdomain", "https://a.second.test/", clock, "main", "main", second_domain_grant},
    {"DeepSubdomain", "https://x.y.second.test/p?q#f", clock, "main", "main", second_domain_grant},
    {"SubdomainCredentials", "https://user:pw@a.second.test/", clock, "main", "main", second_domain_grant},
    {"SubdomainExplicitDefaultPort", "https://a.second.test:443/", clock, "main", "main", second_domain_grant},
    {"SubdomainSavedPassword", "https://a.second.test/", "request_saved_password", "main", "main", second_domain_grant},
    {"SubdomainOtherPort", "https://a.second.test:8443/", clock, "main", "main", refused},
    {"BareSecondDomain", "https://second.test/", clock, "main", "main", refused},
    {"SubdomainPlainHttp", "http://a.second.test/", clock, "main", "main", refused},
    {"SecondDomainLookalike", "https://evilsecond.test/", clock, "main", "main", refused},
    {"SecondDomainAsSubdomain", "https://a.second.test.evil.example/", clock, "main", "main", refused},
    // Everything else.
    {"OtherOrigin", "https://example.com/", clock, "main", "main", refused},
    {"WebHostAsSubdomain", "https://velmora.test.evil.example/", clock, "main", "main", refused},
    {"AboutBlank", "about:blank", clock, "main", "main", refused},
    {"DataUrl", "data:text/html,<script>x()</script>", clock, "main", "main", refused},
    {"FileUrl", "file:///tmp/page.html", clock, "main", "main", refused},
    // Only the window "main"; the webview's label admits nothing (no webview patterns).
    {"OtherWindowLocal", "https://velmora.test/", clock, "settings", "settings", refused},
    {"OtherWindowMainWebview", "https://velmora.test/", clock, "settings", "main", refused},
    {"OtherWindowLocalhost", "http://localhost:3000/", clock, "popup", "popup", refused},
    {"OtherWindowSubdomain", "https://a.second.test/", clock, "popup", "popup", refused},
    {"WindowLabelCase", "https://velmora.test/", clock, "Main", "Main", refused},
    {"WindowLabelPrefix", "https://velmora.test/", clock, "main2", "main2", refused},
    // Only the four keys, byte for byte.
    {"OpenerOpenUrl", "https://velmora.test/", "plugin:opener|open_url", "main", "main", refused},
    {"EventEmit", "https://velmora.test/", "plugin:event|emit", "main", "main", refused},
    {"AutostartEnable", "https://velmora.test/", "plugin:autostart|enable", "main", "main", refused},
    {"UpdaterCheck", "https://velmora.test/", "plugin:updater|check", "main", "main", refused},
    {"WindowClose", "https://velmora.test/", "plugin:window|close", "main", "main", refused},
    // The manifests and their default sets grant nothing.
    {"WindowSetTitle", "https://velmora.test/", "plugin:window|set_title", "main", "main", refused},
    {"WebviewPrint", "https://velmora.test/", "plugin:webview|print", "main", "main", refused},
    {"AppVersion", "https://velmora.test/", "plugin:app|version", "main", "main", refused},
    {"AppToolkitVersion", "https://velmora.test/", "plugin:app|toolkit_version", "main", "main", refused},
    {"MenuNew", "https://velmora.test/", "plugin:menu|new", "main", "main", refused},
    {"ResourcesClose", "https://velmora.test/", "plugin:resources|close", "main", "main", refused},
    {"OpenerOpenPath", "https://velmora.test/", "plugin:opener|open_path", "main", "main", refused},
    {"OpenerRevealItem", "http://localhost:3000/", "plugin:opener|reveal_item_in_dir", "main", "main", refused},
    {"UpdaterDownloadAndInstall", "https://a.second.test/", "plugin:updater|download_and_install", "main", "main", refused},
    {"KeyCase", "https://velmora.test/", "Set_Clock_State", "main", "main", refused},
    {"KeyTrailingSpace", "https://velmora.test/", "set_clock_state ", "main", "main", refused},
    {"KeyPluginCase", "https://velmora.test/", "plugin:event|Listen", "main", "main", refused},
    {"OtherAppCommand", "https://velmora.test/", "quit_app", "main", "main", refused},
    {"EmptyKey", "https://velmora.test/", "", "main", "main", refused},
    {"OtherKeyFromLocalhost", "http://localhost:3000/", "plugin:opener|open_url", "main", "main", refused},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, VelmoraDecision, testing::ValuesIn(decision_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each key, from each of the three page kinds, is first shown admitted in "main", so every refusal
// below comes from the window label alone: another label, an empty one, another case, or a
// trailing space. The webview stays "main", which admits nothing because no grant carries webview
// patterns.
TEST(VelmoraDecisionWindows, EveryKeyIsRefusedOutsideMain) {
    const Decision decision("velmora.test", "second.test");
    for (const char* key : granted_keys) {
        for (const char* page :
             {"https://velmora.test/", "http://localhost:1420/", "https://a.second.test/"}) {
            ASSERT_TRUE(decision.decide(page, key)) << key << " " << page;
            for (const char* window : {"settings", "", "MAIN", "main "}) {
                SCOPED_TRACE(std::string(key) + " " + page + " in \"" + window + "\"");
                expect_refused(decision.decide(page, key, window, "main"), key);
            }
        }
    }
}

TEST(WebHostWithPort, PortBecomesPartOfOrigin) {
    const Decision decision("localhost:8443", "second.test");
    EXPECT_EQ(decision.decide("https://localhost:8443/app", clock), local_grant);
    EXPECT_EQ(decision.decide("http://localhost:8443/", clock), localhost_grant);
    expect_refused(decision.decide("https://localhost/", clock), clock);
    expect_refused(decision.decide("https://localhost:9443/", clock), clock);

    // Grant 1 of any key is the web host's remote grant. Its source keeps the port, and the
    // compiled pattern splits it into hostname and port.
    const auto table = *make_permission_table("localhost:8443", "second.test");
    const auto& web_host_grant = table.allowed_commands.at(clock)[1];
    const auto& remote = std::get<RemoteContext>(web_host_grant.context);
    EXPECT_EQ(remote.source, "https://localhost:8443");
    EXPECT_EQ(remote.pattern.hostname(), "localhost");
    EXPECT_EQ(remote.pattern.port(), "8443");
    EXPECT_TRUE(*remote.pattern.test("https://localhost:8443/x"));
}

// Checks the table's fields directly: 14 manifests, the app's own among them, and for each of the
// four keys the same four grants.
TEST(PermissionTableShape, HoldsTheAppManifestAndFourKeys) {
    const auto table = make_permission_table("velmora.test", "second.test");
    ASSERT_TRUE(table) << table.error().message;

    ASSERT_EQ(table->manifests.size(), 14u);
    // The app's manifest holds only allow and deny permissions for the two app commands, with no
    // default set, permission sets or global scope schema.
    const auto& manifest = table->manifests.at("__app-acl__");
    EXPECT_FALSE(manifest.default_set);
    EXPECT_TRUE(manifest.permission_sets.empty());
    EXPECT_FALSE(manifest.global_scope_schema);
    struct Expected {
        const char* identifier;
        std::vector<std::string> allowed;
        std::vector<std::string> denied;
    };
    const Expected records[] = {
        {"allow-request-saved-password", {"request_saved_password"}, {}},
        {"allow-set-clock-state", {"set_clock_state"}, {}},
        {"deny-request-saved-password", {}, {"request_saved_password"}},
        {"deny-set-clock-state", {}, {"set_clock_state"}},
    };
    // The size check comes first so that the iterator walk below never passes the end; the records
    // must follow the manifest's iteration order.
    ASSERT_EQ(manifest.permissions.size(), 4u);
    auto it = manifest.permissions.begin();
    for (const auto& expected : records) {
        SCOPED_TRACE(expected.identifier);
        EXPECT_EQ(it->first, expected.identifier);
        EXPECT_EQ(it->second.identifier, expected.identifier);
        EXPECT_EQ(it->second.allowed_commands, expected.allowed);
        EXPECT_EQ(it->second.denied_commands, expected.denied);
        EXPECT_FALSE(it->second.version);
        EXPECT_FALSE(it->second.description);
        EXPECT_FALSE(it->second.allowed_scope);
        EXPECT_FALSE(it->second.denied_scope);
        EXPECT_FALSE(it->second.platforms);
        ++it;
    }

    std::vector<std::string> keys;
    for (const auto& [key, grants] : table->allowed_commands) {
        keys.push_back(key);
        SCOPED_TRACE(key);
        ASSERT_EQ(grants.size(), 4u);
        // Grant 0 is the local context. Grants 1 to 3 are remote, in the order web host, the
        // second domain's subdomains, then localhost on any port, which is the order the index
        // constants rely on.
        EXPECT_TRUE(std::holds_alternative<LocalContext>(grants[0].context));
        const char* sources[] = {"https://velmora.test", "https://*.second.test",
                                 "http://localhost:*"};
        for (int i = 1; i < 4; ++i) {
            EXPECT_EQ(std::get<RemoteContext>(grants[i].context).source, sources[i - 1]);
        }
        // Every grant is limited to the window "main" and names no webview and no scope.
        for (const auto& grant : grants) {
            ASSERT_EQ(grant.windows.size(), 1u);
            EXPECT_EQ(grant.windows[0].source(), "main");
            EXPECT_TRUE(grant.webviews.empty());
            EXPECT_FALSE(grant.scope_id);
        }
    }
    EXPECT_EQ(keys, std::vector<std::string>(std::begin(granted_keys), std::end(granted_keys)));
    // Nothing is denied outright, so every refusal in the case table comes from a missing grant,
    // not from a deny entry.
    EXPECT_TRUE(table->denied_commands.empty());
    EXPECT_TRUE(table->command_scopes.empty());
    EXPECT_TRUE(table->global_scopes.empty());
    EXPECT_TRUE(table->app_commands_guarded);
}

TEST(PermissionTableShape, FailsOnAHostThatDoesNotCompile) {
    const auto table = make_permission_table("ex ample.test", "second.test");
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(table.error().message,
              "Remote origin \"https://ex ample.test\": Invalid URL pattern: hostname \"ex "
              "ample.test\": forbidden code point in host");
}

} // namespace
} // namespace config
