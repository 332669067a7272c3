#!/usr/bin/python3
# The built program as a native Wayland client: started under weston's headless
# backend with a runtime folder and session bus of its own. Its window is an
# xdg-shell toplevel with the program's title and desktop-entry id (read from the
# Wayland protocol log) and is on the accessibility bus; a second start ends with 0
# and hands its activation token to the running copy, which comes forward.
#
#     tst_wayland.py PROGRAM VERSION WEB_ADDRESS PRODUCT_NAME
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session import Session, check, failures, finish, scaled, skip_unless_tools, wait_for  # noqa: E402

PLUGIN_FOLDERS = ["/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms", "/usr/lib/qt6/plugins/platforms"]

def read(log):
    log.flush()
    log.seek(0)
    return log.read()


def main():
    exe, version, product = sys.argv[1], sys.argv[2], sys.argv[4]
    skip_unless_tools("weston", "dbus-daemon")
    import glob
    if not any(glob.glob(os.path.join(folder, "libqwayland-*.so")) for folder in PLUGIN_FOLDERS):
        print("SKIP: Qt's Wayland platform plugin is not installed (qt6-wayland; scripts/install-deps.sh installs it)")
        sys.exit(77)
    title = "%s version %s" % (product, version)
    with Session() as session:
        session.start_wayland()
        session.start_bus()
        debug = {"WAYLAND_DEBUG": "1", "QT_LOGGING_RULES": "kestrane.*.debug=true"}
        first, first_log = session.start_program(exe, "en_US", **debug)
        try:
            # The window: a toplevel of its own, titled, with the desktop entry's id.
            # What the program logged last, for a wait that gives up.
            def log_tail():
                return read(first_log)[-600:]
            wait_for(lambda: "main form shown" in read(first_log), 30, "the window", seen=log_tail)
            wait_for(lambda: 'xdg_toplevel' in read(first_log) and '.set_title("%s")' % title in read(first_log),
                     30, "the toplevel's title", seen=log_tail)
            text = read(first_log)
            check(re.search(r'-> xdg_toplevel@\d+\.set_app_id\("kestrane"\)', text) is not None,
                  "the toplevel's app id is the desktop entry's")
            check("qt.qpa.xcb" not in text and "xcb" not in session.env.get("QT_QPA_PLATFORM", ""),
                  "the program ran on Wayland")

            # On the accessibility bus like on X11.
            try:
                import pyatspi
            except ImportError:
                pyatspi = None
                print("note: python3-pyatspi missing; the accessibility check is left out")
            if pyatspi is not None:
                def window():
                    desktop = pyatspi.Registry.getDesktop(0)
                    for i in range(desktop.childCount):
                        app = desktop.getChildAtIndex(i)
                        if app is not None and app.get_process_id() == first.pid:
                            for j in range(app.childCount):
                                child = app.getChildAtIndex(j)
                                if child.getRoleName() == "frame" and child.name == title:
                                    return child
                    return None
                wait_for(window, 30, "the window on the accessibility bus",
                         seen=lambda: [pyatspi.Registry.getDesktop(0).getChildAtIndex(i).name
                                       for i in range(pyatspi.Registry.getDesktop(0).childCount)])

            # Later starts: each ends with 0 without a window of its own, and hands over
            # its token (or none) to the running copy, which comes forward.
            for start, token in enumerate(["kestrane-test-token-1", None]):
                extra = dict(debug)
                if token:
                    extra["XDG_ACTIVATION_TOKEN"] = token
                later, later_log = session.start_program(exe, "en_US", **extra)
                check(later.wait(scaled(30)) == 0, "start %d ends with 0" % start)
                later_text = read(later_log)
                check("activation sent true" in later_text, "start %d reached the running copy" % start)
                check("set_title" not in later_text, "start %d showed no window" % start)
                wait_for(lambda: read(first_log).count("brought to front") == start + 1, 30,
                         "the running copy to come forward", seen=log_tail)
                heard = "activation requested with a token" if token else "activation requested without a token"
                check(heard in read(first_log).split("brought to front")[start], "start %d: %s" % (start, heard))
            check(first.poll() is None, "the running copy runs on")
        finally:
            first.terminate()
            first.wait(scaled(10))
            if failures:
                print("--- program log:\n" + read(first_log)[-4000:])
    finish()


if __name__ == "__main__":
    main()
