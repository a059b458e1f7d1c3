"""A stand-in for the desktop's file manager on the session bus.

Owns org.freedesktop.FileManager1, prints "READY" once it does, then one JSON
line per ShowItems call it receives. It ends when its standard input closes.
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)


class FileManager(dbus.service.Object):
    def __init__(self, bus):
        dbus.service.Object.__init__(self, bus, "/org/freedesktop/FileManager1")

    @dbus.service.method("org.freedesktop.FileManager1", in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        print(json.dumps({"uris": [str(u) for u in uris], "startup_id": str(startup_id)}), flush=True)


def main():
    bus = dbus.SessionBus()
    name = dbus.service.BusName("org.freedesktop.FileManager1", bus)
    service = FileManager(bus)
    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_HUP | GLib.IO_IN | GLib.IO_ERR, lambda *args: loop.quit() or False)
    print("READY", flush=True)
    loop.run()
    del name, service


if __name__ == "__main__":
    main()
