"""A stand-in for the desktop's status-notifier watcher on the session bus,
and a client of the menu the registered item exports: what a panel does with
the tray icon, without a panel.

It owns org.kde.StatusNotifierWatcher, says a host is registered and writes
down every item that registers. Then it answers one command per line on
stdin with one JSON line on stdout:

    item           {"service", "path", "pid", "title", "menu"} of the last
                   registered item, or null before one registered
    layout         the item's menu: a list of {"id", "label", "enabled",
                   "visible", "type", "shortcut"} in menu order (separators
                   included; labels in the menu protocol's mnemonic form,
                   "_" doubled)
    click ID       sends the "clicked" event to the entry ID; {"ok": true}

Errors answer {"error": "..."}. With --no-host it plays a watcher that no
panel listens to: items register, but it reports no host. It needs GObject
introspection (python3-gi), so it runs with the system's python3:

    /usr/bin/python3 status_watcher.py [--no-host]
"""
import json
import sys
import time

from gi.repository import Gio, GLib

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""
WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"
TIMEOUT_MS = 10000


class Watcher:
    def __init__(self, bus, host):
        self.bus = bus
        self.host = host
        self.items = []  # (service, path) in registration order

    def method(self, conn, sender, path, iface, name, params, invocation):
        if name == "RegisterStatusNotifierItem":
            (arg,) = params.unpack()
            # The item names either its object path (its service is then the
            # caller) or a bus name (its object is then the usual path).
            if arg.startswith("/"):
                service, obj = sender, arg
            else:
                service, obj = arg, "/StatusNotifierItem"
            self.items.append((service, obj))
            conn.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemRegistered",
                             GLib.Variant("(s)", (service + obj,)))
        invocation.return_value(None)

    def get_property(self, conn, sender, path, iface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [s + p for s, p in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", self.host)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def call(self, service, path, iface, method, args, reply):
        return self.bus.call_sync(service, path, iface, method, args, GLib.VariantType(reply),
                                  Gio.DBusCallFlags.NONE, TIMEOUT_MS, None).unpack()

    def item_property(self, name):
        service, path = self.items[-1]
        (value,) = self.call(service, path, "org.freedesktop.DBus.Properties", "Get",
                             GLib.Variant("(ss)", (ITEM_IFACE, name)), "(v)")
        return value

    def item(self):
        if not self.items:
            return None
        service, path = self.items[-1]
        (pid,) = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                           GLib.Variant("(s)", (service,)), "(u)")
        return {"service": service, "path": path, "pid": pid,
                "title": self.item_property("Title"), "menu": self.item_property("Menu")}

    def layout(self):
        service, _ = self.items[-1]
        menu = self.item_property("Menu")
        _, root = self.call(service, menu, MENU_IFACE, "GetLayout",
                            GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        _, _, children = root
        entries = []
        for child_id, props, _ in children:
            entries.append({"id": child_id, "label": props.get("label", ""),
                            "enabled": props.get("enabled", True),
                            "visible": props.get("visible", True),
                            "type": props.get("type", "standard"),
                            "shortcut": props.get("shortcut", [])})
        return entries

    def click(self, entry_id):
        service, _ = self.items[-1]
        menu = self.item_property("Menu")
        self.call(service, menu, MENU_IFACE, "Event",
                  GLib.Variant("(isvu)", (entry_id, "clicked", GLib.Variant("i", 0),
                                          int(time.time()) & 0xFFFFFFFF)), "()")
        return {"ok": True}

    def answer(self, line):
        words = line.split()
        if not words:
            return {"error": "empty command"}
        try:
            if words[0] == "item":
                return self.item()
            if not self.items:
                return {"error": "no item registered"}
            if words[0] == "layout":
                return self.layout()
            if words[0] == "click" and len(words) == 2:
                return self.click(int(words[1]))
            return {"error": "unknown command: " + line}
        except GLib.Error as e:
            return {"error": e.message}


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    watcher = Watcher(bus, host="--no-host" not in sys.argv[1:])
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
    bus.register_object(WATCHER_PATH, node.interfaces[0], watcher.method, watcher.get_property,
                        None)
    loop = GLib.MainLoop()
    owned = []

    def acquired(*_):
        owned.append(True)
        print(json.dumps({"ready": True}), flush=True)

    def lost(*_):
        print(json.dumps({"error": "the watcher's name is taken"}), flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, WATCHER_NAME, Gio.BusNameOwnerFlags.NONE, acquired, lost)

    def on_input(channel, condition):
        line = channel.readline()
        if not line:  # the test ended
            loop.quit()
            return False
        print(json.dumps(watcher.answer(line.strip())), flush=True)
        return True

    stdin = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(stdin, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                      on_input)
    loop.run()
    return 0 if owned else 1


if __name__ == "__main__":
    sys.exit(main())
