#!/usr/bin/python3
# The built program as a screen reader sees it: started on a virtual X display with a
# session bus of its own, read and driven over AT-SPI in English and in Portuguese.
# Every control of the window, the About box and the dialogs is found by role and
# name; a file path is typed, a section selected, values read through the grid's
# table interface, and New Key, Cancel, About, the logo and OK pressed through their
# actions.
#
#     tst_atspi.py PROGRAM VERSION WEB_ADDRESS
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session import Session, check, finish, skip_unless_tools, wait_for  # noqa: E402

# The texts a screen reader says, English and Portuguese. The platform dialogs' own
# texts (OK, Cancel, Yes, No, Error, Confirm) are English in both.
TEXTS = {
    "en": {
        "title": "Kestrane version %s", "file": "File", "file name": "File name", "locate": "Locate",
        "work area": "Sections and keys", "sections": "Sections", "grid": "Keys and values",
        "key": "Key", "value": "Value", "actions": "Actions", "about": "About", "save": "Save",
        "cancel": "Cancel", "new key": "New Key", "new section": "New Section",
        "about box": "About this software", "version": "Version %s", "logo": "Open the product's web site",
        "notice": "Legal notice", "new key prompt": "Enter the name of new key",
        "delete": "Delete this section?", "filter": "Configuration Parameters (*.ini)",
    },
    "pt": {
        "title": "Kestrane versão %s", "file": "Arquivo", "file name": "Nome do arquivo", "locate": "Localizar",
        "work area": "Seções e chaves", "sections": "Seções", "grid": "Chaves e valores",
        "key": "Chave", "value": "Valor", "actions": "Ações", "about": "Sobre", "save": "Gravar",
        "cancel": "Cancelar", "new key": "Nova Chave", "new section": "Nova Seção",
        "about box": "Sobre este software", "version": "Versão %s", "logo": "Abrir o site do produto",
        "notice": "Aviso legal", "new key prompt": "Entre o nome da nova chave",
        "delete": "Excluir esta seção?", "filter": "Parâmetros de Configuração (*.ini)",
    },
}

TAB_KEY = 0xff09  # the X key symbol of Tab

FILE_TEXT = "[General]\nname=Kestrane\ncolor=blue\n\n[Paths]\nhome=/tmp\n"

def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def find(root, role, name=None):
    for node in walk(root):
        if node.getRoleName() == role and (name is None or node.name == name):
            return node
    return None


def need(root, role, name):
    node = wait_for(lambda: find(root, role, name), 10, "%s %r" % (role, name))
    return node


def sensitive(node):
    import pyatspi
    return node.getState().contains(pyatspi.STATE_SENSITIVE)


def showing(node):
    import pyatspi
    return node.getState().contains(pyatspi.STATE_SHOWING)


def press(node, action="Press"):
    act = node.queryAction()
    names = [act.getName(i) for i in range(act.nActions)]
    assert action in names, "%s %r offers %s, not %s" % (node.getRoleName(), node.name, names, action)
    act.doAction(names.index(action))


def top_level(app, role, name=None):
    """A window of the program (dialogs are the application's children too)."""
    def look():
        for i in range(app.childCount):
            child = app.getChildAtIndex(i)
            if (child is not None and child.getRoleName() == role and (name is None or child.name == name)
                    and showing(child)):
                return child
        return None
    return wait_for(look, 10, "window %s %r" % (role, name))


def gone(app, role, name):
    def look():
        for i in range(app.childCount):
            child = app.getChildAtIndex(i)
            if child is not None and child.getRoleName() == role and child.name == name:
                import pyatspi
                if child.getState().contains(pyatspi.STATE_SHOWING):
                    return False
        return True
    wait_for(look, 10, "window %s %r to close" % (role, name))


def grid_rows(grid):
    """The cells' texts row by row; None while the grid changes under the reader."""
    table = grid.queryTable()
    try:
        return [[table.getAccessibleAt(r, c).name for c in range(table.nColumns)] for r in range(table.nRows)]
    except AttributeError:
        return None


def button_states(window, t):
    return [sensitive(need(window, "push button", t[b])) for b in ("save", "cancel", "new key", "new section")]


def run_language(session, exe, version, web_address, language, path):
    # A browser that notes the address it is given.
    opened = os.path.join(session.runtime, "opened-%s" % language)
    browser = os.path.join(session.runtime, "browser")
    with open(browser, "w") as f:
        f.write('#!/bin/sh\nprintf "%s\\n" "$1" > "$KESTRANE_OPENED"\n')
    os.chmod(browser, 0o755)
    program, log = session.start_program(exe, "pt_BR" if language == "pt" else "en_US",
                                         BROWSER=browser, KESTRANE_OPENED=opened)
    try:
        drive(session, exe, program, version, web_address, opened, language, path)
    finally:
        program.terminate()
        program.wait(10)
        log.seek(0)
        print("--- program log (%s):\n%s" % (language, log.read()))


