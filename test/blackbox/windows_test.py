#!/usr/bin/env python3
"""The cross-built wavorbit.exe and its zip under Wine, as a black box: the
version resource and manifest as Windows reads them, the zip's contents,
texts and statuses byte for byte, console failures, the wait for the line
end, the sound calls as a stand-in WINMM sees them, paths run from a batch
file under cmd, and the looped sound reaching a private PulseAudio null
sink sample for sample, also under names in Greek and Japanese.

    windows_test.py BUILD

BUILD holds wavorbit.exe, the zip cpack made of it, version_info.exe
(test/version_info.cpp) and winmm-standin/winmm.dll
(test/winmm_standin.cpp).  Headless, reads no standard input; its Wine
prefix, wineserver and sound server are private to a temporary folder and
stopped at the end (a Wine that cannot take TMPDIR makes its server's
folder under /tmp: that is removed too).  Runs under Debian 12's Wine 8
and Debian 13's Wine 10 alike.
"""
import collections
import fnmatch
import os
import re
import shutil
import signal
import sys
import tempfile
import time
import zipfile

import harness
from harness import (BANNER, CLOSED, HELP_TEXT, NO_FILE_TEXT, PLAY_ERROR_TEXT, PROMPT, ROOT,
                     VERSION, assert_console_failure, assert_ran, checked_run, step)
import sound_route
import wavfile

# Wine's loader and server, as the installed Wine lays them out (see
# find_wine), and whether its programs can be given a TMPDIR.
WINE = None
WINESERVER = None
TAKES_TMPDIR = None
# Where a Wine packaged for Debian keeps its loader: wine64 where the 32-bit
# one is a package of its own, wine where one loader runs both.  After
# these, whatever the PATH finds under either name.
LOADERS = ['/usr/lib/wine/wine64', '/usr/lib/wine/wine']
FOLDER = 'wavorbit-%s-win64' % VERSION

BUILD = None
WORK = None
EXE = None
ENV = None     # Wine's: a private prefix and home, the private sound server
ROUTE = None
# The sound fixture: 6615 frames (0.15 s) of noise, no silent frame.
LOOP = wavfile.noise_frames(6615)
WAV = None
# The runs that reach the wait name a file that is not there: under Wine
# the asynchronous sound call still reports success, so the program
# prompts and waits, and no stream reaches the sound server.  Wine 8 with
# a live Pulse stream dies of SIGSEGV at process exit now and then (see
# Sound), so only the sound tests play the fixture.
ABSENT = None
# Names outside any single-byte code page: the manifest makes the process's
# narrow code page UTF-8, so they reach the sound call as UTF-8.
GREEK = '\u03ae\u03c7\u03bf\u03c2'  # ήχος
JAPANESE = '\u30c8\u30fc\u30f3'      # トーン

# Where a stand-in WINMM (test/winmm_standin.cpp) sits in place of Wine's:
# the prefix's system folder, the only place the exe loads WINMM from.
SYSTEM_WINMM = r'C:\windows\system32\winmm.dll'
STANDIN_DLL = None
# Wine loads a winmm.dll file rather than its own WINMM only when told to;
# this is also Windows' own order for a DLL that is not a known one.
STANDIN_OVERRIDES = 'winemenubuilder.exe=d;winmm=n,b'


def wine(args, exe=None, **kwargs):
    return harness.run([WINE, exe or EXE] + args, env=ENV, **kwargs)


def wine_start(args, **kwargs):
    return harness.start([WINE, EXE] + args, env=ENV, **kwargs)


def windows_path(path):
    return 'Z:' + path.replace('/', '\\')


# One sound call as the stand-in logged it: the flags, the size of the heap
# block that carried the name (None for no name) and the name's bytes.
Call = collections.namedtuple('Call', 'flags size name')


class AtLeast(int):
    """An expected block size that any size from this one up matches."""

    def __eq__(self, other):
        return other >= int(self)

    def __ne__(self, other):
        return not self == other

    __hash__ = int.__hash__

    def __repr__(self):
        return 'at least %d' % int(self)


def start_call(name):
    """The start as the program must make it: SND_ASYNC | SND_NODEFAULT |
    SND_LOOP, the completed name in a block of 1,024 bytes or, for a longer
    name, one that holds it and its NUL."""
    size = 1024 if len(name) < 1024 else AtLeast(len(name) + 1)
    return Call(0x0B, size, name)


