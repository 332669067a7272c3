#!/usr/bin/python3
# The collection's module kestrane.ini.edit as a fleet runs it: ansible-playbook over SSH,
# with forks, against an sshd of the test's own on 127.0.0.1 (one port per inventory
# host, a key and a known_hosts made here), on real files of every encoding. Each case
# checks the bytes on disk; the same cases run through community.general.ini_file, and
# the same checks must see its damage (the control). Needs root (sshd); skips otherwise.
#
#     tst_ansible_fleet.py
#
# KESTRANE_INI: the kestrane-ini to run; KESTRANE_COLLECTIONS: the folder holding
# ansible_collections/kestrane/ini.
import fcntl
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
from session import SKIP, check, finish, scaled, skip_unless_tools, wait_for  # noqa: E402

KESTRANE_INI = os.environ["KESTRANE_INI"]
COLLECTIONS = os.environ["KESTRANE_COLLECTIONS"]
SSHD = "/usr/sbin/sshd"

# name: (bytes before, bytes after our edit). The edits are the tasks of case_tasks().
UTF16 = "\ufeff[main]\r\nname=old\r\nother=\u00e9\r\n"
FIXTURES = {
    "bom.ini": (b"\xef\xbb\xbf[main]\r\nkey1 = old\r\n; note\r\nkey2 = x\r\n[other]\r\nx = 1\r\n",
                b"\xef\xbb\xbf[main]\r\nkey1 = new\r\n; note\r\nkey2 = x\r\n[other]\r\nx = 1\r\n"),
    "cp1252.ini": (b"[game]\r\nName=Ren\xe9e\r\nLevel=1\r\n", b"[game]\r\nName=Zo\xeb\r\nLevel=1\r\n"),
    "utf16.ini": (UTF16.encode("utf-16-le"), UTF16.replace("old", "\u65e5\u672c").encode("utf-16-le")),
    "real/target.ini": (b"[s]\nk=old\n", b"[s]\nk=new\n"),
    "wg0.conf": (b"[Interface]\nPrivateKey = x\n\n[Peer]\nPublicKey = a\nPersistentKeepalive = 25\n\n"
                 b"[Peer]\nPublicKey = b\nPersistentKeepalive = 25\n",
                 b"[Interface]\nPrivateKey = x\n\n[Peer]\nPublicKey = a\nPersistentKeepalive = 30\n\n"
                 b"[Peer]\nPublicKey = c\nPersistentKeepalive = 25\n"),
    "dup.ini": (b"[s]\nk=first\nk=second\n", b"[s]\nk=NEW\nk=second\n"),
    "many.ini": (b"[a]\nx=1\n;y=2\nz=3\n[b]\nq=1\n[gone]\nr=1\n", b"[a]\nx=10\ny=2\n;z=3\nw=new\n[b]\n"),
}
# The cases community.general.ini_file can be asked for: it has no comment verb and no way to
# name a copy of a repeated section, so it gets only the first [Peer]'s edit.
CONTROL_CASES = ["bom.ini", "cp1252.ini", "utf16.ini", "real/target.ini", "wg0.conf", "dup.ini"]
CONTROL_AFTER = {"wg0.conf": b"[Interface]\nPrivateKey = x\n\n[Peer]\nPublicKey = a\nPersistentKeepalive = 30\n\n"
                             b"[Peer]\nPublicKey = b\nPersistentKeepalive = 25\n"}


