"""Downloads are refused, whoever starts them: nothing in the user's folders is created,
replaced or deleted."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

harness.enter_namespace()
harness.share_network_and_display(globals())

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
OWN = {"data", "cache", "config", "tmp", "bin", "logs", "stderr.txt"}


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


class Downloads(unittest.TestCase):
    def test_attachments_from_the_page_and_its_frames_change_nothing(self):
        for name in ("notes.txt", "report.pdf", "hidden", "from-frame.desktop", "bashrc"):
            NET.route("/attach/" + name, lambda req, name=name: (200, {
                "Content-Type": "application/octet-stream",
                "Content-Disposition": 'attachment; filename="%s"' % name}, b"planted\n"))
        NET.redirect("/start", "/downloads/panel.html")
        home = harness.tempfile.mkdtemp(prefix="velmo-home-")
        for rel, content in BEFORE.items():
            os.makedirs(os.path.dirname(os.path.join(home, rel)), exist_ok=True)
            with open(os.path.join(home, rel), "wb") as f:
                f.write(content)
        # The desktop's download folder is the one filled above.
        os.makedirs(os.path.join(home, "config"), exist_ok=True)
        with open(os.path.join(home, "config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        shell = harness.Shell(DISPLAY, home=home)
        try:
            NET.reports_until(lambda r: r.get("kind") == "downloads" and r["phase"] == "top",
                              timeout=40)
            asked = sorted({r["path"] for r in NET.requests if r["path"].startswith("/attach/")})
            # The pages did offer their attachments: the test would prove nothing otherwise.
            self.assertEqual(asked, ["/attach/bashrc", "/attach/from-frame.desktop",
                                     "/attach/hidden", "/attach/notes.txt", "/attach/report.pdf"])
            self.assertEqual(snapshot(home), BEFORE)
            self.assertIsNone(shell.proc.poll())
        finally:
            shell.kill()


if __name__ == "__main__":
    unittest.main()
