"""Drives the built application bundle as a user would, on the X display and
session bus it is started under (xvfb-run and dbus-run-session), with a tray
host (trayer). Every wait has a deadline; a failed check prints why and ends
with status 1.

Arguments: the bundle's executable, a work folder (HOME, XDG_* and TMPDIR are
set to folders inside it by the caller), the path for the picture and the
scenario: "launch" (quiet launch, reopen, close, quit; the default) or
"popover" (the tray popup opened by a click on the tray icon, read through the
accessibility bus, closed by a click outside, then "Quit").
"""
import ctypes
import json
import os
import re
import subprocess
import sys
import time

import dbus
import dbus.mainloop.glib
from gi.repository import GLib
from Xlib import X, XK, display, protocol
from Xlib.ext import xtest

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)

executable, work, picture = sys.argv[1:4]
scenario = sys.argv[4] if len(sys.argv) > 4 else "launch"
defaults_path = os.path.join(os.environ["XDG_CONFIG_HOME"], "KestruneDuvi", "defaults.json")
processes = []


def fail(message):
    print("FAILED: " + message, flush=True)
    for process in processes:
        if process.poll() is None:
            process.kill()
            process.wait()
    sys.exit(1)


def poll(condition, timeout=30.0):
    """The first true value of `condition`, or None after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    return None


def wait_for(what, condition, timeout=30.0):
    return poll(condition, timeout) or fail("timed out waiting for " + what)


def holds_for(condition, seconds):
    """True when `condition` holds at every poll for `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not condition():
            return False
        time.sleep(0.05)
    return True


screen = display.Display()
root = screen.screen().root


def tree(window):
    try:
        children = window.query_tree().children
    except Exception:
        return []
    found = []
    for child in children:
        found.append(child)
        found.extend(tree(child))
    return found


def name_of(window):
    try:
        return window.get_wm_name() or ""
    except Exception:
        return ""


def is_viewable(window):
    try:
        return window.get_attributes().map_state == X.IsViewable
    except Exception:
        return False


def main_windows():
    """The application's main windows: top-level, titled "Kestrune Dova", window-sized."""
    found = []
    for window in root.query_tree().children:
        for candidate in [window] + tree(window):
            if name_of(candidate) != "Kestrune Dova":
                continue
            try:
                geometry = candidate.get_geometry()
            except Exception:
                continue
            if geometry.width >= 600 and geometry.height >= 400:
                found.append(candidate)
    return found


def shown_main_window():
    for window in main_windows():
        if is_viewable(window):
            return window
    return None


def trayer_window():
    for window in root.query_tree().children:
        if name_of(window) == "panel" and is_viewable(window):
            return window
    return None


def tray_icons():
    panel = trayer_window()
    if panel is None:
        return []
    icons = []
    for window in tree(panel):
        try:
            geometry = window.get_geometry()
        except Exception:
            continue
        if is_viewable(window) and window.get_full_property(screen.intern_atom("_XEMBED_INFO"), X.AnyPropertyType):
            icons.append((window, geometry))
    return icons


def stored_flag(name):
    try:
        with open(defaults_path) as stored:
            return json.load(stored).get("kestrune.duvi." + name)
    except (OSError, ValueError):
        return None


def start(*arguments, environment=None):
    process = subprocess.Popen([executable, *arguments], stdout=sys.stdout, stderr=sys.stderr, env=environment)
    processes.append(process)
    return process


def finished(process, timeout):
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        fail("%s %s did not end" % (executable, process.args[1:]))


def press(window, keysym, modifiers):
    window.set_input_focus(X.RevertToParent, X.CurrentTime)
    screen.sync()
    codes = [screen.keysym_to_keycode(XK.string_to_keysym(name)) for name in modifiers]
    key = screen.keysym_to_keycode(XK.string_to_keysym(keysym))
    for code in codes:
        xtest.fake_input(screen, X.KeyPress, code)
    xtest.fake_input(screen, X.KeyPress, key)
    xtest.fake_input(screen, X.KeyRelease, key)
    for code in reversed(codes):
        xtest.fake_input(screen, X.KeyRelease, code)
    screen.sync()


def request_close(window):
    protocols = screen.intern_atom("WM_PROTOCOLS")
    delete = screen.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    screen.sync()


def store_defaults(values):
    os.makedirs(os.path.dirname(defaults_path), exist_ok=True)
    with open(defaults_path, "w") as stored:
        json.dump(values, stored)


def start_tray_host():
    tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "28",
                             "--SetDockType", "true", "--transparent", "false", "--tint", "0x303030"])
    processes.append(tray)
    wait_for("the tray host", trayer_window)
    return tray


def click_at(x, y):
    if subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"]).returncode != 0:
        fail("xdotool could not click at %d, %d" % (x, y))


def click_tray_icon():
    """Clicks the middle of the tray icon and returns that point."""
    icon, geometry = wait_for("the tray icon in the tray host", tray_icons)[0]
    position = root.translate_coords(icon, geometry.width // 2, geometry.height // 2)
    click_at(position.x, position.y)
    return position


def shown_popup():
    """The application's popup: a viewable override-redirect window of the
    popover's size (a tooltip is smaller)."""
    for window in root.query_tree().children:
        try:
            attributes = window.get_attributes()
            geometry = window.get_geometry()
        except Exception:
            continue
        if attributes.override_redirect and attributes.map_state == X.IsViewable and geometry.height >= 200:
            return window
    return None


ACCESSIBLE = "org.a11y.atspi.Accessible"
STATE_SHOWING = 1 << 25


class ShownAccessibles:
    """The application's accessibility tree as the shown windows report it.
    A popup is no child of the application's accessible, so it is found
    through the "showing" events of its widgets, which Qt sends once a
    listener has registered for them."""

    def __init__(self):
        session = dbus.SessionBus()
        address = session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(dbus_interface="org.a11y.Bus")
        self.bus = dbus.bus.BusConnection(str(address))
        self.sources = set()
        self.bus.add_signal_receiver(self.state_changed, signal_name="StateChanged",
                                     dbus_interface="org.a11y.atspi.Event.Object", sender_keyword="sender",
                                     path_keyword="path")
        registry = self.bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/registry", introspect=False)
        registry.RegisterEvent("object:state-changed:showing", dbus.Array([], signature="s"), "",
                               dbus_interface="org.a11y.atspi.Registry")

    def state_changed(self, state, shown, detail, value, properties, sender=None, path=None):
        if state == "showing" and shown == 1:
            self.sources.add((str(sender), str(path)))

    def node(self, reference):
        return self.bus.get_object(reference[0], reference[1], introspect=False)

    def window_of(self, reference):
        """The topmost accessible above `reference` below the application."""
        while True:
            parent = self.node(reference).Get(ACCESSIBLE, "Parent", dbus_interface=dbus.PROPERTIES_IFACE)
            if str(parent[1]).endswith(("/root", "/null")):
                return reference
            reference = (str(parent[0]), str(parent[1]))

    def showing(self):
        """(name, object) of every showing accessible in the windows that
        reported something shown, in tree order; empty while unreadable."""
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)
        found = []

        def walk(node):
            if not node.GetState(dbus_interface=ACCESSIBLE)[0] & STATE_SHOWING:
                return
            found.append((str(node.Get(ACCESSIBLE, "Name", dbus_interface=dbus.PROPERTIES_IFACE)), node))
            for name, path in node.GetChildren(dbus_interface=ACCESSIBLE):
                walk(self.bus.get_object(name, path, introspect=False))

        try:
            for window in {self.window_of(source) for source in self.sources}:
                walk(self.node(window))
        except dbus.DBusException:
            return []
        return found


def child_processes():
    """The processes whose parent is this driver."""
    children = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == os.getpid():
            children.append(int(entry))
    return children


def popover_scenario():
    # The application's orphans come to this driver, so a child left behind is seen.
    ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    trash = os.path.join(os.environ["XDG_DATA_HOME"], "Trash", "files")
    os.makedirs(trash, exist_ok=True)
    with open(os.path.join(trash, "old.bin"), "wb") as old:
        old.write(b"x" * 3000000)
    store_defaults({})
    tray = start_tray_host()
    # Qt serves its accessibility tree on the session's accessibility bus.
    accessibles = ShownAccessibles()
    app = start("--launched-at-login", environment=dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"))

    icon = click_tray_icon()
    popup = wait_for("the popup to open on a click on the tray icon", shown_popup)
    geometry = popup.get_geometry()
    if geometry.width != 320:
        fail("the popup is %d px wide" % geometry.width)
    # Below the icon, over its column (the tray sits in the screen's top right corner).
    if not (geometry.x <= icon.x < geometry.x + geometry.width and icon.y < geometry.y < icon.y + 40):
        fail("the popup at %d, %d is not below the tray icon at %d, %d" % (geometry.x, geometry.y, icon.x, icon.y))
    expected = ["Kestrune Dova", "/", "Purgeable: 0 B", "Reveal Finder Trash, 3 MB", "Snaps: 0", "Menu Bar Label:",
                "Scheduled Scan:", "Launch Quietly at Login", "Hide Dock Icon When Closed", "Live FSEvents Write Radar",
                "Quick AI & Dev Sweep", "Cloud Storage", "Open Window", "Scan Home", "AI & Hygiene", "Quit"]
    names = []

    def read_popup():
        names[:] = [name for name, _ in accessibles.showing()]
        return all(text in names for text in expected)

    if not poll(read_popup):
        fail("the popup shows %s, missing %s" % (names, [text for text in expected if text not in names]))
    print("popup:", names, flush=True)
    if not any(re.fullmatch(r"[0-9.]+ [KMGTPE]?B free", name) for name in names):
        fail("the popup shows no free space: %s" % names)
    if shown_main_window() is not None:
        fail("opening the popup showed the main window")
    subprocess.run(["import", "-window", "root", picture], check=True)

    click_at(geometry.x - 200, geometry.y + geometry.height + 200)
    wait_for("a click outside to close the popup", lambda: shown_popup() is None)

    click_tray_icon()
    wait_for("the popup to open again", shown_popup)
    quit_button = wait_for("the popup's Quit button", lambda: next((node for name, node in accessibles.showing()
                                                                    if name == "Quit"), None))
    x, y, w, h = quit_button.GetExtents(dbus.UInt32(0), dbus_interface="org.a11y.atspi.Component")
    click_at(x + w // 2, y + h // 2)
    status = finished(app, 30)
    if status != 0:
        fail("\"Quit\" ended the application with status %d" % status)
    left = [pid for pid in child_processes() if pid != tray.pid]
    if left:
        fail("the application left processes behind: %s" % left)
    tray.terminate()
    tray.wait()


if scenario == "popover":
    popover_scenario()
    print("PASSED", flush=True)
    sys.exit(0)

# 0. Without any tray host a quiet launch still keeps the window hidden, and a
#    second start shows it.
store_defaults({"kestrune.duvi.showMenuBarExtra": False})
app = start("--launched-at-login")
wait_for("the stored tray preference to turn on", lambda: stored_flag("showMenuBarExtra") is True)
if not holds_for(lambda: shown_main_window() is None and app.poll() is None, 1.5):
    fail("without a tray host, a quiet launch showed a main window or ended")
if finished(start(), 30) != 0:
    fail("the second start without a tray host did not end with status 0")
window = wait_for("the main window to appear without a tray host", shown_main_window)
press(window, "q", ["Control_L"])
if finished(app, 30) != 0:
    fail("quitting without a tray host did not end with status 0")
processes.clear()

# The stored preference says no tray item.
store_defaults({"kestrune.duvi.showMenuBarExtra": False})

tray = start_tray_host()

# 1. Quiet launch at login.
app = start("--launched-at-login")
wait_for("the stored tray preference to turn on", lambda: stored_flag("showMenuBarExtra") is True)
wait_for("the tray icon in the tray host", tray_icons)
if shown_main_window() is not None or not holds_for(lambda: shown_main_window() is None, 1.5):
    fail("a main window was shown during a quiet launch")
print("tray icons:", [(hex(w.id), g.width, g.height) for w, g in tray_icons()], flush=True)
subprocess.run("xwd -root -silent | convert xwd:- '%s'" % picture, shell=True, check=True)
if app.poll() is not None:
    fail("the application ended after a quiet launch")

# A second start hands over to the running process and ends with 0.
if finished(start(), 30) != 0:
    fail("the second start did not end with status 0")
window = wait_for("the main window to appear", shown_main_window)
if not holds_for(lambda: shown_main_window() is not None, 1.5):
    fail("the main window was hidden again after the reopen")
first_id = window.id

# 2. Closing hides the window; the process lives on; a reopen shows the same window.
request_close(window)
wait_for("the main window to hide", lambda: shown_main_window() is None)
if not holds_for(lambda: app.poll() is None, 1.0):
    fail("closing the main window ended the application")
if finished(start(), 30) != 0:
    fail("the third start did not end with status 0")
window = wait_for("the main window to come back", shown_main_window)
if window.id != first_id:
    fail("a new main window was made instead of showing the old one")

# "Quit Kestrune Dova" (Ctrl+Q) ends the process with status 0.
press(window, "q", ["Control_L"])
status = finished(app, 30)
if status != 0:
    fail("quitting ended with status %d" % status)
tray.terminate()
tray.wait()
print("PASSED", flush=True)
