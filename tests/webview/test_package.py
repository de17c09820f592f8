"""The Debian package as a user gets it: its control fields and files, its binaries, and, as root,
installed on this machine with apt, the installed program started in a real window and the
package removed again, so that the machine is left as it was.

The package is the one that `scripts/dev.sh package` makes (the test command builds it first and
passes its path as VELMO_DEB). The window part runs in a child process inside the harness's
private network, where panel.velmo.example, the installed program's built-in panel host, is served
from loopback; installing and removing happen outside it, in this process, so that removal runs
whatever becomes of the child.
"""

import configparser
import fcntl
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from velmo_harness import build, network, program  # noqa: E402
from velmo_harness.display import Display  # noqa: E402

ROOT = build.ROOT
PACKAGE = "velmo-voting"
APP_ID = "io.velmo.desktop.voting"
TITLE = "\u0631\u0623\u06cc\u200c\u06af\u06cc\u0631\u06cc"
DESKTOP_FILE = f"/usr/share/applications/{APP_ID}.desktop"
INSTALLED_PROGRAM = "/usr/bin/velmo-voting"
# Held while the package is on the machine, so that two test runs never install it at once.
LOCK = "/run/lock/velmo-voting-package-test.lock"
IN_WINDOW = os.environ.get("VELMO_PACKAGE_WINDOW") == "1"
NATIVE_ARCH = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                             text=True).stdout.strip()


def output(*cmd, **kwargs):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kwargs).stdout


def package_path():
    if os.environ.get("VELMO_DEB"):
        return os.environ["VELMO_DEB"]
    # Run on its own, the test makes the package itself; the path is the command's last line.
    env = {k: v for k, v in os.environ.items()
           if k not in ("VELMO_PANEL_HOST", "VELMO_SERVICE_DOMAIN")}
    made = subprocess.run([os.path.join(ROOT, "scripts", "dev.sh"), "package"], env=env,
                          stdout=subprocess.PIPE, text=True, check=True)
    return made.stdout.strip().splitlines()[-1]


def native_name(name):
    """A package's name without its architecture when that is this machine's own or "all", as
    apt names it in one place and dpkg in another."""
    base, _, arch = name.partition(":")
    return base if arch in ("", "all", NATIVE_ARCH) else name


def installed_packages():
    listing = output("dpkg-query", "-W", "-f", "${binary:Package} ${db:Status-Abbrev}\n")
    return {native_name(line.split()[0]) for line in listing.splitlines()
            if line.split()[1:] == ["ii"]}