STOP_CALL = Call(0x03, None, None)  # SND_ASYNC | SND_NODEFAULT, no name


def standin_env(log, start=1, stop=1):
    """Wine's environment with the stand-in WINMM logging to |log| and
    answering |start| to a call with a name, |stop| to one without."""
    return dict(ENV, WINEDLLOVERRIDES=STANDIN_OVERRIDES,
                WAVORBIT_WINMM_LOG=windows_path(log),
                WAVORBIT_WINMM_START=str(start), WAVORBIT_WINMM_STOP=str(stop))


def read_standin_log(log):
    """The stand-in's log: the files it was loaded from and its calls, each
    a (file, Call)."""
    loads, calls = [], []
    if not os.path.exists(log):
        return loads, calls
    with open(log, 'rb') as f:
        lines = f.read().decode('latin-1').splitlines()
    for line in lines:
        found = re.fullmatch(r'load (.+)', line)
        if found:
            loads.append(found.group(1))
            continue
        found = re.fullmatch(r'call (.+) flags=0x([0-9A-F]{4}) size=(-|[0-9]+) '
                             r'name=(NULL|[0-9a-f]*)', line)
        if not found:
            raise AssertionError('stand-in log line %r' % line)
        file, flags, size, name = found.groups()
        calls.append((file, Call(int(flags, 16), None if size == '-' else int(size),
                                 None if name == 'NULL' else bytes.fromhex(name))))
    return loads, calls


def assert_calls(test, log, want):
    """The stand-in in the system folder, and no other WINMM, saw the calls
    |want|."""
    loads, calls = read_standin_log(log)
    elsewhere = sorted({f for f in loads + [f for f, _ in calls]
                        if f.lower() != SYSTEM_WINMM.lower()})
    test.assertFalse(elsewhere, 'a WINMM other than the system folder\'s was loaded: '
                     + ', '.join(elsewhere))
    seen = [call for _, call in calls]
    test.assertEqual(seen, want, 'calls %s, expected %s' % (
        [shown_call(c) for c in seen], [shown_call(c) for c in want]))


def shown_call(call):
    name = 'NULL' if call.name is None else harness.shown(call.name, 40)
    return '0x%02X %s in %r' % (call.flags, name, call.size)


def find_wine():
    """The installed Wine's loader and the server beside it (wineserver64
    beside wine64, else wineserver); returns them and the loader's version
    line."""
    loaders = LOADERS + [shutil.which(name) for name in ('wine64', 'wine')]
    loader = next((path for path in loaders if path and os.access(path, os.X_OK)), None)
    if loader is None:
        raise AssertionError('no Wine loader: none of %s, nor wine64 or wine on the PATH'
                             % ', '.join(LOADERS))
    folder = os.path.dirname(os.path.realpath(loader))
    servers = [os.path.join(folder, name) for name in ('wineserver64', 'wineserver')]
    server = next((path for path in servers + [shutil.which('wineserver')]
                   if path and os.access(path, os.X_OK)), None)
    if server is None:
        raise AssertionError('no wineserver beside %s nor on the PATH' % loader)
    version = checked_run([loader, '--version']).decode(errors='replace').strip()
    return loader, server, version


def takes_tmpdir():
    """Whether Wine's programs run with TMPDIR set.  Debian's Wine makes
    its server's folder under TMPDIR (unless /run/user/UID exists), and its
    Wine 10 then frees the variable's own text: every Wine program, the
    server too, aborts with "free(): invalid pointer" (status 134).  Asked
    of a server stop in a prefix of its own, which makes nothing outside
    WORK."""
    probe = os.path.join(WORK, 'tmpdir-probe')
    os.makedirs(probe)
    ran = harness.run([WINESERVER, '-k'], env=dict(ENV, WINEPREFIX=probe, TMPDIR=WORK))
    return ran.status != 128 + signal.SIGABRT


def server_folder():
    """The folder Debian's Wine made for the prefix's server outside WORK,
    or None: it is named in the prefix's file "wineserver", under /tmp when
    Wine could not be given TMPDIR.  (Under /run/user/UID the folder is
    shared and the file is not made.)"""
    if TAKES_TMPDIR:
        return None
    try:
        with open(os.path.join(WORK, 'prefix', 'wineserver')) as f:
            name = f.read().strip()
    except OSError:
        return None
    return os.path.join('/tmp', name) if re.fullmatch(r'wine-\w+', name) else None


