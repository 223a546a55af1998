"""testing/nsrun: the default installation directory /usr/zq, and the
repository and build tree kept reachable wherever they lie.

Each case makes a stand-in machine in a mount namespace of its own. For
/usr/zq, /usr is covered by an overlay whose upper layer is a tmpfs, /usr/zq
is put into the case's state there (nothing, a directory with a file, a file,
a symbolic link), and the overlay is then made read-only, so that any write
of nsrun to /usr fails. nsrun runs on that machine; inside, /usr/zq must be
an empty, writable directory with the machine's /usr beside it; afterwards
the machine must hold exactly what it held before. For the kept trees, the
stand-in machine has /tmp, /var and /mnt of its own, with a checkout (a copy
of nsrun in testing/) and a build tree placed in them. The real machine is
never written.
"""

import os
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NSRUN = os.path.join(HERE, "nsrun")
REPO = os.path.realpath(os.path.dirname(HERE))

# Runs in the stand-in machine's namespace: $1 the state of /usr/zq, $2 a work
# directory (a tmpfs there), $3 nsrun, then nsrun's options. Prints the
# machine's state before, the checks' output inside, and the state after.
MACHINE = r'''
set -eu
state=$1 work=$2 nsrun=$3
shift 3
mkdir -p "$work/up" "$work/work"
if ! mount -t overlay overlay -o "lowerdir=/usr,upperdir=$work/up,workdir=$work/work" /usr 2>"$work/err"; then
    echo "SKIP no overlay over /usr: $(cat "$work/err")"
    exit 0
fi
rm -rf /usr/zq
case $state in
    none) ;;
    dir) mkdir -p /usr/zq/bin && echo machine > /usr/zq/bin/secret ;;
    file) echo machine > /usr/zq ;;
    link) mkdir -p /usr/zq-real/bin && echo machine > /usr/zq-real/bin/secret && ln -s zq-real /usr/zq ;;
esac
mount -o remount,ro /usr
snapshot() {
    (cd /usr && ls -la --time-style=+ . | sed 1d; ls -laR --time-style=+ zq zq-real 2>&1; cat zq 2>&1) || :
    ls -la --time-style=+ /mnt | sed 1d
    findmnt -rn -o TARGET,FSTYPE
}
echo "== before"
snapshot
echo "== inside"
"$nsrun" "$@" -- sh -c '
    findmnt -n -o FSTYPE /usr/zq
    test -d /usr/zq && test ! -L /usr/zq && echo directory
    echo "entries: $(ls -A /usr/zq | wc -l)"
    mkdir -p /usr/zq/logs.dir/x && echo data > /usr/zq/logs.dir/x/f && echo writable
    /usr/bin/env true && echo programs
    ls /usr | grep -vx zq | grep -vx zq-real | tr "\n" " "; echo
    ls -A /mnt | tr "\n" " "; echo
    ls -A /tmp | tr "\n" " "; echo
    ls -A /var | tr "\n" " "; echo
'
echo "== after"
snapshot
'''


# Runs in a stand-in machine's namespace: $1 nsrun, $2 where the checkout
# lies, $3 where its build tree lies, $4 the mode and $5 the owner (user and
# group) of the directory that holds the checkout. The machine's /tmp, /var
# and /mnt are tmpfs mounts of this namespace, each with a file of the
# machine's; the checkout holds a copy of nsrun. Prints the machine's state
# before, what a command run by the checkout's nsrun with --keep BUILD sees,
# and the state after.
LAYOUT = r"""
set -eu
script=$(cat "$1")
repo=$2 build=$3 mode=$4 owner=$5
for dir in /tmp /var /mnt; do
    mount -t tmpfs tmpfs "$dir"
    echo machine > "$dir/machine-file"
done
mkdir -p "$repo/testing" "$build"
printf '%s\n' "$script" > "$repo/testing/nsrun"
chmod +x "$repo/testing/nsrun"
echo repo > "$repo/mark"
echo build > "$build/mark"
chown "$owner:$owner" "${repo%/*}"
chmod "$mode" "${repo%/*}"
snapshot() {
    find /tmp /var /mnt -printf '%p %M %s\n' | sort
    findmnt -rn -o TARGET,FSTYPE
}
echo "== before"
snapshot
echo "== inside"
"$repo/testing/nsrun" --keep "$build" -- sh -c '
    cat "$1/mark" "$2/mark"
    stat -c "%a %u %g" "${1%/*}"
    echo out > "$2/out" && echo writable
    ls -A /mnt | paste -sd "|"
    cat /mnt/machine-file
    ls -A /tmp | paste -sd "|"
    ls -A /var | paste -sd "|"
' sh "$repo" "$build"
echo "== after"
cat "$build/out"
rm "$build/out"
snapshot
"""


