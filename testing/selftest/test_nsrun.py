"""testing/nsrun and the default installation directory /usr/zq.

Each case makes a stand-in machine in a mount namespace of its own: /usr is
covered by an overlay whose upper layer is a tmpfs, /usr/zq is put into the
case's state there (nothing, a directory with a file, a file, a symbolic
link), and the overlay is then made read-only, so that any write of nsrun to
/usr fails. nsrun runs on that machine; inside, /usr/zq must be an empty,
writable directory with the machine's /usr beside it; afterwards the machine
must hold exactly what it held before. The real machine is never written.
"""

import os
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NSRUN = os.path.join(HERE, "nsrun")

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
'
echo "== after"
snapshot
'''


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
        cases = [(state, ()) for state in ("none", "dir", "file", "link")]
        cases.append(("file", ("--tmpfs", "/var")))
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
                self.assertEqual(parts["after"], parts["before"])
        # The real machine was not touched either.
        self.assertEqual(os.path.lexists("/usr/zq"), usr_zq)
        self.assertEqual(sorted(os.listdir("/usr")), host_usr)

    def test_kept_directories_stay_reachable(self):
        # A --keep directory under /tmp puts its tmpfs on /mnt first: /usr/zq
        # is made beside it, and the kept directory is still there.
        with tempfile.TemporaryDirectory(prefix="nsrun-keep-") as keep:
            with open(os.path.join(keep, "mark"), "w") as f:
                f.write("kept\n")
            parts = self.machine("none", ("--keep", keep))
            self.assertEqual(parts["inside"][:5], ["tmpfs", "directory", "entries: 0", "writable",
                                                   "programs"], parts)
            self.assertEqual(parts["inside"][6].split(), ["nsrun-keep"])
            self.assertEqual(parts["after"], parts["before"])
            out = subprocess.run([NSRUN, "--keep", keep, "--", "cat", os.path.join(keep, "mark")],
                                 capture_output=True, text=True, timeout=60)
            self.assertEqual((out.returncode, out.stdout), (0, "kept\n"), out.stderr)


if __name__ == "__main__":
    unittest.main()
