"""What an install brings besides the program: installed into a fresh prefix, then checked with
the desktop's validators (desktop-file-validate, appstreamcli) and read back field by field."""

import configparser
import gzip
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

BUILD = os.environ["VELMO_BUILD_DIR"]
BINDIR = os.environ["VELMO_BINDIR"]
LIBDIR = os.environ["VELMO_LIBDIR"]
LIBEXECDIR = os.environ["VELMO_LIBEXECDIR"]
DATADIR = os.environ["VELMO_DATADIR"]
MANDIR = os.environ["VELMO_MANDIR"]
# The build's panel address, which the manual page names; a build without one shows its local page.
PANEL_URL = os.environ["VELMO_PANEL_URL"]

APP_ID = "io.velmo.desktop.voting"
TITLE = "\u0631\u0623\u06cc\u200c\u06af\u06cc\u0631\u06cc"
DESKTOP = f"{DATADIR}/applications/{APP_ID}.desktop"
METAINFO = f"{DATADIR}/metainfo/{APP_ID}.metainfo.xml"
MANUAL = f"{MANDIR}/man1/velmo-voting.1.gz"
ICONS = f"{DATADIR}/icons/hicolor"

# Every file an install brings, and nothing else.
EXPECTED_FILES = {
    f"{BINDIR}/velmo-voting",
    f"{LIBEXECDIR}/velmo-voting/velmo-voting",
    f"{LIBDIR}/velmo-voting/velmo-page-api.so",
    DESKTOP,
    METAINFO,
    MANUAL,
    f"{DATADIR}/doc/velmo-voting/copyright",
    f"{DATADIR}/doc/velmo-voting/changelog.gz",
    f"{ICONS}/32x32/apps/{APP_ID}.png",
    f"{ICONS}/128x128/apps/{APP_ID}.png",
    f"{ICONS}/256x256/apps/{APP_ID}.png",
    f"{ICONS}/512x512/apps/{APP_ID}.png",
    f"{ICONS}/scalable/apps/{APP_ID}.svg",
}


def setUpModule():
    global PREFIX
    PREFIX = tempfile.mkdtemp(prefix="velmo-install-")
    subprocess.run(["cmake", "--install", BUILD, "--prefix", PREFIX], check=True,
                   stdout=subprocess.DEVNULL)


def tearDownModule():
    shutil.rmtree(PREFIX, ignore_errors=True)


def installed(relative):
    return os.path.join(PREFIX, relative)


def run(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True)


def desktop_entry():
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str  # keys are case-sensitive in a desktop entry
    with open(installed(DESKTOP), encoding="utf-8") as f:
        parser.read_file(f)
    return parser["Desktop Entry"]


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    assert header[:8] == b"\x89PNG\r\n\x1a\n" and header[12:16] == b"IHDR", path
    return struct.unpack(">II", header[16:24])