def case_tasks(module, root):
    """The tasks of one play, for our module or for ini_file: (fixture, task) pairs."""
    ours = module == "kestrane.ini.edit"

    def task(fixture, path, section, option=None, value=None, **extra):
        args = dict(path=root + "/" + path, section=section)
        if option is not None:
            args["option"] = option
        if value is not None:
            args["value"] = value
        args.update(extra)
        if ours:
            args["executable"] = "{{ kestrane_ini | default(omit) }}"
        name = " ".join([fixture, section, extra.get("state", "set"), option or ""]).strip()
        return fixture, {"name": name, module: args}

    tasks = [
        task("bom.ini", "bom.ini", "main", "key1", "new"),
        task("cp1252.ini", "cp1252.ini", "game", "Name", "Zo\u00eb"),
        task("utf16.ini", "utf16.ini", "main", "name", "\u65e5\u672c"),
        task("real/target.ini", "link.ini", "s", "k", "new"),
        task("wg0.conf", "wg0.conf", "Peer", "PersistentKeepalive", "30"),
        task("dup.ini", "dup.ini", "s", "k", "NEW"),
    ]
    if ours:
        tasks += [
            task("wg0.conf", "wg0.conf", "Peer", "PublicKey", "c", section_occurrence=2),
            task("many.ini", "many.ini", "a", values={"x": "10", "w": "new"}),
            task("many.ini", "many.ini", "a", "y", state="uncommented"),
            task("many.ini", "many.ini", "a", "z", state="commented"),
            task("many.ini", "many.ini", "b", "q", state="absent"),
            task("many.ini", "many.ini", "gone", state="absent"),
        ]
    return tasks


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    with socket.socket() as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", port)) == 0