def drive(session, exe, program, version, web_address, opened, language, path):
    import pyatspi
    from gi.repository import GLib
    t = TEXTS[language]

    def application():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.get_process_id() == program.pid:
                return app
        return None
    app = wait_for(application, 30, "the program on the accessibility bus")
    window = top_level(app, "frame", t["title"] % version)

    # The tree at start: every control, its role and its name; the action buttons off.
    for role, key in [("panel", "file"), ("label", "file"), ("text", "file name"), ("push button", "locate"),
                      ("panel", "work area"), ("list", "sections"), ("table", "grid"),
                      ("table column header", "key"), ("table column header", "value"),
                      ("panel", "actions"), ("push button", "about"), ("push button", "save"),
                      ("push button", "cancel"), ("push button", "new key"), ("push button", "new section")]:
        check(find(window, role, t[key]) is not None, "%s: no %s named %r" % (language, role, t[key]))
    check(button_states(window, t) == [False] * 4, "%s: action buttons at start %s" % (language, button_states(window, t)))
    check(sensitive(find(window, "push button", t["locate"])) and sensitive(find(window, "push button", t["about"])),
          "%s: Locate and About are enabled" % language)

    # Typing the path lists the sections; selecting one fills the grid.
    need(window, "text", t["file name"]).queryEditableText().setTextContents(path)
    sections = need(window, "list", t["sections"])
    wait_for(lambda: sections.childCount == 2, 10, "two sections")
    check([sections.getChildAtIndex(i).name for i in range(2)] == ["General", "Paths"],
          "%s: section items" % language)
    check(button_states(window, t) == [False, True, False, True], "%s: buttons with a file open" % language)
    press(sections.getChildAtIndex(0), "Toggle")
    grid = need(window, "table", t["grid"])
    wait_for(lambda: grid_rows(grid) == [["name", "Kestrane"], ["color", "blue"]], 10,
             "the grid to show [General] (has %s)" % grid_rows(grid))
    check(button_states(window, t) == [False, True, True, True], "%s: buttons with a section shown" % language)

    # A second start brings this copy forward (the window becomes active) and ends.
    # Its startup id goes onto the window, for the window manager to match the launch.
    startup_id = "kestrane-test-%s_TIME0" % language
    second, _ = session.start_program(exe, "en_US", DESKTOP_STARTUP_ID=startup_id)
    check(second.wait(20) == 0, "%s: the second start ends with 0" % language)
    wait_for(lambda: window.getState().contains(pyatspi.STATE_ACTIVE), 10, "the window to become active")
    if shutil.which("xprop") and shutil.which("xwininfo"):
        def x11(*argv):
            return subprocess.run(argv, env=session.env, capture_output=True, text=True, timeout=10,
                                  errors="replace").stdout
        ids = re.findall(r'(0x[0-9a-f]+) "Kestrane vers', x11("xwininfo", "-root", "-children"))
        props = [x11("xprop", "-id", i, "_NET_STARTUP_ID") for i in ids]
        check(any('"%s"' % startup_id in p for p in props), "%s: the window's startup id: %s" % (language, props))

    # Tab walks the controls in the window's tab order; disabled Save is skipped and
    # the About button takes no focus.
    focused = []

    def on_focus(event):
        try:
            if event.detail1:
                focused.append((event.source.getRoleName(), event.source.name, event.source.description))
        except Exception:  # gone already
            pass
    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
    context = GLib.MainContext.default()

    def pump():
        while context.pending():
            context.iteration(False)
        return focused
    file_name = need(window, "text", t["file name"])
    file_name.queryComponent().grabFocus()
    wait_for(lambda: file_name.getState().contains(pyatspi.STATE_FOCUSED), 10, "the focus on the file-name box")
    pump()
    expected = [("push button", t["locate"], ""), ("list", t["sections"], ""), ("text", t["value"], "name"),
                ("push button", t["cancel"], ""), ("push button", t["new key"], ""),
                ("push button", t["new section"], ""), ("text", t["file name"], "")]
    order = []
    for step in expected:
        del focused[:]
        pyatspi.Registry.generateKeyboardEvent(TAB_KEY, None, pyatspi.KEY_SYM)
        try:
            wait_for(lambda: [f for f in pump() if f[0] in ("text", "push button", "list")], 5, "a focus change")
        except AssertionError:
            pass
        order.append(next((f for f in focused if f[0] in ("text", "push button", "list")), None))
    pyatspi.Registry.deregisterEventListener(on_focus, "object:state-changed:focused")
    check(order == expected, "%s: tab order %s, expected %s" % (language, order, expected))

    # New Key: the input dialog, with its prompt; a name typed and OK pressed adds a row.
    press(need(window, "push button", t["new key"]))
    prompt = top_level(app, "dialog", t["new key prompt"])
    check(find(prompt, "label", t["key"]) is not None, "%s: prompt label" % language)
    need(prompt, "text", None).queryEditableText().setTextContents("size")
    check(find(prompt, "push button", "Cancel") is not None, "%s: prompt's Cancel" % language)
    press(need(prompt, "push button", "OK"))
    gone(app, "dialog", t["new key prompt"])
    wait_for(lambda: (grid_rows(grid) or [None])[-1] == ["size", ""], 10, "the new key row")
    check(button_states(window, t) == [True, True, True, True], "%s: buttons after New Key" % language)

    # Cancel drops the unsaved row.
    press(need(window, "push button", t["cancel"]))
    wait_for(lambda: grid_rows(grid) == [["name", "Kestrane"], ["color", "blue"]], 10, "the reloaded section")
    check(button_states(window, t) == [False, True, True, True], "%s: buttons after Cancel" % language)

    # A refused name: the error box, read and closed.
    press(need(window, "push button", t["new key"]))
    prompt = top_level(app, "dialog", t["new key prompt"])
    need(prompt, "text", None).queryEditableText().setTextContents("a=b")
    press(need(prompt, "push button", "OK"))
    error = top_level(app, "alert", "Error")
    check(any('"a=b"' in (n.name or "") for n in walk(error) if n.getRoleName() == "label"),
          "%s: the error names the refused key" % language)
    press(need(error, "push button", "OK"))
    gone(app, "alert", "Error")

    # A right-button press on the section list asks before deleting; No keeps it.
    x, y, w, h = sections.getChildAtIndex(0).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(x + w // 2, y + h // 2, "b3c")
    confirm = top_level(app, "alert", "Confirm")
    check(find(confirm, "label", t["delete"]) is not None, "%s: the question" % language)
    check(find(confirm, "push button", "Yes") is not None, "%s: the Yes button" % language)
    press(need(confirm, "push button", "No"))
    gone(app, "alert", "Confirm")
    check(sections.childCount == 2, "%s: No keeps the section" % language)

    # The About box: its texts, the logo's name, closed with OK.
    press(need(window, "push button", t["about"]))
    box = top_level(app, "dialog", t["about box"])
    for role, name in [("label", "Kestrane"), ("label", t["version"] % version), ("link", t["logo"]),
                       ("text", t["notice"]), ("push button", "OK")]:
        check(find(box, role, name) is not None, "%s: About box has no %s %r" % (language, role, name))
    # Pressing the logo opens the web address in the browser ($BROWSER here).
    press(need(box, "link", t["logo"]))
    wait_for(lambda: os.path.exists(opened) and open(opened).read().strip() == web_address, 10,
             "the web address handed to the browser")
    press(need(box, "push button", "OK"))
    gone(app, "dialog", t["about box"])

    # The open dialog behind Locate: reachable, and closed with its Cancel.
    press(need(window, "push button", t["locate"]))
    dialog = top_level(app, "dialog", "Open")
    for role, name in [("text", "File name:"), ("tree", "Files"), ("list", "Sidebar"),
                       ("combo box", t["filter"]), ("push button", "Open")]:
        check(find(dialog, role, name) is not None, "%s: open dialog has no %s %r" % (language, role, name))
    press(need(dialog, "push button", "Cancel"))
    wait_for(lambda: not showing(dialog), 10, "the open dialog to close")

def main():
    exe, version, web_address = sys.argv[1], sys.argv[2], sys.argv[3]
    skip_unless_tools("Xvfb", "dbus-daemon", "/usr/libexec/at-spi-bus-launcher")
    try:
        import gi  # noqa: F401
        gi.require_version("Atspi", "2.0")
    except (ImportError, ValueError):
        print("SKIP: python3-pyatspi is not installed (scripts/install-deps.sh installs it)")
        sys.exit(77)
    with Session() as session, tempfile.TemporaryDirectory() as folder:
        session.start_x()
        session.start_bus()
        import pyatspi  # after the bus exists
        # Brings up the accessibility bus and its registry before any program starts.
        wait_for(lambda: pyatspi.Registry.getDesktop(0) is not None and
                 pyatspi.Registry.getDesktop(0).childCount >= 0, 20, "the accessibility registry")
        path = os.path.join(folder, "sample.ini")
        for language in ("en", "pt"):
            with open(path, "w") as f:
                f.write(FILE_TEXT)
            try:
                run_language(session, exe, version, web_address, language, path)
            except AssertionError as e:
                check(False, "%s: %s" % (language, e))
            with open(path) as f:
                check(f.read() == FILE_TEXT, "%s: the file was changed" % language)
    finish()


if __name__ == "__main__":
    main()
