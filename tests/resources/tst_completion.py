#!/usr/bin/python3
# The bash completion of kestrane-ini, run in bash the way bash-completion runs it:
# COMP_WORDS, COMP_CWORD, COMP_LINE and COMP_POINT set for a typed line, then the
# completion function called and COMPREPLY read back. The section and key names come
# from the kestrane-ini on PATH: the built program when there is one (KESTRANE_INI),
# else a stand-in that lists the names of the fixture files the same way and records
# how it was called. With the built program, its --help is also held against the
# completion's verbs and options and against the manual page (KESTRANE_INI_MANPAGE).
# The completion runs on a PATH of its own: the program's folder and links to the few
# tools it needs, so that nothing else installed (a kestrane-ini in /usr/bin among
# them) is ever found.
#
#     tst_completion.py COMPLETION_SCRIPT
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
from session import SKIP, check, finish, scaled  # noqa: E402

BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
# What the completion and bash-completion run, and touch for the case of a live word.
TOOLS = ("bash", "timeout", "touch")
VERBS = ["get", "set", "del", "list", "dups", "comment", "uncomment", "diff", "apply", "batch"]
INCOMPLETE_MARK = "user.kestrane.incomplete"

# Lists the sections of FILE, or the keys of its SECTION, as "kestrane-ini -z -- list
# FILE [SECTION]" does; refuses a missing file and one marked incomplete, as the program does.
# Every call is appended to $FAKE_LOG, its arguments NUL-separated.
STAND_IN = r'''#!/usr/bin/python3
import os, re, sys
with open(os.environ["FAKE_LOG"], "a") as log:
    log.write("\0".join(sys.argv[1:]) + "\n")
args = sys.argv[1:]
if args[:2] != ["-z", "--"]:
    sys.exit(2)
args = args[2:]
if args[0] != "list":
    sys.exit(2)
path = args[1]
try:
    if "%s" in os.listxattr(path):
        raise OSError("left incomplete by an interrupted save")
    lines = open(path, encoding="utf-8").read().splitlines()
except OSError as e:
    print("kestrane-ini: %%s: %%s" %% (path, e), file=sys.stderr)
    sys.exit(5)
names, sections, section = [], [], None
for line in lines:
    header = re.match(r"\s*\[([^\]]*)\]", line)
    if header:
        section = header.group(1)
        sections.append(section.lower())
        if len(args) == 2:
            names.append(section)
    elif len(args) == 3 and section is not None and section.lower() == args[2].lower() and "=" in line:
        names.append(line.split("=")[0].strip())
if len(args) == 3 and args[2].lower() not in sections:
    sys.exit(3)
sys.stdout.write("".join(n + "\0" for n in names))
''' % INCOMPLETE_MARK

# Runs the function on COMP_WORDS and friends given as arguments, writes COMPREPLY
# NUL-separated to $REPLY_FILE and what compopt was asked to $COMPOPT_FILE (compopt
# itself works only inside a real completion).
DRIVER = r'''
source "$BASH_COMPLETION" || exit 90
source "$COMPLETION" || exit 91
compopt() { local IFS=' '; printf '%s\n' "$*" >> "$COMPOPT_FILE"; }
COMP_LINE=$1 COMP_POINT=$2 COMP_CWORD=$3
shift 3
COMP_WORDS=("$@")
_kestrane_ini kestrane-ini "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
((${#COMPREPLY[@]})) && printf '%s\0' "${COMPREPLY[@]}" > "$REPLY_FILE"
exit 0
'''


def comp_words(line):
    """The words bash gives a completion function for LINE with the cursor at its end:
    split at unquoted blanks, with each run of unquoted '=' or ':' a word of its own
    (both are in COMP_WORDBREAKS), and an empty last word after a trailing blank."""
    words, word, quote, i = [], "", None, 0
    while i < len(line):
        c = line[i]
        if quote:
            word += c
            if c == quote:
                quote = None
            elif c == "\\" and quote == '"' and i + 1 < len(line):
                i += 1
                word += line[i]
        elif c in "'\"":
            quote = c
            word += c
        elif c == "\\" and i + 1 < len(line):
            word += c + line[i + 1]
            i += 1
        elif c in " \t":
            if word:
                words.append(word)
            word = ""
        elif c in "=:":
            if word and word[-1] not in "=:":
                words.append(word)
                word = ""
            word += c
        else:
            if word and word[-1] in "=:":
                words.append(word)
                word = ""
            word += c
        i += 1
    if word or line.endswith((" ", "\t")):
        words.append(word)
    return words


