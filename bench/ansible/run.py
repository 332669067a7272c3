#!/usr/bin/python3
# Benchmark of the Ansible module kestrane.ini.edit against community.general.ini_file:
# one play that sets 20 keys of one file on each of 50 inventory hosts (local
# connection, forks 10, each host its own folder). Never run by ctest.
#
#   ours, values   one task with the 20 keys in 'values' (one kestrane-ini run, one save)
#   ours, loop     a loop of 20 one-key tasks, the shape an ini_file play has
#   ini_file       community.general.ini_file in that loop
#
# Each round runs the three, in turn, on fresh copies of the file; the table gives the
# median wall time and CPU time (user + system of every process) over the rounds, and
# whether every host's file then held exactly the expected bytes. One further run of
# each under strace counts the bytes written: into the hosts' folders (the INI files and
# their temporary files, ini_file's temporary file in Ansible's module folder with
# them) and into every other file (Ansible's module payloads and temporary files).
#
# Usage: bench/ansible/run.py   env: RUNS (3) rounds; HOSTS (50); KEYS (20); FORKS (10);
#        KESTRANE_INI (build/release/cli/kestrane-ini); TRACE (1; 0 leaves the byte count out)
import json
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
KESTRANE_INI = os.environ.get("KESTRANE_INI") or os.path.join(SOURCE, "build", "release", "cli", "kestrane-ini")
RUNS = int(os.environ.get("RUNS", "3"))
HOSTS = int(os.environ.get("HOSTS", "50"))
KEYS = int(os.environ.get("KEYS", "20"))
FORKS = int(os.environ.get("FORKS", "10"))
TRACE = os.environ.get("TRACE", "1") == "1"

# A file of 20 keys among comments; the play gives each key a new value.
BEFORE = "# application settings\n[app]\n" + "".join(
    "; key %02d\nkey%02d = old-value-%02d\n" % (i, i, i) for i in range(KEYS)) + "[other]\nx = 1\n"
AFTER = BEFORE
for i in range(KEYS):
    AFTER = AFTER.replace("key%02d = old-value-%02d\n" % (i, i), "key%02d = new-value-%02d\n" % (i, i))
WANTED = {"key%02d" % i: "new-value-%02d" % i for i in range(KEYS)}

VARIANTS = {
    "ours, values": {"kestrane.ini.edit": {"path": "{{ root }}/app.ini", "section": "app", "values": WANTED,
                                           "executable": KESTRANE_INI}},
    "ours, loop": {"kestrane.ini.edit": {"path": "{{ root }}/app.ini", "section": "app", "option": "{{ item.key }}",
                                         "value": "{{ item.value }}", "executable": KESTRANE_INI},
                   "loop": "{{ wanted | dict2items }}"},
    "ini_file": {"community.general.ini_file": {"path": "{{ root }}/app.ini", "section": "app",
                                                "option": "{{ item.key }}", "value": "{{ item.value }}"},
                 "loop": "{{ wanted | dict2items }}"},
}


def setup(work):
    hosts = {"host%02d" % i: {"ansible_connection": "local", "ansible_python_interpreter": "/usr/bin/python3",
                              "root": os.path.join(work, "hosts", "host%02d" % i)} for i in range(HOSTS)}
    with open(os.path.join(work, "inventory.json"), "w") as f:
        json.dump({"all": {"hosts": hosts, "vars": {"wanted": WANTED}}}, f)
    for name, task in VARIANTS.items():
        playbook = [{"hosts": "all", "gather_facts": False,
                     "environment": {"XDG_CACHE_HOME": "{{ root }}/cache"},
                     "tasks": [dict(task, name=name)]}]
        with open(os.path.join(work, slug(name) + ".yml"), "w") as f:
            json.dump(playbook, f)
    with open(os.path.join(work, "ansible.cfg"), "w") as f:
        f.write("[defaults]\nforks = %d\nremote_tmp = %s/remote\nlocal_tmp = %s/local\nretry_files_enabled = False\n"
                % (FORKS, work, work))
    return list(hosts)


def slug(name):
    return re.sub(r"[^a-z]+", "-", name).strip("-")


