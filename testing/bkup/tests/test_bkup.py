"""Self-tests of the bkup stand-in: round trips through GNU tar compared with
diff -r, the exit statuses, the command line, and the trace file."""
import os
import pwd
import shutil
import subprocess
import tempfile
import unittest

BKUP = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'bkup')
TAR = '/bin/tar' if os.path.exists('/bin/tar') else '/usr/bin/tar'


def run(args, stdin=None, data=None, env=None, **kw):
    """Runs bkup with args; returns (status, stdout bytes, stderr text)."""
    p = subprocess.run([BKUP] + args, input=data, stdin=stdin, capture_output=True,
                       env=env if env is not None else {'PATH': '/usr/bin:/bin'}, **kw)
    return p.returncode, p.stdout, p.stderr.decode(errors='replace')


def members(archive):
    out = subprocess.run([TAR, '-tf', '-'], input=archive, capture_output=True, check=True)
    return out.stdout.decode().splitlines()


class Tree(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='bkup')
        self.addCleanup(shutil.rmtree, self.dir)
        self.src = os.path.join(self.dir, 'src tree')
        os.makedirs(os.path.join(self.src, 'sub dir', 'deeper'))
        self.write('empty', b'')
        self.write('big file.bin', os.urandom(3 << 20))
        self.write('sub dir/with blank.txt', b'text\n')
        self.write('sub dir/deeper/-dash', b'starts with a dash\n')
        os.chmod(os.path.join(self.src, 'sub dir/with blank.txt'), 0o640)
        os.symlink('big file.bin', os.path.join(self.src, 'link to big'))
        self.include = self.list_file('include.lst', [self.src])

    def write(self, name, data):
        with open(os.path.join(self.src, name), 'wb') as f:
            f.write(data)

    def list_file(self, name, lines):
        path = os.path.join(self.dir, name)
        with open(path, 'w') as f:
            f.writelines(line + '\n' for line in lines)
        return path

    def backup(self, letters='-fcbFV', extra=()):
        """A backup as the job runner starts it: the include list replaced
        for F, "-" for f, the server words removed."""
        status, out, err = run([letters, '-', '60', self.include, '-zWHERE=/', '-zBUFFERS=4',
                                ''] + list(extra))
        self.assertEqual(status, 0, err)
        return out

    def restored(self, target):
        return os.path.join(target, self.src.lstrip('/'))


