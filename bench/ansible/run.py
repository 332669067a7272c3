#!/usr/bin/python3
# Benchmark of the Ansible module kestrane.ini.edit against community.general.ini_file:
# one play that sets 20 keys of one file on each of 50 inventory hosts (local
# connection, forks 10, each host its own folder). Never run by ctest.
#
#   ours, values   one task with the 20 keys in 'values' (one kestrane-ini run, one save)
#   ini_file       community.general.ini_file in a loop of 20 one-key tasks
#   ours, loop     (LOOP=1) our module in that loop, the shape an ini_file play has
#
# Each round runs them, in turn, on fresh copies of the file; the table gives the median
# wall time and CPU time (user + system of every process) over the rounds, whether every
# host's file then held exactly the expected bytes, and the bytes written: to the files
# on disk by every process of the play (the kernel's write_bytes, less what was cancelled
# by deleting a file before it reached the disk; Ansible's module payloads included),
# and, as the file's size times its saves, into the INI files themselves (each save of
# either module writes the whole file anew; ours saves once a task, ini_file once a task
# that changes the file). The folder must be on a disk, not tmpfs, for the first count.
#
# Usage: bench/ansible/run.py   env: RUNS (3) rounds; HOSTS (50); KEYS (20); FORKS (10);
#        LOOP (0); KESTRANE_INI (build/release/cli/kestrane-ini); BENCH_WORK (a temporary
#        folder under /var/tmp)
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
LOOP = os.environ.get("LOOP", "0") == "1"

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
    "ini_file": {"community.general.ini_file": {"path": "{{ root }}/app.ini", "section": "app",
                                                "option": "{{ item.key }}", "value": "{{ item.value }}"},
                 "loop": "{{ wanted | dict2items }}"},
}
if LOOP:
    VARIANTS["ours, loop"] = {"kestrane.ini.edit": {"path": "{{ root }}/app.ini", "section": "app",
                                                    "option": "{{ item.key }}", "value": "{{ item.value }}",
                                                    "executable": KESTRANE_INI},
                              "loop": "{{ wanted | dict2items }}"}
# Saves of the file a task makes on each host, for the INI bytes column.
SAVES = {"ours, values": 1, "ini_file": KEYS, "ours, loop": KEYS}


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


def disk_bytes():
    """Bytes this process and its reaped children wrote to files on disk."""
    with open("/proc/self/io") as f:
        fields = dict(line.split(": ") for line in f.read().splitlines())
    return int(fields["write_bytes"]) - int(fields["cancelled_write_bytes"])


def play(work, name):
    argv = ["ansible-playbook", "-i", os.path.join(work, "inventory.json"), os.path.join(work, slug(name) + ".yml")]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    written = disk_bytes()
    start = time.monotonic()
    result = subprocess.run(argv, capture_output=True, text=True, env=env(work))
    wall = time.monotonic() - start
    written = disk_bytes() - written
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if result.returncode != 0:
        sys.exit("%s failed (exit %d):\n%s" % (name, result.returncode, result.stdout[-3000:]))
    return wall, cpu, written


def right(work, hosts):
    good = 0
    for host in hosts:
        with open(os.path.join(work, "hosts", host, "app.ini")) as f:
            good += f.read() == AFTER
    return good


def main():
    if not shutil.which("ansible-playbook"):
        sys.exit("ansible-playbook is not installed (scripts/install-deps.sh installs it)")
    if not os.access(KESTRANE_INI, os.X_OK):
        sys.exit("no kestrane-ini at %s: build it first (or set KESTRANE_INI)" % KESTRANE_INI)
    with tempfile.TemporaryDirectory(prefix="kst-ansible-bench-", dir=os.environ.get("BENCH_WORK", "/var/tmp")) as work:
        hosts = setup(work)
        runs = {name: [] for name in VARIANTS}
        good = {name: [] for name in VARIANTS}
        for _ in range(RUNS):
            for name in VARIANTS:
                fresh(work, hosts)
                runs[name].append(play(work, name))
                good[name].append(right(work, hosts))
    load = os.getloadavg()[0]
    print("%d keys on %d hosts, forks %d, local connection, %d rounds, load %.1f at the end\n" % (
        KEYS, HOSTS, FORKS, RUNS, load))
    print("| play | wall time (median) | CPU time (median) | hosts right | bytes written to disk (median) | "
          "bytes written into the INI files |")
    print("|---|---|---|---|---|---|")
    for name in VARIANTS:
        wall, cpu, written = (statistics.median(r[i] for r in runs[name]) for i in range(3))
        print("| %s | %.1f s | %.1f s | %d of %d | %s | %s |" % (
            name, wall, cpu, min(good[name]), HOSTS, "{:,}".format(int(written)),
            "{:,}".format(HOSTS * SAVES[name] * len(AFTER.encode()))))


if __name__ == "__main__":
    main()