class Completer:
    def __init__(self, script, work, scratch, path, env):
        self.script, self.work, self.scratch, self.path, self.env = script, work, scratch, path, env

    def complete(self, line, path=None):
        """COMPREPLY for LINE, what compopt was asked, and bash's standard error."""
        words = comp_words(line)
        reply_file, opts_file = os.path.join(self.scratch, "reply"), os.path.join(self.scratch, "compopt")
        for f in (reply_file, opts_file):
            open(f, "w").close()
        env = dict(self.env, PATH=path or self.path, COMPLETION=self.script, BASH_COMPLETION=BASH_COMPLETION,
                   REPLY_FILE=reply_file, COMPOPT_FILE=opts_file)
        argv = ["bash", "--norc", "--noprofile", "-c", DRIVER, "bash", line, str(len(line)), str(len(words) - 1)]
        try:
            result = subprocess.run(argv + words, cwd=self.work, env=env, stdin=subprocess.DEVNULL,
                                    capture_output=True, text=True, timeout=scaled(60))
        except subprocess.TimeoutExpired:
            raise AssertionError("bash did not finish completing %r within %.0f s" % (line, scaled(60)))
        if result.returncode != 0:
            raise AssertionError("bash exited %d completing %r: %s" % (result.returncode, line, result.stderr))
        with open(reply_file, "rb") as f:
            reply = [r.decode() for r in f.read().split(b"\0")[:-1]]
        with open(opts_file) as f:
            asked = f.read()
        return reply, asked, result.stdout + result.stderr


