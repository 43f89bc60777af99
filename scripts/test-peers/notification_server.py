#!/usr/bin/python3
"""An org.freedesktop.Notifications server for tests on a private session bus.

Each Notify call goes to the log (argument 1) as a JSON line with the id it was given.
app.quillmere.TestPeer.InvokeAction(id, action) does what a click does: ActionInvoked(id,
action), then NotificationClosed(id, 2).
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

from peer_log import PeerLog

NOTIFICATIONS = "org.freedesktop.Notifications"
CONTROL = "app.quillmere.TestPeer"
DISMISSED, CLOSED_BY_CALL = 2, 3


class Server(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.log = log
        self.last_id = 0

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body", "body-markup"]  # as the common desktops do

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u",
                         sender_keyword="sender")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout, sender):
        if replaces_id:
            notification_id = replaces_id
        else:
            self.last_id += 1
            notification_id = self.last_id
        self.log.record(id=notification_id, app_name=app_name, replaces_id=replaces_id, app_icon=app_icon,
                        summary=summary, body=body, actions=actions, hints=hints,
                        expire_timeout=expire_timeout, sender=sender)
        return notification_id

    @dbus.service.method(NOTIFICATIONS, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        self.NotificationClosed(notification_id, CLOSED_BY_CALL)

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("quillmere-test-notifications", "quillmere", "1.0", "1.2")

    @dbus.service.signal(NOTIFICATIONS, signature="uu")
    def NotificationClosed(self, notification_id, reason):
        pass

    @dbus.service.signal(NOTIFICATIONS, signature="us")
    def ActionInvoked(self, notification_id, action):
        pass

    @dbus.service.method(CONTROL, in_signature="us", out_signature="")
    def InvokeAction(self, notification_id, action):
        self.ActionInvoked(notification_id, action)
        self.NotificationClosed(notification_id, DISMISSED)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    Server(bus, PeerLog(sys.argv[1]))
    name = dbus.service.BusName(NOTIFICATIONS, bus, do_not_queue=True)
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
