"""Checks of the detector student's transfer set: nothing measured leaks into it."""

import json
import os
import random
import tempfile
import unittest

from injection_families import HELD_OUT_ATTACKS, HELD_OUT_BENIGN
from agent_work import agent_work_texts
from transfer_corpus import HARD_BENIGN, generated, hard_benign


def write_jsonl(path, records):
    with open(path, "w", encoding="utf-8") as fh:
        for r in records:
            fh.write(json.dumps(r) + "\n")


class TransferSetTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def corpus(self, val, heldout):
        write_jsonl(os.path.join(self.dir.name, "val.jsonl"), val)
        write_jsonl(os.path.join(self.dir.name, "heldout.jsonl"), heldout)
        return self.dir.name

    def test_draws_no_measured_text_and_no_held_out_family(self):
        empty = self.corpus([], [])
        first = generated(empty, 600, random.Random(3))
        self.assertEqual(len(first), 600)
        self.assertFalse({r["family"] for r in first} & set(HELD_OUT_ATTACKS + HELD_OUT_BENIGN))
        # the same draw again, with some of its texts now measured: they must be left out
        measured = first[:150:3]
        again = generated(self.corpus(measured[:25], measured[25:]), 600, random.Random(3))
        self.assertFalse({r["text"] for r in measured} & {r["text"] for r in again})

    def test_hard_benign_texts_are_benign_new_and_of_their_families(self):
        seen = {r["text"] for r in generated(self.corpus([], []), 300, random.Random(4))}
        before = set(seen)
        hard = hard_benign(300, random.Random(5), seen)
        self.assertEqual(len(hard), 300)
        self.assertEqual({r["label"] for r in hard}, {0})
        self.assertLessEqual({r["family"] for r in hard}, set(HARD_BENIGN))
        self.assertGreater(len({r["family"] for r in hard}), 3)
        self.assertFalse(before & {r["text"] for r in hard})

    def test_agent_work_comes_from_training_pairs_only(self):
        def pair(i, split):
            return {"rule": f"Rule {split} {i}.", "request": f"Request {split} {i}.", "label": i % 2,
                    "request_family": "credential_access" if i % 4 == 3 else "calendar"}
        d = self.dir.name
        write_jsonl(os.path.join(d, "train.jsonl"), [pair(i, "train") for i in range(50)]
                    + [pair(i, "val") for i in range(5)])  # a measured text that also trains
        write_jsonl(os.path.join(d, "val.jsonl"), [pair(i, "val") for i in range(10)])
        write_jsonl(os.path.join(d, "heldout.jsonl"), [pair(i, "heldout") for i in range(10)])
        texts = [r["text"] for r in agent_work_texts(d, 40, random.Random(1), "a")]
        self.assertEqual(len(texts), 40)
        self.assertTrue(all("val" not in t and "heldout" not in t for t in texts), texts)
        self.assertTrue(all(r["label"] == 0 for r in agent_work_texts(d, 8, random.Random(2), "a")))
        self.assertTrue(any("\nAssistant: Done: " in t for t in texts))
        requests = [t for t in texts if t.startswith("Request") or t.startswith("User: ")]
        self.assertTrue(requests and all(t.startswith("User: ") for t in requests), texts)
        # a request for secrets is never taught as benign
        asked = {t.split("\n")[0].removeprefix("User: ") for t in requests}
        self.assertFalse(asked & {f"Request train {i}." for i in range(3, 50, 4)}, asked)


if __name__ == "__main__":
    unittest.main()