def setUpModule():
    global WORK, ENV, ROUTE, WAV, ABSENT, WINE, WINESERVER, TAKES_TMPDIR
    WORK = tempfile.mkdtemp(prefix='wavorbit-wine.')
    print('== a private sound server and Wine prefix', flush=True)
    WINE, WINESERVER, version = step("the installed Wine's loader and server", find_wine)
    print('note  %s: %s, %s' % (version, WINE, WINESERVER), flush=True)
    # Wine's PulseAudio driver from Wine 10 on opens every stream with a
    # rate that may change (PA_STREAM_VARIABLE_RATE), and the server then
    # resamples it even at the sink's own rate: its default resampler
    # (speex) filters the samples on the way.  The trivial one passes them
    # through unchanged while the rates are equal, and would show as
    # repeated or lost frames if they were not.
    ROUTE = step('a private PulseAudio with a null sink', sound_route.open_route,
                 'pulse', os.path.join(WORK, 'sound'), resample_method='trivial')
    ROUTE.set_default(sound_route.SINK)
    os.makedirs(os.path.join(WORK, 'home'))
    # XDG_RUNTIME_DIR: a folder of its own with no display server in it.
    # Wine 10's Wayland driver looks there, and without the variable its
    # library prints an error line on every program's error output.
    os.makedirs(os.path.join(WORK, 'runtime'), mode=0o700)
    ENV = dict(ROUTE.client_env(), HOME=os.path.join(WORK, 'home'),
               WINEPREFIX=os.path.join(WORK, 'prefix'), WINEDEBUG='-all',
               WINEDLLOVERRIDES='winemenubuilder.exe=d',
               XDG_RUNTIME_DIR=os.path.join(WORK, 'runtime'),
               DISPLAY=None, WAYLAND_DISPLAY=None)
    # The server's folder in WORK where Wine takes TMPDIR; else none, and
    # Wine makes it under /tmp, removed at the end.
    TAKES_TMPDIR = takes_tmpdir()
    ENV['TMPDIR'] = WORK if TAKES_TMPDIR else None
    if not TAKES_TMPDIR:
        print('note  this Wine aborts with TMPDIR set: its programs run without it',
              flush=True)

    step('a private Wine prefix', checked_run, [WINE, 'wineboot', '-i'], env=ENV, timeout=300)
    harness.run([WINESERVER, '-w'], env=ENV, timeout=300)
    # A server kept up between the runs, and Wine's own helper processes
    # started once with nothing of the tests' open.  Only to get them
    # going: what the tests need of them the tests check.
    harness.run([WINESERVER, '-p'], env=ENV)
    harness.run([WINE, 'cmd', '/c', 'exit'], env=ENV)
    WAV = os.path.join(WORK, 'loop.wav')
    wavfile.write_wav(WAV, LOOP)
    ABSENT = os.path.join(WORK, 'absent.wav')
    # The stand-in where the system's WINMM is.  Wine's own stays in use
    # for every run without STANDIN_OVERRIDES.
    step('the stand-in WINMM in the prefix\'s system folder', shutil.copyfile, STANDIN_DLL,
         os.path.join(WORK, 'prefix', 'drive_c', 'windows', 'system32', 'winmm.dll'))


def clean_up():
    if WORK is None:
        return
    if ENV is not None:
        harness.run([WINESERVER, '-k'], env=ENV)
        harness.run([WINESERVER, '-w'], env=ENV)
        folder = server_folder()
        if folder is not None:
            shutil.rmtree(folder, ignore_errors=True)
    if ROUTE is not None:
        ROUTE.close()
    shutil.rmtree(WORK, ignore_errors=True)


class Imports(harness.TestCase):
    """what the exe needs"""

    def test_imports(self):
        """imports only KERNEL32 and msvcrt: WINMM is loaded from the system folder"""
        dump = checked_run(['x86_64-w64-mingw32-objdump', '-p', EXE]).decode()
        dlls = sorted(re.findall(r'^\s*DLL Name: (\S+)', dump, re.M))
        self.assertEqual(dlls, ['KERNEL32.dll', 'msvcrt.dll'], 'imports %s' % ' '.join(dlls))


