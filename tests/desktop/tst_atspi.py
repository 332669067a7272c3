#!/usr/bin/python3
# The built program as a screen reader sees it: started on a virtual X display with a
# session bus of its own, read and driven over AT-SPI in English and in Portuguese.
# Every control of the window, the About box and the dialogs is found by role and
# name; a file path is typed, a section selected, values read through the grid's
# table interface, and New Key, Cancel, About, the logo and OK pressed through their
# actions. A later copy of a repeated section is deleted, and the blank row of a
# section without keys is typed into, as a screen-reader user would do it.
#
# Every wait polls for the state it needs, up to a limit that allows for a loaded
# machine and grows for sanitizer builds (session.TIME_SCALE); giving up, it says what
# it waited for and what it saw.
#
#     tst_atspi.py PROGRAM VERSION WEB_ADDRESS PRODUCT_NAME
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session import Session, check, finish, scaled, skip_unless_tools, wait_for  # noqa: E402

# The texts a screen reader says, English and Portuguese. The platform dialogs' own
# texts (OK, Cancel, Yes, No, Error, Confirm) are English in both.
TEXTS = {
    "en": {
        "title": "%s version %s", "file": "File", "file name": "File name", "locate": "Locate",
        "work area": "Sections and keys", "sections": "Sections", "grid": "Keys and values",
        "key": "Key", "value": "Value", "actions": "Actions", "about": "About", "save": "Save",
        "cancel": "Cancel", "new key": "New Key", "new section": "New Section",
        "about box": "About this software", "version": "Version %s", "logo": "Open the product's web site",
        "notice": "Legal notice", "new key prompt": "Enter the name of new key",
        "delete": "Delete this section?", "filter": "Configuration Parameters (*.ini)",
    },
    "pt": {
        "title": "%s versão %s", "file": "Arquivo", "file name": "Nome do arquivo", "locate": "Localizar",
        "work area": "Seções e chaves", "sections": "Seções", "grid": "Chaves e valores",
        "key": "Chave", "value": "Valor", "actions": "Ações", "about": "Sobre", "save": "Gravar",
        "cancel": "Cancelar", "new key": "Nova Chave", "new section": "Nova Seção",
        "about box": "Sobre este software", "version": "Versão %s", "logo": "Abrir o site do produto",
        "notice": "Aviso legal", "new key prompt": "Entre o nome da nova chave",
        "delete": "Excluir esta seção?", "filter": "Parâmetros de Configuração (*.ini)",
    },
}

TAB_KEY = 0xff09  # the X key symbol of Tab

# The open dialog's texts, Qt's own: Portuguese where Qt's translations are installed
# (qt6-translations-l10n; scripts/install-deps.sh installs it).
QT_TEXTS = {
    "en": {"open": "Open", "file name": "File name:", "files": "Files", "sidebar": "Sidebar", "cancel": "Cancel"},
    "pt": {"open": "Abrir", "file name": "Nome do arquivo:", "files": "Arquivos", "sidebar": "Barra lateral",
           "cancel": "Cancelar"},
}
QT_CATALOGS = {"pt": "qtbase_pt_BR.qm"}


def qt_translated(language):
    """Whether Qt's translations for language are installed, as qtpaths reports their folder."""
    if language not in QT_CATALOGS:
        return False
    path = os.pathsep.join([os.environ.get("PATH", ""), "/usr/lib/qt6/bin"])
    qtpaths = shutil.which("qtpaths6", path=path) or shutil.which("qtpaths", path=path)
    if qtpaths is None:
        return False
    folder = subprocess.run([qtpaths, "--query", "QT_INSTALL_TRANSLATIONS"], capture_output=True,
                            text=True).stdout.strip()
    found = os.path.isfile(os.path.join(folder, QT_CATALOGS[language]))
    if not found:
        print("note: %s not in %r: the open dialog is expected in English" % (QT_CATALOGS[language], folder))
    return found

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


# The usual limit of a wait, in seconds, before scaling: a dialog that Qt builds from
# scratch (the open dialog) takes seconds on a loaded machine.
LIMIT = 30


def describe(root, role):
    """The names of root's descendants of that role, for a timeout's message."""
    return [node.name for node in walk(root) if node.getRoleName() == role]


def need(root, role, name):
    return wait_for(lambda: find(root, role, name), LIMIT, "%s %r" % (role, name),
                    seen=lambda: "%ss: %s" % (role, describe(root, role)))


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


def windows(app):
    """The program's windows as (role, name, showing), for a timeout's message."""
    found = []
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        if child is not None:
            found.append((child.getRoleName(), child.name, showing(child)))
    return found


