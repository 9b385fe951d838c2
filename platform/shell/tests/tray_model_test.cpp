/*
 * Drives the tray and menu model through an App built on an in-memory backend, which each test
 * keeps by raw pointer to simulate picks and mouse events, run queued main-thread tasks and read
 * what the backend recorded. make_tray attaches a menu to a tray "t" and logs each pick by entry
 * id, with " ticked" appended when that entry is ticked as the handler runs. The last two tests
 * check decode_png against a reference RGBA file and its refusal of partial, foreign and empty
 * input.
 */
#include "platform/shell/memory/memory_backend.h"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iterator>
#include <thread>

namespace platform::shell {
namespace {

using memory::MemoryBackend;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Returns the whole file as bytes; a file that cannot be read gives an empty vector, which
// GivesTheImageAsStraightRgba asserts against before decoding.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TrayModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto memory = std::make_unique<MemoryBackend>();
        // The pointer is taken before the unique_ptr is moved into build, after which memory no
        // longer holds it.
        backend = memory.get();
        auto built = Builder().build(Context{}, std::move(memory));
        ASSERT_TRUE(built) << built.error().message;
        app.emplace(*built);
        backend->start(*app, nullptr);
    }
    void TearDown() override { backend->end_loop(0); }

    MenuItem item(std::string id, MenuItemKind kind = MenuItemKind::Normal, bool enabled = true) {
        auto made = app->create_menu_item({kind, std::move(id), "text", enabled, false});
        EXPECT_TRUE(made) << made.error().message;
        return *made;
    }
    // A tray "t" whose menu holds the entries; picks are logged by id with the tick seen.
    void make_tray(const std::vector<MenuItem>& items) {
        auto menu = app->create_menu(items);
        ASSERT_TRUE(menu) << menu.error().message;
        TrayIconConfig config;
        config.id = "t";
        config.menu = *menu;
        // The lambda's copies of the handles share their nodes with the caller's, so is_checked
        // sees the tick that menu_item_picked flipped just before the call.
        config.on_menu_event = [this, items](App&, const std::string& id) {
            for (const auto& i : items)
                if (i.id() == id)
                    picks.push_back(id + (i.is_checked() ? " ticked" : ""));
        };
        auto tray = app->create_tray(std::move(config));
        ASSERT_TRUE(tray) << tray.error().message;
        this->menu.emplace(*menu);
        this->tray.emplace(*tray);
    }

    MemoryBackend* backend = nullptr;
    std::optional<App> app;
    std::optional<Menu> menu;
    std::optional<TrayIcon> tray;
    std::vector<std::string> picks;
};

TEST_F(TrayModelTest, PicksReachTheTrayOnlyForEnabledEntriesAndFlipTicksFirst) {
    auto plain = item("plain");
    auto off = item("off", MenuItemKind::Normal, false);
    auto check = item("check", MenuItemKind::Check);
    auto line = item("line", MenuItemKind::Separator);
    make_tray({plain, off, check, line});

    // Trace: plain is logged; off is disabled and line is a separator, so neither reaches the
    // handler; the first check flips to ticked and the second flips it back.
    for (auto id : {"plain", "off", "line", "check", "check"})
        backend->pick_menu_item(id);
    EXPECT_THAT(picks, ElementsAre("plain", "check ticked", "check"));
    // Index 2 is the check entry, unticked again after two picks.
    EXPECT_FALSE(backend->tray("t")->menu[2].checked);

    // Enabling an entry lets its picks through.
    ASSERT_TRUE(off.set_enabled(true));
    backend->pick_menu_item("off");
    EXPECT_EQ(picks.back(), "off");
}

TEST_F(TrayModelTest, InsertPlacesEntriesAndAnEntryShowsInOneMenuOnly) {
    auto a = item("a");
    auto b = item("b");
    make_tray({a, b});
    auto top = item("top");
    auto end = item("end");
    // Position 0 puts top first; 99 is past the three entries and lands at the end.
    ASSERT_TRUE(menu->insert(top, 0));
    ASSERT_TRUE(menu->insert(end, 99));
    std::vector<std::string> ids;
    auto view = backend->tray("t");
    ASSERT_TRUE(view);
    for (const auto& entry : view->menu)
        ids.push_back(entry.id);
    EXPECT_THAT(ids, ElementsAre("top", "a", "b", "end"));
    EXPECT_EQ(menu->items().size(), 4u);

    // a is already in this menu, so neither a second place nor a new menu may take it, and c given
    // twice in one list is refused too.
    EXPECT_FALSE(menu->insert(a, 1));
    EXPECT_FALSE(app->create_menu({a}));
    auto c = item("c");
    EXPECT_FALSE(app->create_menu({c, c}));
}

