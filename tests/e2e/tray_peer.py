#!/usr/bin/python3
"""A stand-in tray host for tests: reads and drives StatusNotifierItems and their dbusmenu menus
on the session bus, and can play the StatusNotifierWatcher. Run it with /usr/bin/python3 (it
needs the python3-dbus and python3-gi packages).

Usage: tray_peer.py [--path ITEM_PATH] COMMAND [ARGUMENT...]

NAME is an item's bus name (org.kde.StatusNotifierItem-PID-N). The item is looked up at
ITEM_PATH (default /StatusNotifierItem), its menu at the path the item's Menu property names.

  watch [--refuse]       Own org.kde.StatusNotifierWatcher. Prints "ready" once the name is
                         owned, then each service registered (as the item sent it), one per
                         line, until killed. --refuse answers every registration with an error
                         (the service is still printed).
  find [TIMEOUT]         Prints the first org.kde.StatusNotifierItem-* name on the bus, waiting
                         up to TIMEOUT seconds (default 10) for one to appear.
  get NAME PROPERTY      Prints one property of the item. ToolTip prints the tooltip's text;
                         IconPixmap prints "WIDTHxHEIGHT HEX" per pixmap, one per line
                         (HEX: the bytes as sent); booleans print true or false.
  layout NAME            Prints the menu, one entry per line, tab-separated:
                         ID TYPE LABEL ENABLED TOGGLE, with TYPE standard, separator or
                         checkmark, ENABLED true or false, TOGGLE 0, 1 or - (no tick).
                         LABEL is as sent: a literal underscore comes doubled.
  click NAME ENTRY       Sends Event(id, "clicked", <i 0>, ts) to the entry with that label (or,
                         when ENTRY is a number, that id).
  open NAME              What a host does when it opens the menu itself: AboutToShow(0), then
                         Event(0, "opened").
  activate NAME, secondary-activate NAME, context-menu NAME, scroll NAME
                         Call Activate(0, 0), SecondaryActivate(0, 0), ContextMenu(0, 0) or
                         Scroll(1, "vertical") on the item.
  act NAME ACTION...     Several of open, activate, secondary-activate, context-menu, scroll and
                         click=ENTRY, in that order, in one go (as a host sends them for one
                         click).
  wait-label NAME TEXT TIMEOUT
  wait-tooltip NAME TEXT TIMEOUT
                         Exit 0 once XAyatanaLabel (or the tooltip's text) is TEXT, checked at
                         start and at every change signal; after TIMEOUT seconds print the last
                         value and exit 1. The item must be on the bus already (see find).
  signals NAME           Prints "ready" once listening, then every signal the item's connection
                         sends, one per line, tab-separated: MEMBER ARGUMENT...
                         PropertiesChanged prints the interface and the changed names;
                         ItemsPropertiesUpdated prints one line per changed property:
                         ItemsPropertiesUpdated ID:PROPERTY=VALUE. dbusmenu announces changes
                         only of entries some client has read: run layout first, as hosts do.

Exit status: 0 done, 1 timed out or not found, 2 bad usage or a D-Bus error (on stderr).
"""

import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
PROPERTIES = "org.freedesktop.DBus.Properties"
WATCHER_NAME = "org.kde.StatusNotifierWatcher"
ITEM_PREFIX = "org.kde.StatusNotifierItem-"


ITEM_COMMANDS = ("get", "layout", "click", "open", "activate", "secondary-activate",
                 "context-menu", "scroll", "act", "wait-label", "wait-tooltip", "signals")


class Usage(Exception):
    pass


def say(*fields):
    print("\t".join(str(field) for field in fields), flush=True)


def text(value):
    if isinstance(value, dbus.Boolean):
        return "true" if value else "false"
    return str(value)