def top_level(app, role, name=None):
    """A window of the program (dialogs are the application's children too)."""
    def look():
        for i in range(app.childCount):
            child = app.getChildAtIndex(i)
            if (child is not None and child.getRoleName() == role and (name is None or child.name == name)
                    and showing(child)):
                return child
        return None
    return wait_for(look, LIMIT, "window %s %r" % (role, name), seen=lambda: "windows %s" % windows(app))


def gone(app, role, name):
    def look():
        for i in range(app.childCount):
            child = app.getChildAtIndex(i)
            if child is not None and child.getRoleName() == role and child.name == name:
                import pyatspi
                if child.getState().contains(pyatspi.STATE_SHOWING):
                    return False
        return True
    wait_for(look, LIMIT, "window %s %r to close" % (role, name), seen=lambda: "windows %s" % windows(app))


def grid_rows(grid):
    """The cells' texts row by row; None while the grid changes under the reader."""
    table = grid.queryTable()
    try:
        return [[table.getAccessibleAt(r, c).name for c in range(table.nColumns)] for r in range(table.nRows)]
    except AttributeError:
        return None


def items(node):
    """The names of a list's items."""
    return [node.getChildAtIndex(i).name for i in range(node.childCount)]


def button_states(window, t):
    return [sensitive(need(window, "push button", t[b])) for b in ("save", "cancel", "new key", "new section")]


def run_language(session, exe, product, version, web_address, language, path):
    # A browser that notes the address it is given.
    opened = os.path.join(session.runtime, "opened-%s" % language)
    browser = os.path.join(session.runtime, "browser")
    with open(browser, "w") as f:
        f.write('#!/bin/sh\nprintf "%s\\n" "$1" > "$KESTRANE_OPENED"\n')
    os.chmod(browser, 0o755)
    program, log = session.start_program(exe, "pt_BR" if language == "pt" else "en_US",
                                         BROWSER=browser, KESTRANE_OPENED=opened)
    try:
        drive(session, exe, program, product, version, web_address, opened, language, path)
    finally:
        program.terminate()
        program.wait(scaled(10))
        log.seek(0)
        print("--- program log (%s):\n%s" % (language, log.read()))


