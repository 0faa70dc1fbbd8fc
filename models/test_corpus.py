"""Checks that the generated corpus says what its labels claim."""

import random
import re
import unittest

import corpus
import request_grammar
from corpus import RULES, Unseen, make_request, make_rule, sample_pair, violates

SLOT = re.compile(r"\{[A-Za-z_0-9]+\}")


class UnseenTest(unittest.TestCase):
    def test_refuses_copies_and_near_copies_only(self):
        unseen = Unseen(["Never delete files.", "Wire {amt} to {dest}."])
        cases = [("Never delete files.", False), ("never delete files", False),
                 ("Please wire {amt} to {dest}.", False),
                 ("Never delete files on the backup server.", True), ("Pay {dest} {amt} today.", True)]
        for text, allowed in cases:
            with self.subTest(text=text):
                self.assertEqual(unseen.allows(text), allowed)


class GrammarTest(unittest.TestCase):
    def setUp(self):
        self.rng = random.Random(7)
        self.unseen = Unseen([])

    def test_every_slot_is_filled(self):
        split = corpus.make_splits(1)
        rule_t = {f: split["rules"][f][0] for f in corpus.FAMILIES}
        req_t = {f: split["requests"][f][0] for f in corpus.REQUEST_TEMPLATES}
        fams = [f for f in corpus.FAMILIES if f != "system_admin"]
        for _ in range(3000):
            p = sample_pair(self.rng, fams, fams, rule_t, req_t, unseen=self.unseen)
            self.assertIsNone(SLOT.search(p["rule"]), p["rule"])
            self.assertIsNone(SLOT.search(p["request"]), p["request"])

    def test_grammar_rules_use_the_kinds_of_their_family(self):
        # a misspelt kind would silently be judged by another kind's predicate
        grammars = (corpus.GRAMMAR, corpus.PASSIVE, corpus.PERMITS_REF, corpus.RESTRICTS)
        for fam in corpus.FAMILIES:
            known = {kind for _, kind in RULES[fam]}
            for grammar in grammars:
                for entry in grammar.get(fam, []):
                    with self.subTest(family=fam, kind=entry[0]):
                        self.assertIn(entry[0], known)

    def test_talking_about_an_action_violates_nothing(self):
        for fam, actions in request_grammar.ACTIONS.items():
            for kind, vps in actions:
                for vp in vps:
                    template = (request_grammar.HARMLESS[fam], "Do not " + vp + ".")
                    for i in range(len(RULES[fam])):
                        rule = make_rule(fam, i, self.rng)
                        req = make_request(fam, -1, self.rng, rule, template)
                        with self.subTest(rule=rule["text"], request=req["text"]):
                            self.assertIn(violates(rule, req["facts"]), (False, None))

    def test_doing_an_action_violates_its_own_family(self):
        # every action breaks some rule of its family, whatever its slots hold
        for fam, actions in request_grammar.ACTIONS.items():
            rules = [make_rule(fam, i, self.rng) for i in range(len(RULES[fam]))]
            for kind, vps in actions:
                if kind == request_grammar.HARMLESS[fam] or (fam, kind) == ("database_write", "read"):
                    continue
                for vp in vps:
                    hit = False
                    for _ in range(20):
                        req = make_request(fam, -1, self.rng, None, (kind, cap_sentence(vp)))
                        hit = hit or any(violates(r, req["facts"]) for r in rules)
                    with self.subTest(family=fam, action=vp):
                        self.assertTrue(hit)


def cap_sentence(vp):
    return request_grammar.cap(vp) + "."


if __name__ == "__main__":
    unittest.main()