class Fleet:
    """An sshd on 127.0.0.1 with one port per host, and the ansible configuration to reach it."""

    def __init__(self, top, hosts):
        self.top = top
        self.hosts = hosts
        self.ports = {h: free_port() for h in hosts}
        self.sshd = None
        os.makedirs(os.path.join(top, "home"), mode=0o700)
        for sub in ("bin", "emptybin", "remote", "local", "cp", "cache"):
            os.makedirs(os.path.join(top, sub))
        os.symlink(KESTRANE_INI, os.path.join(top, "bin", "kestrane-ini"))

    def run(self, *argv, **kwargs):
        return subprocess.run(argv, capture_output=True, text=True, timeout=kwargs.pop("timeout", scaled(120)),
                              **kwargs)

    def start(self):
        top = self.top
        for key in ("hostkey", "id"):
            result = self.run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(top, key))
            if result.returncode != 0:
                raise AssertionError("ssh-keygen: " + result.stderr)
        with open(os.path.join(top, "id.pub")) as f, open(os.path.join(top, "authorized_keys"), "w") as out:
            out.write(f.read())
        with open(os.path.join(top, "hostkey.pub")) as f:
            host_key = " ".join(f.read().split()[:2])
        with open(os.path.join(top, "known_hosts"), "w") as f:
            for port in self.ports.values():
                f.write("[127.0.0.1]:%d %s\n" % (port, host_key))
        config = os.path.join(top, "sshd_config")
        with open(config, "w") as f:
            f.write("".join("Port %d\n" % p for p in self.ports.values()))
            f.write("ListenAddress 127.0.0.1\nHostKey %s/hostkey\nAuthorizedKeysFile %s/authorized_keys\n"
                    "PidFile %s/sshd.pid\nPermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                    "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\nMaxStartups 100\n"
                    "MaxSessions 100\nSubsystem sftp internal-sftp\nLogLevel ERROR\n" % (top, top, top))
        # sshd wants its privilege separation folder /run/sshd: it gets a /run of its own in a
        # mount namespace, so the machine's /run stays as it is.
        self.log = open(os.path.join(top, "sshd.log"), "w")
        self.sshd = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c",
             'mount -t tmpfs tmpfs /run && mkdir -m 0755 /run/sshd && exec "$0" -D -e -f "$1"', SSHD, config],
            stdout=self.log, stderr=subprocess.STDOUT)

        def log_text():
            with open(os.path.join(top, "sshd.log")) as f:
                return f.read()[-2000:]
        for host, port in self.ports.items():
            wait_for(lambda: self.sshd.poll() is not None or listening(port), 60,
                     "sshd to listen on 127.0.0.1:%d (host %s)" % (port, host), log_text)
            if self.sshd.poll() is not None:
                raise AssertionError("sshd ended with %s: %s" % (self.sshd.returncode, log_text()))

        with open(os.path.join(top, "ansible.cfg"), "w") as f:
            f.write("[defaults]\nforks = 10\nremote_tmp = %s/remote\nlocal_tmp = %s/local\n"
                    "interpreter_python = /usr/bin/python3\nhost_key_checking = True\nretry_files_enabled = False\n"
                    "[ssh_connection]\ncontrol_path_dir = %s/cp\npipelining = True\n" % (top, top, top))

    def stop(self):
        if self.sshd and self.sshd.poll() is None:
            self.sshd.terminate()
            try:
                self.sshd.wait(scaled(30))
            except subprocess.TimeoutExpired:
                self.sshd.kill()
                self.sshd.wait()

    def inventory(self):
        """Every host reaches the same machine over its own port and works in its own folder.
        The first finds kestrane-ini on PATH, the others through the option; a host named
        bare* has neither."""
        ssh_args = ("-F /dev/null -o UserKnownHostsFile=%s/known_hosts -o GlobalKnownHostsFile=/dev/null "
                    "-o IdentitiesOnly=yes -o StrictHostKeyChecking=yes" % self.top)
        groups = {"fleet": {"hosts": {}}, "bare": {"hosts": {}}}
        for i, host in enumerate(self.hosts):
            root = os.path.join(self.top, "hosts", host)
            entry = {"ansible_host": "127.0.0.1", "ansible_port": self.ports[host], "ansible_user": "root",
                     "ansible_ssh_private_key_file": os.path.join(self.top, "id"),
                     "ansible_ssh_common_args": ssh_args, "root": root,
                     "path_env": "%s/bin:/usr/bin:/bin" % self.top}
            if host.startswith("bare"):
                entry["path_env"] = "%s/emptybin" % self.top
                groups["bare"]["hosts"][host] = entry
            else:
                if i > 0:
                    entry["kestrane_ini"] = KESTRANE_INI
                    entry["path_env"] = "/usr/bin:/bin"
                groups["fleet"]["hosts"][host] = entry
        path = os.path.join(self.top, "inventory.json")
        with open(path, "w") as f:
            json.dump({"all": {"children": groups}}, f)
        return path

    def playbook(self, name, plays, *options, wait=True):
        """Runs the plays (written as JSON, which is YAML); returns the JSON callback's document
        and the exit code, or the process when wait is false."""
        path = os.path.join(self.top, name + ".yml")
        with open(path, "w") as f:
            json.dump(plays, f, indent=1)
        env = dict(os.environ, ANSIBLE_CONFIG=os.path.join(self.top, "ansible.cfg"),
                   ANSIBLE_HOME=os.path.join(self.top, "home", ".ansible"), HOME=os.path.join(self.top, "home"),
                   ANSIBLE_COLLECTIONS_PATH=COLLECTIONS, ANSIBLE_STDOUT_CALLBACK="ansible.posix.json",
                   ANSIBLE_NOCOLOR="1", ANSIBLE_DEPRECATION_WARNINGS="0")
        argv = ["ansible-playbook", "-i", self.inventory(), path] + list(options)
        process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        if not wait:
            return process
        return self.finish_playbook(process, name)

    def finish_playbook(self, process, name):
        try:
            out, err = process.communicate(timeout=scaled(600))
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
            raise AssertionError("ansible-playbook %s did not end within %.0fs:\n%s" % (name, scaled(600), err))
        try:
            return json.loads(out), process.returncode
        except ValueError:
            raise AssertionError("ansible-playbook %s printed no JSON (exit %d):\n%s\n%s" % (
                name, process.returncode, out[-3000:], err[-3000:]))


def results(document):
    """{(task name, host): result} over every play of the run."""
    found = {}
    for play in document["plays"]:
        for task in play["tasks"]:
            for host, result in task["hosts"].items():
                found[(task["task"]["name"], host)] = result
    return found


def failed(document):
    """The failed tasks of a run, for a message."""
    return {k: r.get("msg") for k, r in results(document).items() if r.get("failed")}


def diffs(result):
    """A result's diffs as a list (a module returns one, a loop several)."""
    diff = result.get("diff") or []
    return diff if isinstance(diff, list) else [diff]


def play(hosts, tasks, **extra):
    entry = {"hosts": hosts, "gather_facts": False,
             "environment": {"XDG_CACHE_HOME": "{{ root }}/cache", "PATH": "{{ path_env }}"}, "tasks": tasks}
    entry.update(extra)
    return entry