def apt_get(*args):
    # Waits for another apt or dpkg on the machine instead of failing on its lock.
    cmd = ["apt-get", "-y", "-o", "DPkg::Lock::Timeout=600"] + list(args)
    return subprocess.run(cmd, capture_output=True, text=True,
                          env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def in_history(history, *actions):
    """The packages of the `actions` ("Install", "Purge", ...) in the apt history file
    `history` (none when apt wrote none)."""
    try:
        with open(history) as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return set()
    found = set()
    for line in lines:
        action, _, packages = line.partition(": ")
        if action in actions:
            # "name:arch (version[, automatic]), ..."
            found |= {native_name(name) for name in re.findall(r"([^\s,()]+) \([^)]*\)", packages)}
    return found


def purged_by(*packages):
    """What `apt-get purge packages` would take off the machine: those, and every package that
    needs one of them."""
    simulated = apt_get("-s", "purge", *packages)
    if simulated.returncode != 0:
        raise AssertionError(simulated.stdout + simulated.stderr)
    return {native_name(m.group(1))
            for m in re.finditer(r"^(?:Purg|Remv) (\S+)", simulated.stdout, re.M)}


if not IN_WINDOW:
    DEB = package_path()


@unittest.skipIf(IN_WINDOW, "only the installed program's window is tested in the namespace")
class Package(unittest.TestCase):
    def test_control_fields(self):
        fields = {}
        for line in output("dpkg-deb", "-f", DEB).splitlines():
            if not line.startswith(" "):
                key, _, value = line.partition(":")
                fields[key] = value.strip()
        depends = [d.strip() for d in fields.get("Depends", "").split(",")]
        dep_names = {d.split()[0] for d in depends}
        cases = [
            ("Package", "velmo-voting"),
            ("Version", "1.0.0"),
            ("Architecture", output("dpkg", "--print-architecture").strip()),
            ("Maintainer", "Velmo <maintainers@velmo.example>"),
            ("Section", "web"),
            ("Priority", "optional"),
            ("Recommends", "speech-dispatcher"),
            ("Homepage", "https://velmo.example/"),
            ("Description", "Velmo desktop standalone \u2014 voting"),
        ]
        for key, value in cases:
            with self.subTest(field=key):
                self.assertEqual(fields.get(key), value)
        # The programs that the shell starts, and the libraries that dpkg-shlibdeps found, each
        # with the least version that the binaries need.
        for name in ("xdg-utils", "bubblewrap", "xdg-dbus-proxy"):
            with self.subTest(depends=name):
                self.assertIn(name, dep_names)
        for name in ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libstdc++6", "libspeechd2",
                     "libsodium23"):
            with self.subTest(depends=name):
                self.assertTrue(any(re.fullmatch(re.escape(name) + r" \(>= [^)]+\)", d)
                                    for d in depends), depends)
        long_description = output("dpkg-deb", "-f", DEB, "Description").splitlines()[1:]
        self.assertGreaterEqual(len(long_description), 3)
        self.assertTrue(all(line.startswith(" ") for line in long_description))

    def test_file_list(self):
        multiarch = output("dpkg-architecture", "-qDEB_HOST_MULTIARCH").strip()
        files = {}
        for line in output("dpkg-deb", "-c", DEB).splitlines():
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            if not mode.startswith("d"):
                files[path[1:]] = mode
        icons = "/usr/share/icons/hicolor"
        expected = {
            "/usr/bin/velmo-voting": "-rwxr-xr-x",
            "/usr/libexec/velmo-voting/velmo-voting": "-rwxr-xr-x",
            f"/usr/lib/{multiarch}/velmo-voting/velmo-page-api.so": "-rw-r--r--",
            DESKTOP_FILE: "-rw-r--r--",
            f"/usr/share/metainfo/{APP_ID}.metainfo.xml": "-rw-r--r--",
            "/usr/share/man/man1/velmo-voting.1.gz": "-rw-r--r--",
            "/usr/share/doc/velmo-voting/copyright": "-rw-r--r--",
            "/usr/share/doc/velmo-voting/changelog.gz": "-rw-r--r--",
            f"{icons}/32x32/apps/{APP_ID}.png": "-rw-r--r--",
            f"{icons}/128x128/apps/{APP_ID}.png": "-rw-r--r--",
            f"{icons}/256x256/apps/{APP_ID}.png": "-rw-r--r--",
            f"{icons}/512x512/apps/{APP_ID}.png": "-rw-r--r--",
            f"{icons}/scalable/apps/{APP_ID}.svg": "-rw-r--r--",
        }
        self.assertEqual(files, expected)

    def test_lintian_finds_no_error_and_no_warning(self):
        # The informational tags stay informational; an error or a warning fails.
        check = subprocess.run(["lintian", "-I", "-E", "--pedantic", "--fail-on", "error,warning",
                                DEB], capture_output=True, text=True)
        tags = [line for line in check.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual(tags, [], check.stdout)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_binaries_are_stripped_and_hardened(self):
        tree = tempfile.mkdtemp(prefix="velmo-deb-")
        subprocess.run(["dpkg-deb", "-x", DEB, tree], check=True)
        binaries = [os.path.join(tree, "usr", "bin", "velmo-voting"),
                    os.path.join(tree, "usr", "libexec", "velmo-voting", "velmo-voting")]
        binaries += [os.path.join(top, f) for top, _, names in os.walk(os.path.join(tree, "usr",
                     "lib")) for f in names if f.endswith(".so")]
        self.assertEqual(len(binaries), 3)
        for binary in binaries:
            name = os.path.relpath(binary, tree)
            kind = output("file", "-b", binary)
            dynamic = output("readelf", "-dW", binary)
            segments = output("readelf", "-lW", binary)
            symbols = output("readelf", "--dyn-syms", "-W", binary)
            stack = [line for line in segments.splitlines() if "GNU_STACK" in line]
            cases = [
                ("stripped", ", stripped" in kind and "not stripped" not in kind),
                ("position independent", "pie executable" in kind or "shared object" in kind),
                ("read-only relocations", "GNU_RELRO" in segments),
                ("bound at load time", "BIND_NOW" in dynamic or re.search(r"Flags:.* NOW", dynamic)
                 is not None),
                ("stack protector", "__stack_chk_fail" in symbols),
                ("no executable stack", len(stack) == 1 and stack[0].split()[-2] == "RW"),
            ]
            for what, holds in cases:
                with self.subTest(binary=name, property=what):
                    self.assertTrue(holds, kind + dynamic + segments)

    def test_every_source_was_compiled_with_the_hardening_flags(self):
        # The compile commands beside the package are those of the build that made it.
        commands_file = os.path.join(os.path.dirname(DEB), "compile_commands.json")
        with open(commands_file) as f:
            commands = json.load(f)
        env = dict(os.environ, DEB_BUILD_MAINT_OPTIONS="hardening=+all")
        wanted = set()
        for kind in ("CXXFLAGS", "CPPFLAGS"):
            wanted |= {flag for flag in output("dpkg-buildflags", "--get", kind, env=env).split()
                       if not flag.startswith("-ffile-prefix-map")}
        self.assertTrue({"-fstack-protector-strong", "-D_FORTIFY_SOURCE=2"} <= wanted, wanted)
        self.assertTrue(commands)
        for entry in commands:
            if not entry["file"].endswith(".cpp"):
                continue
            with self.subTest(source=os.path.relpath(entry["file"], ROOT)):
                self.assertLessEqual(wanted, set(entry["command"].split()))

    @unittest.skipIf(os.geteuid() != 0, "installing a package on the machine needs root")
    def test_installed_with_apt_runs_in_a_window_and_is_removed_again(self):
        os.makedirs(os.path.dirname(LOCK), exist_ok=True)
        with open(LOCK, "w") as lock, tempfile.TemporaryDirectory(prefix="velmo-apt-") as logs:
            fcntl.flock(lock, fcntl.LOCK_EX)
            before = installed_packages()
            if PACKAGE in before:
                self.skipTest("velmo-voting is installed on this machine already; the test "
                              "would replace it")
            # The test's apt transactions keep their history in files of their own, which then
            # say exactly what the install brought and what the removal took, whatever another
            # apt on the machine does meanwhile.
            history = os.path.join(logs, "install.log")
            removals = os.path.join(logs, "removal.log")
            try:
                installing = apt_get("-o", "Dir::Log::History=" + history, "install",
                                     "--no-install-recommends", os.path.abspath(DEB))
                self.assertEqual(installing.returncode, 0,
                                 installing.stdout + installing.stderr)
                self.assertIn(PACKAGE, installed_packages())
                self.assertTrue(os.access(INSTALLED_PROGRAM, os.X_OK))
                window = subprocess.run(
                    [sys.executable, "-u", os.path.abspath(__file__), "-v"],
                    env=dict(os.environ, VELMO_PACKAGE_WINDOW="1"), capture_output=True,
                    text=True, timeout=300)
                print(window.stderr, file=sys.stderr)
                self.assertEqual(window.returncode, 0, window.stdout + window.stderr)
            finally:
                try:
                    # The package goes first and on its own, whatever happens to the rest:
                    # nothing needs it, and a copy left behind would make every later run skip
                    # this test.
                    removing = apt_get("-o", "Dir::Log::History=" + removals, "purge", PACKAGE)
                    self.assertEqual(removing.returncode, 0, removing.stdout + removing.stderr)
                finally:
                    brought = self.remove_what_it_brought(history, removals)
            ours = brought | {PACKAGE}
            self.assertEqual(in_history(removals, "Purge", "Remove"), ours)
            self.assertEqual(installed_packages() & ours, set())
            self.assertFalse(os.path.exists(INSTALLED_PROGRAM))
            self.assertFalse(os.path.exists(DESKTOP_FILE))

    def remove_what_it_brought(self, history, removals):
        """Purges what the install whose history is `history` brought along for the package, and
        nothing else, keeping the removal's history in `removals`; those packages."""
        brought = in_history(history, "Install") - {PACKAGE}
        if brought:
            # Should a package that another apt installed meanwhile need one of them, apt would
            # take that one with it: then they stay, and the test says so.
            taken = purged_by(*sorted(brought))
            self.assertEqual(taken - brought, set(), "apt would also remove what came meanwhile")
            removing = apt_get("-o", "Dir::Log::History=" + removals, "purge", *sorted(brought))
            self.assertEqual(removing.returncode, 0, removing.stdout + removing.stderr)
        return brought


# Calls the shell from the panel page and reports what it got.
CALLER = b"""<!doctype html><script>
(async () => {
  const call = async (cmd, args) => {
    try { return {ok: true, value: await window.__VELMO_SHELL__.invoke(cmd, args)}; }
    catch (e) { return {ok: false, value: String(e)}; }
  };
  const out = {kind: 'installed', href: location.href, desktop: window.__VELMO_DESKTOP__ === true,
               name: await call('shell:app|name'), version: await call('shell:app|version'),
               available: await call('tts_available')};
  fetch('/report', {method: 'POST', body: JSON.stringify(out)});
})();
</script>"""


def x_strings(text):
    """The quoted strings of one xprop line."""
    return re.findall(r'"((?:[^"\\]|\\.)*)"', text)


@unittest.skipUnless(IN_WINDOW, "started by the package test once the package is installed")
class InstalledWindow(unittest.TestCase):
    def test_the_installed_program_shows_its_panel_groups_under_its_entry_and_closes(self):
        NET.route("/app/voting", lambda req: (200, {"Content-Type": "text/html"}, CALLER))
        with program.Program(DISPLAY, program=INSTALLED_PROGRAM) as shell:
            r = NET.reports_until(lambda r: r.get("kind") == "installed")[-1]
            self.assertEqual(r["href"], "https://panel.velmo.example/app/voting?standalone=1")
            self.assertTrue(r["desktop"])
            self.assertEqual(r["name"], {"ok": True, "value": "Velmo-voting"})
            self.assertEqual(r["version"], {"ok": True, "value": "1.0.0"})
            self.assertEqual(r["available"], {"ok": True, "value": True})

            entry = configparser.ConfigParser(interpolation=None)
            entry.optionxform = str
            with open(DESKTOP_FILE, encoding="utf-8") as f:
                entry.read_file(f)
            entry = entry["Desktop Entry"]
            wid = shell.window_id()
            # WM_CLASS holds the instance name and then the class, which StartupWMClass names.
            wm_class = x_strings(DISPLAY.run("xprop", "-id", wid, "WM_CLASS"))
            self.assertEqual(len(wm_class), 2, wm_class)
            with self.subTest(property="WM_CLASS"):
                self.assertEqual(wm_class[1], entry["StartupWMClass"])
            title = DISPLAY.run("xprop", "-id", wid, "_NET_WM_NAME")
            with self.subTest(property="title"):
                self.assertEqual(x_strings(title), [entry["Name[fa]"]])
                self.assertEqual(entry["Name[fa]"], TITLE)
            shell.close()
            self.assertEqual(shell.wait(), 0)


if IN_WINDOW:
    network.enter_namespace()


def setUpModule():
    global NET, DISPLAY
    if IN_WINDOW:
        NET = unittest.enterModuleContext(network.Network())
        DISPLAY = unittest.enterModuleContext(Display())


if __name__ == "__main__":
    unittest.main()