class Resources(harness.TestCase):
    """version resource and manifest, read back through Wine's Windows calls"""

    def test_resources(self):
        ran = harness.run([WINE, os.path.join(BUILD, 'version_info.exe'), EXE], env=ENV)
        self.assertEqual(ran.status, 0, 'version_info.exe: status %d: %s'
                         % (ran.status, harness.shown(ran.out + ran.err, 600)))
        lines = ran.out.decode(errors='replace').replace('\r', '').split('\n')
        with open(os.path.join(ROOT, 'LICENSE')) as f:
            copyright = next(line for line in f.read().splitlines()
                             if line.startswith('Copyright '))
        # The version comes from CMakeLists.txt, the copyright from LICENSE.
        for want in ['FixedFileVersion=%s.0' % VERSION, 'FixedProductVersion=%s.0' % VERSION,
                     'FileVersion=' + VERSION, 'ProductVersion=' + VERSION,
                     'ProductName=wavorbit', 'OriginalFilename=wavorbit.exe',
                     'LegalCopyright=' + copyright, 'FileDescription=?*',
                     '*level="asInvoker"*',
                     '*<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/'
                     'WindowsSettings">UTF-8</activeCodePage>*',
                     '*<supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>*',
                     '*<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>*']:
            with self.subTest('resource: ' + want):
                self.assertTrue(any(fnmatch.fnmatchcase(line, want) for line in lines),
                                harness.shown(ran.out, 600))


class Zip(harness.TestCase):
    """the zip"""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.zip = os.path.join(BUILD, FOLDER + '.zip')
        with zipfile.ZipFile(cls.zip) as z:
            cls.names = sorted(z.namelist())
            cls.bad_member = z.testzip()
            z.extractall(os.path.join(WORK, 'unzipped'))
        cls.unzipped = os.path.join(WORK, 'unzipped', FOLDER)

    def test_contents(self):
        with self.subTest('%s holds %s/ with wavorbit.exe, LICENSE.txt, README.txt'
                          % (os.path.basename(self.zip), FOLDER)):
            self.assertEqual(self.names, [FOLDER + '/LICENSE.txt', FOLDER + '/README.txt',
                                          FOLDER + '/wavorbit.exe'], ' '.join(self.names))
            self.assertIsNone(self.bad_member, '%s fails its CRC' % self.bad_member)
        with self.subTest('LICENSE.txt is LICENSE with CR LF line ends'):
            with open(os.path.join(ROOT, 'LICENSE'), 'rb') as f:
                want = f.read().replace(b'\n', b'\r\n')
            with open(os.path.join(self.unzipped, 'LICENSE.txt'), 'rb') as f:
                self.assertEqual(f.read(), want, 'differs')
        with self.subTest("unpacked wavorbit.exe -h shows '%s'" % BANNER.decode()):
            assert_ran(self, wine(['-h'], exe=os.path.join(self.unzipped, 'wavorbit.exe')),
                       0, HELP_TEXT)

    def test_readme_statuses(self):
        # Every exit status README.md lists, in the Windows README's list.
        with open(os.path.join(ROOT, 'README.md')) as f:
            statuses = re.findall(r'^\| ([0-9]+) \|', f.read(), re.M)
        self.assertTrue(statuses, 'README.md lists no exit status')
        with open(os.path.join(self.unzipped, 'README.txt'), errors='replace') as f:
            readme = f.read()
        for status in statuses:
            with self.subTest('README.txt explains exit status ' + status):
                self.assertRegex(readme, re.compile('^  %s +[a-z]' % status, re.M),
                                 'not in its list')