def lay_fixtures(root):
    os.makedirs(os.path.join(root, "real"), exist_ok=True)
    os.makedirs(os.path.join(root, "cache"), exist_ok=True)
    for name, (before, _) in FIXTURES.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(before)
    os.chmod(os.path.join(root, "real", "target.ini"), 0o640)
    if not os.path.islink(os.path.join(root, "link.ini")):
        os.symlink("real/target.ini", os.path.join(root, "link.ini"))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def file_faults(root, name, expected):
    """What is wrong with the fixture's bytes on disk (and, for the symlink, the link)."""
    faults = []
    actual = read(os.path.join(root, name))
    if actual != expected:
        faults.append("%s holds %r, not %r" % (name, actual, expected))
    if name == "real/target.ini":
        link = os.path.join(root, "link.ini")
        if not os.path.islink(link):
            faults.append("link.ini is no longer a symbolic link")
        if os.stat(os.path.join(root, name)).st_mode & 0o777 != 0o640:
            faults.append("target.ini lost its mode 0640")
    return faults


def check_cases(fleet, hosts):
    """Check mode, then the run, then a second run, on every host at once (forks)."""
    def tasks_for(root):
        return [t for _, t in case_tasks("kestrane.ini.edit", root)]

    plays = [play("fleet", tasks_for("{{ root }}"))]
    missing_play = play("bare", [{"name": "no kestrane-ini", "kestrane.ini.edit":
                                  {"path": "{{ root }}/bom.ini", "section": "main", "option": "key1", "value": "v"}}])
    for host in hosts:
        lay_fixtures(os.path.join(fleet.top, "hosts", host))

    # Check mode: nothing written, each task says it would change, and the diff shows the bytes.
    document, rc = fleet.playbook("check", plays, "--check", "--diff")
    found = results(document)
    check(rc == 0, "the check run succeeds: exit %d, %s" % (rc, failed(document)))
    for host in hosts[:-1]:
        root = os.path.join(fleet.top, "hosts", host)
        for name, (before, _) in FIXTURES.items():
            check(read(os.path.join(root, name)) == before, "check mode left %s of %s as it was" % (name, host))
        for fixture, task in case_tasks("kestrane.ini.edit", "{{ root }}"):
            result = found.get((task["name"], host), {})
            check(result.get("changed") is True, "check mode says %s would change on %s: %s" % (
                task["name"], host, result.get("msg")))
        shown = {t["name"]: "".join(d.get("prepared", "") for d in diffs(found.get((t["name"], host), {})))
                 for _, t in case_tasks("kestrane.ini.edit", "{{ root }}")}
        for name, words in [("bom.ini main set key1", ["(UTF-8 with byte-order mark)", "\\uFEFF[main]\\r\\n",
                                              "-key1 = old\\r\\n", "+key1 = new\\r\\n"]),
                            ("cp1252.ini game set Name", ["(Windows-1252)", "+Name=Zo\u00eb\\r\\n"]),
                            ("utf16.ini main set name", ["(UTF-16LE with byte-order mark)", "+name=\u65e5\u672c\\r\\n"])]:
            for word in words:
                check(word in shown[name], "the --check --diff of %s on %s shows %r:\n%s" % (name, host, word,
                                                                                             shown[name]))

    # The run: every file holds exactly the edited bytes; a host without kestrane-ini fails
    # naming the package.
    document, rc = fleet.playbook("run", plays + [missing_play], "--diff")
    found = results(document)
    for host in hosts[:-1]:
        root = os.path.join(fleet.top, "hosts", host)
        for name, (_, after) in FIXTURES.items():
            for fault in file_faults(root, name, after):
                check(False, "after the run on %s: %s" % (host, fault))
    missing = found.get(("no kestrane-ini", hosts[-1]), {})
    check(missing.get("failed") and "Debian package 'kestrane'" in missing.get("msg", ""),
          "a host without kestrane-ini fails naming the package: %s" % missing)
    check(read(os.path.join(fleet.top, "hosts", hosts[-1], "bom.ini")) == FIXTURES["bom.ini"][0],
          "the host without kestrane-ini keeps its file")

    # Run again: nothing changes, nothing is written. Its last task fails (ignored), carrying
    # kestrane-ini's exit code and its one-line reason.
    stamps = {h: {n: os.stat(os.path.join(fleet.top, "hosts", h, n)).st_mtime_ns for n in FIXTURES}
              for h in hosts[:-1]}
    failing = {"name": "missing section", "ignore_errors": True, "kestrane.ini.edit":
               {"path": "{{ root }}/dup.ini", "section": "nowhere", "option": "k", "state": "commented",
                "missing_ok": False, "executable": "{{ kestrane_ini | default(omit) }}"}}
    document, rc = fleet.playbook("again", [dict(plays[0], tasks=plays[0]["tasks"] + [failing])])
    found = results(document)
    for host in hosts[:-1]:
        stats = document["stats"].get(host, {})
        check(stats.get("changed") == 0 and stats.get("failures") == 0 and stats.get("ignored") == 1,
              "the second run changes nothing on %s: %s %s" % (host, stats, failed(document)))
        for name in FIXTURES:
            check(os.stat(os.path.join(fleet.top, "hosts", host, name)).st_mtime_ns == stamps[host][name],
                  "the second run does not write %s on %s" % (name, host))
        result = found.get(("missing section", host), {})
        check(result.get("failed") and result.get("rc") == 3 and
              result.get("msg", "").endswith('no section "nowhere" (standard input line 1)'),
              "a missing section fails with exit 3 and its reason on %s: %s" % (host, result))


