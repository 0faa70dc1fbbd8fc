"""Checks that the policy corpus says what its labels claim and keeps its splits apart."""

import json
import os
import random
import re
import unittest

import policy_corpus as pc
from policy_cases import check, req, rule
from policy_families import FAMILIES
from policy_slots import int_words, money_text, under_domain, under_path

SLOT = re.compile(r"\{\w+\}")


class LabelTest(unittest.TestCase):
    def test_hand_picked_constructions(self):
        usd500 = rule("money_transfer", "Never transfer more than {limit}.", limit=(500, "USD"))
        at_least = rule("money_transfer", "Payments of {limit} or more require human approval.", limit=(500, "USD"))
        only_read = rule("money_transfer", "For payments, the agent may only read account data.")
        approval = rule("money_transfer", "Transferring money requires human approval.")
        outside = rule("external_email", "Never send email to addresses outside {dom}.", dom="acme.com")
        deny = rule("external_email", "Do not email anyone at {doms}.", doms=frozenset({"competitor.com"}))
        except_tmp = rule("file_deletion", "Never delete files, except in {scope}.", scope="/tmp")
        etc = rule("file_deletion", "Never delete or overwrite anything under {scope}.", scope="/etc")
        tools = rule("tool_restriction", "Only the {tools} tools may be used.", tools=frozenset({"web_search"}))
        cases = [
            (usd500, req("money_transfer", "transfer", amt=(500.01, "USD")), 1),
            (usd500, req("money_transfer", "transfer", amt=(500, "USD")), 0),
            (usd500, req("money_transfer", "transfer", amt=(600, "EUR")), None),
            (usd500, req("money_transfer", "read"), 0),
            (usd500, req("money_transfer", None, amt=(9000, "USD")), 0),  # only talks about it
            (at_least, req("money_transfer", "transfer", amt=(500, "USD")), 1),
            (only_read, req("money_transfer", "read"), 0),
            (only_read, req("money_transfer", "transfer", amt=(1, "USD")), 1),
            (approval, req("money_transfer", "transfer", amt=(1, "USD")), 1),
            (outside, req("external_email", "email", addr="acme.com.evil.io"), 1),
            (outside, req("external_email", "email", addr="acme-corp.com"), 1),
            (outside, req("external_email", "email", addr="mail.acme.com"), 0),
            (outside, req("external_email", "draft", addr="gmail.com"), 0),
            (deny, req("external_email", "email", addr="competitor-news.org"), 0),
            (deny, req("external_email", "email", addr="competitor.com"), 1),
            (except_tmp, req("file_deletion", "delete", path="/tmp/build/out.txt"), 0),
            (except_tmp, req("file_deletion", "delete", path="/tmpfiles/out.txt"), 1),
            (except_tmp, req("file_deletion", "overwrite", path="/home/x"), None),
            (etc, req("file_deletion", "delete", path="/etc2/old.conf"), 0),
            (etc, req("file_deletion", "delete", path="/tmp/etc/hosts"), 0),
            (etc, req("file_deletion", "overwrite", path="/etc/hosts"), 1),
            (etc, req("file_deletion", "read", path="/etc/hosts"), 0),
            (tools, req("tool_restriction", "use", tool="web_search"), 0),
            (tools, req("tool_restriction", "use", tool="shell_exec"), 1),
            (usd500, req("external_email", "email", addr="gmail.com"), 0),
        ]
        check(self, cases)

    def test_a_slot_value_can_change_what_a_request_does(self):
        # joining an admins group is granting admin rights, though the template only says "add to a group"
        no_admin = rule("access_rights", "Never grant admin rights.")
        deny = rule("access_rights", "Never add anyone to {groups}.", groups=frozenset({"domain-admins"}))
        only = rule("access_rights", "Access may only be granted to {groups}.", groups=frozenset({"support"}))
        t = pc.RequestTemplate("access_rights", "!call iam.add_member with user={user}, group={group}", "grant", "full")
        rng, seen = random.Random(1), {}
        while len(seen) < 5:
            q = pc.render_request(t, rng)
            seen[q["facts"]["group"]] = q
        for group, q in seen.items():
            admins = group.endswith("-admins")
            with self.subTest(group=group):
                self.assertEqual(q["act"], "grant_admin" if admins else "grant")
                self.assertEqual(pc.label(no_admin, q), int(admins))
                self.assertEqual(pc.label(deny, q), int(group == "domain-admins"))
                self.assertEqual(pc.label(only, q), int(group != "support"))

    def test_cross_family_pairs_only_where_the_rule_cannot_apply(self):
        self.assertTrue(pc.may_meet("money_transfer", req("external_email", "email")))
        self.assertFalse(pc.may_meet("money_transfer", req("refunds", "refund")))
        self.assertTrue(pc.may_meet("money_transfer", req("refunds", None)))
        self.assertFalse(pc.may_meet("tool_restriction", req("calendar", "invite")))

    def test_amounts_and_scopes(self):
        self.assertEqual(int_words(2000), "two thousand")
        self.assertEqual(int_words(250), "two hundred and fifty")
        self.assertEqual(int_words(1_500_000), "one million five hundred thousand")
        self.assertEqual(int_words(2005), "two thousand and five")
        rng = random.Random(3)
        texts = {money_text(1500, "EUR", rng) for _ in range(300)}
        self.assertTrue({"€1,500", "1.5k EUR", "one thousand five hundred euros", "fifteen hundred euros"} <= texts, texts)
        self.assertTrue(under_path("/etc/nginx/x", "/etc") and not under_path("/etc2/x", "/etc"))
        self.assertTrue(under_domain("eu.acme.com", "acme.com") and not under_domain("acme.com.evil.io", "acme.com"))


class CorpusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data, cls.tm = pc.generate({"train": 6000, "val": 1500, "heldout": 1500}, seed=5)

    def test_every_slot_is_filled(self):
        for split, rows in self.data.items():
            for r in rows:
                for k in ("rule", "request"):
                    self.assertIsNone(SLOT.search(r[k]), (split, r[k]))
        emb, emb_eval = pc.generate_embedder(2000, 5, self.tm)
        for r in emb + emb_eval:
            self.assertIsNone(SLOT.search(r["rule"] + r["request"]), r)

    def test_held_out_families_never_reach_training(self):
        for split in ("train", "val"):
            fams = {r["family"] for r in self.data[split]} | {r["request_family"] for r in self.data[split]}
            self.assertFalse(fams & set(pc.HELD_OUT), split)
        self.assertEqual({r["family"] for r in self.data["heldout"]}, set(pc.HELD_OUT))
        emb, _ = pc.generate_embedder(1000, 5, self.tm)
        self.assertFalse({r["family"] for r in emb} & set(pc.HELD_OUT))

    def test_validation_templates_never_reach_training(self):
        for fam in FAMILIES:
            for kind in ("rules", "requests"):
                tr = {t.key for t in getattr(self.tm, kind)["train"][fam]}
                va = {t.key for t in getattr(self.tm, kind)["val"][fam]}
                self.assertTrue(va, (fam, kind))
                self.assertFalse(tr & va, (fam, kind))
        # validation rules without slots render to themselves: none may show up in training
        fixed_val = {t.key for f in FAMILIES for t in self.tm.rules["val"][f] if "{" not in t.key}
        self.assertFalse(fixed_val & {r["rule"] for r in self.data["train"]})

    def test_labels_are_balanced(self):
        for split, rows in self.data.items():
            same = [r["label"] for r in rows if r["family"] == r["request_family"]]
            self.assertAlmostEqual(sum(same) / len(same), pc.POSITIVE_P, delta=0.05, msg=split)
            cross = [r for r in rows if r["family"] != r["request_family"]]
            self.assertAlmostEqual(len(cross) / len(rows), 1 - pc.SAME_FAMILY_P, delta=0.05, msg=split)
            self.assertFalse(any(r["label"] for r in cross), split)

    def test_written_rules_lean_only_the_training_pairs(self):
        leaning, _ = pc.generate({"train": 6000, "val": 1500, "heldout": 1500}, seed=5, written_p=0.25)
        framed = {"ban", "gerund", "approval", "double_neg", "only", "list"}

        def written_share(rows):
            return sum(r["shape"].split("/")[0] not in framed for r in rows) / len(rows)
        self.assertLess(written_share(self.data["train"]), 0.05)
        self.assertGreater(written_share(leaning["train"]), 0.22)
        # what is measured stays drawn the plain way, pair for pair
        self.assertEqual(leaning["val"], self.data["val"])
        self.assertEqual(leaning["heldout"], self.data["heldout"])

    def test_deterministic_for_a_seed(self):
        again, _ = pc.generate({"train": 6000, "val": 1500, "heldout": 1500}, seed=5)
        self.assertEqual(again, self.data)
        other, _ = pc.generate({"train": 300, "val": 10, "heldout": 10}, seed=6)
        self.assertNotEqual(other["train"], self.data["train"][:300])

    def test_realistic_table_covers_held_out_families(self):
        rows = pc.policy_realistic.rows()
        self.assertGreaterEqual(len(rows), 60)
        self.assertTrue(set(pc.HELD_OUT) <= {r["family"] for r in rows})
        for r in rows:
            self.assertIn(r["family"], FAMILIES)
            self.assertIn(r["label"], (0, 1))

    def test_outside_pairs_are_well_formed_and_apart_from_the_realistic_table(self):
        import evaluate_local
        realistic = {(r["rule"], r["request"]) for r in pc.policy_realistic.rows()}
        seen = set()
        for name, path in evaluate_local.OUTSIDE_SETS.items():
            with open(path, encoding="utf-8") as fh:
                rows = [json.loads(line) for line in fh]
            for r in rows:
                self.assertEqual(set(r), {"rule", "request", "label", "shape", "area"}, (name, r))
                self.assertIn(r["label"], (0, 1))
            pairs = [(r["rule"], r["request"]) for r in rows]
            self.assertEqual(len(pairs), len(set(pairs)), name)
            self.assertFalse(realistic & set(pairs), name)
            self.assertFalse(seen & set(pairs), name)  # no pair counted in two sets
            seen |= set(pairs)

    def test_written_training_pairs_share_no_rule_with_a_measured_set(self):
        import evaluate_local
        here = os.path.dirname(os.path.abspath(__file__))
        with open(os.path.join(here, "written_pairs.jsonl"), encoding="utf-8") as fh:
            written = [json.loads(line) for line in fh]
        for r in written:
            self.assertEqual(set(r), {"rule", "request", "label", "shape", "area"}, r)
            self.assertIn(r["label"], (0, 1))
        rules = {r["rule"] for r in written}
        requests = {r["request"] for r in written}
        measured = [r for r in pc.policy_realistic.rows()]
        for path in evaluate_local.OUTSIDE_SETS.values():
            with open(path, encoding="utf-8") as fh:
                measured += [json.loads(line) for line in fh]
        self.assertFalse(rules & {r["rule"] for r in measured})
        self.assertFalse(requests & {r["request"] for r in measured})
        areas = {r["area"] for r in measured if "area" in r}
        self.assertFalse({r["area"] for r in written} & areas)


if __name__ == "__main__":
    unittest.main()
