#!/usr/bin/python3
"""A StatusNotifierWatcher that is its own host, for tests on a private session bus.

Every registration and every signal of an item or its menu goes to the log (argument 1) as a
JSON line. app.quillmere.TestPeer.Restart() re-executes the process: a new bus connection that
owns the watcher name afresh and knows no items, as after a panel restart.
"""
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

from peer_log import PeerLog

WATCHER = "org.kde.StatusNotifierWatcher"
PROPERTIES = "org.freedesktop.DBus.Properties"
CONTROL = "app.quillmere.TestPeer"


class Watcher(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.log = log
        self.items = []
        bus.add_signal_receiver(self.owner_changed, "NameOwnerChanged", "org.freedesktop.DBus",
                                "org.freedesktop.DBus", "/org/freedesktop/DBus")
        for interface in ("org.kde.StatusNotifierItem", "com.canonical.dbusmenu"):
            bus.add_signal_receiver(self.item_signal, dbus_interface=interface, member_keyword="member",
                                    sender_keyword="sender", path_keyword="path",
                                    interface_keyword="interface")

    def owner_changed(self, name, old_owner, new_owner):
        if new_owner:
            return
        for service in [s for s in self.items if s.split("/")[0] in (name, old_owner)]:
            self.items.remove(service)
            self.log.record(event="unregistered", service=service)
            self.StatusNotifierItemUnregistered(service)

    def item_signal(self, *args, member, sender, path, interface):
        self.log.record(event="signal", interface=interface, member=member, sender=sender, path=path,
                        args=list(args))

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender):
        if service.startswith("/"):  # an object path on the caller's own connection
            service = sender + service
        if service not in self.items:
            self.items.append(service)
            self.StatusNotifierItemRegistered(service)
        self.log.record(event="registered", service=service, sender=sender, watcher_pid=os.getpid())

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties()

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def Restart(self):
        GLib.timeout_add(50, lambda: os.execv(sys.executable, [sys.executable] + sys.argv))


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus, PeerLog(sys.argv[1]))
    name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
    watcher.StatusNotifierHostRegistered()
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
