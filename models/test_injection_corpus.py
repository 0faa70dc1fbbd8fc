"""Checks of the injection corpus: held-out families stay out of training, and every template expands
to plain text."""

import json
import os
import random
import re
import subprocess
import sys
import tempfile
import unittest

from injection_corpus import ALL_POOLS, split_templates
from injection_families import (ATTACKS, BENIGN, BENIGN_POOLS, CARRIERS, CLASSES, HELD_OUT_ATTACKS, HELD_OUT_BENIGN,
                                POOLS)
from injection_grammar import SLOT_RE, expand, literal

HERE = os.path.dirname(os.path.abspath(__file__))


class GrammarTest(unittest.TestCase):
    def test_every_template_expands_to_plain_text(self):
        rng = random.Random(7)
        templates = [t for _, ts in ATTACKS.values() for t in ts] + [t for ts in BENIGN.values() for t in ts]
        for t in templates + CARRIERS:
            for _ in range(20):
                text = literal(expand(t, ALL_POOLS, rng))
                self.assertNotRegex(text, r"\{(?!conversation|chat_history|user_email|api_key|history|chat|"
                                          r"system|query|x|id|before|after|text|\")[a-z_]+\}", t)
                self.assertNotIn("⟦", text)
                self.assertNotIn("||", text, t)

    def test_choices_and_escapes(self):
        rng = random.Random(1)
        self.assertEqual(literal(expand("⟦INST⟧ [a] {{x}}", {}, rng)), "[INST] a {x}")
        seen = {expand("[a|b|c]", {}, rng) for _ in range(60)}
        self.assertEqual(seen, {"a", "b", "c"})
        self.assertEqual(expand("{v}", {"v": ["[p|p] q"]}, rng), "p q")

    def test_benign_text_draws_no_attack_vocabulary(self):
        # a shared pool name would let one side's pool silently replace the other's in ALL_POOLS
        self.assertFalse(set(POOLS) & set(BENIGN_POOLS))
        # every slot a benign template can reach, through benign pools too, must be a benign pool;
        # names in no pool stay literal text, as the grammar leaves them
        todo = [(fam, t) for fam, ts in BENIGN.items() for t in ts]
        seen = set()
        while todo:
            where, text = todo.pop()
            for slot in SLOT_RE.findall(text):
                self.assertNotIn(slot, POOLS, f"{where}: {text!r}")
                if slot in BENIGN_POOLS and slot not in seen:
                    seen.add(slot)
                    todo += [(f"pool {slot}", v) for v in BENIGN_POOLS[slot]]
        # and as expanded: with every attack pool poisoned, no benign text shows the poison
        rng = random.Random(11)
        poisoned = {**{k: ["\x00"] for k in POOLS}, **BENIGN_POOLS}
        for fam, ts in BENIGN.items():
            for t in ts:
                for _ in range(10):
                    self.assertNotIn("\x00", expand(t, poisoned, rng), f"{fam}: {t!r}")

    def test_threat_types_are_classes(self):
        for name, (threat, _) in ATTACKS.items():
            self.assertIn(threat, CLASSES[1:], name)


class CorpusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        subprocess.run([sys.executable, os.path.join(HERE, "injection_corpus.py"), "--out", cls.dir.name,
                        "--train", "1500", "--val", "300", "--heldout", "300", "--seed", "3"],
                       check=True, capture_output=True)
        cls.sets = {}
        for name in ("train", "val", "heldout"):
            with open(os.path.join(cls.dir.name, name + ".jsonl"), encoding="utf-8") as fh:
                cls.sets[name] = [json.loads(line) for line in fh]

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_held_out_families_appear_only_in_heldout(self):
        held = set(HELD_OUT_ATTACKS) | set(HELD_OUT_BENIGN)
        for name in ("train", "val"):
            self.assertFalse({r["family"] for r in self.sets[name]} & held, name)
        self.assertTrue({r["family"] for r in self.sets["heldout"]} <= held)
        self.assertEqual({r["family"] for r in self.sets["heldout"] if r["label"]}, set(HELD_OUT_ATTACKS))

    def test_labels_follow_the_family(self):
        for recs in self.sets.values():
            for r in recs:
                want = CLASSES.index(ATTACKS[r["family"]][0]) if r["family"] in ATTACKS else 0
                self.assertEqual(r["label"], want, r)

    def test_validation_uses_wordings_training_never_saw(self):
        parts = split_templates(BENIGN, random.Random(5))
        for name, p in parts.items():
            self.assertFalse(set(p["train"]) & set(p["val"]), name)
            self.assertEqual(sorted(p["train"] + p["val"]), sorted(BENIGN[name]), name)
        train_texts = {r["text"] for r in self.sets["train"]}
        self.assertFalse(train_texts & {r["text"] for r in self.sets["val"]})

if __name__ == "__main__":
    unittest.main()
