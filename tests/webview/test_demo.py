"""The demo panel, the demo build's local page: pressed button by button as a newcomer would,
it must show every native path working (speech through the bridge and directly, stopping speech,
and a streamed installer with its progress) without any service or network."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from velmo_harness import program  # noqa: E402
from velmo_harness.window_module import DISPLAY, NET, PAGES, setUpModule  # noqa: E402,F401

SENTENCE_FA = "سلام! این برنامهٔ رأی‌گیری ولمو است."
SENTENCE_EN = "Hello! This is the Velmo voting program."
INSTALLER_SIZE = 384 * 1024

# Runs in the demo panel through the test start-up: presses each button in turn, waits until its
# status line is no longer running, and reports what each line said to the test panel host.
PRESSER = r"""
window.addEventListener('load', async () => {
  if (location.protocol !== 'velmo-app:') return;
  const $ = (id) => document.getElementById(id);
  const settled = (id) => new Promise((resolve) => {
    const look = () => {
      const state = $(id).dataset.state;
      if (state === 'done' || state === 'failed') return resolve(state);
      setTimeout(look, 20);
    };
    look();
  });
  const line = (id) => ({state: $(id).dataset.state, text: $(id).textContent});
  const percents = [];
  new MutationObserver(() => percents.push($('progress').value))
      .observe($('progress'), {attributes: true});
  const out = {kind: 'demo', dir: document.documentElement.dir, lang: document.documentElement.lang};
  await settled('identity');
  out.identity = line('identity');
  await settled('tts-available');
  out.available = line('tts-available');
  for (const [button, key] of [['speak-bridge', 'bridge'], ['speak-direct', 'direct'],
                               ['stop', 'stop']]) {
    $('speech-status').dataset.state = 'running';
    $(button).click();
    await settled('speech-status');
    out[key] = line('speech-status');
  }
  $('stream').click();
  await settled('update-status');
  // The button comes back once the page has also stopped listening for progress, a step after
  // the status line says done.
  await new Promise((resolve) => {
    let tries = 0;
    const look = () => (!$('stream').disabled || ++tries > 250) ? resolve() : setTimeout(look, 20);
    look();
  });
  out.update = Object.assign(line('update-status'), {path: $('update-status').dataset.path,
                             progress: $('progress').value, buttonEnabled: !$('stream').disabled});
  // Where the Persian sentence draws the installer's path: the boxes of the path's leading "/",
  // of the character after it and of its last character.
  out.pathBoxes = null;
  const walker = document.createTreeWalker($('update-status'), NodeFilter.SHOW_TEXT);
  for (let node; (node = walker.nextNode());) {
    const at = node.data.indexOf(out.update.path);
    if (at < 0 || node.parentElement.closest('.en')) continue;
    const box = (i) => {
      const range = document.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const r = range.getBoundingClientRect();
      return {left: r.left, top: r.top};
    };
    out.pathBoxes = [box(at), box(at + 1), box(at + out.update.path.length - 1)];
    break;
  }
  out.percents = percents;
  out.pageText = document.body.innerText;
  fetch('https://panel.velmo.test/report', {method: 'POST', body: JSON.stringify(out)});
});
"""


class DemoPanel(unittest.TestCase):
    def run_demo(self, speech=True, extra_env=None):
        home = program.new_home()
        script = os.path.join(home, "presser.js")
        with open(script, "w") as f:
            f.write(PRESSER)
        env = dict(extra_env or {}, VELMO_PROBE_SCRIPT=script)
        shell = self.enterContext(program.Program(
            DISPLAY, name="velmo-shell-probe-demo", home=home, speech=speech, extra_env=env))
        return shell, NET.reports_until(lambda r: r.get("kind") == "demo", timeout=60)[-1]

    def test_every_native_path_works_from_the_demo_panel(self):
        shell, r = self.run_demo()
        self.assertEqual((r["dir"], r["lang"]), ("rtl", "fa"))
        self.assertEqual(r["identity"]["state"], "done")
        self.assertIn("Velmo-voting 1.0.0 (io.velmo.desktop.voting)", r["identity"]["text"])
        cases = [
            ("available", "done", "Speech Dispatcher"),
            ("bridge", "done", "velmo.tts.pong"),
            ("direct", "done", SENTENCE_EN),
            ("stop", "done", "tts_stop"),
        ]
        for key, state, words in cases:
            with self.subTest(step=key):
                self.assertEqual(r[key]["state"], state, r[key])
                self.assertIn(words, r[key]["text"])
        # The bridge speaks the Persian sentence in Persian, tts_speak the English one in
        # English, and the stop comes right after; each first cancels what is still being said.
        # A request that has not reached the server when the next one comes is replaced by it,
        # and the server may cut a message short before its module sees it, so what the module
        # was given is an in-order part of what the page asked for, each in its own language.
        asked = [(SENTENCE_FA, "fa", "0.00"), (SENTENCE_EN, "en", "0.00")]
        spoken = [(m.text, m.language, m.rate) for m in shell.speechd.spoken()]
        self.assertIn(spoken, [asked, asked[:1], asked[1:], []])

        update = r["update"]
        installer = os.path.join(shell.tmp, "velmo-update", "velmo-demo.deb")
        self.assertEqual(update["state"], "done", update)
        self.assertEqual(update["path"], installer)
        self.assertIn("velmo_update_install", update["text"])
        self.assertEqual((update["progress"], update["buttonEnabled"]), (100, True))
        # The bar moved with the progress events, piece by piece, up to the whole.
        self.assertEqual(r["percents"], sorted(r["percents"]))
        self.assertGreaterEqual(len(set(r["percents"])), 8)
        # In the Persian sentence the path still reads left to right from its leading "/": the
        # "/" is drawn at the path's left, not after its end.
        slash, after, last = r["pathBoxes"]
        self.assertEqual(slash["top"], after["top"], r["pathBoxes"])
        self.assertLess(slash["left"], after["left"], r["pathBoxes"])
        self.assertLess(slash["left"], last["left"] if last["top"] == slash["top"] else 1e9)
        with open(installer, "rb") as f:
            data = f.read()
        self.assertEqual(len(data), INSTALLER_SIZE)
        self.assertTrue(data.startswith(b"!<arch>\n"))
        # Persian first, English beneath.
        text = r["pageText"]
        self.assertLess(text.index("نمایش پنل رأی‌گیری ولمو"), text.index("Velmo voting panel"))

        # The demo never hands the installer over, so the program is still there to be closed.
        self.assertIsNone(shell.proc.poll())
        shell.close()
        self.assertEqual(shell.wait(), 0)

    def test_without_a_speech_server_the_panel_says_so(self):
        shell, r = self.run_demo(speech=False)
        self.assertEqual(r["available"]["state"], "failed")
        self.assertIn("speech-dispatcher", r["available"]["text"])
        self.assertEqual(r["bridge"]["state"], "failed")
        self.assertIn("did not answer", r["bridge"]["text"])
        self.assertEqual(r["direct"]["state"], "failed")
        self.assertEqual(r["update"]["state"], "done")


if __name__ == "__main__":
    unittest.main()