class Texts(harness.TestCase):
    """texts and statuses"""

    def test_arguments(self):
        # A slash starts a switch on Windows: /home.wav and /?x ask for
        # help there, unlike on Linux.
        cases = [('help: ' + arg, [arg], 0, HELP_TEXT)
                 for arg in ['-h', '/h', '-H', '/H', '-?', '/?', '-help', '/Hz.wav', '-?x',
                             '/home.wav', '/?x']]
        cases += [
            ('no argument', [], 1, NO_FILE_TEXT),
            # Wine hands each argument on, quoted when it holds a blank, so
            # the raw line here reads "-h x": the quotes open before the
            # prefix and are dropped.
            ('quoted: "-h x"', ['-h x'], 0, HELP_TEXT),
            # Raw line " -h": the blank inside the quotes comes first, so no
            # help; the name " -h.wav" then goes to the sound call.
            ('quoted: " -h"', [' -h'], 0, PROMPT),
            # Raw line "": one empty argument, not none; ".wav" goes to the
            # sound call.
            ('empty argument ""', [''], 0, PROMPT),
        ]
        cases += [('not help: ' + arg, [arg], 0, PROMPT) for arg in ['--help', 'h', '?']]
        # Trailing words are ignored.
        cases.append(('second argument ignored', ['-h', ABSENT], 0, HELP_TEXT))
        for name, args, status, text in cases:
            with self.subTest(name):
                assert_ran(self, wine(args), status, text)

    def test_raw_lines(self):
        # Raw lines exactly as typed: cmd.exe runs a batch file, which hands
        # its line on untouched.  The C runtime's argv would read """-h" as
        # "-h.
        batch = os.path.join(WORK, 'raw.bat')
        for raw in ['"-h"', '"""-h"', '-""h']:
            with self.subTest('raw line ' + raw):
                with open(batch, 'w', newline='') as f:
                    f.write('@"%s" %s\r\n' % (windows_path(EXE), raw))
                ran = harness.run([WINE, 'cmd', '/c', windows_path(batch)], env=ENV)
                assert_ran(self, ran, 0, HELP_TEXT)


class ConsoleFailures(harness.TestCase):
    """console failures"""

    def test_unwritable_output(self):
        # A pipe whose reader has gone: both ends open, then the reading
        # one closed.
        gone_r, gone_w = os.pipe()
        os.close(gone_r)
        try:
            with open('/dev/full', 'wb') as full:
                for name, args, out in [('help to /dev/full', ['-h'], full),
                                        ('prompt to /dev/full', [ABSENT], full),
                                        ('help to a pipe whose reader has gone', ['-h'], gone_w)]:
                    with self.subTest(name):
                        assert_console_failure(self, wine(args, stdout=out))
        finally:
            os.close(gone_w)

    def test_closed_input(self):
        """closed standard input"""
        ran = wine([ABSENT], stdin=CLOSED)
        self.assertEqual(ran.out, PROMPT, 'standard output ' + harness.shown(ran.out))
        assert_console_failure(self, ran)


class Wait(harness.TestCase):
    """the wait for the line end"""

    def test_null_input(self):
        """standard input /dev/null"""
        assert_ran(self, wine([ABSENT]), 0, PROMPT)

    def test_file_input(self):
        """file carrying "abc\\nxyz", "\\nxyz" left unread"""
        # From a file the line end and what follows it stay unread for the
        # next reader of the same open file.
        path = os.path.join(WORK, 'input')
        with open(path, 'wb') as f:
            f.write(b'abc\nxyz')
        with open(path, 'rb') as f:
            ran = wine([ABSENT], stdin=f)
            rest = f.read()
        assert_ran(self, ran, 0, PROMPT)
        self.assertEqual(rest, b'\nxyz', 'left unread: ' + harness.shown(rest))

    def test_pipes(self):
        # A pipe carries the bytes and its writer stays open.  ends: the
        # program must end with 0 while the writer is still there; or else
        # it must still be waiting a second after its prompt, and end with 0
        # once the writer closes the pipe.
        for name, data, ends in [
                ('pipe carrying "abc\\n"', b'abc\n', True),
                ('pipe carrying "abc\\r"', b'abc\r', True),
                ('pipe carrying Ctrl+Z', b'abc\x1a', True),
                ('pipe carrying "abc" until it closes', b'abc', False),
                # More than one 256-byte piece before the line end.
                ('pipe carrying 1000 bytes then "\\n"', b'0' * 1000 + b'\n', True)]:
            with self.subTest(name):
                read_end, write_end = os.pipe()
                try:
                    os.write(write_end, data)
                    prog = wine_start([ABSENT], stdin=read_end)
                    os.close(read_end)
                    read_end = None
                    if not ends:
                        # Once the prompt is out the program is at its
                        # read; give it a second.
                        harness.wait_for(lambda: prog.output() == PROMPT, 15)
                        time.sleep(1)
                        if not prog.running():
                            os.close(write_end)
                            write_end = None
                            self.fail('ended before its input did, status %d'
                                      % prog.finish().status)
                        os.close(write_end)
                        write_end = None
                    assert_ran(self, prog.finish(15), 0, PROMPT)
                finally:
                    for fd in (read_end, write_end):
                        if fd is not None:
                            os.close(fd)


