#!/usr/bin/env python3
"""The committed sounds (res/voice/) are what tools/make-tones writes: short WAV tones and the MP3 notice sounds."""
import os
import subprocess
import sys
import tempfile
import unittest
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class MakeTonesTest(unittest.TestCase):
    def test_committed_sounds_are_the_scripts_output(self):
        with tempfile.TemporaryDirectory() as folder:
            subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make-tones"), folder], check=True)
            for name, longest in (("msg.wav", 0.5), ("key.wav", 0.1), ("ring1.wav", 2.5), ("tip.wav", 0.5),
                                  ("network_cn.wav", 0.8), ("network_en.wav", 0.8)):
                with open(os.path.join(folder, name), "rb") as made, \
                        open(os.path.join(ROOT, "res", "voice", name), "rb") as committed:
                    self.assertEqual(made.read(), committed.read(), name)
                with wave.open(os.path.join(folder, name)) as w:
                    self.assertEqual((w.getnchannels(), w.getsampwidth(), w.getframerate()), (1, 2, 22050))
                    self.assertLess(w.getnframes() / w.getframerate(), longest)
            # the notice sounds: MPEG-2 layer III frames from the first byte (no tag before them)
            for name in ("urgent_notice.mp3", "notice.mp3"):
                with open(os.path.join(folder, name), "rb") as made, \
                        open(os.path.join(ROOT, "res", "voice", name), "rb") as committed:
                    data = made.read()
                    self.assertEqual(data, committed.read(), name)
                self.assertEqual((data[0], data[1] & 0xFE), (0xFF, 0xF2), name)
                self.assertLess(len(data), 20000, name)


if __name__ == "__main__":
    unittest.main()
