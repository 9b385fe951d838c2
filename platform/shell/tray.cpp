// The tray and menu model: handles, their nodes, and the runtime's part in creating them and
// routing what the user does with them.

#include "platform/base/fatal.h"
#include "platform/shell/runtime.h"

#include <algorithm>

namespace platform::shell {

// --- MenuItem -----------------------------------------------------------------------------

MenuItem::MenuItem(std::shared_ptr<detail::MenuItemNode> node) : m_node(std::move(node)) {}

// id and kind take no lock: create_menu_item sets them before the node is handed out, and no
// method here writes them again.
const std::string& MenuItem::id() const {
    return m_node->id;
}
MenuItemKind MenuItem::kind() const {
    return m_node->kind;
}
// Text, enabled and ticked state take the node's mutex, since setters may run on any thread.
std::string MenuItem::text() const {
    std::lock_guard lock(m_node->mutex);
    return m_node->text;
}
bool MenuItem::is_enabled() const {
    std::lock_guard lock(m_node->mutex);
    return m_node->enabled;
}
bool MenuItem::is_checked() const {
    std::lock_guard lock(m_node->mutex);
    return m_node->checked;
}

namespace {

// Queues op through on_main_thread, capturing the entry's backend handle rather than the node, so
// the queued task holds no reference to the node.
Result<void> item_operation(const std::shared_ptr<detail::MenuItemNode>& node,
                            std::function<Result<void>(Backend&, std::uint64_t)> op) {
    return on_main_thread(node->runtime, [handle = node->handle, op = std::move(op)](Backend& b) {
        return op(b, handle);
    });
}

} // namespace

// The model changes first, so text() returns the new value at once while the backend call may
// still wait for the main thread; text is copied into the node before the lambda takes it by move.
Result<void> MenuItem::set_text(std::string text) const {
    if (m_node->kind == MenuItemKind::Separator)
        return fail(ErrorCode::InvalidInput, "a separator has no text");
    {
        std::lock_guard lock(m_node->mutex);
        m_node->text = text;
    }
    return item_operation(m_node, [text = std::move(text)](Backend& b, std::uint64_t item) {
        return b.set_menu_item_text(item, text);
    });
}

// Separators stay disabled: create_menu_item already forces them off, and this refuses to change
// that.
Result<void> MenuItem::set_enabled(bool enabled) const {
    if (m_node->kind == MenuItemKind::Separator)
        return fail(ErrorCode::InvalidInput, "a separator cannot be enabled or disabled");
    {
        std::lock_guard lock(m_node->mutex);
        m_node->enabled = enabled;
    }
    return item_operation(m_node, [enabled](Backend& b, std::uint64_t item) {
        return b.set_menu_item_enabled(item, enabled);
    });
}

// Only Check entries carry a tick; for any other kind the node's checked stays false as
// create_menu_item set it.
Result<void> MenuItem::set_checked(bool checked) const {
    if (m_node->kind != MenuItemKind::Check)
        return fail(ErrorCode::InvalidInput, "only a check entry has a tick");
    {
        std::lock_guard lock(m_node->mutex);
        m_node->checked = checked;
    }
    return item_operation(m_node, [checked](Backend& b, std::uint64_t item) {
        return b.set_menu_item_checked(item, checked);
    });
}

// --- Menu ---------------------------------------------------------------------------------

Menu::Menu(std::shared_ptr<detail::MenuNode> node) : m_node(std::move(node)) {}

// A snapshot: each shared node is wrapped in a new MenuItem, so later inserts do not change the
// returned vector.
std::vector<MenuItem> Menu::items() const {
    std::lock_guard lock(m_node->mutex);
    return {m_node->items.begin(), m_node->items.end()};
}

// Attaches an entry made by the same application, updating the model under both locks and then
// queuing the backend insert with the clamped position.
Result<void> Menu::insert(const MenuItem& item, std::size_t position) const {
    auto runtime = m_node->runtime.lock();
    if (!runtime)
        return fail(ErrorCode::Unavailable, "the application has ended");
    const auto& entry = item.node();
    if (entry->runtime.lock() != runtime)
        return fail(ErrorCode::InvalidInput, "the entry belongs to another application");
    {
        // scoped_lock takes both mutexes without a fixed order, so it cannot deadlock with
        // menu_item_picked, which locks the entry and then the menu.
        std::scoped_lock lock(m_node->mutex, entry->mutex);
        // An entry shows in one place only; a second place would leave the two out of step.
        if (!entry->menu.expired())
            return fail(ErrorCode::InvalidInput, "the entry " + entry->id + " is in a menu");
        // A position past the end appends: 99 into a menu of three becomes 3.
        position = std::min(position, m_node->items.size());
        m_node->items.insert(m_node->items.begin() + static_cast<std::ptrdiff_t>(position), entry);
        entry->menu = m_node;
    }
    return on_main_thread(runtime,
                          [menu = m_node->handle, handle = entry->handle, position](Backend& b) {
                              return b.insert_menu_item(menu, handle, position);
                          });
}

// --- TrayIcon -----------------------------------------------------------------------------

TrayIcon::TrayIcon(std::shared_ptr<detail::TrayNode> node) : m_node(std::move(node)) {}

const std::string& TrayIcon::id() const {
    return m_node->id;
}
std::optional<std::string> TrayIcon::tooltip() const {
    std::lock_guard lock(m_node->mutex);
    return m_node->tooltip;
}
std::optional<std::string> TrayIcon::title() const {
    std::lock_guard lock(m_node->mutex);
    return m_node->title;
}

// The node holds the runtime weakly, so an icon kept after its application ended has nothing to
// return and calls fatal_stop.
App TrayIcon::app() const {
    auto runtime = m_node->runtime.lock();
    if (!runtime)
        fatal_stop("a tray icon outlived its application");
    return App(std::move(runtime));
}

// Trays are addressed in the backend by their id, not by a numeric handle.
Result<void> TrayIcon::set_tooltip(std::optional<std::string> tooltip) const {
    {
        std::lock_guard lock(m_node->mutex);
        m_node->tooltip = tooltip;
    }
    return on_main_thread(m_node->runtime,
                          [id = m_node->id, tooltip = std::move(tooltip)](Backend& b) {
                              return b.set_tray_tooltip(id, tooltip);
                          });
}

Result<void> TrayIcon::set_title(std::optional<std::string> title) const {
    {
        std::lock_guard lock(m_node->mutex);
        m_node->title = title;
    }
    return on_main_thread(m_node->runtime, [id = m_node->id, title = std::move(title)](Backend& b) {
        return b.set_tray_title(id, title);
    });
}

// --- Runtime ------------------------------------------------------------------------------

Result<MenuItem> Runtime::create_menu_item(MenuItemConfig config) {
    if (!is_main_thread())
        return fail(ErrorCode::InvalidInput, "menu entries are created on the main thread only");
    auto node = std::make_shared<detail::MenuItemNode>();
    node->runtime = weak_from_this();
    node->kind = config.kind;
    // Normalizes the config by kind: a separator gets empty text and is never enabled, and only a
    // Check entry can start ticked.
    node->text = config.kind == MenuItemKind::Separator ? "" : std::move(config.text);
    node->enabled = config.kind != MenuItemKind::Separator && config.enabled;
    node->checked = config.kind == MenuItemKind::Check && config.checked;
    {
        std::lock_guard lock(m_tray_mutex);
        // Handles come from one counter shared with menus; without a given id the entry is named
        // after its handle, e.g. handle 7 gives "menu-item-7".
        node->handle = m_next_handle++;
        node->id = config.id ? std::move(*config.id) : "menu-item-" + std::to_string(node->handle);
    }
    MenuItemState state{node->id, node->kind, node->text, node->enabled, node->checked};
    // The entry is registered in m_menu_items only after the backend accepts it, so a failed
    // creation leaves nothing for menu_item_picked to find, though the handle number is used up.
    if (auto r = m_backend->create_menu_item(node->handle, state); !r)
        return tl::unexpected(r.error());
    std::lock_guard lock(m_tray_mutex);
    m_menu_items.emplace(node->handle, node);
    return MenuItem(node);
}

Result<Menu> Runtime::create_menu(const std::vector<MenuItem>& items) {
    if (!is_main_thread())
        return fail(ErrorCode::InvalidInput, "menus are created on the main thread only");
    auto node = std::make_shared<detail::MenuNode>();
    node->runtime = weak_from_this();
    std::vector<std::uint64_t> handles;
    // Every entry is checked before anything changes, so a refused list leaves no entry attached;
    // the handles list catches the same entry given twice, as in {c, c}.
    for (const auto& item : items) {
        const auto& entry = item.node();
        if (entry->runtime.lock().get() != this)
            return fail(ErrorCode::InvalidInput, "the entry belongs to another application");
        std::lock_guard lock(entry->mutex);
        if (!entry->menu.expired() ||
            std::find(handles.begin(), handles.end(), entry->handle) != handles.end())
            return fail(ErrorCode::InvalidInput, "the entry " + entry->id + " is in a menu");
        handles.push_back(entry->handle);
    }
    {
        std::lock_guard lock(m_tray_mutex);
        node->handle = m_next_handle++;
    }
    if (auto r = m_backend->create_menu(node->handle, handles); !r)
        return tl::unexpected(r.error());
    // Entries are tied to the menu only after the backend made it.
    for (const auto& item : items) {
        std::lock_guard lock(item.node()->mutex);
        item.node()->menu = node;
        node->items.push_back(item.node());
    }
    std::lock_guard lock(m_tray_mutex);
    m_menus.push_back(node);
    return Menu(node);
}

Result<TrayIcon> Runtime::create_tray(TrayIconConfig config) {
    if (!is_main_thread())
        return fail(ErrorCode::InvalidInput, "tray icons are created on the main thread only");
    if (config.id.empty())
        return fail(ErrorCode::InvalidInput, "a tray icon needs an id");
    auto node = std::make_shared<detail::TrayNode>();
    node->runtime = weak_from_this();
    node->id = config.id;
    node->on_menu_event = std::move(config.on_menu_event);
    node->on_mouse_event = std::move(config.on_mouse_event);
    node->tooltip = config.tooltip;
    node->title = config.title;
    if (config.menu) {
        node->menu = config.menu->node();
        if (node->menu->runtime.lock().get() != this)
            return fail(ErrorCode::InvalidInput, "the menu belongs to another application");
        std::lock_guard lock(node->menu->mutex);
        // A menu is refused once its tray pointer is set, which happens only after a successful
        // create_tray.
        if (!node->menu->tray.expired())
            return fail(ErrorCode::InvalidInput, "the menu belongs to another tray icon");
    }
    {
        // Tray ids must be unique within the application, since tray_mouse_event finds a tray by
        // this id.
        std::lock_guard lock(m_tray_mutex);
        for (const auto& tray : m_trays)
            if (tray->id == config.id)
                return fail(ErrorCode::InvalidInput, "a tray icon " + config.id + " exists");
    }
    // tooltip and title were copied into the node above, so moving them out of config here leaves
    // the node's values intact.
    TrayState state{config.id,
                    std::move(config.icon),
                    config.icon_is_template,
                    std::move(config.tooltip),
                    std::move(config.title),
                    node->menu ? std::optional(node->menu->handle) : std::nullopt,
                    config.menu_on_left_click};
    if (auto r = m_backend->create_tray(state); !r)
        return tl::unexpected(r.error());
    // The menu points back at its tray only once the backend made the tray; menu_item_picked
    // reaches the handler through this pointer.
    if (node->menu) {
        std::lock_guard lock(node->menu->mutex);
        node->menu->tray = node;
    }
    std::lock_guard lock(m_tray_mutex);
    m_trays.push_back(node);
    return TrayIcon(node);
}

// Handles a pick the backend reports: unknown handles, separators and disabled entries are
// ignored, a Check entry flips its tick, and the tray's on_menu_event gets the entry id.
void Runtime::menu_item_picked(std::uint64_t item) {
    std::shared_ptr<detail::MenuItemNode> entry;
    {
        std::lock_guard lock(m_tray_mutex);
        auto it = m_menu_items.find(item);
        if (it == m_menu_items.end())
            return;
        entry = it->second;
    }
    std::shared_ptr<detail::TrayNode> tray;
    bool flip = false;
    bool checked = false;
    {
        std::lock_guard lock(entry->mutex);
        // A menu host may still deliver a pick of an entry that shows disabled.
        if (entry->kind == MenuItemKind::Separator || !entry->enabled)
            return;
        // The flip happens in the model before the handler runs, so the handler reads the new
        // state; picking twice returns the tick to where it was.
        if (entry->kind == MenuItemKind::Check) {
            entry->checked = !entry->checked;
            checked = entry->checked;
            flip = true;
        }
        // The tray is found through the entry's menu; an entry in no menu, or a menu on no tray,
        // reaches no handler.
        if (auto menu = entry->menu.lock()) {
            std::lock_guard menu_lock(menu->mutex);
            tray = menu->tray.lock();
        }
    }
    // The menu shows the new tick the way a native menu flips it before the handler runs.
    if (flip)
        (void)m_backend->set_menu_item_checked(entry->handle, checked);
    // The handler runs with no lock held, so it can call the setters, which take these same
    // mutexes.
    if (tray && tray->on_menu_event) {
        auto app = this->app();
        tray->on_menu_event(app, entry->id);
    }
}

// Finds the tray by id with a linear scan and ignores an unknown id; the handler gets a fresh
// TrayIcon around the same node.
void Runtime::tray_mouse_event(std::string_view tray_id, const TrayMouseEvent& event) {
    std::shared_ptr<detail::TrayNode> tray;
    {
        std::lock_guard lock(m_tray_mutex);
        for (const auto& t : m_trays)
            if (t->id == tray_id)
                tray = t;
    }
    if (tray && tray->on_mouse_event) {
        TrayIcon icon(tray);
        tray->on_mouse_event(icon, event);
    }
}

} // namespace platform::shell
