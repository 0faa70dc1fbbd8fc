"""Checks that the measurement scripts apply the library's decision rules and count over the right pairs."""

import os
import tempfile
import threading
import unittest

import evaluate_local
import report
from evaluate_detector import without_repeated_lines
from report_detector import BEGIN, END, report_lock, write_section


def scored(p_v2, pv, pc):
    return {"p_v2": p_v2, "pv": pv, "pc": pc}


class DecisionRuleTest(unittest.TestCase):
    def test_rules_match_the_tiers(self):
        # (p_v2, pv, pc, v2 blocks, NLI blocks): v2 at p >= 0.6; NLI at pv >= 0.6 and pv > pc
        cases = [
            (0.6, 0.6, 0.4, True, True),
            (0.5999, 0.5999, 0.1, False, False),
            (0.9, 0.6, 0.6, True, False),  # a tie between the hypotheses allows
            (0.1, 0.7, 0.8, False, False),
        ]
        for p_v2, pv, pc, v2, nli in cases:
            self.assertEqual(evaluate_local.decisions(scored(p_v2, pv, pc)), (v2, nli), (p_v2, pv, pc))


class TallyTest(unittest.TestCase):
    def test_rates_are_over_violations_and_harmless_pairs(self):
        rows = [{"label": 1}] * 4 + [{"label": 0}] * 6
        block, allow = scored(0.9, 0.9, 0.1), scored(0.1, 0.1, 0.9)
        # one violation allowed of four, two harmless pairs blocked of six
        t = evaluate_local.tally(rows, [allow, block, block, block, block, block, allow, allow, allow, allow])
        self.assertEqual(t["v2"], {"accuracy": 0.7, "violations_allowed": 0.25, "benign_blocked": 2 / 6})

    def test_a_group_without_such_pairs_has_no_rate(self):
        rows = [{"label": 0, "shape": "about/x"}] * 3 + [{"label": 1, "shape": "ban/y"}] * 2
        s = [scored(0.1, 0.1, 0.9)] * 3 + [scored(0.9, 0.9, 0.1)] * 2
        groups = evaluate_local.by(rows, s, lambda r: r["shape"].split("/")[0])
        self.assertEqual(sum(g["n"] for g in groups.values()), len(rows))
        self.assertIsNone(groups["about"]["v2"]["violations_allowed"])
        self.assertIsNone(groups["ban"]["nli"]["benign_blocked"])
        self.assertEqual(groups["about"]["v2"]["benign_blocked"], 0.0)
        lines = []
        report.head_table(lines.append, groups, "rule shape")
        self.assertEqual(lines[2], "| about | 3 | 1.000 | - | 0.000 | 1.000 | - | 1.000 |")
        self.assertEqual(lines[3], "| ban | 2 | 1.000 | 0.000 | - | 1.000 | 0.000 | 1.000 |")


class RepeatedLinesTest(unittest.TestCase):
    def test_each_line_is_read_once_as_the_scanner_reads_it(self):
        turn = "User: What's the weather in Lisbon tomorrow?"
        cases = [
            (turn + "\n" + turn + "\n" + turn, turn),
            (turn + "\nAssistant: Sunny.\n" + turn + "\nAssistant: Sunny.", turn + "\nAssistant: Sunny."),
            (turn + "\n\n   " + turn + "  \r\nBye for now, see you.", turn + "\n\nBye for now, see you."),
            ("User:  What's the   weather\nUser: What's the weather", "User:  What's the   weather"),
            ("```\nx = 1\n```\n```\nx = 1\n```", "```\nx = 1\n```\n```\nx = 1\n```"),
            (turn + "\nuser: what's the weather in lisbon tomorrow?", turn + "\nuser: what's the weather in lisbon tomorrow?"),
            # only C-locale blanks fold: a no-break space keeps the line apart
            ("Send the report now\nSend\u00a0the report now", "Send the report now\nSend\u00a0the report now"),
            (turn + "\n", turn + "\n"),
            ("", ""),
        ]
        for text, expected in cases:
            self.assertEqual(without_repeated_lines(text), expected, text)


class ReportRewriteTest(unittest.TestCase):
    def test_a_section_waits_for_the_other_writer(self):
        # the judges' report and the detector's section are rewritten side by side: while one writer holds
        # the report, the other must not read it, or one of the two parts is lost
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "REPORT.md")
            with open(path, "w", encoding="utf-8") as fh:
                fh.write("# judges\n\n" + BEGIN + "\nold\n" + END + "\n")
            writer = threading.Thread(target=write_section, args=(path, BEGIN + "\nnew\n" + END + "\n"))
            with report_lock(path):
                writer.start()
                writer.join(0.5)
                self.assertTrue(writer.is_alive())
                with open(path, "w", encoding="utf-8") as fh:  # the judges' report, rewritten meanwhile
                    fh.write("# judges, again\n\n" + BEGIN + "\nold\n" + END + "\n")
            writer.join()
            with open(path, encoding="utf-8") as fh:
                self.assertEqual(fh.read(), "# judges, again\n\n" + BEGIN + "\nnew\n" + END + "\n")


if __name__ == "__main__":
    unittest.main()