class Item:
    def __init__(self, bus, name, path):
        self.bus = bus
        self.name = name
        self.path = path
        self.proxy = bus.get_object(name, path, introspect=False)

    def get(self, prop):
        return self.proxy.Get(ITEM_INTERFACE, prop, dbus_interface=PROPERTIES)

    def call(self, method, *args):
        getattr(self.proxy, method)(*args, dbus_interface=ITEM_INTERFACE)

    def menu(self):
        path = str(self.get("Menu"))
        return self.bus.get_object(self.name, path, introspect=False)

    def layout(self):
        _, root = self.menu().GetLayout(0, -1, dbus.Array([], signature="s"),
                                        dbus_interface=MENU_INTERFACE)
        entries = []

        def walk(node):
            for child in node[2]:
                entries.append(child)
                walk(child)

        walk(root)
        return entries

    def entry_id(self, wanted):
        if wanted.isdigit():
            return int(wanted)
        for entry_id, props, _ in self.layout():
            if str(props.get("label", "")) == wanted:
                return int(entry_id)
        raise LookupError("no menu entry " + wanted)

    def menu_event(self, entry_id, event):
        self.menu().Event(dbus.Int32(entry_id), event, dbus.Int32(0, variant_level=1),
                          dbus.UInt32(int(time.time()) & 0xFFFFFFFF),
                          dbus_interface=MENU_INTERFACE, signature="isvu")

    def act(self, action):
        if action == "open":
            self.menu().AboutToShow(dbus.Int32(0), dbus_interface=MENU_INTERFACE)
            self.menu_event(0, "opened")
        elif action == "activate":
            self.call("Activate", dbus.Int32(0), dbus.Int32(0))
        elif action == "secondary-activate":
            self.call("SecondaryActivate", dbus.Int32(0), dbus.Int32(0))
        elif action == "context-menu":
            self.call("ContextMenu", dbus.Int32(0), dbus.Int32(0))
        elif action == "scroll":
            self.call("Scroll", dbus.Int32(1), "vertical")
        elif action.startswith("click="):
            self.menu_event(self.entry_id(action[len("click="):]), "clicked")
        else:
            raise Usage("unknown action " + action)


def format_layout_entry(entry_id, props):
    if props.get("type") == "separator":
        kind = "separator"
    elif props.get("toggle-type") == "checkmark":
        kind = "checkmark"
    else:
        kind = "standard"
    enabled = text(props.get("enabled", dbus.Boolean(True)))
    toggle = str(int(props["toggle-state"])) if "toggle-state" in props else "-"
    return (int(entry_id), kind, str(props.get("label", "")), enabled, toggle)


def print_property(item, prop):
    value = item.get(prop)
    if prop == "ToolTip":
        say(value[2])
    elif prop == "IconPixmap":
        for width, height, data in value:
            say("%dx%d %s" % (width, height, bytes(bytearray(data)).hex()))
    else:
        say(text(value))


def watch(bus, refuse):
    class Watcher(dbus.service.Object):
        def __init__(self):
            super().__init__(bus, "/StatusNotifierWatcher")
            self.items = []

        @dbus.service.method(WATCHER_NAME, in_signature="s", out_signature="")
        def RegisterStatusNotifierItem(self, service):
            say(service)
            if refuse:
                raise dbus.exceptions.DBusException("refused", name=WATCHER_NAME + ".Refused")
            self.items.append(str(service))
            self.StatusNotifierItemRegistered(service)

        @dbus.service.method(WATCHER_NAME, in_signature="s", out_signature="")
        def RegisterStatusNotifierHost(self, service):
            pass

        @dbus.service.signal(WATCHER_NAME, signature="s")
        def StatusNotifierItemRegistered(self, service):
            pass

        @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
        def Get(self, interface, prop):
            return self.GetAll(interface)[prop]

        @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
        def GetAll(self, interface):
            return {"RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
                    "IsStatusNotifierHostRegistered": True,
                    "ProtocolVersion": dbus.Int32(0)}

    watcher = Watcher()
    name = dbus.service.BusName(WATCHER_NAME, bus, do_not_queue=True)
    say("ready")
    GLib.MainLoop().run()
    del watcher, name