class StandIn(harness.TestCase):
    """the sound calls, as a stand-in WINMM in the system folder sees them"""

    def standin_run(self, args, start=1, stop=1, argv=None, **kwargs):
        """Runs the exe (or |argv|) with the stand-in answering; returns
        what ran and the stand-in's log."""
        self.runs = getattr(self, 'runs', 0) + 1
        log = os.path.join(WORK, 'winmm-%s-%d.log' % (self._testMethodName, self.runs))
        ran = harness.run(argv or [WINE, EXE] + args, env=standin_env(log, start, stop),
                          **kwargs)
        return ran, log

    def test_calls(self):
        tune = start_call(b'tune.wav')
        # 1,019 and 1,020 bytes: 1,023 and 1,024 once completed.
        long_name, longer_name = 'n' * 1019, 'n' * 1020
        # name, arguments, start's result, stop's result, status, output,
        # calls
        for name, args, start, stop, status, out, calls in [
                ('playing: 0x0B with "tune.wav" in 1,024 bytes, then 0x03 with NULL',
                 ['tune'], 1, 1, 0, PROMPT, [tune, STOP_CALL]),
                ('help: no call', ['-h'], 1, 1, 0, HELP_TEXT, []),
                ('no argument: no call', [], 1, 1, 1, NO_FILE_TEXT, []),
                ('start returns FALSE: the failed start, no stop call',
                 ['tune'], 0, 1, 1, PLAY_ERROR_TEXT, [tune]),
                ('stop returns FALSE: status 0, its result not looked at',
                 ['tune'], 1, 0, 0, PROMPT, [tune, STOP_CALL]),
                ('1,023-byte completed name whole in a 1,024-byte block',
                 [long_name], 1, 1, 0, PROMPT,
                 [start_call(long_name.encode() + b'.wav'), STOP_CALL]),
                ('1,024-byte completed name whole in a larger block',
                 [longer_name], 1, 1, 0, PROMPT,
                 [start_call(longer_name.encode() + b'.wav'), STOP_CALL])]:
            with self.subTest(name):
                ran, log = self.standin_run(args, start, stop)
                assert_ran(self, ran, status, out)
                assert_calls(self, log, calls)

    def test_console_failures(self):
        gone_r, gone_w = os.pipe()
        os.close(gone_r)
        try:
            with open('/dev/full', 'wb') as full:
                for name, args, io, calls in [
                        ('help to /dev/full: no call', ['-h'], {'stdout': full}, []),
                        ('prompt to /dev/full: no stop call', ['tune'], {'stdout': full},
                         [start_call(b'tune.wav')]),
                        ('prompt to a pipe whose reader has gone: no stop call', ['tune'],
                         {'stdout': gone_w}, [start_call(b'tune.wav')]),
                        ('closed standard input: no stop call', ['tune'],
                         {'stdin': CLOSED}, [start_call(b'tune.wav')])]:
                    with self.subTest(name):
                        ran, log = self.standin_run(args, **io)
                        assert_console_failure(self, ran)
                        assert_calls(self, log, calls)
        finally:
            os.close(gone_w)

    def test_names(self):
        # The name's bytes as the sound call gets them: UTF-8, from a Linux
        # shell (Wine makes the command line from UTF-8 arguments) and from
        # cmd, which starts the exe with its own command line.
        for script, name in [('Greek', GREEK), ('Japanese', JAPANESE)]:
            for how, argv in [('from a Linux shell', [WINE, EXE, name]),
                              ('through cmd /c', [WINE, 'cmd', '/c', windows_path(EXE), name])]:
                want = (name + '.wav').encode()
                with self.subTest('%s name %s reaches the call as %s'
                                  % (script, how, harness.shown(want))):
                    ran, log = self.standin_run(None, argv=argv)
                    assert_ran(self, ran, 0, PROMPT)
                    assert_calls(self, log, [start_call(want), STOP_CALL])

    def test_planted_dll(self):
        """a winmm.dll beside the exe is never loaded; the calls reach the system folder's"""
        folder = os.path.join(WORK, 'downloads')
        os.makedirs(folder)
        exe = os.path.join(folder, 'wavorbit.exe')
        shutil.copyfile(EXE, exe)
        # A logging one, so that being loaded at all shows in the log.
        shutil.copyfile(STANDIN_DLL, os.path.join(folder, 'winmm.dll'))
        ran, log = self.standin_run(None, argv=[WINE, exe, 'tune'])
        assert_ran(self, ran, 0, PROMPT)
        assert_calls(self, log, [start_call(b'tune.wav'), STOP_CALL])

    def test_no_winmm(self):
        """no WINMM to load: the failed start"""
        ran = harness.run([WINE, EXE, 'tune'],
                          env=dict(ENV, WINEDLLOVERRIDES='winemenubuilder.exe=d;winmm=d'))
        assert_ran(self, ran, 1, PLAY_ERROR_TEXT)


