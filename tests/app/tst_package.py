#!/usr/bin/python3
# The Debian package, made from this build with cpack: its name, contents and
# dependencies, lintian without errors, a valid AppStream file, desktop entry,
# manual pages, bash completion and the Ansible collection (ansible-doc reads it from
# an unpacked copy; ansible-galaxy builds its tarball). With "install" (root only):
# apt-get installs it, /usr/bin/kestrane starts on a virtual display,
# /usr/bin/kestrane-ini runs, bash-completion finds the completion, ansible-doc finds
# the collection's module, and removing and purging it leaves nothing behind.
#
#     tst_package.py BUILD_DIR VERSION [install]
#
# KESTRANE_WITH_CLI=1 (set when the build has the command line) makes
# /usr/bin/kestrane-ini a file the package must hold.
import glob
import gzip
import os
import shutil
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
from session import SKIP, Session, check, finish, skip_unless_tools, wait_for  # noqa: E402

WITH_CLI = os.environ.get("KESTRANE_WITH_CLI") == "1"
MANPAGES = ["kestrane.1.gz", "kestrane-ini.1.gz"]
COMPLETION = "/usr/share/bash-completion/completions/kestrane-ini"
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
COLLECTIONS = "/usr/share/ansible/collections"
COLLECTION = COLLECTIONS + "/ansible_collections/kestrane/ini"
COLLECTION_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ansible",
                                 "ansible_collections", "kestrane", "ini")