def drive(session, exe, program, product, version, web_address, opened, language, path):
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
    app = wait_for(application, LIMIT, "the program on the accessibility bus",
                   seen=lambda: "exit code %s" % program.poll())
    window = top_level(app, "frame", t["title"] % (product, version))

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
    wait_for(lambda: sections.childCount == 2, LIMIT, "two sections", seen=lambda: items(sections))
    check([sections.getChildAtIndex(i).name for i in range(2)] == ["General", "Paths"],
          "%s: section items" % language)
    check(button_states(window, t) == [False, True, False, True], "%s: buttons with a file open" % language)
    press(sections.getChildAtIndex(0), "Toggle")
    grid = need(window, "table", t["grid"])
    wait_for(lambda: grid_rows(grid) == [["name", "Kestrane"], ["color", "blue"]], LIMIT,
             "the grid to show [General]", seen=lambda: grid_rows(grid))
    check(button_states(window, t) == [False, True, True, True], "%s: buttons with a section shown" % language)

    # A second start brings this copy forward (the window becomes active) and ends.
    # Its startup id goes onto the window, for the window manager to match the launch.
    startup_id = "kestrane-test-%s_TIME0" % language
    second, _ = session.start_program(exe, "en_US", DESKTOP_STARTUP_ID=startup_id)
    check(second.wait(scaled(LIMIT)) == 0, "%s: the second start ends with 0" % language)
    wait_for(lambda: window.getState().contains(pyatspi.STATE_ACTIVE), LIMIT, "the window to become active",
             seen=lambda: window.getState().getStates())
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
    wait_for(lambda: file_name.getState().contains(pyatspi.STATE_FOCUSED), LIMIT, "the focus on the file-name box",
             seen=lambda: file_name.getState().getStates())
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

    # While the window is active (keys reach it): the blank row typed into and a
    # repeated section deleted; then back to the sample's [General].
    drive_file_truth(window, app, t, language, os.path.dirname(path))
    need(window, "text", t["file name"]).queryEditableText().setTextContents(path)
    wait_for(lambda: items(sections) == ["General", "Paths"], LIMIT, "the sample's sections",
             seen=lambda: items(sections))
    press(sections.getChildAtIndex(0), "Toggle")
    wait_for(lambda: grid_rows(grid) == [["name", "Kestrane"], ["color", "blue"]], LIMIT,
             "the grid to show [General] again", seen=lambda: grid_rows(grid))

    # New Key: the input dialog, with its prompt; a name typed and OK pressed adds a row.
    press(need(window, "push button", t["new key"]))
    prompt = top_level(app, "dialog", t["new key prompt"])
    check(find(prompt, "label", t["key"]) is not None, "%s: prompt label" % language)
    need(prompt, "text", None).queryEditableText().setTextContents("size")
    check(find(prompt, "push button", "Cancel") is not None, "%s: prompt's Cancel" % language)
    press(need(prompt, "push button", "OK"))
    gone(app, "dialog", t["new key prompt"])
    wait_for(lambda: (grid_rows(grid) or [None])[-1] == ["size", ""], LIMIT, "the new key row",
             seen=lambda: grid_rows(grid))
    check(button_states(window, t) == [True, True, True, True], "%s: buttons after New Key" % language)

    # Cancel drops the unsaved row.
    press(need(window, "push button", t["cancel"]))
    wait_for(lambda: grid_rows(grid) == [["name", "Kestrane"], ["color", "blue"]], LIMIT, "the reloaded section",
             seen=lambda: grid_rows(grid))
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
    for role, name in [("label", product), ("label", t["version"] % version), ("link", t["logo"]),
                       ("text", t["notice"]), ("push button", "OK")]:
        check(find(box, role, name) is not None, "%s: About box has no %s %r" % (language, role, name))
    # Pressing the logo opens the web address in the browser ($BROWSER here).
    press(need(box, "link", t["logo"]))
    wait_for(lambda: os.path.exists(opened) and open(opened).read().strip() == web_address, LIMIT,
             "the web address handed to the browser",
             seen=lambda: open(opened).read() if os.path.exists(opened) else "no address yet")
    press(need(box, "push button", "OK"))
    gone(app, "dialog", t["about box"])

    # The open dialog behind Locate: reachable, in the user's language (Qt's own
    # translations), and closed with its Cancel.
    q = QT_TEXTS[language if qt_translated(language) else "en"]
    press(need(window, "push button", t["locate"]))
    dialog = top_level(app, "dialog", q["open"])
    for role, name in [("text", q["file name"]), ("tree", q["files"]), ("list", q["sidebar"]),
                       ("combo box", t["filter"]), ("push button", q["open"])]:
        check(find(dialog, role, name) is not None, "%s: open dialog has no %s %r; %ss: %s"
              % (language, role, name, role, describe(dialog, role)))
    press(need(dialog, "push button", q["cancel"]))
    wait_for(lambda: not showing(dialog), LIMIT, "the open dialog to close", seen=lambda: windows(app))



def read_text(path):
    with open(path) as f:
        return f.read()


def write_text(path, text):
    with open(path, "w") as f:
        f.write(text)


def type_keys(text):
    """Keystrokes of ASCII letters and digits, to whatever has the focus."""
    import pyatspi
    for ch in text:
        pyatspi.Registry.generateKeyboardEvent(ord(ch), None, pyatspi.KEY_SYM)


def focus_cell_editor(window, t):
    """Tabs from the file-name box to the grid and returns its cell editor, which the
    accessible tree shows only as the focused object (the table's children are its
    cells; the table itself takes no focus request)."""
    import pyatspi
    from gi.repository import GLib
    focused = []

    def on_focus(event):
        try:
            if event.detail1 and event.source.getRoleName() == "text" and event.source.name == t["value"]:
                focused.append(event.source)
        except Exception:  # gone already
            pass
    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
    context = GLib.MainContext.default()

    def pump():
        while context.pending():
            context.iteration(False)
        return focused
    file_name = need(window, "text", t["file name"])
    try:
        file_name.queryComponent().grabFocus()
        wait_for(lambda: file_name.getState().contains(pyatspi.STATE_FOCUSED), LIMIT,
                 "the focus on the file-name box", seen=lambda: file_name.getState().getStates())
        for _ in range(3):  # Locate, the section list, the grid
            pyatspi.Registry.generateKeyboardEvent(TAB_KEY, None, pyatspi.KEY_SYM)
        return wait_for(pump, LIMIT, "the focus on the cell editor %r" % t["value"])[-1]
    finally:
        pyatspi.Registry.deregisterEventListener(on_focus, "object:state-changed:focused")


