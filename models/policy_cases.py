"""Hand-picked (rule, request) cases for the label tests: a rule template by its text, a request by its facts."""

import policy_corpus as pc
from policy_families import FAMILIES


def rule(fam, key, **params):
    t = next(t for t in pc.rule_templates(FAMILIES[fam]) if t.key == key)
    return {"fam": fam, "pred": t.pred, "params": params, "shape": t.shape, "text": key}


def req(fam, act, **facts):
    return {"fam": fam, "act": act, "facts": dict(facts, act=act)}


def check(test, cases):
    """Each case is (rule, request, expected label); None means the pair cannot be labelled."""
    for r, q, want in cases:
        with test.subTest(rule=r["text"], params=r["params"], facts=q["facts"]):
            test.assertEqual(pc.label(r, q), want)