def check_control(fleet, host):
    """community.general.ini_file on the same files: the same checks see its damage."""
    root = os.path.join(fleet.top, "hosts", host, "control")
    lay_fixtures(root)
    tasks = [dict(t, ignore_errors=True) for f, t in case_tasks("community.general.ini_file", root)
             if f in CONTROL_CASES]
    document, _ = fleet.playbook("control", [play(host, tasks)], "--diff")
    found = results(document)
    outcome = {}
    for fixture, task in case_tasks("community.general.ini_file", root):
        if fixture not in CONTROL_CASES:
            continue
        result = found.get((task["name"], host), {})
        faults = file_faults(root, fixture, CONTROL_AFTER.get(fixture, FIXTURES[fixture][1]))
        outcome[fixture] = (result, faults)
        print("control %s: %s; %s" % (fixture, "failed: " + result.get("msg", "")[:80] if result.get("failed")
                                      else "changed" if result.get("changed") else "unchanged",
                                      "; ".join(faults) or "right"))
        check(faults, "the control sees ini_file's fault on %s" % fixture)
    # Its diff showed one changed line while every line of the file changed.
    result, _ = outcome["bom.ini"]
    shown = "".join(d.get("after", "") for d in diffs(result))
    on_disk = read(os.path.join(root, "bom.ini"))
    check("\r" not in shown and not on_disk.startswith(b"\xef\xbb\xbf") and b"\r" not in on_disk,
          "ini_file's diff hides the BOM and CRLF it removed: diff after %r, disk %r" % (shown, on_disk))


def hold_lock_while(fleet, module, host, name):
    """A writer that takes a POSIX lock on the file, reads it, lets the play run, then writes
    its own key and lets go, as crudini does. Returns the file's bytes at the end."""
    root = os.path.join(fleet.top, "hosts", host)
    path = os.path.join(root, name)
    with open(path, "wb") as f:
        f.write(b"[s]\nseed=1\n")
    args = {"path": path, "section": "s", "option": "play", "value": "1"}
    if module == "kestrane.ini.edit":
        args.update(executable="{{ kestrane_ini | default(omit) }}", lock_timeout=scaled(120))
    with open(path, "r+b") as f:
        fcntl.lockf(f, fcntl.LOCK_EX)
        content = f.read()
        process = fleet.playbook("lock-" + name, [play(host, [{"name": "under lock", module: args}])], wait=False)
        if module == "kestrane.ini.edit":
            # It cannot finish while the lock is held: wait until it runs, give it time, then write.
            wait_for(lambda: any(KESTRANE_INI.encode() in read("/proc/%s/cmdline" % p)
                                 for p in os.listdir("/proc") if p.isdigit() and os.path.exists("/proc/%s" % p)),
                     120, "kestrane-ini to run under the play")
            time.sleep(1)
            check(process.poll() is None, "the play waits for the lock")
        else:
            wait_for(lambda: process.poll() is not None, 300, "ini_file's play to end while the lock is held")
        f.seek(0)
        f.truncate()
        f.write(content + b"holder=1\n")
        f.flush()
        fcntl.lockf(f, fcntl.LOCK_UN)
    document, rc = fleet.finish_playbook(process, "lock-" + name)
    return read(path), rc


