#!/usr/bin/env python3
"""Power cuts during saves, replayed from the saves' own system calls.

Each case records one save of kestrane-ini under strace (-f -y -xx), builds a model of
the files and folders under its test folder, and from it every state a power cut may
leave under the rule POSIX allows: a data write, size change, xattr change or folder
entry (create, link, rename, unlink, mkdir) is durable only once an fsync or fdatasync
of its file (for an entry, of its folder) follows it; until then each may be lost,
in any combination, and writes are split into 512-byte sectors, each kept or lost on
its own. Each distinct state (sampled where there are many) is written back to disk,
the file keeping its inode so that its journal still matches it, and the next read
(kestrane-ini list) must leave every file old or new whole.

The control: the same states of an in-place save with the journal taken away. A read
must then meet torn files it cannot mend, and the test must see them.

Usage: tst_crashstates.py KESTRANE_INI [--fs tmp|ext4|xfs ...]
Env:   KESTRANE_CRASH_STATES: distinct states tried per case (default 120).
Exit:  0 all held (file systems that cannot be made here are skipped, with the reason),
       1 a state was read torn or lost, 2 the control failed, 77 nothing could run.
"""

import itertools
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

SECTOR = 512
MARK = "user.kestrane.incomplete"
TRACED = ("openat,open,close,write,pwrite64,ftruncate,fallocate,fsync,fdatasync,fsetxattr,fremovexattr,"
          "mkdirat,mkdir,renameat,renameat2,rename,linkat,link,unlinkat,unlink,copy_file_range,lseek,fcntl,dup,dup2,dup3")
LIMIT = int(os.environ.get("KESTRANE_CRASH_STATES", "120"))
SCALE = float(os.environ.get("KESTRANE_TEST_TIME_SCALE", "1"))
HEX = re.compile(r"(?:\\x[0-9a-f]{2})+")


def unhex(text):
    return bytes.fromhex(text.replace("\\x", ""))


# ---- The trace -------------------------------------------------------------------------

def split_args(text):
    """Top-level arguments of a call, as strace prints them."""
    out, depth, cur, quoted = [], 0, "", False
    for ch in text:
        if quoted:
            cur += ch
            quoted = ch != '"'
            continue
        if ch == '"':
            quoted = True
        elif ch in "([{<":
            depth += 1
        elif ch in ")]}>":
            depth -= 1
        elif ch == "," and depth == 0:
            out.append(cur.strip())
            cur = ""
            continue
        cur += ch
    if cur.strip():
        out.append(cur.strip())
    return out


def fd_of(arg):
    """(fd, path) of an argument like 5<\\x2f...> or AT_FDCWD<...>."""
    m = re.match(r"(AT_FDCWD|-?\d+)<((?:\\x[0-9a-f]{2})*)>", arg or "")
    if not m:
        return None, None
    fd = "cwd" if m.group(1) == "AT_FDCWD" else int(m.group(1))
    return fd, unhex(m.group(2)).decode("utf-8", "surrogateescape")


def string_of(arg):
    m = re.match(r'"((?:\\x[0-9a-f]{2})*)"', arg or "")
    return unhex(m.group(1)) if m else None


def calls(trace_path):
    """(pid, name, args, result, result's path) of every call that returned, the
    unfinished ones joined to their ends."""
    pending = {}
    with open(trace_path, encoding="latin-1") as f:
        for raw in f:
            m = re.match(r"^(\d+)\s+(.*)$", raw.rstrip("\n"))
            if not m:
                continue
            pid, rest = int(m.group(1)), m.group(2)
            if rest.endswith("<unfinished ...>"):
                pending[pid] = rest[: -len("<unfinished ...>")].rstrip()
                continue
            r = re.match(r"<\.\.\. \w+ resumed>(.*)$", rest)
            if r:
                rest = pending.pop(pid, "") + r.group(1)
            c = re.match(r"^(\w+)\((.*)\)\s+=\s+(-?\d+|0x[0-9a-f]+)(<(?:\\x[0-9a-f]{2})*>)?", rest)
            if c:
                path = unhex(c.group(4)[1:-1]).decode("utf-8", "surrogateescape") if c.group(4) else None
                yield pid, c.group(1), split_args(c.group(2)), int(c.group(3), 0), path