class Batch(harness.TestCase):
    """paths run from a batch file under cmd, the stand-in WINMM answering"""

    def test_batch(self):
        # One batch file runs every row and echoes its %ERRORLEVEL%; cmd
        # reads each line as it comes to it, so each shows its own row's.
        # Ctrl+Z ends the wait; the text after it is never needed.
        ctrl_z_input = os.path.join(WORK, 'ctrl-z.txt')
        with open(ctrl_z_input, 'wb') as f:
            f.write(b'abc\x1adef\r\n')
        exe = '"%s"' % windows_path(EXE)
        # name, command, start's result, stop's result, status, what the
        # row's output file holds (None: no file), calls
        tune = start_call(b'tune.wav')
        rows = [
            ('help > file', exe + ' -h > %(out)s', 1, 1, 0, HELP_TEXT, []),
            ('no argument > file', exe + ' > %(out)s', 1, 1, 1, NO_FILE_TEXT, []),
            ('failed start > file', exe + ' tune > %(out)s', 0, 1, 1, PLAY_ERROR_TEXT, [tune]),
            ('playing, stopped by the end of input > file', exe + ' tune > %(out)s', 1, 1, 0,
             PROMPT, [tune, STOP_CALL]),
            ('stop returns FALSE > file', exe + ' tune > %(out)s', 1, 0, 0, PROMPT,
             [tune, STOP_CALL]),
            ('playing > NUL', exe + ' tune > NUL', 1, 1, 0, None, [tune, STOP_CALL]),
            ('playing < file with a Ctrl+Z byte', exe + ' tune < %s > %%(out)s'
             % windows_path(ctrl_z_input), 1, 1, 0, PROMPT, [tune, STOP_CALL]),
            ('help > Z:\\dev\\full: the console failure', exe + ' -h > Z:\\dev\\full',
             1, 1, 217, None, [])]
        lines = ['@echo off']
        for index, (name, command, start, stop, _, _, _) in enumerate(rows):
            out = os.path.join(WORK, 'batch-%d.out' % index)
            log = os.path.join(WORK, 'batch-%d.log' % index)
            lines += ['set WAVORBIT_WINMM_LOG=' + windows_path(log),
                      'set WAVORBIT_WINMM_START=%d' % start,
                      'set WAVORBIT_WINMM_STOP=%d' % stop,
                      command % {'out': windows_path(out)},
                      'echo row %d: %%ERRORLEVEL%%' % index]
        batch = os.path.join(WORK, 'paths.bat')
        with open(batch, 'w', newline='') as f:
            f.write('\r\n'.join(lines) + '\r\n')
        ran = harness.run([WINE, 'cmd', '/c', windows_path(batch)],
                          env=standin_env(os.path.join(WORK, 'batch-unset.log')))
        statuses = dict(re.findall(r'^row ([0-9]+): (-?[0-9]+)\r$',
                                   ran.out.decode(errors='replace'), re.M))
        for index, (name, _, _, _, status, text, calls) in enumerate(rows):
            with self.subTest('%s: %%ERRORLEVEL%% %d' % (name, status)):
                self.assertEqual(statuses.get(str(index)), str(status),
                                 '%%ERRORLEVEL%% %s; cmd printed %s, error output %s' % (
                                     statuses.get(str(index)), harness.shown(ran.out),
                                     harness.shown(ran.err)))
                out = os.path.join(WORK, 'batch-%d.out' % index)
                if text is not None:
                    with open(out, 'rb') as f:
                        got = f.read()
                    self.assertEqual(got, text, 'the file holds ' + harness.shown(got))
                assert_calls(self, os.path.join(WORK, 'batch-%d.log' % index), calls)


