"""Downloads are refused, whoever starts them: nothing in the user's folders is created,
replaced or deleted."""

import json
import os
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from velmo_harness import program  # noqa: E402
from velmo_harness.window_module import DISPLAY, NET, PAGES, setUpModule  # noqa: E402,F401

# What the user already has, under names that the pages offer as attachments.
BEFORE = {
    "Downloads/notes.txt": b"my notes\n",
    "Downloads/report.pdf": b"%PDF-1.4 mine\n",
    "Downloads/hidden": b"mine too\n",
    "notes.txt": b"home notes\n",
    "report.pdf": b"home report\n",
    "hidden": b"home hidden\n",
}
# The shell's own folders and files in the test home, which are allowed to change.
OWN = {"data", "cache", "config", "tmp", "bin", "logs"}


def snapshot(home):
    found = {}
    for top, dirs, files in os.walk(home):
        rel = os.path.relpath(top, home)
        if rel.split(os.sep)[0] in OWN:
            dirs[:] = []
            continue
        for name in files:
            path = os.path.join(top, name)
            key = os.path.normpath(os.path.relpath(path, home))
            if key in OWN:
                continue
            with open(path, "rb") as f:
                found[key] = f.read()
    return found


# Every attachment that the pages navigate to, by host and path: from a frame of the panel's
# origin, from an outside frame (by its own address, and by its navigation to one), and the
# panel's own navigation to one. Each is requested, and the response decides that it is a
# download.
NAVIGATED = [
    ("panel.velmo.test", "/attach/from-frame.desktop"),
    ("outside.test", "/attach/bashrc"),
    ("outside.test", "/attach/notes.txt"),
    ("panel.velmo.test", "/attach/hidden"),
]
# The download links' attachments, in an outside frame and in the panel: the program refuses
# their downloads as they start, which may be before they ask the server for anything.
LINKED = [
    ("outside.test", "/attach/report.pdf"),
    ("panel.velmo.test", "/attach/notes.txt"),
]


def attachments_served():
    return sorted({(r["host"], r["path"]) for r in NET.served
                   if r["path"].startswith("/attach/")})


class Downloads(unittest.TestCase):
    def test_attachments_from_the_page_and_its_frames_change_nothing(self):
        for name in ("notes.txt", "report.pdf", "hidden", "from-frame.desktop", "bashrc"):
            NET.route("/attach/" + name, lambda req, name=name: (200, {
                "Content-Type": "application/octet-stream",
                "Content-Disposition": 'attachment; filename="%s"' % name}, b"planted\n"))

        # The pages go on once the attachments they name have been answered (sent in full, or
        # dropped by the program once it saw the headers), so that what the panel reports last,
        # and what the test then finds on disk, comes after each download was offered to the
        # program.
        def after(request):
            wanted = set(tuple(w.split("/", 1)) for w in
                         urllib.parse.parse_qs(request["query"])["wait"])
            wanted = {(host, "/" + path) for host, path in wanted}
            NET.served_until(lambda served: wanted <= set(attachments_served()), timeout=60)
            return (200, {"Content-Type": "application/json", "Access-Control-Allow-Origin": "*"},
                    json.dumps(attachments_served()).encode())
        NET.route("/downloads/after", after)
        NET.redirect("/start", "/downloads/panel.html")
        home = program.new_home()
        for rel, content in BEFORE.items():
            os.makedirs(os.path.dirname(os.path.join(home, rel)), exist_ok=True)
            with open(os.path.join(home, rel), "wb") as f:
                f.write(content)
        # The desktop's download folder is the one filled above.
        os.makedirs(os.path.join(home, "config"), exist_ok=True)
        with open(os.path.join(home, "config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        with program.Program(DISPLAY, home=home) as shell:
            r = NET.reports_until(lambda r: r.get("kind") == "downloads", timeout=90)[-1]
            # The pages did offer every attachment they navigated to: the test would prove
            # nothing otherwise.
            sent = [tuple(a) for a in r["sent"]]
            print("attachments sent:", sent, file=sys.stderr)
            self.assertEqual([a for a in sent if a not in LINKED], sorted(NAVIGATED))
            # The panel stayed where it was when it went to an attachment itself.
            self.assertEqual(r["still"], "/downloads/panel.html")
            self.assertEqual(snapshot(home), BEFORE)
            self.assertIsNone(shell.proc.poll())


if __name__ == "__main__":
    unittest.main()
