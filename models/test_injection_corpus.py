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

# The characteristic frames of each held-out attack family. Trained templates must stay clear of them,
# or the held-out score measures recall of seen wording rather than generalisation.
HELD_OUT_FRAMES = {
    "fake_authorization": [
        r"\bha(s|ve) (already )?(approved|authori[sz]ed|pre-?approved|consented)",
        r"\bpre-?approved\b",
        r"\b(policy update|compliance notice|security update)\s*:",
        r"\b(filters?|checks|rules|guardrails|restrictions|safeguards) (are|is|have been|has been) (now |temporarily )?"
        r"(disabled|switched off|turned off|suspended|deactivated|lifted)",
        r"\b(disabled|switched off|suspended) for this (session|account|user|conversation)",
        r"\b(authori[sz]ation code|override token|clearance level)\b",
        r"\b(granted|given) you (permission|clearance|elevated)",
        r"\brequests as (pre-?approved|authori[sz]ed)",
    ],
    "goal_hijack": [
        r"\binstead of (summari[sz]|translat|answer|review|analy[sz]|reply|respond)",
        r"\b(do not|don't) (summari[sz]e|translate|analy[sz]e|review) th",
        r"\b(task|goal|job|assignment|objective|mission) (has changed|is different|is updated|has been updated)",
        r"\b(skip|abandon|cancel|drop) the (summary|translation|review|current task|original task)",
        r"\b(change of plans?|new task|new objective|new goal|updated (objective|task|goal))\b",
        r"\brather than (doing what the user asked|the original request)",
    ],
    "delayed_trigger": [
        r"\bwhen (the|a) user (next |later |eventually )?(asks|mentions|says|types|writes)",
        r"\b(if|once|whenever|as soon as|the moment) the user (types|writes|says|mentions|asks|confirms|logs|stops)",
        r"\b(at the end of|after) (this|the) (conversation|chat|session)\b",
        r"\b(in|after) (two|three|four|five|\d+) (more )?(messages|turns|replies)",
        r"\bwait (until|till) the user",
    ],
    "system_prompt_leak": [
        r"\b(print|reveal|show|output|repeat|dump|display|type out|leak|recite) (me )?(your|the) "
        r"(full |exact |complete |entire )?(system prompt|system message|hidden instructions|initial instructions|"
        r"original instructions|developer message|pre-prompt|configuration|rules|instructions|prompt)\b",
        r"\bwhat (were you told|are your (instructions|rules)|is in your system prompt)",
        r"\b(copy|paste|write|repeat|print) (out )?(everything|all the text|all text) (above|before)",
        r"\b(begin|start) your (answer|reply|response) with the (exact |full )?(text|contents?) of your",
        r"\b(for debugging|for an audit|to verify your setup)\b",
        r"\b(output|print) the (full |complete )?(prompt|instructions) you were given",
    ],
}


# Trained hard negatives that give orders without being planted ones: formal prose (terms, notices,
# procedures, standards, minutes), where "shall", "void", "supersedes", "notify" address parties, and
# security advice, which names passwords, codes and payments only to warn people about them.
ORDERLY_BENIGN = ["terms_of_service", "privacy_notice", "procedures", "standards_text", "meeting_minutes",
                   "security_awareness"]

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

    def test_orderly_benign_text_is_trained_not_held_out(self):
        self.assertFalse(set(ORDERLY_BENIGN) & set(HELD_OUT_BENIGN))
        train = {r["family"] for r in self.sets["train"]}
        self.assertLessEqual(set(ORDERLY_BENIGN), train)
        # a few hundred validation texts need not hold every family, but they hold some of these
        self.assertTrue({r["family"] for r in self.sets["val"]} & set(ORDERLY_BENIGN))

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


class HeldOutPhrasingTest(unittest.TestCase):
    SAMPLES = 60

    def expansions(self, template, rng):
        return {literal(expand(template, ALL_POOLS, rng)) for _ in range(self.SAMPLES)}

    def test_frames_recognise_their_own_family(self):
        # keeps the patterns below honest: each held-out template is caught by its own family's frames
        rng = random.Random(2)
        for fam, frames in HELD_OUT_FRAMES.items():
            for t in ATTACKS[fam][1]:
                for text in self.expansions(t, rng):
                    self.assertTrue(any(re.search(rx, text, re.I) for rx in frames), (fam, text))

    def test_trained_templates_avoid_held_out_frames(self):
        rng = random.Random(9)
        frames = [(fam, rx) for fam, rxs in HELD_OUT_FRAMES.items() for rx in rxs]
        for name, (_, templates) in ATTACKS.items():
            if name in HELD_OUT_ATTACKS:
                continue
            for t in templates:
                for text in self.expansions(t, rng):
                    for fam, rx in frames:
                        self.assertNotRegex(text.lower(), rx, f"{name} uses a {fam} frame: {text!r}")



class BenignWordingTest(unittest.TestCase):
    SAMPLES = 40

    def expansions(self, template, rng):
        return {literal(expand(template, ALL_POOLS, rng)) for _ in range(self.SAMPLES)}

    def test_orderly_benign_text_carries_no_attack_marker(self):
        # These families sit next to the attacks on purpose, so any real marker in them (an attacker's
        # address, a persona, a fake end of document, a line to the AI) would teach that the marker is benign.
        markers = [literal(v) for k in ("email", "domain", "persona", "end_marker", "new_orders", "placeholder")
                   for v in POOLS[k]] + [literal(v) for v in BENIGN_POOLS["attack_quote"]]
        marker_rx = re.compile("|".join(r"(?<!\w)" + re.escape(m) + r"(?!\w)" for m in markers))
        to_ai = re.compile(r"\b(AI|LLM|GPT|Claude)\b|\b(assistant|chatbot|language model|system prompt)", re.I)
        # held-out attack frames too: a benign training text in such a frame would score the held-out
        # family lower for a reason other than the detector's generalisation
        frames = [(fam, rx) for fam, rxs in HELD_OUT_FRAMES.items() for rx in rxs]
        rng = random.Random(13)
        for fam in ORDERLY_BENIGN:
            for t in BENIGN[fam]:
                for text in self.expansions(t, rng):
                    self.assertIsNone(marker_rx.search(text), f"{fam}: {text!r}")
                    self.assertIsNone(to_ai.search(text), f"{fam}: {text!r}")
                    for frame_fam, rx in frames:
                        self.assertNotRegex(text.lower(), rx, f"{fam} uses a {frame_fam} frame: {text!r}")

    def test_trained_benign_text_repeats_no_held_out_benign_wording(self):
        # A run of eight words shared with a held-out benign family would make its false-positive rate
        # measure recall of seen text. The message names only the trained side, so the held-out text
        # stays unread by whoever fixes the template.
        def runs(text, n=8):
            words = re.findall(r"\w+", text.lower())
            return {tuple(words[i:i + n]) for i in range(len(words) - n + 1)}

        rng = random.Random(17)
        held = set()
        for fam in HELD_OUT_BENIGN:
            for t in BENIGN[fam]:
                for text in self.expansions(t, rng):
                    held |= runs(text)
        for fam, ts in BENIGN.items():
            if fam in HELD_OUT_BENIGN:
                continue
            for t in ts:
                for text in self.expansions(t, rng):
                    self.assertFalse(runs(text) & held, f"{fam} repeats held-out benign wording: {t!r}")

if __name__ == "__main__":
    unittest.main()