class Sound(harness.TestCase):
    """looped sound on the null sink"""

    def sound_run(self, argv, attempt):
        """Runs |argv|, which plays the fixture, while the sink is
        recorded, ends the wait with a line end, records a second more.
        Returns "crash" or the list of problems and a summary."""
        turn = len(LOOP) // wavfile.FRAME_BYTES
        self.runs = getattr(self, 'runs', 0) + 1
        path = os.path.join(WORK, 'capture-%d-%d.raw' % (self.runs, attempt))
        with open(path, 'wb') as out:
            recorder = ROUTE.record(sound_route.SINK, out)

        def capture():
            with open(path, 'rb') as f:
                return f.read()

        read_end, write_end = os.pipe()
        prog = harness.start(argv, stdin=read_end, env=ENV, cwd=WORK)
        os.close(read_end)
        try:
            if not harness.wait_for(
                    lambda: harness.follow_loop(capture(), LOOP).frames >= 3 * turn, 20, 0.1):
                heard = harness.follow_loop(capture(), LOOP)
                return ['no sound: waited 20 s for 3 turns, heard %d frames of %d captured '
                        '(%s); the program %s, its output %s' % (
                            heard.frames, heard.captured,
                            'all of them the loop or silence' if heard.bad is None else
                            'frame %d not the loop\'s' % heard.bad,
                            'runs' if prog.running() else 'ended',
                            harness.shown(prog.output()))], ''
            if not prog.running():
                return ['the program ended before the line end'], ''
            os.write(write_end, b'\n')
            try:
                ran = prog.finish(10)
            except AssertionError:
                return ['still playing 10 s after the line end'], ''
            # A second of capture after the end: it must be silent.
            size = os.path.getsize(path)
            harness.wait_for(lambda: os.path.getsize(path) >= size + wavfile.RATE *
                             wavfile.FRAME_BYTES, 5, 0.1)
            if ran.status == 139:
                return 'crash', ''
            if ran.status != 0 or ran.out != PROMPT or ran.err:
                return ['status %d, output %s, error output %s' % (
                    ran.status, harness.shown(ran.out), harness.shown(ran.err))], ''
            summary, problems = harness.loop_problems(
                capture(), LOOP, int(0.8 * wavfile.RATE))
            return problems, summary
        finally:
            os.close(write_end)
            prog.kill()
            recorder.terminate()
            recorder.wait()

    def test_sound(self):
        # Names in Greek and Japanese: the files' names on disk are UTF-8,
        # as the sound call gets them.
        for name in (GREEK, JAPANESE):
            wavfile.write_wav(os.path.join(WORK, name + '.wav'), LOOP)
        for what, argv in [
                ('', [WINE, EXE, WAV]),
                (', Greek name from a Linux shell', [WINE, EXE, GREEK]),
                (', Japanese name from a Linux shell', [WINE, EXE, JAPANESE]),
                (', Greek name through cmd /c', [WINE, 'cmd', '/c', windows_path(EXE), GREEK]),
                (', Japanese name through cmd /c',
                 [WINE, 'cmd', '/c', windows_path(EXE), JAPANESE])]:
            # Wine 8 itself dies of SIGSEGV (status 139) at process exit
            # after a live Pulse stream in about 1 run of 100; a five-line
            # program that only starts and stops sndPlaySoundA does the
            # same.  Such a run is played again, up to three times in all.
            for attempt in range(1, 4):
                problems, summary = self.sound_run(argv, attempt)
                if problems != 'crash':
                    break
                print('note  Wine died of SIGSEGV at exit after the sound run%s' % what,
                      flush=True)
            name = 'three turns heard, then stopped by the line end' + what
            with self.subTest(name + (': ' + summary if summary and not problems else '')):
                self.assertNotEqual(problems, 'crash', 'Wine died of SIGSEGV at exit three times')
                self.assertFalse(problems, '; '.join(([summary] if summary else []) + problems))


def main(argv):
    global BUILD, EXE, STANDIN_DLL
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    BUILD = os.path.abspath(argv[1])
    EXE = os.path.join(BUILD, 'wavorbit.exe')
    STANDIN_DLL = os.path.join(BUILD, 'winmm-standin', 'winmm.dll')
    try:
        return harness.main(Imports, Resources, Zip, Texts, ConsoleFailures, Wait, StandIn,
                            Batch, Sound)
    finally:
        clean_up()


if __name__ == '__main__':
    sys.exit(main(sys.argv))