# ---- The model -------------------------------------------------------------------------

class Op:
    """One change; durable once every owner (a file, or a folder for an entry) was
    synced after it: durable_at is then the count of ops up to that sync."""

    def __init__(self, kind, owners, **fields):
        self.kind, self.owners, self.synced, self.f = kind, set(owners), set(), fields
        self.durable_at = None


class State:
    def __init__(self):
        self.names = {}  # file path -> inode id
        self.folders = set()
        self.data = {}  # inode id -> bytearray
        self.xattr = {}  # inode id -> {name: value}

    def copy(self):
        s = State()
        s.names, s.folders = dict(self.names), set(self.folders)
        s.data = {k: bytearray(v) for k, v in self.data.items()}
        s.xattr = {k: dict(v) for k, v in self.xattr.items()}
        return s

    def apply(self, op):
        f = op.f
        d = self.data.setdefault(f["ino"], bytearray()) if "ino" in f else None
        if op.kind == "write":
            at, b = f["at"], f["bytes"]
            if len(d) < at:
                d.extend(bytes(at - len(d)))
            d[at:at + len(b)] = b
        elif op.kind == "size":
            if f["size"] < len(d):
                del d[f["size"]:]
            else:
                d.extend(bytes(f["size"] - len(d)))
        elif op.kind == "grow" and f["size"] > len(d):  # room reserved: grows, never shrinks
            d.extend(bytes(f["size"] - len(d)))
        elif op.kind == "setx":
            self.xattr.setdefault(f["ino"], {})[f["name"]] = f["value"]
        elif op.kind == "rmx":
            self.xattr.setdefault(f["ino"], {}).pop(f["name"], None)
        elif op.kind == "mkdir":
            self.folders.add(f["path"])
        elif op.kind == "link":
            self.names.setdefault(f["path"], f["ino"])
        elif op.kind == "rename" and f["src"] in self.names:
            self.names[f["dst"]] = self.names.pop(f["src"])
        elif op.kind == "unlink":
            self.names.pop(f["path"], None)
            self.folders.discard(f["path"])

    def key(self):
        return (tuple(sorted((p, bytes(self.data.get(i, b"")), tuple(sorted(self.xattr.get(i, {}).items())))
                             for p, i in self.names.items())), tuple(sorted(self.folders)))


def scan(root):
    """The model of what stands under root, and each file's model inode by its real one."""
    s, by_real = State(), {}
    for folder, dirs, files in os.walk(root):
        s.folders.update(os.path.join(folder, d) for d in dirs)
        for name in files:
            path = os.path.join(folder, name)
            real = os.lstat(path).st_ino
            ino = by_real.setdefault(real, "old:%d" % real)
            s.names[path] = ino
            with open(path, "rb") as fh:
                s.data[ino] = bytearray(fh.read())
            s.xattr[ino] = {}
            try:
                s.xattr[ino][MARK] = os.getxattr(path, MARK)
            except OSError:
                pass
    return s


