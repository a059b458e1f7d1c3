"""A stand-in for the desktop's notification service on the session bus.

Owns org.freedesktop.Notifications, prints "READY" once it does, then one JSON
line per Notify call it receives. It ends when its standard input closes.
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        self.next_id = 1
        dbus.service.Object.__init__(self, bus, "/org/freedesktop/Notifications")

    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        print(json.dumps({"app_name": str(app_name), "summary": str(summary), "body": str(body),
                          "replaces_id": int(replaces_id), "expire_timeout": int(expire_timeout)}), flush=True)
        self.next_id += 1
        return dbus.UInt32(self.next_id - 1)

    @dbus.service.method("org.freedesktop.Notifications", in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body", "body-markup"]


def main():
    bus = dbus.SessionBus()
    name = dbus.service.BusName("org.freedesktop.Notifications", bus)
    service = Notifications(bus)
    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_HUP | GLib.IO_IN | GLib.IO_ERR, lambda *args: loop.quit() or False)
    print("READY", flush=True)
    loop.run()
    del name, service


if __name__ == "__main__":
    main()