class InstalledFiles(unittest.TestCase):
    def test_an_install_brings_exactly_these_files(self):
        found = set()
        for top, _, files in os.walk(PREFIX):
            found |= {os.path.relpath(os.path.join(top, f), PREFIX) for f in files}
        self.assertEqual(found, EXPECTED_FILES)
        for program in (f"{BINDIR}/velmo-voting", f"{LIBEXECDIR}/velmo-voting/velmo-voting"):
            self.assertTrue(os.access(installed(program), os.X_OK), program)

    def test_the_validators_pass_with_nothing_to_say(self):
        cases = [
            ("desktop entry", ["desktop-file-validate", installed(DESKTOP)]),
            ("metainfo", ["appstreamcli", "validate", "--no-net", "--pedantic", "--explain",
                          installed(METAINFO)]),
            ("installed tree", ["appstreamcli", "validate-tree", "--no-net", "--pedantic",
                                PREFIX]),
        ]
        for name, cmd in cases:
            with self.subTest(case=name):
                result = run(*cmd)
                output = result.stdout + result.stderr
                print("$", " ".join(os.path.basename(c) if c.startswith(PREFIX) else c
                                    for c in cmd))
                print(output.strip() or "(no output)")
                self.assertEqual(result.returncode, 0, output)
                # desktop-file-validate prints nothing for a good file; appstreamcli prints only
                # its verdict, and any issue, even an informational one, on lines of its own.
                issues = [line for line in output.splitlines()
                          if line.strip()[:2] in ("E:", "W:", "I:", "P:") or "error" in line
                          or "warning" in line or "hint" in line]
                self.assertEqual(issues, [], output)

    def test_the_desktop_entry(self):
        entry = desktop_entry()
        cases = [
            ("Type", "Application"),
            ("Name", "Velmo-voting"),
            ("Name[fa]", TITLE),
            ("Comment", "Velmo desktop standalone \u2014 voting"),
            ("Icon", APP_ID),
            # The program takes no file or address, so the command has no field codes.
            ("Exec", "velmo-voting"),
            ("Terminal", "false"),
            ("Categories", "Network;"),
            # The window's X11 class, under which the desktop groups the window with this entry.
            ("StartupWMClass", APP_ID),
        ]
        for key, value in cases:
            with self.subTest(key=key):
                self.assertEqual(entry.get(key), value)
        self.assertNotIn("%", entry["Exec"])

    def test_the_metainfo_describes_this_release_and_launches_the_entry(self):
        root = ET.parse(installed(METAINFO)).getroot()
        fa = "{http://www.w3.org/XML/1998/namespace}lang"
        cases = [
            ("component type", root.get("type"), "desktop-application"),
            ("id", root.findtext("id"), APP_ID),
            ("name", root.findtext("name"), "Velmo-voting"),
            ("Persian name", root.find(f"name[@{fa}='fa']").text, TITLE),
            ("summary", root.findtext("summary"), "Velmo desktop standalone \u2014 voting"),
            ("launchable", root.findtext("launchable[@type='desktop-id']"),
             os.path.basename(DESKTOP)),
            ("binary", root.findtext("provides/binary"), "velmo-voting"),
            ("releases", [r.get("version") for r in root.iter("release")], ["1.0.0"]),
            ("content rating", root.find("content_rating").get("type"), "oars-1.1"),
            ("metadata licence", root.findtext("metadata_license"), "FSFAP"),
            ("project licence", root.findtext("project_license"), "LicenseRef-proprietary"),
            ("developer", root.findtext("developer_name"), "Velmo"),
        ]
        for name, got, expected in cases:
            with self.subTest(field=name):
                self.assertEqual(got, expected)
        self.assertRegex(root.find("releases/release").get("date"), r"^\d{4}-\d\d-\d\d$")

    def test_each_icon_lies_under_its_true_size(self):
        sizes = []
        for top, _, files in os.walk(installed(ICONS)):
            for name in files:
                self.assertEqual(os.path.splitext(name)[0], desktop_entry()["Icon"])
                folder = os.path.relpath(top, installed(ICONS)).split(os.sep)[0]
                if name.endswith(".svg"):
                    self.assertEqual(folder, "scalable")
                    ET.parse(os.path.join(top, name))  # well-formed
                    continue
                width, height = png_size(os.path.join(top, name))
                with self.subTest(icon=folder):
                    self.assertEqual(folder, "%dx%d" % (width, height))
                sizes.append(width)
        self.assertEqual(sorted(sizes), [32, 128, 256, 512])

    def test_the_manual_page_renders_cleanly_and_tells_what_matters(self):
        with gzip.open(installed(MANUAL)) as f:
            source = f.read()
        check = subprocess.run(["groff", "-man", "-ww", "-z"], input=source,
                               capture_output=True)
        self.assertEqual(check.stderr.decode(), "")
        text = subprocess.run(["groff", "-man", "-Tutf8", "-P-cbou"], input=source,
                              capture_output=True, check=True).stdout.decode()
        sections = {}
        current = None
        for line in text.splitlines():
            if line and not line[0].isspace():
                current = line.strip()
                sections[current] = ""
            elif current:
                sections[current] += " " + " ".join(line.split())
        cases = [
            ("NAME", ["velmo-voting"]),
            ("SYNOPSIS", ["velmo-voting", "--help | --version"]),
            ("DESCRIPTION", [PANEL_URL if PANEL_URL.startswith("http") else "local page",
                             "speech-dispatcher", "xdg-open"]),
            ("OPTIONS", ["--help", "--version", "without opening a window", "status 2"]),
            ("ENVIRONMENT", ["TMPDIR", "XDG_DATA_HOME", "HOME", "DISPLAY", "WAYLAND_DISPLAY"]),
            ("FILES", ["~/.local/share/" + APP_ID, "$TMPDIR/velmo-update/"]),
            ("EXIT STATUS", ["0 when the window is closed", "2 when an argument is refused"]),
        ]
        for section, words in cases:
            with self.subTest(section=section):
                self.assertIn(section, sections)
                for word in words:
                    self.assertIn(word, sections[section])

    def test_the_changelog_is_debians_format_for_this_version(self):
        changelog = installed(f"{DATADIR}/doc/velmo-voting/changelog.gz")
        with gzip.open(changelog) as f:
            text = f.read().decode("utf-8")
        plain = os.path.join(PREFIX, "changelog")
        with open(plain, "w", encoding="utf-8") as f:
            f.write(text)
        parsed = run("dpkg-parsechangelog", "-l", plain)
        self.assertEqual(parsed.returncode, 0, parsed.stderr)
        self.assertEqual(parsed.stderr, "")
        fields = {}
        for line in parsed.stdout.splitlines():
            key, sep, value = line.partition(": ")
            if sep and not line.startswith(" "):
                fields[key] = value
        cases = [
            ("Source", "velmo-voting"),
            ("Version", "1.0.0"),
            ("Maintainer", "Velmo <maintainers@velmo.example>"),
        ]
        for key, value in cases:
            with self.subTest(field=key):
                self.assertEqual(fields.get(key), value)

    def test_the_copyright_file_names_the_holder_and_licence(self):
        with open(installed(f"{DATADIR}/doc/velmo-voting/copyright"), encoding="utf-8") as f:
            text = f.read()
        self.assertRegex(text, r"\nCopyright: \d{4} Velmo\n")
        self.assertIn("License: proprietary\n", text)


if __name__ == "__main__":
    unittest.main()