class RoundTrip(Tree):
    def test_backup_restore_verify_list(self):
        archive = self.backup()
        self.assertIn(self.src.lstrip('/') + '/big file.bin', members(archive))

        # Restore through a pipe from a writer that sends more than the
        # archive: bkup takes its whole input and then ends.
        target = os.path.join(self.dir, 'new', 'target')
        p = subprocess.Popen([BKUP, '-fxbV', '-', '60', '-zWHERE=' + target, '-zFLAT'],
                             stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        p.stdin.write(archive + bytes(1 << 16))
        p.stdin.close()
        self.assertEqual(p.wait(timeout=60), 0, p.stderr.read())
        p.stderr.close()
        diff = subprocess.run(['diff', '-r', '--no-dereference', self.src, self.restored(target)],
                              capture_output=True, text=True)
        self.assertEqual(diff.returncode, 0, diff.stdout + diff.stderr)
        self.assertEqual(os.readlink(os.path.join(self.restored(target), 'link to big')),
                         'big file.bin')
        self.assertEqual(os.stat(os.path.join(self.restored(target), 'sub dir/with blank.txt'))
                         .st_mode & 0o777, 0o640)

        # Verify against the restored tree, then after a change.
        self.assertEqual(run(['-fTbV', '-', '60', '-zWHERE=' + target], data=archive)[0], 0)
        with open(os.path.join(self.restored(target), 'sub dir/with blank.txt'), 'w') as f:
            f.write('changed\n')
        self.assertEqual(run(['-fTbV', '-', '60', '-zWHERE=' + target], data=archive)[0], 13)

        # Listing: the names on standard output.
        status, out, err = run(['-ftbV', '-', '60'], data=archive)
        self.assertEqual(status, 0, err)
        self.assertIn(self.src.lstrip('/') + '/sub dir/with blank.txt', out.decode())

    def test_restore_into_the_working_directory(self):
        archive = self.backup()
        target = os.path.join(self.dir, 'cwd')
        os.mkdir(target)
        self.assertEqual(run(['-fxbV', '-', '60'], data=archive, cwd=target)[0], 0)
        self.assertTrue(os.path.isfile(os.path.join(self.restored(target), 'empty')))

    def test_every_backup_letter_writes_the_archive(self):
        for letters in ('-fMbFVRRR', '-fIbFV', '-fCbF', '-fcbFr'):
            with self.subTest(letters=letters):
                self.assertIn(self.src.lstrip('/') + '/empty', members(self.backup(letters)))

    def test_compressed_round_trip(self):
        """P compresses the archive in both directions; it means a backup only
        on a line without another mode letter."""
        for letters, extra in (('-fcbFV', ['-Pk', '0']), ('-PfbF', [])):
            with self.subTest(letters=letters):
                archive = self.backup(letters, extra)
                self.assertEqual(archive[:2], b'\x1f\x8b')
                target = os.path.join(self.dir, 'unpacked' + letters)
                status, _, err = run(['-fxbV', '-', '60', '-zWHERE=' + target, '-Pk', '0'], data=archive)
                self.assertEqual(status, 0, err)
                diff = subprocess.run(['diff', '-r', '--no-dereference', self.src, self.restored(target)],
                                      capture_output=True, text=True)
                self.assertEqual(diff.returncode, 0, diff.stdout + diff.stderr)
                status, out, err = run(['-ftbV', '-', '60', '-Pk', '0'], data=archive)
                self.assertEqual(status, 0, err)
                self.assertIn(self.src.lstrip('/') + '/empty', out.decode())
        # Without P the compressed archive is no archive.
        self.assertEqual(run(['-ftbV', '-', '60'], data=archive)[0], 3)

    def test_exclusions(self):
        excl = self.list_file('exclude.lst', [os.path.join(self.src, 'empty')])
        archive = self.backup(extra=['-E', '"%s"' % os.path.join(self.src, 'sub dir'),
                                     '-X', excl])
        names = members(archive)
        self.assertIn(self.src.lstrip('/') + '/big file.bin', names)
        self.assertFalse([n for n in names if 'sub dir' in n or n.endswith('/empty')], names)

    def test_relative_include_lines_start_at_where(self):
        include = self.list_file('rel.lst', ['sub dir'])
        status, out, err = run(['-fcbF', '-', '20', include, '-zWHERE=' + self.src])
        self.assertEqual(status, 0, err)
        self.assertIn('sub dir/with blank.txt', members(out))


class Statuses(Tree):
    def test_failures(self):
        missing = self.list_file('missing.lst', [self.src, os.path.join(self.dir, 'no such')])
        cases = [
            ('restore of a stream that is no archive', 3,
             ['-fxbV', '-', '60', '-zWHERE=' + os.path.join(self.dir, 'x')], os.urandom(30720)),
            ('backup of a file that is missing', 6, ['-fcbF', '-', '60', missing], None),
            ('include list that cannot be read', 5,
             ['-fcbF', '-', '60', os.path.join(self.dir, 'none.lst')], None),
            ('exclude list that cannot be read', 5,
             ['-fcbF', '-', '60', self.include, '-X', os.path.join(self.dir, 'none')], None),
        ]
        for name, want, args, data in cases:
            with self.subTest(name):
                status, _, err = run(args, data=data, stdin=subprocess.DEVNULL if data is None
                                     else None)
                self.assertEqual(status, want, err)

    def test_reader_gone_is_a_device_write_error(self):
        r, w = os.pipe()
        os.close(r)
        p = subprocess.run([BKUP, '-fcbF', '-', '60', self.include], stdout=w,
                           stderr=subprocess.PIPE)
        os.close(w)
        self.assertEqual(p.returncode, 4, p.stderr)

    def test_bad_command_lines(self):
        inc = self.include
        cases = [
            [],
            ['-fc'],                                        # f without its word
            ['-fcbF', '-', '60'],                           # F without its word
            ['-fcb', '-', '60'],                            # backup without F
            ['-fcbF', '/dev/null', '60', inc],              # device other than "-"
            ['-fcbF', '-', 'x', inc],                       # blocking not a number
            ['-fcbF', '-', '0', inc],
            ['-fbF', '-', '60', inc],                       # no mode letter
            ['-fcQbF', '-', '60', inc],                     # unknown letter
            ['-fcbF', '-', '60', inc, '-zDEV=/dev/sda'],    # raw devices
            ['-fcbF', '-', '60', inc, '-zMSSQLFULL'],
            ['-fcbF', '-', '60', inc, 'name'],              # a word after the options
            ['-fcbF', '-', '60', inc, '-E'],
        ]
        for args in cases:
            with self.subTest(args=args):
                status, out, err = run(args, stdin=subprocess.DEVNULL)
                self.assertEqual(status, 1)
                self.assertEqual(out, b'')
                self.assertIn('usage: bkup', err)


class Trace(Tree):
    def read_trace(self, path):
        """The runs in the trace file: lists of (key, value), escapes undone."""
        runs, current = [], None
        with open(path, 'rb') as f:
            for line in f.read().decode().splitlines():
                key, value = (part.replace('\\t', '\t').replace('\\n', '\n')
                              .replace('\\\\', '\\') for part in line.split('\t', 1))
                if key == 'begin':
                    current = []
                current.append((key, value))
                if key == 'end':
                    runs.append(dict(current))
        return runs

    def test_trace_records_the_invocation(self):
        trace = os.path.join(self.dir, 'trace')
        env = {'PATH': '/usr/bin:/bin', 'BKUP_TRACE': trace, 'KRIXDIR': '/k dir',
               'KRIXFILE': 'host_7.lst', 'TWO_LINES': 'a\nb\tc\\'}
        extra = os.open(os.path.join(self.dir, 'extra'), os.O_WRONLY | os.O_CREAT, 0o600)
        self.addCleanup(os.close, extra)
        os.dup2(extra, 7, inheritable=True)
        self.addCleanup(os.close, 7)
        args = ['-fcbFV', '-', '60', self.include, '-zWHERE=/']
        p = subprocess.run([BKUP] + args, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, pass_fds=(7,), start_new_session=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        # A second run, with a bad command line, still leaves its trace.
        self.assertEqual(subprocess.run([BKUP, '-fq'], env=env, capture_output=True)
                         .returncode, 1)

        first, second = self.read_trace(trace)
        self.assertEqual(first['argc'], str(len(args) + 1))
        self.assertEqual([first['argv.%d' % i] for i in range(len(args) + 1)], [BKUP] + args)
        self.assertEqual(first['env.KRIXDIR'], '/k dir')
        self.assertEqual(first['env.KRIXFILE'], 'host_7.lst')
        self.assertEqual(first['env.TWO_LINES'], 'a\nb\tc\\')
        self.assertNotIn('env.HOME', first)
        self.assertEqual(first['uid'], str(os.getuid()))
        self.assertEqual(first['gid'], str(os.getgid()))
        self.assertEqual(first['euid'], str(os.geteuid()))
        self.assertEqual(first['user'], pwd.getpwuid(os.getuid()).pw_name)
        self.assertEqual(first['pgid'], first['begin'])   # a session of its own
        self.assertEqual(first['sid'], first['begin'])
        self.assertEqual(first['cwd'], os.getcwd())
        self.assertEqual(first['fd.7'], 'w ' + os.path.join(self.dir, 'extra'))
        self.assertTrue(first['fd.1'].startswith('w pipe:'), first['fd.1'])
        self.assertTrue(first['fd.0'].startswith('r '), first['fd.0'])
        self.assertEqual(sorted(k for k in first if k.startswith('fd.')),
                         ['fd.0', 'fd.1', 'fd.2', 'fd.7'])
        self.assertEqual(second['argv.1'], '-fq')
        self.assertNotIn('fd.7', second)

    @unittest.skipUnless(os.geteuid() == 0, 'needs root to change user')
    def test_trace_of_an_operator(self):
        try:
            nobody = pwd.getpwnam('nobody')
        except KeyError:
            self.skipTest('no user nobody')
        os.chmod(self.dir, 0o711)
        # The operator runs a copy in the test's own directory: the checkout
        # may lie under a directory that only root can pass (/root, say).
        agent = os.path.join(self.dir, 'bkup')
        shutil.copyfile(BKUP, agent)
        os.chmod(agent, 0o755)
        trace = os.path.join(self.dir, 'trace')
        os.close(os.open(trace, os.O_WRONLY | os.O_CREAT, 0o666))
        os.chmod(trace, 0o666)
        subprocess.run([agent, '-ftbV', '-', '60'], env={'BKUP_TRACE': trace}, cwd='/',
                       stdin=subprocess.DEVNULL, capture_output=True, user=nobody.pw_uid,
                       group=nobody.pw_gid, extra_groups=[])
        (run,) = self.read_trace(trace)
        self.assertEqual((run['uid'], run['euid'], run['gid'], run['user'], run['groups']),
                         (str(nobody.pw_uid), str(nobody.pw_uid), str(nobody.pw_gid), 'nobody',
                          ''))

    def test_unwritable_trace_file(self):
        env = {'BKUP_TRACE': os.path.join(self.dir, 'no dir', 'trace')}
        status, out, err = run(['-fcbF', '-', '60', self.include], env=env)
        self.assertEqual(status, 2)
        self.assertEqual(out, b'')
        self.assertIn('trace', err)


if __name__ == '__main__':
    unittest.main()
