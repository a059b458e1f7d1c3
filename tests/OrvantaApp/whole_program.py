"""Drives the built application bundle as a user would, on the X display and
session bus it is started under (xvfb-run and dbus-run-session), with a tray
host (trayer). Every wait has a deadline; a failed check prints why and ends
with status 1.

Arguments: the bundle's executable, a work folder (HOME, XDG_* and TMPDIR are
set to folders inside it by the caller) and the path for the tray picture.
"""
import json
import os
import subprocess
import sys
import time

from Xlib import X, XK, display, protocol
from Xlib.ext import xtest

executable, work, picture = sys.argv[1:4]
defaults_path = os.path.join(os.environ["XDG_CONFIG_HOME"], "KestruneDuvi", "defaults.json")
processes = []


def fail(message):
    print("FAILED: " + message, flush=True)
    for process in processes:
        if process.poll() is None:
            process.kill()
            process.wait()
    sys.exit(1)


def wait_for(what, condition, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    fail("timed out waiting for " + what)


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


def start(*arguments):
    process = subprocess.Popen([executable, *arguments], stdout=sys.stdout, stderr=sys.stderr)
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

tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "28",
                         "--SetDockType", "true", "--transparent", "false", "--tint", "0x303030"])
processes.append(tray)
wait_for("the tray host", trayer_window)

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