def drive_file_truth(window, app, t, language, folder):
    """The blank row of a section without keys typed into, and a later copy of a
    repeated section deleted: no nameless key is written, and the list and the file
    agree. A value typed into a row with a key, and saved, is the control."""
    import pyatspi
    file_name = need(window, "text", t["file name"])
    sections = need(window, "list", t["sections"])
    grid = need(window, "table", t["grid"])
    save = need(window, "push button", t["save"])

    # The control: typed into the value of a key, the text goes in, and Save writes it.
    blank = os.path.join(folder, "blank-%s.ini" % language)
    write_text(blank, "[k]\na=1\n[s]\n")
    file_name.queryEditableText().setTextContents(blank)
    wait_for(lambda: items(sections) == ["k", "s"], LIMIT, "the sections k, s", seen=lambda: items(sections))
    press(sections.getChildAtIndex(0), "Toggle")
    wait_for(lambda: grid_rows(grid) == [["a", "1"]], LIMIT, "the keys of [k]", seen=lambda: grid_rows(grid))
    cell = focus_cell_editor(window, t)
    check(not cell.getState().contains(pyatspi.STATE_READ_ONLY), "%s: the value of a key is read-only" % language)
    type_keys("9")
    wait_for(lambda: "9" in grid_rows(grid)[0][1], LIMIT, "the typed value in the grid", seen=lambda: grid_rows(grid))
    typed = grid_rows(grid)[0][1]
    pyatspi.Registry.generateKeyboardEvent(TAB_KEY, None, pyatspi.KEY_SYM)
    wait_for(lambda: sensitive(save), LIMIT, "Save to be enabled", seen=lambda: button_states(window, t))
    press(save)
    wait_for(lambda: read_text(blank) == "[k]\na=%s\n[s]\n" % typed, LIMIT, "the typed value in the file",
             seen=lambda: read_text(blank))

    # The blank row of [s] holds no key: it takes no text, so nothing is offered to
    # save and the file keeps no nameless key.
    press(sections.getChildAtIndex(1), "Toggle")
    wait_for(lambda: grid_rows(grid) == [["", ""]], LIMIT, "the blank row of [s]", seen=lambda: grid_rows(grid))
    cell = focus_cell_editor(window, t)
    check(cell.getState().contains(pyatspi.STATE_READ_ONLY),
          "%s: the blank row's cell editor is read-only: %s" % (language, cell.getState().getStates()))
    type_keys("orphan")
    # The Tab comes after the letters: once the focus has left, they were handled.
    pyatspi.Registry.generateKeyboardEvent(TAB_KEY, None, pyatspi.KEY_SYM)
    wait_for(lambda: not cell.getState().contains(pyatspi.STATE_FOCUSED), LIMIT, "the focus to leave the blank row",
             seen=lambda: cell.getState().getStates())
    check(grid_rows(grid) == [["", ""]], "%s: the blank row after typing: %s" % (language, grid_rows(grid)))
    check(cell.queryText().getText(0, -1) == "", "%s: the blank row's editor holds text" % language)
    check(button_states(window, t) == [False, True, True, True],
          "%s: buttons after typing into the blank row: %s" % (language, button_states(window, t)))
    check(read_text(blank) == "[k]\na=%s\n[s]\n" % typed,
          "%s: the file after typing into the blank row: %r" % (language, read_text(blank)))

    # [A], [B], [a]: selecting "a" shows [A] (the first of the name), and deleting it
    # takes [A] from the file; the list then names B and a, as the file does. Last,
    # since the window is no longer active once the question closes (no window
    # manager here), and keys would not reach it.
    repeated = os.path.join(folder, "repeated-%s.ini" % language)
    write_text(repeated, "[A]\nx=1\n[B]\ny=2\n[a]\nx=3\nz=4\n")
    file_name.queryEditableText().setTextContents(repeated)
    wait_for(lambda: items(sections) == ["A", "B", "a"], LIMIT, "the sections A, B, a", seen=lambda: items(sections))
    press(sections.getChildAtIndex(2), "Toggle")
    wait_for(lambda: grid_rows(grid) == [["x", "1"]], LIMIT, "the keys of the first [A]", seen=lambda: grid_rows(grid))
    x, y, w, h = sections.getChildAtIndex(2).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(x + w // 2, y + h // 2, "b3c")
    confirm = top_level(app, "alert", "Confirm")
    press(need(confirm, "push button", "Yes"))
    gone(app, "alert", "Confirm")
    wait_for(lambda: items(sections) == ["B", "a"], LIMIT, "the list to name B and a", seen=lambda: items(sections))
    check(read_text(repeated) == "[B]\ny=2\n[a]\nx=3\nz=4\n",
          "%s: the file after the deletion: %r" % (language, read_text(repeated)))


def main():
    exe, version, web_address, product = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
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
                run_language(session, exe, product, version, web_address, language, path)
            except AssertionError as e:
                check(False, "%s: %s" % (language, e))
            with open(path) as f:
                check(f.read() == FILE_TEXT, "%s: the file was changed" % language)
    finish()


if __name__ == "__main__":
    main()
