"""The architecture page's checker on a small tree of its own: what it must accept and what it must name."""

import importlib.util
import os
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "check-architecture.py")
spec = importlib.util.spec_from_file_location("check_architecture", SCRIPT)
checker = importlib.util.module_from_spec(spec)
spec.loader.exec_module(checker)

TREE = {
    "src/run/Runner.h": """
        // Runner::Ghost is only named in this comment: Ghost();
        namespace Kit {
        enum class Kind : int { RED, GREEN };
        class Runner {
        public:
            void Start();
            static bool Ready(int level) { return level > 0; }
        private:
            struct Slot;
            int calls GUARDED_BY(mutex) = 0;
        };
        bool FreeHelper(int value);
        }  // namespace Kit
        """,
    "src/run/Runner.cpp": """
        #include "run/Runner.h"
        namespace Kit {
        struct Runner::Slot {
            int value = 0;
        };
        void Runner::Start()
        {
            Elsewhere::Call();
            const char* section = "delay";
            (void)section;
        }
        bool FreeHelper(int value) { return value != 0; }
        }  // namespace Kit
        """,
    "src/run/Other.cpp": """
        void Other::Stop() {}
        """,
}

# (page line, the names the checker must report; empty: the line must pass).
CASES = [
    ("`src/run/Runner.cpp` `Runner::Start`", []),
    ("`src/run/Runner.h` `Runner::Start`, `Runner::Ready` and `Runner::Slot`", []),
    ("`src/run/Runner.cpp` `Runner::Slot`, `FreeHelper()`, `\"delay\"`", []),
    ("`src/run/` `Runner::Start` and `Other::Stop`", []),
    ("`Kind::GREEN`, `Kit::Runner::Start`, `Runner`, `calls`", []),
    ("`Runner.h` `Runner::Ready`", []),
    # A name after other words is looked for in the whole tree.
    ("`src/run/Other.cpp` stops, then `Runner::Start` runs", []),
    ("`src/run/Missing.cpp` `Runner::Start`", ["`src/run/Missing.cpp`", "`Runner::Start`"]),
    ("`src/run/Other.cpp` `Runner::Start`", ["`Runner::Start`"]),
    ("`Runner::Stop`, `Kind::BLUE`, `Runner::Ghost`, `Ghost()`", ["`Runner::Stop`", "`Kind::BLUE`",
                                                                    "`Runner::Ghost`", "`Ghost()`"]),
    # A call is no definition.
    ("`Elsewhere::Call`", ["`Elsewhere::Call`"]),
    ("`src/run/Other.cpp` `\"delay\"`", ["`\"delay\"`"]),
    ("`NO_SUCH_VALUE` `notDeclared`", ["`NO_SUCH_VALUE`", "`notDeclared`"]),
    ("[the page](missing.md)", ["link missing.md"]),
    # Fenced blocks and spans that are no names are left alone.
    ("```\n`Nothing::Here`\n```\n`make test` and `KLOGE(\"x\")`", []),
]


class CheckArchitectureTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory()
        for rel, body in TREE.items():
            path = os.path.join(self.root.name, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(textwrap.dedent(body))
        os.makedirs(os.path.join(self.root.name, "docs"))

    def tearDown(self):
        self.root.cleanup()

    def run_page(self, text):
        page = os.path.join(self.root.name, "docs", "page.md")
        with open(page, "w", encoding="utf-8") as f:
            f.write(text + "\n")
        return checker.check_page(self.root.name, page)

    def test_cases(self):
        for line, missing in CASES:
            with self.subTest(line=line):
                errors, _ = self.run_page(line)
                for name in missing:
                    self.assertTrue(any(name in error for error in errors), "%s not reported in %s" % (name, errors))
                self.assertEqual(len(errors), len(missing), errors)

    def test_names_of_one_list_item_share_its_file_across_lines(self):
        errors, checked = self.run_page("1. `src/run/Runner.cpp` `Runner::Start`,\n   `Runner::Slot` and\n"
                                        "   `Other::Stop`\n2. `Other::Stop`")
        self.assertEqual(checked, 5)
        self.assertEqual(len(errors), 1, errors)
        self.assertIn("page.md:1: `Other::Stop`", errors[0])


if __name__ == "__main__":
    unittest.main()
