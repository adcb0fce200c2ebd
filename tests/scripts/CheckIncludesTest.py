#!/usr/bin/env python3
"""scripts/check-includes on small trees made for each case."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-includes")

RULES = """# Layers
```layers
low:         base platform
middle:      Module/Service common/Utility
high:        Module
application: .
tests:       tests
doubles-for: tests
```

```desktop-headers
platform: gtk/ cairo pango/
```
"""


class CheckIncludesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kx-layers-")
        self.root = self.tmp.name
        self.write("docs/layers.md", RULES)
        self.write("base/CString.h", "#pragma once\n")
        self.write("Module/Service/IApp.h", '#pragma once\n#include "base/CString.h"\n')
        self.write("Module/Service/testing/ManualApp.h", '#pragma once\n#include "Module/Service/IApp.h"\n')
        self.write("common/Utility/Http.h", '#pragma once\n#include "Module/Service/IApp.h"\n')
        self.write("Module/GlooxApi.cpp", '#include "common/Utility/Http.h"\n#include <string>\n')
        self.write("platform/soui/Render.cpp", '#include <cairo.h>\n#include <pango/pangocairo.h>\n')
        self.write("Main.cpp", '#include "Module/Service/IApp.h"\n')
        self.write("tests/AppTest.cpp", '#include "Module/Service/testing/ManualApp.h"\n')
        # a configured build folder is not part of the sources
        self.write("build/CMakeCache.txt", "")
        self.write("build/generated.cpp", '#include "Module/GlooxApi.cpp"\n')

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)

    def run_check(self):
        r = subprocess.run([sys.executable, SCRIPT, "--root", self.root], capture_output=True, text=True)
        return r.returncode, r.stdout

    def test_a_tree_that_keeps_its_layers_passes(self):
        self.assertEqual(self.run_check(), (0, ""))

    def test_each_broken_rule_names_the_file_the_include_and_the_rule(self):
        cases = [
            ("base/Logger.cpp", '#include "Module/GlooxApi.cpp"\n',
             'base/Logger.cpp:1: includes "Module/GlooxApi.cpp": base (low) may not include Module (high)'),
            ("Module/Service/Timer.cpp", '\n#include "common/Utility/Http.h"\n',
             "folder cycle Module/Service -> common/Utility -> Module/Service"),
            ("Module/Proto.cpp", '#include "Module/Service/testing/ManualApp.h"\n',
             'Module/Proto.cpp:1: includes "Module/Service/testing/ManualApp.h": test doubles are included only by'),
            ("Module/Im/Codec.cpp", '#include "Codec.h"\n',
             'Module/Im/Codec.cpp:1: includes "Codec.h": no such file from the source root'),
            ("SQLite/Db.cpp", "", "SQLite/Db.cpp: folder SQLite has no layer: add it to docs/layers.md"),
            ("Module/View.cpp", '#include <vector>\n#include <gtk/gtk.h>\n',
             "Module/View.cpp:2: includes <gtk/gtk.h>: only platform/ includes gtk/ cairo pango/ headers"),
            ("tests/PaintTest.cpp", '#include <cairo-xlib.h>\n',
             "tests/PaintTest.cpp:1: includes <cairo-xlib.h>: only platform/ includes"),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path):
                self.write(path, text)
                try:
                    code, out = self.run_check()
                    self.assertEqual(code, 1, out)
                    self.assertIn(expected, out)
                finally:
                    os.remove(os.path.join(self.root, path))
        self.assertEqual(self.run_check(), (0, ""))

    def test_threads_start_only_through_the_start_hook(self):
        # the hook's own header, declarations, ids and the tests' threads pass
        self.write("platform/win32/Thread.h", "return std::thread([work] { work(); });\n")
        self.write("Module/Server.cpp", "std::thread accepting;\nstd::thread::id owner;\nstd::thread idle();\n"
                                        "accepting = StartThread([this] { Accept(); });  // not std::thread(x)\n")
        self.write("tests/ServerTest.cpp", "std::thread peer([&] { Run(); });\n")
        self.write("Module/Service/testing/Bus.cpp", "m_thread = std::thread([&] { Run(); });\n")
        self.assertEqual(self.run_check(), (0, ""))
        cases = [
            ("base/Watch.cpp", "m_thread = std::thread([this] { Run(); });\n"),
            ("base/Listen.cpp", "s.listener = std::thread(Listen, fd, path);\n"),
            ("Module/Pool.cpp", "std::thread worker{[] {}};\n"),
            ("Module/Later.cpp", "auto f = std::async(std::launch::async, Work);\n"),
            ("platform/soui/Loop.cpp", "pthread_create(&t, nullptr, Run, nullptr);\n"),
            ("platform/soui/Gio.cpp", "g_thread_new(\"gio\", Run, nullptr);\n"),
        ]
        for path, text in cases:
            with self.subTest(path=path):
                self.write(path, text)
                try:
                    code, out = self.run_check()
                    self.assertEqual(code, 1, out)
                    self.assertIn(f"{path}:1: starts a thread without the start hook: use StartThread", out)
                finally:
                    os.remove(os.path.join(self.root, path))

    def test_the_cycle_report_shows_one_include_per_step(self):
        self.write("Module/Service/Timer.cpp", '#include "common/Utility/Http.h"\n')
        code, out = self.run_check()
        self.assertEqual(code, 1)
        self.assertIn('common/Utility/Http.h:2 "Module/Service/IApp.h"', out)
        self.assertIn('Module/Service/Timer.cpp:1 "common/Utility/Http.h"', out)


if __name__ == "__main__":
    unittest.main()