def record(trace_path, root, start):
    """The changes under root in the order they were made, each with its durable_at."""
    ops, live = [], start.copy()
    fds = {}  # (pid, fd) -> [kind ("file" or "dir"), inode id or folder path, position]
    fresh = itertools.count()

    def inside(p):
        return p is not None and (p == root or p.startswith(root + "/"))

    def full(dirarg, name):
        dpath = fd_of(dirarg)[1] or "/"
        name = (name or b"").decode("utf-8", "surrogateescape")
        return os.path.normpath(name if name.startswith("/") else os.path.join(dpath, name))

    def add(kind, owners, **fields):
        op = Op(kind, owners, **fields)
        ops.append(op)
        live.apply(op)

    def new_inode():
        ino = "new:%d" % next(fresh)
        live.data[ino], live.xattr[ino] = bytearray(), {}
        return ino

    def write(ino, at, data):
        # Sectors of the device: each kept or lost on its own.
        first = at
        while first < at + len(data):
            end = min(at + len(data), (first // SECTOR + 1) * SECTOR)
            add("write", ["ino:" + ino], ino=ino, at=first, bytes=bytes(data[first - at:end - at]))
            first = end

    for pid, name, a, res, res_path in calls(trace_path):
        if res < 0:
            continue
        if name == "openat":
            path = res_path if res_path and "O_TMPFILE" not in a[2] else full(a[0], string_of(a[1]))
            if not inside(path):
                continue
            if "O_TMPFILE" in a[2]:
                fds[(pid, res)] = ["file", new_inode(), 0]
            elif "O_DIRECTORY" in a[2] or path in live.folders or path == root:
                fds[(pid, res)] = ["dir", path, 0]
            else:
                if path not in live.names:
                    ino = new_inode()
                    add("link", ["dir:" + os.path.dirname(path)], path=path, ino=ino)
                ino = live.names[path]
                if "O_TRUNC" in a[2]:
                    add("size", ["ino:" + ino], ino=ino, size=0)
                fds[(pid, res)] = ["file", ino, 0]
        elif name == "close":
            fds.pop((pid, fd_of(a[0])[0]), None)
        elif name in ("dup", "dup2", "dup3") or (name == "fcntl" and "F_DUPFD" in a[1]):
            if (pid, fd_of(a[0])[0]) in fds:
                fds[(pid, res)] = fds[(pid, fd_of(a[0])[0])]
        elif name == "mkdirat":
            path = full(a[0], string_of(a[1]))
            if inside(path):
                add("mkdir", ["dir:" + os.path.dirname(path)], path=path)
        elif name in ("renameat", "renameat2"):
            src, dst = full(a[0], string_of(a[1])), full(a[2], string_of(a[3]))
            if inside(src) or inside(dst):
                add("rename", {"dir:" + os.path.dirname(src), "dir:" + os.path.dirname(dst)}, src=src, dst=dst)
        elif name == "linkat":
            src, dst = string_of(a[1]), full(a[2], string_of(a[3]))
            if not inside(dst):
                continue
            m = re.match(rb"/proc/self/fd/(\d+)$", src)
            if m:
                ino = fds.get((pid, int(m.group(1))), [None, None])[1]
            elif "AT_EMPTY_PATH" in a[4]:
                ino = fds.get((pid, fd_of(a[0])[0]), [None, None])[1]
            else:
                ino = live.names.get(full(a[0], src))
            if ino is not None:
                add("link", ["dir:" + os.path.dirname(dst)], path=dst, ino=ino)
        elif name == "unlinkat":
            path = full(a[0], string_of(a[1]))
            if inside(path):
                add("unlink", ["dir:" + os.path.dirname(path)], path=path)
        else:
            entry = fds.get((pid, fd_of(a[0])[0])) if a else None
            if entry is None:
                continue
            kind, ino = entry[0], entry[1]
            if name in ("fsync", "fdatasync"):
                owner = ("ino:" if kind == "file" else "dir:") + ino
                for op in ops:
                    if owner in op.owners and op.durable_at is None:
                        op.synced.add(owner)
                        if op.owners <= op.synced:
                            op.durable_at = len(ops) + 1
                add("sync", [])  # a point of its own: before the sync, or after it
            elif kind != "file":
                continue
            elif name in ("write", "pwrite64"):
                at = int(a[3]) if name == "pwrite64" else entry[2]
                if name == "write":
                    entry[2] += res
                write(ino, at, string_of(a[1])[:res])
            elif name == "copy_file_range":
                src, dst = fds.get((pid, fd_of(a[0])[0])), fds.get((pid, fd_of(a[2])[0]))
                if not src or not dst or dst[0] != "file":
                    continue
                m_in, m_out = re.match(r"\[(\d+)", a[1]), re.match(r"\[(\d+)", a[3])
                src_at = int(m_in.group(1)) if m_in else src[2]
                dst_at = int(m_out.group(1)) if m_out else dst[2]
                src[2] += 0 if m_in else res
                dst[2] += 0 if m_out else res
                write(dst[1], dst_at, bytes(live.data[src[1]][src_at:src_at + res]))
            elif name == "lseek":
                entry[2] = res
            elif name == "ftruncate":
                add("size", ["ino:" + ino], ino=ino, size=int(a[1]))
            elif name == "fallocate" and a[1] == "0":
                add("grow", ["ino:" + ino], ino=ino, size=int(a[2]) + int(a[3]))
            elif name == "fsetxattr":
                add("setx", ["ino:" + ino], ino=ino, name=string_of(a[1]).decode(),
                    value=string_of(a[2])[:int(a[3])])
            elif name == "fremovexattr":
                add("rmx", ["ino:" + ino], ino=ino, name=string_of(a[1]).decode())
    for op in ops:
        if op.kind == "sync":
            op.durable_at = 0
    return ops


def crash_states(start, ops, rng):
    """Distinct states a power cut may leave: at each point, every subset of the
    changes not yet durable where they are few, else the extremes, prefixes, all but one
    of the last, and random subsets."""
    seen, states = set(), []  # states: (point, state)
    for point in range(len(ops) + 1):
        durable = {i for i in range(point) if ops[i].durable_at is not None and ops[i].durable_at <= point}
        pending = [i for i in range(point) if i not in durable and ops[i].kind != "sync"]
        if len(pending) <= 8:
            choices = [set(c) for n in range(len(pending) + 1) for c in itertools.combinations(pending, n)]
        else:
            choices = [set(), set(pending)] + [set(pending) - {i} for i in pending[-4:]]
            choices += [set(pending[:k]) for k in range(1, len(pending), max(1, len(pending) // 6))]
            choices += [{i for i in pending if rng.random() < p} for p in (0.2, 0.5, 0.8) for _ in range(10)]
        for keep in choices:
            s = start.copy()
            for i in range(point):
                if i in durable or i in keep:
                    s.apply(ops[i])
            k = s.key()
            if k not in seen:
                seen.add(k)
                states.append((point, s))
    return states


def sample(states, limit, rng):
    """At most limit states, spread over the crash points: the first new state of each
    point in turn, then random ones."""
    if len(states) <= limit:
        return [s for _, s in states]
    firsts, rest, last = [], [], None
    for point, s in states:
        (firsts if point != last else rest).append(s)
        last = point
    if len(firsts) > limit // 2:
        firsts = firsts[::-(-len(firsts) // (limit // 2))]
    return firsts + rng.sample(rest, min(len(rest), limit - len(firsts)))


# ---- Writing a state back and reading it --------------------------------------------

def write_back(root, s, targets):
    """Makes the disk under root hold state s. A target whose model inode is still its
    own is rewritten in place, keeping its real inode, so that its journal matches it."""
    def reachable(path):
        p = os.path.dirname(path)
        while p != root:
            if p not in s.folders:
                return False
            p = os.path.dirname(p)
        return True

    for folder, dirs, files in os.walk(root, topdown=False):
        for name in files:
            path = os.path.join(folder, name)
            if not (path in targets and s.names.get(path) == targets[path] and reachable(path)):
                os.unlink(path)
        for d in dirs:
            path = os.path.join(folder, d)
            if path not in s.folders or not reachable(path):
                os.rmdir(path)
    for folder in sorted(s.folders, key=len):
        if reachable(folder):
            os.makedirs(folder, mode=0o700, exist_ok=True)
    for path, ino in s.names.items():
        if not reachable(path):
            continue
        with open(path, "r+b" if os.path.exists(path) else "wb") as fh:
            fh.write(s.data.get(ino, b""))
            fh.truncate()
        marks = s.xattr.get(ino, {})
        try:
            if MARK in marks:
                os.setxattr(path, MARK, marks[MARK])
            else:
                os.removexattr(path, MARK)
        except OSError:
            pass


def content(path):
    try:
        with open(path, "rb") as fh:
            return fh.read()
    except FileNotFoundError:
        return None


class Case:
    def __init__(self, name, files, links, command, first_save=False, control=False):
        self.name, self.files, self.links, self.command = name, files, links, command
        self.first_save, self.control = first_save, control


def lines(n, value="old", extra=0):
    r = random.Random(n)
    body = ["[a]"] + ["k%04d=%s" % (i, "x" * r.randint(5, 40)) for i in range(n)] + ["[z]", "end=" + value]
    return ("\n".join(body) + "\n").encode()


CASES = [
    Case("atomic, replacing", {"f.ini": lines(700)}, [], ["set", "f.ini", "a", "k0100", "a longer value"]),
    Case("atomic, creating", {}, [], ["set", "n.ini", "a", "k", "v"]),
    Case("in place, first save, growing", {"f.ini": lines(700)}, ["f.ini"],
         ["set", "f.ini", "a", "k0100", "a longer value"], first_save=True),
    Case("in place, later save, growing", {"f.ini": lines(700)}, ["f.ini"],
         ["set", "f.ini", "a", "k0100", "a longer value"]),
    Case("in place, later save, shrinking", {"f.ini": lines(700)}, ["f.ini"], ["del", "f.ini", "a", "k0100"]),
    Case("batch over three files", {"b1.ini": lines(300), "b2.ini": lines(200), "b3.ini": lines(100)}, [],
         ["batch", "script.txt"]),
    Case("control: in place, the journal lost", {"f.ini": lines(700)}, ["f.ini"],
         ["set", "f.ini", "a", "k0100", "a longer value"], control=True),
]
BATCH = b"set b1.ini a k0001 one\nset b2.ini a k0002 two\ndel b3.ini a k0003\n"


def run_case(cli, base, case, rng):
    """Counts of outcomes over the case's files in its states: old, restored (torn, put
    back to old by the read), new, reported (the read failed, the bytes old or new),
    torn (read as valid) and lost (the read failed, the old and the new bytes gone)."""
    root = os.path.join(base, "case")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    cache = os.path.join(root, "cache")
    if not case.first_save:
        os.makedirs(os.path.join(cache, "kestrane"), mode=0o700)
        os.chmod(cache, 0o700)
    for name, data in case.files.items():
        with open(os.path.join(root, name), "wb") as fh:
            fh.write(data)
    for name in case.links:  # a second name: the save goes in place
        os.link(os.path.join(root, name), os.path.join(root, "." + name + ".other"))
    if case.command[0] == "batch":
        with open(os.path.join(base, "script.txt"), "wb") as fh:
            fh.write(BATCH)
    env = dict(os.environ, XDG_CACHE_HOME=cache)
    cmd = [cli] + [os.path.join(base, c) if c == "script.txt" else c for c in case.command]
    start = scan(root)
    targets = {p: i for p, i in start.names.items()}
    trace = os.path.join(base, "trace")
    # LeakSanitizer cannot run under ptrace: a sanitizer build saves without it here.
    traced = dict(env, ASAN_OPTIONS=":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"])))
    done = subprocess.run(["strace", "-f", "-qq", "-y", "-xx", "-s", "16777216", "-e", "trace=" + TRACED,
                           "-o", trace] + cmd, cwd=root, env=traced, capture_output=True, timeout=120 * SCALE)
    if done.returncode != 0:
        raise RuntimeError("%s: the save failed: %s" % (case.name, done.stderr.decode(errors="replace")))
    names = sorted(set(case.files) | {c for c in case.command if c.endswith(".ini")})
    old = {n: case.files.get(n) for n in names}
    new = {n: content(os.path.join(root, n)) for n in names}
    ops = record(trace, root, start)
    found = crash_states(start, ops, rng)
    states = sample(found, LIMIT, rng)
    counts = dict(old=0, restored=0, new=0, reported=0, torn=0, lost=0)
    for s in states:
        left = {n: bytes(s.data[s.names[os.path.join(root, n)]]) if os.path.join(root, n) in s.names else None
                for n in names}
        write_back(root, s, targets)
        if case.control:
            shutil.rmtree(os.path.join(cache, "kestrane"), ignore_errors=True)
        for n in names:
            read = subprocess.run([cli, "list", n], cwd=root, env=env, capture_output=True, timeout=60 * SCALE)
            now = content(os.path.join(root, n))
            whole = now == old[n] or now == new[n]
            if read.returncode == 0 and whole:
                counts["new" if now == new[n] else "old" if left[n] == old[n] else "restored"] += 1
            elif read.returncode != 0 and (whole or (now is None and old[n] is None)):
                counts["reported" if now is not None else "old"] += 1
            else:
                counts["torn" if read.returncode == 0 else "lost"] += 1
    return len(ops), "%d of %d" % (len(states), len(found)), counts


def make_fs(kind, base):
    """A folder on a new file system of kind, or (None, why not)."""
    if kind == "tmp":
        return base, None
    if os.geteuid() != 0:
        return None, "needs root to mount a loop image"
    mkfs = shutil.which("mkfs." + kind)
    if not mkfs:
        return None, "mkfs.%s is not installed" % kind
    image, mnt = os.path.join(base, kind + ".img"), os.path.join(base, kind)
    with open(image, "wb") as fh:
        fh.truncate(320 << 20)
    os.mkdir(mnt)
    made = subprocess.run([mkfs, "-q", "-f" if kind == "xfs" else "-F", image], capture_output=True)
    mounted = made.returncode == 0 and subprocess.run(["mount", "-o", "loop", image, mnt],
                                                      capture_output=True).returncode == 0
    if not mounted:
        return None, "no loop device could be mounted (%s)" % (made.stderr or b"mount failed").decode(errors="replace").strip()
    return mnt, None


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    cli = os.path.abspath(sys.argv[1])
    kinds = sys.argv[sys.argv.index("--fs") + 1:] if "--fs" in sys.argv else ["tmp", "ext4", "xfs"]
    if not shutil.which("strace"):
        print("SKIP: strace is not installed")
        return 77
    bad = ran = 0
    with tempfile.TemporaryDirectory(prefix="kestrane-crash-") as base:
        for kind in kinds:
            where, why = make_fs(kind, base)
            if where is None:
                print("SKIP %s: %s" % (kind, why))
                continue
            try:
                for case in CASES:
                    rng = random.Random(29)
                    nops, nstates, c = run_case(cli, where, case, rng)
                    ran += 1
                    print("%-5s %-40s %4d changes, %s states: " % (kind, case.name, nops, nstates)
                          + ", ".join("%s %d" % kv for kv in c.items()), flush=True)
                    if case.control and c["torn"] + c["lost"] == 0:
                        print("CONTROL FAILED: without its journal no torn state was seen")
                        return 2
                    if not case.control and c["torn"] + c["lost"] > 0:
                        bad += 1
                    if not case.control and c["new"] == 0:
                        print("FAILED: no state of the finished save was tried")
                        bad += 1
            finally:
                if where != base:
                    subprocess.run(["umount", where], capture_output=True)
    if ran == 0:
        return 77
    print("crash states: %s" % ("every state held" if not bad else "%d case(s) lost data" % bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