def find(bus, timeout):
    loop = GLib.MainLoop()
    found = []

    def look(*_):
        names = sorted(n for n in bus.list_names() if str(n).startswith(ITEM_PREFIX))
        if names and not found:
            found.append(names[0])
            loop.quit()

    bus.add_signal_receiver(look, "NameOwnerChanged", "org.freedesktop.DBus")
    look()
    if not found:
        GLib.timeout_add(int(timeout * 1000), loop.quit)
        loop.run()
    if not found:
        return 1
    say(found[0])
    return 0


def wait_for(bus, item, read, wanted, timeout):
    loop = GLib.MainLoop()
    last = [None]

    def check(*_):
        last[0] = read()
        if last[0] == wanted:
            loop.quit()

    owner = bus.get_name_owner(item.name)
    for member in ("XAyatanaNewLabel", "NewToolTip", "PropertiesChanged"):
        bus.add_signal_receiver(check, member, None, owner, item.path)
    check()
    if last[0] == wanted:
        return 0
    GLib.timeout_add(int(timeout * 1000), loop.quit)
    loop.run()
    if last[0] == wanted:
        return 0
    say(last[0])
    return 1


def signal_lines(member, args):
    if member == "PropertiesChanged":
        return [[member, args[0]] + sorted(str(name) for name in args[1].keys())]
    if member == "ItemsPropertiesUpdated":
        return [[member, "%d:%s=%s" % (int(entry_id), name, text(value))]
                for entry_id, props in args[0] for name, value in sorted(props.items())]
    return [[member] + [text(arg) for arg in args]]


def signals(bus, item):
    owner = bus.get_name_owner(item.name)

    def show(*args, **keywords):
        for line in signal_lines(keywords["member"], args):
            say(*line)

    bus.add_signal_receiver(show, None, None, owner, None, member_keyword="member")
    say("ready")
    GLib.MainLoop().run()


def main(argv):
    path = "/StatusNotifierItem"
    if len(argv) >= 2 and argv[0] == "--path":
        path, argv = argv[1], argv[2:]
    if not argv:
        raise Usage("no command")
    command, args = argv[0], argv[1:]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()

    if command == "watch":
        if args not in ([], ["--refuse"]):
            raise Usage("watch takes --refuse only")
        watch(bus, args == ["--refuse"])
        return 0
    if command == "find":
        return find(bus, float(args[0]) if args else 10.0)
    if command not in ITEM_COMMANDS:
        raise Usage("unknown command " + command)
    if not args:
        raise Usage(command + " needs a NAME")
    item = Item(bus, args[0], path)
    rest = args[1:]
    if command == "get" and len(rest) == 1:
        print_property(item, rest[0])
    elif command == "layout" and not rest:
        for entry_id, props, _ in item.layout():
            say(*format_layout_entry(entry_id, props))
    elif command == "click" and len(rest) == 1:
        item.act("click=" + rest[0])
    elif command in ("open", "activate", "secondary-activate", "context-menu", "scroll") \
            and not rest:
        item.act(command)
    elif command == "act" and rest:
        for action in rest:
            item.act(action)
    elif command == "wait-label" and len(rest) == 2:
        return wait_for(bus, item, lambda: str(item.get("XAyatanaLabel")), rest[0],
                        float(rest[1]))
    elif command == "wait-tooltip" and len(rest) == 2:
        return wait_for(bus, item, lambda: str(item.get("ToolTip")[2]), rest[0], float(rest[1]))
    elif command == "signals" and not rest:
        signals(bus, item)
    else:
        raise Usage("unknown command or wrong arguments: " + " ".join(argv))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except (Usage, ValueError) as error:
        print("tray_peer.py: %s (see the top of the file)" % error, file=sys.stderr)
        sys.exit(2)
    except LookupError as error:
        print("tray_peer.py: %s" % error, file=sys.stderr)
        sys.exit(1)
    except dbus.exceptions.DBusException as error:
        print("tray_peer.py: %s" % error, file=sys.stderr)
        sys.exit(2)