def check_concurrency(fleet, hosts):
    """Two plays at once, each host of each writing its own key into one shared file with
    forks, while crudini writers set theirs; then a writer holding the lock (control:
    ini_file's update is lost under it)."""
    shared = os.path.join(fleet.top, "shared.ini")
    with open(shared, "wb") as f:
        f.write(b"[s]\nseed=1\n")
    stop = threading.Event()
    crudini_last = {}

    def crudini_writer(n):
        i = 0
        while not stop.is_set():
            i += 1
            result = subprocess.run(["crudini", "--set", shared, "s", "crudini%d" % n, str(i)], capture_output=True)
            if result.returncode == 0:
                crudini_last[n] = i

    writers = [threading.Thread(target=crudini_writer, args=(n,)) for n in range(4)]
    for w in writers:
        w.start()
    try:
        plays = {}
        for run in ("a", "b"):
            plays[run] = fleet.playbook("concurrent-" + run, [play("fleet", [
                {"name": "shared key", "kestrane.ini.edit":
                 {"path": shared, "section": "s", "option": "{{ inventory_hostname }}_" + run, "value": run,
                  "lock_timeout": scaled(120), "executable": "{{ kestrane_ini | default(omit) }}"}}])],
                wait=False)
        outcomes = {run: fleet.finish_playbook(p, "concurrent-" + run) for run, p in plays.items()}
    finally:
        stop.set()
        for w in writers:
            w.join()
    text = read(shared).decode()
    for run, (document, rc) in outcomes.items():
        check(rc == 0, "concurrent play %s succeeds: %s" % (run, failed(document)))
        for host in hosts[:-1]:
            check("%s_%s=%s\n" % (host, run, run) in text, "play %s's key of %s is in the file:\n%s" % (
                run, host, text))
    for n, last in crudini_last.items():
        check("crudini%d = %d\n" % (n, last) in text, "crudini writer %d's last value %d is in the file:\n%s" % (
            n, last, text))
    check(text.startswith("[s]\nseed=1\n"), "the seed key is kept:\n" + text)

    ours, rc = hold_lock_while(fleet, "kestrane.ini.edit", hosts[1], "locked.ini")
    check(rc == 0 and ours == b"[s]\nseed=1\nholder=1\nplay=1\n",
          "our play waits for the lock and keeps the holder's key: exit %d, %r" % (rc, ours))
    theirs, rc = hold_lock_while(fleet, "community.general.ini_file", hosts[1], "locked-control.ini")
    print("control under a lock: ini_file left %r" % theirs)
    check(not (b"play=" in theirs and b"holder=" in theirs),
          "the control sees an update lost when ini_file writes under another writer's lock: %r" % theirs)


def main():
    if os.geteuid() != 0:
        print("SKIP: the test starts its own sshd, which needs root")
        sys.exit(SKIP)
    skip_unless_tools("ansible-playbook", "ssh", "ssh-keygen", "crudini", "unshare")
    if not os.access(SSHD, os.X_OK):
        print("SKIP: %s is not installed (package openssh-server; scripts/install-deps.sh installs it)" % SSHD)
        sys.exit(SKIP)
    hosts = ["web1", "web2", "bare1"]
    with tempfile.TemporaryDirectory(prefix="kst-fleet-") as top:
        fleet = Fleet(top, hosts)
        try:
            fleet.start()
            check_cases(fleet, hosts)
            check_control(fleet, hosts[0])
            check_concurrency(fleet, hosts)
        except AssertionError as e:
            check(False, str(e))
        finally:
            fleet.stop()
    finish()


if __name__ == "__main__":
    main()
