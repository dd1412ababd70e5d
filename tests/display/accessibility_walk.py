#!/usr/bin/python3
"""What a screen reader gets from the program, read through the real
accessibility bus.

Run inside its own session bus (dbus-run-session): starts a virtual X server
with a window manager, the AT-SPI bus launcher, the stand-in API host behind a
proxy that holds a request until told, and the program (and then the
component gallery) with accessibility on; then reads their accessible trees
with pyatspi, as Orca does, and drives them by AT-SPI actions and the keyboard.

Usage: accessibility_walk.py BIN_DIR
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback

BIN_DIR = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bin")
HOST_ADDRESS = "127.0.26.1"
PROXY_ADDRESS = "127.0.26.2"
PORT = 10224
WAIT = 20.0  # seconds any one thing may take to show

# Roles a focusable control of these windows may have, as AT-SPI names them.
CONTROL_ROLES = {
    "text", "password text", "push button", "table", "table cell", "check box",
    "radio button", "combo box", "spin button", "list", "list item", "label",
}

children = []
failures = []
APP = None
# What the program told assistive technology: (event type, role, name).
told = []


def listen(event):
    try:
        told.append((event.type, event.source.getRoleName(), event.source.name))
    except Exception:  # the source may be gone already
        pass


def pump():
    """Delivers the events that have arrived to listen()."""
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def fail(message):
    failures.append(message)
    print("FAIL: " + message, flush=True)


def check(condition, message):
    if not condition:
        fail(message)
    return condition


def start(argv, **kwargs):
    process = subprocess.Popen(argv, **kwargs)
    children.append(process)
    return process


def wait_for(what, probe, timeout=WAIT):
    """Polls probe until it gives something true; raises when time is up."""
    deadline = time.monotonic() + timeout
    while True:
        if "GLib" in globals():
            pump()
        try:
            value = probe()
        except Exception:  # the tree changes while it is read
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("no " + what + " within %g s" % timeout +
                               (" (focused: %r)" % debug_focus(APP) if APP else ""))
        time.sleep(0.1)


# --- the session: X server, window manager, accessibility bus ---------------

def start_session(scratch):
    read_end, write_end = os.pipe()
    start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
           "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,))
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + WAIT
    while not number.endswith(b"\n"):
        if time.monotonic() > deadline:
            raise TimeoutError("Xvfb gave no display number")
        chunk = os.read(read_end, 16)
        if not chunk:
            raise RuntimeError("Xvfb ended before it gave a display number")
        number += chunk
    os.close(read_end)
    os.environ["DISPLAY"] = ":" + number.decode().strip()
    os.environ.pop("AT_SPI_BUS_ADDRESS", None)
    os.environ.pop("WAYLAND_DISPLAY", None)

    start(["openbox", "--config-file", "/dev/null"], stdout=subprocess.DEVNULL,
          stderr=subprocess.DEVNULL)
    wait_for("window manager", lambda: subprocess.run(
        ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True,
        text=True).stdout.find("window id") >= 0)

    start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    wait_for("accessibility bus", lambda: subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
         "/org/a11y/bus", "org.a11y.Bus.GetAddress"], capture_output=True).returncode == 0)

    environment = dict(os.environ)
    for name in ("HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_STATE_HOME",
                 "XDG_CACHE_HOME", "XDG_DATA_HOME"):
        path = os.path.join(scratch, name.lower())
        os.makedirs(path, mode=0o700)
        environment[name] = path
    environment.update(QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                       QT_ACCESSIBILITY="1")
    environment.pop("REPAIR_HISTORY_PASSWORD", None)
    environment.pop("SESSION_MANAGER", None)
    return environment


# --- a proxy in front of the host that holds requests until opened ----------

class HoldingProxy:
    def __init__(self, listen, upstream):
        self.open = threading.Event()
        self.upstream = upstream
        self.server = socket.create_server((listen, PORT))
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(client,), daemon=True).start()

    def serve(self, client):
        with client:
            if not self.open.wait(60):
                return
            try:
                upstream = socket.create_connection(self.upstream, timeout=10)
            except OSError:
                return
            with upstream:
                threading.Thread(target=self.pipe, args=(upstream, client), daemon=True).start()
                self.pipe(client, upstream)

    @staticmethod
    def pipe(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    sink.shutdown(socket.SHUT_WR)
                    return
                sink.sendall(data)
        except OSError:
            return


def start_host(environment):
    host = start([os.path.join(BIN_DIR, "repair-history-host"), "--listen", HOST_ADDRESS,
                  "--port", str(PORT)], env=environment, stderr=subprocess.DEVNULL)
    wait_for("stand-in host", lambda: socket.create_connection((HOST_ADDRESS, PORT), 1).close()
             or True)
    return host


# --- reading the tree --------------------------------------------------------

def descendants(node):
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is None:
            continue
        yield child
        yield from descendants(child)


def states(node):
    return node.getState()


def showing(node):
    return states(node).contains(pyatspi.STATE_SHOWING)


def focusable_controls(window):
    return [n for n in descendants(window)
            if showing(n) and states(n).contains(pyatspi.STATE_FOCUSABLE)]


def find(node, name=None, role=None, only_showing=True):
    for n in descendants(node):
        if name is not None and n.name != name:
            continue
        if role is not None and n.getRoleName() != role:
            continue
        if only_showing and not showing(n):
            continue
        return n
    return None


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def window(app, title):
    for index in range(app.childCount):
        top = app.getChildAtIndex(index)
        if top is not None and top.name == title and showing(top):
            return top
    return None


def focused(app):
    """The control with the keyboard focus: the grid itself when the focus is
    in the grid (its current cell says focused even when the grid is not)."""
    for n in descendants(app):
        if not states(n).contains(pyatspi.STATE_FOCUSED) or not showing(n):
            continue
        if n.getRoleName() == "table cell":
            table = n.parent
            if table is not None and states(table).contains(pyatspi.STATE_FOCUSED):
                return table
            continue
        return n
    return None


def debug_focus(app):
    return [(n.getRoleName(), n.name) for n in descendants(app)
            if states(n).contains(pyatspi.STATE_FOCUSED)]


def press(node):
    action = node.queryAction()
    for index in range(action.nActions):
        if action.getName(index) in ("Press", "press", "click"):
            action.doAction(index)
            return
    action.doAction(0)


def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True)


def text_of(node):
    t = node.queryText()
    return t.getText(0, t.characterCount)


def label_of(node):
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return relation.getTarget(0)
    return None


def walk_window(window_node, where, expected):
    """Every showing, focusable control has a name and a fitting role; the
    expected ones (name: role) are there."""
    seen = {}
    for node in focusable_controls(window_node):
        role = node.getRoleName()
        check(node.name.strip() != "", "%s: a showing, focusable %s has no name" % (where, role))
        check(role in CONTROL_ROLES, "%s: %r has the role %r" % (where, node.name, role))
        seen.setdefault(node.name, role)
    for name, role in expected.items():
        check(seen.get(name) == role,
              "%s: no showing, focusable %s named %r (seen: %r)" % (where, role, name, seen))


# --- the cases ---------------------------------------------------------------

def tab_cycle(app, start_name, count):
    names = []
    for _ in range(count):
        key("Tab")
        previous = names[-1] if names else start_name
        node = wait_for("focus to move from " + previous,
                        lambda: (lambda f: f if f is not None and f.name != previous else None)(
                            focused(app)), timeout=10)
        names.append(node.name)
    return names


def query_window_cases(app, proxy):
    form = wait_for("query window", lambda: window(
        app, "ZOR Review Exercise #6 Final - Page 138 - Using XML..."))
    fields = {
        "Repair History ID Number": "text", "Repair Order Number": "text",
        "Date Opened": "text", "Date Closed": "text", "Mileage": "text", "Comments": "text",
        "Repair History Detail": "table", "Query Data...": "push button",
        "Settings...": "push button",
    }
    walk_window(form, "query window", fields)
    for name in fields:
        node = find(form, name)
        if node is None or node.getRoleName() != "text":
            continue
        label = label_of(node)
        check(label is not None and label.name.rstrip(":") in (name, "Commnets"),
              "query window: %r is not labelled by its label" % name)
    for cell in [n for n in descendants(find(form, "Repair History Detail"))
                 if n.getRoleName() == "table cell" and showing(n)]:
        check(cell.name.split(": ")[0] in (
            "Service Advisor Number", "Technician Number", "Op Code", "Description",
            "Parts Sale Amount", "Labor Sale Amount"),
            "query window: the grid cell %r is not read with its column header" % cell.name)

    number = find(form, "Repair History ID Number")
    check(focused(app) is not None and focused(app).name == "Repair History ID Number",
          "query window: the focus does not start in the number field")
    names = tab_cycle(app, "Repair History ID Number", 9)
    check(names == ["Repair History Detail", "Repair Order Number", "Date Opened",
                    "Date Closed", "Mileage", "Comments", "Settings...",
                    "Repair History ID Number", "Repair History Detail"],
          "query window: Tab order before a query is %r" % names)

    # A query held by the proxy: the popup's status, Tab to its Cancel, and the
    # cancel's box as an alert.
    proxy.open.clear()
    number.queryComponent().grabFocus()
    wait_for("focus in the number field", lambda: focused(app).name ==
             "Repair History ID Number", timeout=10)
    number.queryEditableText().setTextContents("XF301274*9929")
    press(find(form, "Query Data..."))
    popup = wait_for("popup", lambda: window(app, "One Moment..."))
    status = wait_for("status in the popup", lambda: find(popup, role="status bar"))
    check(status.name.startswith("Querying Repair History Data From Host"),
          "popup: the status reads %r" % status.name)
    wait_for("status that counts the seconds",
             lambda: find(popup, role="status bar").name.endswith(" s)"), timeout=10)
    wait_for("status change told", lambda: any(
        kind == "object:property-change:accessible-name" and role == "status bar" and
        name.endswith(" s)") for kind, role, name in told), timeout=10)
    walk_window(popup, "popup", {"Cancel": "push button"})
    # The popup is the dialog of the running query: it takes the keyboard, on
    # its Cancel, as it shows.
    cancel = wait_for("keyboard at the popup's Cancel",
                      lambda: (lambda f: f if f is not None and f.name == "Cancel" else None)(
                          focused(app)), timeout=10)
    check(cancel.getRoleName() == "push button", "popup: Cancel is a %s" % cancel.getRoleName())
    del told[:]
    key("space")
    expect_alert(app, "Query Cancelled",
                 "The query was cancelled. Nothing of the host's reply is shown.")
    wait_for("focus back in the number field", lambda: (lambda f: f is not None and f.name ==
             "Repair History ID Number")(focused(app)), timeout=10)

    # A number the host does not know: the box is an alert with its caption
    # and text.
    number.queryEditableText().setTextContents("NOSUCH26")
    press(find(form, "Query Data..."))
    popup = wait_for("popup", lambda: window(app, "One Moment..."))
    wait_for("status in the popup", lambda: find(popup, role="status bar"))
    # The keyboard left at Cancel comes back to the number field at the end.
    key("Tab")
    wait_for("keyboard at the popup's Cancel", lambda: focused(app).name == "Cancel", timeout=10)
    del told[:]
    proxy.open.set()
    expect_alert(app, "Attention...", "No Records Found!")
    wait_for("focus back in the number field", lambda: focused(app).name ==
             "Repair History ID Number", timeout=10)

    # A record: the result fields keep their names and are read with their
    # values when reached; the viewer's button joins the Tab order.
    number.queryEditableText().setTextContents("XF301274*9929")
    press(find(form, "Query Data..."))
    wait_for("record", lambda: text_of(find(form, "Repair Order Number")) == "301274")
    check(window(app, "One Moment...") is None, "popup: still shown after the record")
    walk_window(form, "query window after a record",
                dict(fields, **{"View XML Packets...": "push button", "Print...": "push button",
                                "Save as PDF...": "push button"}))
    wait_for("focus back in the number field", lambda: focused(app).name ==
             "Repair History ID Number", timeout=10)
    names = tab_cycle(app, "Repair History ID Number", 11)
    check(names == ["Repair History Detail", "Repair Order Number", "Date Opened",
                    "Date Closed", "Mileage", "Comments", "View XML Packets...", "Print...",
                    "Save as PDF...", "Settings...", "Repair History ID Number"],
          "query window: Tab order after a query is %r" % names)
    key("Tab", "Tab")
    reached = wait_for("result field", lambda: (lambda f: f if f is not None and f.name ==
                       "Repair Order Number" else None)(focused(app)), timeout=10)
    check(text_of(reached) == "301274", "query window: the result field reads %r"
          % text_of(reached))
    cells = [n.name for n in descendants(find(form, "Repair History Detail"))
             if n.getRoleName() == "table cell" and showing(n)]
    check("Service Advisor Number: 412" in cells and "Op Code: 01LOFZ" in cells,
          "query window: the record's grid cells read %r" % cells[:8])
    return form


def showing_alert(app):
    for index in range(app.childCount):
        top = app.getChildAtIndex(index)
        if top is not None and top.getRoleName() == "alert" and showing(top):
            return top
    return None


def expect_alert(app, caption, text):
    alert = wait_for("alert " + caption, lambda: showing_alert(app))
    wait_for("alert %r told" % caption, lambda: any(
        role == "alert" and name == caption and kind in ("window:create",
                                                         "object:state-changed:showing")
        for kind, role, name in told), timeout=10)
    check(alert.name == caption, "alert: caption %r, not %r" % (alert.name, caption))
    if text is not None:
        check(alert.description == text, "alert: text %r, not %r" % (alert.description, text))
    check(alert.description != "", "alert %r: its text is not said with it" % caption)
    labels = [n.name for n in descendants(alert) if n.getRoleName() == "label"]
    check(alert.description in labels, "alert %r: no label shows %r" % (caption, labels))
    walk_window(alert, "alert " + caption, {"OK": "push button"})
    press(find(alert, "OK", "push button"))
    wait_for("alert to close", lambda: showing_alert(app) is None, timeout=10)


def viewer_cases(app, form):
    press(find(form, "View XML Packets..."))
    viewer = wait_for("viewer", lambda: window(app, "XML Packet View..."))
    walk_window(viewer, "viewer", {"XML packets": "text", "OK": "push button"})
    memo = find(viewer, "XML packets", "text")
    check(memo is not None and memo.description != "", "viewer: the text has no description")
    check(memo is not None and "XML POST Packet..." in text_of(memo),
          "viewer: the text does not hold the packets")
    press(find(viewer, "OK", "push button"))
    wait_for("viewer to close", lambda: window(app, "XML Packet View...") is None, timeout=10)


def settings_cases(app, form):
    press(find(form, "Settings..."))
    panel = wait_for("settings panel", lambda: window(app, "Settings"))
    walk_window(panel, "settings panel", {
        "Host": "text", "TLS": "check box", "CA file": "text",
        "Choose the CA file": "push button", "Product": "text", "Server": "text",
        "Password": "password text", "Offer keyring": "check box", "Group": "text",
        "Object": "text", "Largest reply in MiB": "text", "Grid rows shown": "text",
        "Comment lines shown": "text", "Characters of a field shown": "text",
        "Recent numbers kept": "text", "Save": "push button", "Cancel": "push button"})
    for name in ("Host", "CA file", "Product", "Server", "Group", "Object",
                 "Largest reply in MiB", "Recent numbers kept"):
        node = find(panel, name, "text")
        label = label_of(node) if node is not None else None
        check(label is not None, "settings panel: %r is not labelled by its label" % name)
    press(find(panel, "Cancel", "push button"))
    wait_for("settings panel to close", lambda: window(app, "Settings") is None, timeout=10)


def gallery_cases(environment):
    gallery = start([os.path.join(BIN_DIR, "component-gallery")], env=environment)
    app = wait_for("gallery on the bus", lambda: application(gallery.pid))
    top = wait_for("gallery window", lambda: window(app, "Component Gallery"))
    walk_window(top, "gallery", {
        "Routine": "radio button", "Urgent": "radio button", "Waiting for parts": "radio button",
        "Customer waiting": "check box", "Flashing": "check box", "Event log": "text"})
    group = next((n for n in descendants(top) if n.getRoleName() == "panel" and
                  find(n, "Routine", "radio button") is not None and n.name == "Priority"), None)
    check(group is not None, "gallery: the radio group is not named by its caption")
    gallery.terminate()
    gallery.wait(10)


def main():
    scratch = tempfile.mkdtemp(prefix="rh-a11y-")
    try:
        environment = start_session(scratch)
        global pyatspi, GLib
        import pyatspi  # only once the bus is there
        from gi.repository import GLib
        listener = pyatspi.Atspi.EventListener.new(listen)
        for event_type in ("object:property-change:accessible-name", "window:create",
                           "object:state-changed:showing"):
            listener.register(event_type)
        start_host(environment)
        proxy = HoldingProxy(PROXY_ADDRESS, (HOST_ADDRESS, PORT))
        program = start([os.path.join(BIN_DIR, "repair-history"), "--host", PROXY_ADDRESS],
                        env=environment)
        app = wait_for("program on the bus", lambda: application(program.pid))
        global APP
        APP = app
        form = query_window_cases(app, proxy)
        for case in (viewer_cases, settings_cases):
            try:
                case(app, form)
            except Exception:
                fail(traceback.format_exc())
        gallery_cases(environment)
    except Exception:
        fail(traceback.format_exc())
    finally:
        for process in reversed(children):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print("%d failure(s)" % len(failures), flush=True)
        return 1
    print("PASS", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