def tmp_entries(*paths):
    """The entries of a fresh /tmp that holds the paths kept: the first
    component below /tmp of each one that lies there."""
    names = set()
    for path in paths:
        path = os.path.realpath(path)
        if path.startswith("/tmp/"):
            names.add(path[len("/tmp/"):].split("/")[0])
    return sorted(names)


def sections(out):
    parts, name = {}, None
    for line in out.splitlines():
        if line.startswith("== "):
            name = line[3:]
            parts[name] = []
        elif name is not None:
            parts[name].append(line)
    return parts


@unittest.skipUnless(os.geteuid() == 0, "needs root (mount namespaces)")
class NsrunTest(unittest.TestCase):
    def machine(self, state, options=()):
        with tempfile.TemporaryDirectory(prefix="nsrun-test-") as work:
            outer = ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                     "mount -t tmpfs tmpfs \"$2\" && exec bash -c \"$0\" machine \"$@\"", MACHINE,
                     state, work, NSRUN] + list(options)
            run = subprocess.run(outer, capture_output=True, text=True, timeout=120,
                                 stdin=subprocess.DEVNULL)
        if run.stdout.startswith("SKIP "):
            self.skipTest(run.stdout[5:].strip())
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        return sections(run.stdout)

    def test_private_usr_zq_whatever_the_machine_holds(self):
        usr_zq = os.path.lexists("/usr/zq")
        host_usr = sorted(os.listdir("/usr"))
        # Every state with the default mounts; with a list of one's own too.
        # /usr/zq alone, first in the list: no tmpfs of nsrun's own is there
        # yet to put the new /usr together in.
        cases = [(state, ()) for state in ("none", "dir", "file", "link")]
        cases += [("file", ("--tmpfs", "/var")), ("link", ("--tmpfs", "/usr/zq"))]
        for state, options in cases:
            with self.subTest(state=state, options=options):
                parts = self.machine(state, options)
                inside = parts["inside"]
                self.assertEqual(inside[:5], ["tmpfs", "directory", "entries: 0", "writable",
                                              "programs"], parts)
                # The machine's /usr stays reachable beside it, and /mnt as it was.
                self.assertEqual(inside[5].split(),
                                 [n for n in host_usr if n not in ("zq", "zq-real")])
                self.assertEqual(inside[6].split(), sorted(os.listdir("/mnt")))
                # Where the new /usr was put together leaves no trace.
                if not options:
                    self.assertEqual(inside[7].split(), tmp_entries(REPO), parts)
                if not options or "/var" in options:
                    self.assertEqual(inside[8].split(), ["lib", "log", "tmp"], parts)
                self.assertEqual(parts["after"], parts["before"])
        # The real machine was not touched either.
        self.assertEqual(os.path.lexists("/usr/zq"), usr_zq)
        self.assertEqual(sorted(os.listdir("/usr")), host_usr)

    def test_kept_directory_beside_a_new_usr(self):
        # A --keep directory under /tmp beside a /usr/zq that must be made:
        # /usr/zq is made, the kept directory is still there, /mnt as it was.
        with tempfile.TemporaryDirectory(prefix="nsrun-keep-", dir="/tmp") as keep:
            with open(os.path.join(keep, "mark"), "w") as f:
                f.write("kept\n")
            parts = self.machine("none", ("--keep", keep))
            inside = parts["inside"]
            self.assertEqual(inside[:5], ["tmpfs", "directory", "entries: 0", "writable",
                                          "programs"], parts)
            self.assertEqual(inside[6].split(), sorted(os.listdir("/mnt")))
            self.assertEqual(inside[7].split(), tmp_entries(REPO, keep), parts)
            self.assertEqual(inside[8].split(), ["lib", "log", "tmp"], parts)
            self.assertEqual(parts["after"], parts["before"])
            out = subprocess.run([NSRUN, "--keep", keep, "--", "cat", os.path.join(keep, "mark")],
                                 capture_output=True, text=True, timeout=60)
            self.assertEqual((out.returncode, out.stdout), (0, "kept\n"), out.stderr)


    def test_kept_trees_wherever_they_lie(self):
        # A checkout and its build tree under the directories that get a
        # tmpfs, and under /mnt, which does not: both stay reachable and
        # writable at their paths, the machine's /mnt is seen as it is, and
        # nothing else of the machine's /tmp and /var. The directory that
        # holds the checkout keeps its mode and owner: one that only its
        # owner may pass (a mktemp -d directory, say) stays closed to others.
        cases = [
            ("/tmp/src/repo", "/tmp/src/repo/build", ["src"], [], "755", 0),
            ("/tmp/with space/repo", "/tmp/zq build", ["with space", "zq build"], [], "755", 0),
            ("/var/lib/src/repo", "/tmp/zqbuild", ["zqbuild"], [], "755", 0),
            ("/mnt/src/repo", "/tmp/zqbuild", ["zqbuild"], [], "755", 0),
            ("/mnt/src/repo", "/var/tmp/zqbuild", [], [], "755", 0),
            ("/mnt/src/repo", "/mnt/src/repo/build", [], [], "755", 0),
            ("/tmp/src/repo", "/var/zq/build", ["src"], ["zq"], "755", 0),
            ("/tmp/tmp.closed/repo", "/tmp/tmp.closed/repo/build", ["tmp.closed"], [], "700", 0),
            ("/tmp/a/closed/repo", "/tmp/zqbuild", ["a", "zqbuild"], [], "750", 1),
            ("/var/lib/closed/repo", "/var/lib/closed/build", [], [], "1700", 65534),
            ("/mnt/closed/repo", "/tmp/zqbuild", ["zqbuild"], [], "700", 0),
        ]
        host_mnt = sorted(os.listdir("/mnt"))
        for repo, build, tmp, var, mode, owner in cases:
            with self.subTest(repo=repo, build=build, mode=mode):
                outer = ["unshare", "--mount", "--propagation", "private", "--", "bash", "-c",
                         LAYOUT, "layout", NSRUN, repo, build, mode, str(owner)]
                run = subprocess.run(outer, capture_output=True, text=True, timeout=120,
                                     stdin=subprocess.DEVNULL)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                parts = sections(run.stdout)
                machine_mnt = sorted(line.split()[0][len("/mnt/"):] for line in parts["before"]
                                     if line.count("/") == 2 and line.startswith("/mnt/"))
                self.assertEqual(parts["inside"], [
                    "repo", "build", f"{mode} {owner} {owner}", "writable", "|".join(machine_mnt), "machine", "|".join(tmp),
                    "|".join(sorted(var + ["lib", "log", "tmp"]))], run.stderr)
                self.assertEqual(parts["after"], ["out"] + parts["before"])
        self.assertEqual(sorted(os.listdir("/mnt")), host_mnt)

    def test_directories_it_cannot_keep(self):
        for keep, message in (("/tmp", "gets an empty tmpfs"), ("/var", "gets an empty tmpfs"),
                              ("/nonexistent/zq-build", "no such directory")):
            with self.subTest(keep=keep):
                run = subprocess.run([NSRUN, "--keep", keep, "--", "true"], capture_output=True,
                                     text=True, timeout=60, stdin=subprocess.DEVNULL)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn(message, run.stderr)


if __name__ == "__main__":
    unittest.main()