def fresh(work, hosts):
    shutil.rmtree(os.path.join(work, "hosts"), ignore_errors=True)
    for host in hosts:
        root = os.path.join(work, "hosts", host)
        os.makedirs(os.path.join(root, "cache"))
        with open(os.path.join(root, "app.ini"), "w") as f:
            f.write(BEFORE)
    subprocess.run(["sync"])


def env(work):
    return dict(os.environ, ANSIBLE_CONFIG=os.path.join(work, "ansible.cfg"), ANSIBLE_HOME=os.path.join(work, "home"),
                HOME=os.path.join(work, "home"), ANSIBLE_COLLECTIONS_PATH=os.path.join(SOURCE, "ansible"),
                ANSIBLE_NOCOLOR="1")


def play(work, name, prefix=()):
    argv = list(prefix) + ["ansible-playbook", "-i", os.path.join(work, "inventory.json"),
                           os.path.join(work, slug(name) + ".yml")]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    result = subprocess.run(argv, capture_output=True, text=True, env=env(work))
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if result.returncode != 0:
        sys.exit("%s failed (exit %d):\n%s" % (name, result.returncode, result.stdout[-3000:]))
    return wall, cpu


def right(work, hosts):
    good = 0
    for host in hosts:
        with open(os.path.join(work, "hosts", host, "app.ini")) as f:
            good += f.read() == AFTER
    return good


WRITE = re.compile(r'^(?:write|pwrite64|writev)\((\d+)<([^>]*)>, .* = (\d+)$')


def bytes_written(work, name, hosts):
    """(bytes into the hosts' folders and ini_file's temporary files, bytes into other files)."""
    trace = os.path.join(work, "trace")
    shutil.rmtree(trace, ignore_errors=True)
    os.makedirs(trace)
    fresh(work, hosts)
    play(work, name, ["strace", "-f", "-ff", "-qq", "-y", "-e", "trace=write,pwrite64,writev",
                      "-o", os.path.join(trace, "t")])
    ini, other = 0, 0
    hosts_dir = os.path.join(work, "hosts") + "/"
    module_temp = re.compile(re.escape(os.path.join(work, "remote")) + r"/ansible-tmp-[^/]+/(?!AnsiballZ_)[^/]+$")
    for log in os.listdir(trace):
        with open(os.path.join(trace, log), errors="replace") as f:
            for line in f:
                m = WRITE.match(line.strip())
                if not m or not m.group(2).startswith("/") or m.group(2).startswith("/dev/"):
                    continue
                count = int(m.group(3))
                if m.group(2).startswith(hosts_dir) or module_temp.match(m.group(2)):
                    ini += count
                else:
                    other += count
    return ini, other


def main():
    for tool in ["ansible-playbook"] + (["strace"] if TRACE else []):
        if not shutil.which(tool):
            sys.exit("%s is not installed (scripts/install-deps.sh installs it)" % tool)
    if not os.access(KESTRANE_INI, os.X_OK):
        sys.exit("no kestrane-ini at %s: build it first (or set KESTRANE_INI)" % KESTRANE_INI)
    with tempfile.TemporaryDirectory(prefix="kst-ansible-bench-") as work:
        hosts = setup(work)
        times = {name: [] for name in VARIANTS}
        good = {name: [] for name in VARIANTS}
        for _ in range(RUNS):
            for name in VARIANTS:
                fresh(work, hosts)
                times[name].append(play(work, name))
                good[name].append(right(work, hosts))
        written = {name: bytes_written(work, name, hosts) if TRACE else None for name in VARIANTS}
    load = os.getloadavg()[0]
    print("%d keys on %d hosts, forks %d, local connection, %d rounds, load %.1f at the end\n" % (
        KEYS, HOSTS, FORKS, RUNS, load))
    print("| play | wall time (median) | CPU time (median) | hosts right | bytes written: INI files | "
          "bytes written: other files |")
    print("|---|---|---|---|---|---|")
    for name in VARIANTS:
        wall = statistics.median(t[0] for t in times[name])
        cpu = statistics.median(t[1] for t in times[name])
        ini, other = written[name] or ("-", "-")
        print("| %s | %.1f s | %.1f s | %s of %d | %s | %s |" % (
            name, wall, cpu, min(good[name]), HOSTS, "{:,}".format(ini) if TRACE else "-",
            "{:,}".format(other) if TRACE else "-"))


if __name__ == "__main__":
    main()
