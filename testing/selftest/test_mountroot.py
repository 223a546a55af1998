"""testing/mountroot: the caller's tree with a directory bound at /mount.

The case makes a stand-in machine in a mount namespace of its own whose /mnt
and /tmp are tmpfs mounts: /mnt holds a file, the working directory (a build
tree may lie under /mnt) and a mount of its own below; /tmp holds the
directory to bind. The real machine is never written.
"""

import os
import subprocess
import unittest

from selftest.test_nsrun import sections

MOUNTROOT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "mountroot")

# Runs in the stand-in machine's namespace: $1 mountroot. Prints the
# machine's /mnt before, what the command sees, and /mnt after.
MACHINE = r"""
set -eu
script=$(cat "$1")
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /mnt
echo machine > /mnt/machine-file
mkdir -p /mnt/build/dir /mnt/disk /tmp/fixture
mount -t tmpfs tmpfs /mnt/disk
echo disk > /mnt/disk/file
echo fixture > /tmp/fixture/file
printf '%s\n' "$script" > /tmp/mountroot
chmod +x /tmp/mountroot
snapshot() {
    find /mnt -printf '%p %M %s\n' | sort
    findmnt -rn -o TARGET,FSTYPE -R /mnt
}
echo "== before"
snapshot
echo "== inside"
cd /mnt/build/dir
/tmp/mountroot /tmp/fixture sh -c '
    pwd
    cat /mount/file /mnt/machine-file /mnt/disk/file
    ls -A /mnt | paste -sd "|"
    echo made > made
'
echo "== after"
cat /mnt/build/dir/made
rm /mnt/build/dir/made
snapshot
"""


@unittest.skipUnless(os.geteuid() == 0, "needs root (mount namespaces)")
class MountrootTest(unittest.TestCase):
    def test_mount_and_the_callers_mnt(self):
        outer = ["unshare", "--mount", "--propagation", "private", "--", "bash", "-c", MACHINE,
                 "machine", MOUNTROOT]
        run = subprocess.run(outer, capture_output=True, text=True, timeout=120,
                             stdin=subprocess.DEVNULL)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        parts = sections(run.stdout)
        # The working directory under /mnt, the machine's /mnt with the mount
        # below it, and the directory at /mount.
        self.assertEqual(parts["inside"], ["/mnt/build/dir", "fixture", "machine", "disk",
                                           "build|disk|machine-file"], run.stderr)
        self.assertEqual(parts["after"], ["made"] + parts["before"])


if __name__ == "__main__":
    unittest.main()