def main():
    script = os.path.abspath(sys.argv[1])
    for tool in TOOLS:
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed" % tool)
            sys.exit(SKIP)
    if not os.path.isfile(BASH_COMPLETION):
        print("SKIP: bash-completion is not installed (scripts/install-deps.sh installs it)")
        sys.exit(SKIP)
    real = os.environ.get("KESTRANE_INI", "")

    with tempfile.TemporaryDirectory() as top:
        work, home, bin_dir, empty_bin, tools = (os.path.join(top, d) for d in ("work", "home", "bin", "nobin", "tools"))
        for d in (work, home, bin_dir, empty_bin, tools, os.path.join(work, "conf.d")):
            os.makedirs(d)
        for tool in TOOLS:
            os.symlink(shutil.which(tool), os.path.join(tools, tool))
        log = os.path.join(top, "calls")
        open(log, "w").close()
        program = os.path.join(bin_dir, "kestrane-ini")
        if real:
            os.symlink(real, program)
            print("note: completing with the built program %s" % real)
        else:
            with open(program, "w") as f:
                f.write(STAND_IN)
            os.chmod(program, 0o755)
            print("note: no kestrane-ini is built here; a stand-in lists the names")

        def write(path, text):
            with open(path, "w", newline="") as f:
                f.write(text)

        write(os.path.join(work, "my settings.ini"),
              "; settings\n[Network]\nHost=example.org\nPort=8080\n\n[Net Two]\nPath=/srv\n[host:8080]\nalive=1\n")
        write(os.path.join(work, "app.ini"), "[Main]\nPort=1\n[Display]\nScale=2\n")
        write(os.path.join(work, "notes.txt"), "text\n")
        write(os.path.join(home, "home.ini"), "[Mine]\nk=v\n")
        refused = os.path.join(work, "torn.ini")
        write(refused, "[Torn]\nk=v\n")
        try:
            os.setxattr(refused, INCOMPLETE_MARK, b"")
        except OSError as e:
            print("note: no user xattrs here (%s); the refused-file case is left out" % e)
            refused = None

        env = dict(os.environ, HOME=home, FAKE_LOG=log, LC_ALL="C")
        completer = Completer(script, work, top, bin_dir + ":" + tools, env)
        files = ["app.ini", "conf.d", "my settings.ini", "notes.txt", "torn.ini"]
        sections = ["Network", "Net Two", "host:8080"]

        # line, the expected COMPREPLY (any order), compopt options wanted,
        # the program's argument lists (checked with the stand-in only).
        cases = [
            ("kestrane-ini ", VERBS, None, None),
            ("kestrane-ini -n d", ["del", "dups", "diff"], None, None),
            ("kestrane-ini --d", ["--diff", "--dry-run"], None, None),
            ("kestrane-ini --for", ["--format="], "-o nospace", None),
            ("kestrane-ini --format=", ["plain", "sh", "json"], None, None),
            ("kestrane-ini --comment-mark=", ["#", ";"], None, None),
            ("kestrane-ini --in", ["--inline-comments"], None, None),
            ("kestrane-ini --inline-comments get app.ini ", ["Main", "Display"], None, None),
            ("kestrane-ini --with", ["--with-trailing-lines"], None, None),
            ("kestrane-ini --comment-mark # comment app.ini ", ["Main", "Display"], None, None),
            ("kestrane-ini --format j", ["json"], None, None),
            ("kestrane-ini --dry-run=", [], None, None),
            ("kestrane-ini get ", files, "-o filenames", None),
            ("kestrane-ini get 'my s", ["my settings.ini"], "-o filenames", None),
            ("kestrane-ini diff app.ini ", files, "-o filenames", None),
            ("kestrane-ini diff app.ini app.ini ", [], None, None),
            ("kestrane-ini get my\\ settings.ini ", sections, "-o filenames",
             [["-z", "--", "list", "my settings.ini"]]),
            ("kestrane-ini del 'my settings.ini' Ne", ["Network", "Net Two"], "-o filenames",
             [["-z", "--", "list", "my settings.ini"]]),
            # Options before the verb, one's value as the next word; after the verb a
            # word that starts with "-" is an argument, and no option is offered.
            ('kestrane-ini --format=json -n get "my settings.ini" N', ["Network", "Net Two"], "-o filenames", None),
            ("kestrane-ini -- get my\\ settings.ini N", ["Network", "Net Two"], "-o filenames", None),
            ("kestrane-ini get --d", [], None, None),
            ("kestrane-ini list -n ", [], None, []),
            ("kestrane-ini get --format ", [], None, []),
            ("kestrane-ini --format json list app.ini ", ["Main", "Display"], None, None),
            ('kestrane-ini set "my settings.ini" "Net Two" ', ["Path"], "-o filenames",
             [["-z", "--", "list", "my settings.ini", "Net Two"]]),
            ("kestrane-ini comment my\\ settings.ini network P", ["Port"], "-o filenames", None),
            # A colon breaks words in bash; the name is still completed after it.
            ("kestrane-ini list my\\ settings.ini host:", ["8080"], "-o filenames", None),
            ("kestrane-ini list ~/home.ini ", ["Mine"], None, None),
            ("kestrane-ini set app.ini Main Port ", [], None, None),
            ("kestrane-ini get app.ini Missing ", [], None, None),
            # Nothing to ask about: the program is not called.
            ("kestrane-ini get gone.ini ", [], None, []),
            ("kestrane-ini get conf.d ", [], None, []),
        ]
        if refused:
            cases.append(("kestrane-ini get torn.ini ", [], None, [["-z", "--", "list", "torn.ini"]]))

        for line, expected, option, calls in cases:
            open(log, "w").close()
            try:
                reply, asked, err = completer.complete(line)
            except AssertionError as e:
                check(False, str(e))
                continue
            check(sorted(reply) == sorted(expected), "%r: completed %r, expected %r" % (line, reply, expected))
            if option:
                check(option in asked.splitlines(), "%r: compopt %s, asked %r" % (line, option, asked))
            check(not err, "%r: printed on standard error: %r" % (line, err))
            if calls is not None and not real:
                with open(log) as f:
                    made = [c.split("\0") for c in f.read().splitlines()]
                check(made == calls, "%r: the program was called %r, expected %r" % (line, made, calls))

        # Without a kestrane-ini on PATH: nothing, and nothing said.
        reply, _, err = completer.complete("kestrane-ini get my\\ settings.ini ", path=empty_bin + ":" + tools)
        check(reply == [] and not err, "without the program: %r, stderr %r" % (reply, err))

        # A FILE word that would run a command if the shell evaluated it. Control: the
        # evaluating unquote of bash-completion does run it, so the word is live.
        word = "`touch${IFS}pwned`"
        victim = os.path.join(work, "pwned")
        open(log, "w").close()
        reply, _, err = completer.complete("kestrane-ini get %s " % word)
        check(not os.path.exists(victim), "completing after %s ran it" % word)
        check(reply == [] and not err, "after %s: %r, stderr %r" % (word, reply, err))
        if not real:
            with open(log) as f:
                check(not f.read(), "the program was called for %s" % word)
        subprocess.run(["bash", "--norc", "-c", 'source "$1"; dequote "$2" >/dev/null', "bash", BASH_COMPLETION, word],
                       cwd=work, env=env, timeout=scaled(60), check=False)
        check(os.path.exists(victim), "control: evaluating %s did not run it, so the case above shows nothing" % word)

        if real:
            check_help(real, script)
    finish()


def check_help(real, script):
    """The verbs and long options the built program's --help names are the ones the
    completion offers and the manual page describes."""
    result = subprocess.run([real, "--help"], capture_output=True, text=True, timeout=scaled(60))
    check(result.returncode == 0, "kestrane-ini --help exited %d" % result.returncode)
    text = result.stdout
    options = set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", text)) - {"--"}
    with open(script) as f:
        offered = set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", f.read()))
    check(options <= offered, "--help names options the completion lacks: %s" % sorted(options - offered))
    for verb in VERBS:
        check(re.search(r"\b%s\b" % verb, text), "--help does not name the verb %s" % verb)
    page = os.environ.get("KESTRANE_INI_MANPAGE")
    if page and shutil.which("man"):
        shown = subprocess.run(["man", "-l", page], capture_output=True, text=True, timeout=scaled(60),
                               env=dict(os.environ, MANPAGER="cat", MANWIDTH="200")).stdout
        missing = sorted(o for o in options if o not in shown)
        check(not missing, "the manual page does not describe %s" % missing)


if __name__ == "__main__":
    main()