def ansible_doc(home, collections=None):
    """ansible-doc of the collection's module, with a home of its own and, when given, only
    that collection folder (else ansible-core's default, which holds the system one)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ANSIBLE_")}
    env.update(ANSIBLE_HOME=os.path.join(home, ".ansible"), HOME=home)
    if collections:
        env["ANSIBLE_COLLECTIONS_PATH"] = collections
    return run("ansible-doc", "kestrane.ini.edit", env=env, timeout=120)


def run(*argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=kwargs.pop("timeout", 300), **kwargs)


def make_package(build, folder):
    result = run("cpack", "-G", "DEB", "-B", folder, "--config", os.path.join(build, "CPackConfig.cmake"))
    if result.returncode != 0:
        raise AssertionError("cpack failed:\n" + result.stdout + result.stderr)
    debs = glob.glob(os.path.join(folder, "*.deb"))
    if len(debs) != 1:
        raise AssertionError("cpack made %s" % debs)
    return debs[0]


def check_package(deb, version):
    arch = run("dpkg", "--print-architecture").stdout.strip()
    check(os.path.basename(deb) == "kestrane_%s_%s.deb" % (version, arch), "file name %s" % os.path.basename(deb))
    fields = {k: run("dpkg-deb", "-f", deb, k).stdout.strip() for k in ("Package", "Version", "Depends", "Description")}
    check(fields["Package"] == "kestrane" and fields["Version"] == version, "control fields %s" % fields)
    # Computed from the binary, plus the Wayland plugin and Qt's translations it loads at run time.
    for dependency in ("libqt6widgets6", "libqt6core6", "libc6", "qt6-wayland", "qt6-translations-l10n"):
        check(dependency in fields["Depends"], "Depends names %s: %s" % (dependency, fields["Depends"]))
    check("kestrane-ini" in fields["Description"], "the long description names the command line:\n" +
          fields["Description"])

    contents = run("dpkg-deb", "-c", deb).stdout
    for path in ["./usr/bin/kestrane", "./usr/share/applications/kestrane.desktop",
                 "./usr/share/icons/hicolor/scalable/apps/kestrane.svg",
                 "./usr/share/icons/hicolor/16x16/apps/kestrane.png",
                 "./usr/share/icons/hicolor/256x256/apps/kestrane.png",
                 "./usr/share/metainfo/org.kestrane.Kestrane.metainfo.xml",
                 "./usr/share/man/man1/kestrane.1.gz", "./usr/share/doc/kestrane/copyright",
                 "./usr/share/doc/kestrane/changelog.gz", "./usr/share/man/man1/kestrane-ini.1.gz",
                 "." + COMPLETION, "." + COLLECTION + "/galaxy.yml", "." + COLLECTION + "/meta/runtime.yml",
                 "." + COLLECTION + "/plugins/modules/edit.py"] + (["./usr/bin/kestrane-ini"] if WITH_CLI else []):
        check(" %s\n" % path in contents, "the package holds %s" % path)
    # A completion is read, not run: a plain file, not executable.
    check(re.search(r"^-rw-r--r-- root/root .* \.%s$" % re.escape(COMPLETION), contents, re.M),
          "the completion is a file of mode 0644 owned by root:\n" + contents)

    with tempfile.TemporaryDirectory() as tree:
        run("dpkg-deb", "-x", deb, tree)
        share = os.path.join(tree, "usr", "share")
        if shutil.which("appstreamcli"):
            result = run("appstreamcli", "validate", "--no-net",
                         os.path.join(share, "metainfo", "org.kestrane.Kestrane.metainfo.xml"))
            check(result.returncode == 0, "appstreamcli validate:\n" + result.stdout + result.stderr)
        if shutil.which("desktop-file-validate"):
            result = run("desktop-file-validate", os.path.join(share, "applications", "kestrane.desktop"))
            check(result.returncode == 0 and not result.stdout.strip(), "desktop-file-validate: " + result.stdout)
        for page in MANPAGES:
            path = os.path.join(share, "man", "man1", page)
            with open(path, "rb") as f:
                header = f.read(10)
            # gzip -9n: no file name (flag 0x08) and no time stamp inside, best compression.
            check(header[:3] == b"\x1f\x8b\x08" and not header[3] & 0x08 and header[4:8] == b"\0\0\0\0" and
                  header[8] == 2, "%s is compressed with gzip -9n: header %s" % (page, header.hex()))
        if shutil.which("man"):
            shown = {}
            for page in MANPAGES:
                result = run("man", "--warnings", "-l", os.path.join(share, "man", "man1", page),
                             env=dict(os.environ, MANPAGER="cat", MANWIDTH="80"))
                check(result.returncode == 0 and not result.stderr.strip(), "%s warnings: %s" % (page, result.stderr))
                shown[page] = " ".join(result.stdout.split())
            check("takes no command-line arguments" in shown["kestrane.1.gz"],
                  "the man page says that it takes no arguments")
            cli_page = shown["kestrane-ini.1.gz"]
            for word in ["get", "set", "del", "list", "dups", "comment", "uncomment", "diff", "apply", "batch",
                         "--dry-run", "--diff", "-z", "--format=", "--unchanged-code", "--lock-timeout=",
                         "EXIT STATUS", "EXAMPLES", "Kestrane " + version]:
                check(word in cli_page, "kestrane-ini(1) names %s" % word)
        result = run("bash", "-n", tree + COMPLETION)
        check(result.returncode == 0, "bash -n on the completion: " + result.stderr)
        check(not re.search(r"kestrane/ini/tests/|__pycache__", contents), "the collection ships no tests or caches")
        if shutil.which("ansible-doc"):
            result = ansible_doc(tree, tree + COLLECTIONS)
            check(result.returncode == 0 and "kestrane-ini" in result.stdout and "EXAMPLES" in result.stdout,
                  "ansible-doc reads the unpacked collection: %d %s %s" % (result.returncode, result.stdout[-500:],
                                                                         result.stderr))
        else:
            print("note: ansible-doc is not installed; the collection's documentation check is left out")
    if shutil.which("ansible-galaxy"):
        # The tarball for users who install collections with ansible-galaxy.
        with tempfile.TemporaryDirectory() as out:
            result = run("ansible-galaxy", "collection", "build", "--output-path", out, COLLECTION_SOURCE,
                         env=dict(os.environ, ANSIBLE_HOME=os.path.join(out, ".ansible")))
            tarball = os.path.join(out, "kestrane-ini-%s.tar.gz" % version)
            check(result.returncode == 0 and os.path.isfile(tarball),
                  "ansible-galaxy collection build makes %s: %s %s" % (os.path.basename(tarball), result.stdout,
                                                                      result.stderr))
            if os.path.isfile(tarball):
                names = run("tar", "-tzf", tarball).stdout.split()
                check("plugins/modules/edit.py" in names and "MANIFEST.json" in names,
                      "the tarball holds the module and its manifest: %s" % names)

    if shutil.which("lintian"):
        result = run("lintian", "--allow-root", deb, timeout=600)
        print("lintian:\n" + (result.stdout or "(nothing)"))
        errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
        check(not errors, "lintian errors:\n" + "\n".join(errors))
    else:
        print("note: lintian is not installed; its check is left out")


def check_install(deb, version):
    apt = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=300"]
    result = run(*apt, "install", os.path.abspath(deb), timeout=600)
    check(result.returncode == 0, "apt-get install:\n" + result.stdout[-2000:] + result.stderr)
    files = run("dpkg", "-L", "kestrane").stdout.split()
    for path in ["/usr/bin/kestrane", "/usr/share/man/man1/kestrane-ini.1.gz", COMPLETION] + \
            (["/usr/bin/kestrane-ini"] if WITH_CLI else []):
        check(path in files, "dpkg -L names %s" % path)
    if WITH_CLI:
        result = run("/usr/bin/kestrane-ini", "--version", timeout=60)
        check(result.returncode == 0 and version in result.stdout,
              "kestrane-ini --version: %d %r %r" % (result.returncode, result.stdout, result.stderr))
    if shutil.which("man"):
        result = run("man", "-w", "kestrane-ini")
        check(result.stdout.strip() == "/usr/share/man/man1/kestrane-ini.1.gz",
              "man -w kestrane-ini: %r" % result.stdout)
    if shutil.which("ansible-doc"):
        with tempfile.TemporaryDirectory() as home:
            result = ansible_doc(home)
            check(result.returncode == 0 and "kestrane-ini" in result.stdout,
                  "ansible-doc finds the installed collection: %d %s" % (result.returncode, result.stderr))
    if os.path.isfile(BASH_COMPLETION):
        # bash-completion loads the completion of a command on first use, by its name.
        result = run("bash", "--norc", "-c", 'source "$1" && _completion_loader kestrane-ini; complete -p kestrane-ini',
                     "bash", BASH_COMPLETION)
        check(result.stdout.strip() == "complete -F _kestrane_ini kestrane-ini",
              "bash-completion loads the installed completion: %r %r" % (result.stdout, result.stderr))
    try:
        with Session() as session:
            session.start_x()
            program, log = session.start_program("/usr/bin/kestrane", "en_US",
                                                 QT_LOGGING_RULES="kestrane.*.debug=true")
            try:
                wait_for(lambda: (log.flush(), log.seek(0), "main form shown" in log.read())[2], 30,
                         "the installed program's window")
            finally:
                program.terminate()
                program.wait(10)
    except AssertionError as e:
        check(False, str(e))
    finally:
        result = run(*apt, "remove", "kestrane", timeout=600)
        check(result.returncode == 0, "apt-get remove:\n" + result.stdout[-2000:] + result.stderr)
        left = [f for f in files if os.path.exists(f) and not os.path.isdir(f)]
        check(not left, "left behind after remove: %s" % left)
        # Folders of the package's own, which nothing else shares.
        own = [f for f in files if "kestrane" in f.lower() and os.path.isdir(f)]
        check(not own, "folders left after remove: %s" % own)
        run("dpkg", "--purge", "kestrane")
        check(run("dpkg-query", "-W", "kestrane").returncode != 0, "dpkg still knows the package after purge")
        found = run("find", "/usr", "/etc", "/var/lib/dpkg/info", "/opt", "-iname", "*kestrane*").stdout.split()
        check(not found, "found after purge: %s" % found)
        if shutil.which("ansible-doc"):
            with tempfile.TemporaryDirectory() as home:
                result = ansible_doc(home)
                check(result.returncode != 0 or "kestrane-ini" not in result.stdout,
                      "ansible-doc finds no kestrane.ini.edit after purge: %s" % result.stdout[-300:])


def main():
    build, version = sys.argv[1], sys.argv[2]
    install = sys.argv[3:] == ["install"]
    skip_unless_tools("cpack", "dpkg-deb", "dpkg-shlibdeps", "fakeroot")
    if not os.access(build, os.W_OK):
        # cpack installs the project first, which writes its manifest into the build folder.
        print("SKIP: cpack needs a build folder this user can write")
        sys.exit(SKIP)
    if install:
        if os.geteuid() != 0:
            print("SKIP: installing the package needs root")
            sys.exit(SKIP)
        skip_unless_tools("apt-get", "Xvfb")
        if run("dpkg-query", "-W", "-f=${Status}", "kestrane").stdout.startswith("install"):
            print("SKIP: a kestrane package is installed already; it is left alone")
            sys.exit(SKIP)
    with tempfile.TemporaryDirectory() as folder:
        try:
            deb = make_package(build, folder)
            if install:
                check_install(deb, version)
            else:
                check_package(deb, version)
        except AssertionError as e:
            check(False, str(e))
    finish()


if __name__ == "__main__":
    main()