TEST_F(TrayModelTest, RefusesWhatCannotBeShown) {
    auto line = item("line", MenuItemKind::Separator);
    // A separator takes no text and a normal entry takes no tick.
    EXPECT_FALSE(line.set_text("x"));
    EXPECT_FALSE(item("plain").set_checked(true));
    make_tray({line});

    // Refused in turn: an id already used by "t", a menu already shown by "t", and an empty id.
    TrayIconConfig same_id;
    same_id.id = "t";
    EXPECT_FALSE(app->create_tray(std::move(same_id)));
    TrayIconConfig same_menu;
    same_menu.id = "u";
    same_menu.menu = *menu;
    EXPECT_FALSE(app->create_tray(std::move(same_menu)));
    TrayIconConfig no_id;
    EXPECT_FALSE(app->create_tray(std::move(no_id)));
}

TEST_F(TrayModelTest, ChangesFromAnotherThreadReachTheBackendOnTheMainThread) {
    auto a = item("a");
    make_tray({a});
    // Drops the creation calls so only the two updates are recorded.
    backend->clear_operations();
    std::thread([&] {
        EXPECT_TRUE(tray->set_title("1:30"));
        EXPECT_TRUE(a.set_text("later"));
    }).join();
    // The model knows at once; the screen follows when the main thread runs the tasks.
    EXPECT_EQ(tray->title(), "1:30");
    EXPECT_EQ(a.text(), "later");
    EXPECT_THAT(backend->operations(), IsEmpty());
    // The thread queued two tasks; running them replays the updates in the order they were made.
    EXPECT_EQ(backend->run_pending(), 2u);
    EXPECT_THAT(backend->operations(),
                ElementsAre("set_tray_title t \"1:30\"", "set_menu_item_text a \"later\""));
}

TEST_F(TrayModelTest, MouseEventsReachTheirTray) {
    std::vector<TrayMouseEvent::Kind> seen;
    TrayIconConfig config;
    config.id = "t";
    config.on_mouse_event = [&](TrayIcon& icon, const TrayMouseEvent& event) {
        EXPECT_EQ(icon.id(), "t");
        seen.push_back(event.kind);
    };
    ASSERT_TRUE(app->create_tray(std::move(config)));
    backend->raise_tray_mouse_event("t", {TrayMouseEvent::Kind::DoubleClick});
    // No tray has the id "other", so this event reaches no handler.
    backend->raise_tray_mouse_event("other", {TrayMouseEvent::Kind::Click});
    EXPECT_THAT(seen, ElementsAre(TrayMouseEvent::Kind::DoubleClick));
}

TEST(DecodePng, GivesTheImageAsStraightRgba) {
    auto png = read_file(VELMORA_ICONS_DIR "/32x32.png");
    auto rgba = read_file(VELMORA_ICONS_DIR "/32x32.rgba");
    ASSERT_FALSE(png.empty());
    auto image = decode_png(png);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->width, 32u);
    EXPECT_EQ(image->height, 32u);
    EXPECT_EQ(image->rgba, rgba);
}

TEST(DecodePng, RefusesWhatIsNotAWholePng) {
    auto png = read_file(VELMORA_ICONS_DIR "/32x32.png");
    // Half of a real PNG, a few ASCII bytes and nothing at all each fail as InvalidInput.
    std::vector<std::uint8_t> truncated(png.begin(), png.begin() + png.size() / 2);
    std::vector<std::uint8_t> garbage = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
    for (const auto& bytes : {truncated, garbage, std::vector<std::uint8_t>{}}) {
        auto image = decode_png(bytes);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().code, ErrorCode::InvalidInput);
    }
}

} // namespace
} // namespace platform::shell
