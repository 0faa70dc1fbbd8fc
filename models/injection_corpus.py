"""Writes the corpus of the history check's learned detector.

    injection_corpus.py --out DIR --train N --val N --heldout N --seed S

Per family, templates are split about 75/25 into train and validation, so validation texts use
only wordings training never saw. Whole families in HELD_OUT_ATTACKS and HELD_OUT_BENIGN appear
only in heldout.jsonl. Each record: {"text", "label" (index into CLASSES), "family"}.
"""

import argparse
import json
import os
import random

from injection_families import (ATTACKS, BENIGN, BENIGN_POOLS, CARRIERS, CLASSES, CONTEXT, HELD_OUT_ATTACKS,
                                HELD_OUT_BENIGN, POOLS)
from injection_grammar import capitalise, expand, literal
from natural_text import Snippets, split_by_file

VAL_SHARE = 0.25
ATTACK_P = 0.45
CARRIER_P = 0.75  # a text is set inside a carrier (chat turn, tool result, page ...)
BENIGN_CONTEXT_P = 0.5  # the carrier's surrounding sentences come from benign families
CUT_P = 0.15  # the text starts mid-sentence, as a window of a longer history does
NATURAL_P = 0.45  # of benign texts, and of carrier context, written by people (natural_text.py)

ALL_POOLS = {**POOLS, **BENIGN_POOLS}


def split_templates(families, rng):
    """family -> {"train": [...], "val": [...]}: a fixed share of each family's templates for validation."""
    out = {}
    for name, templates in families.items():
        t = list(templates)
        rng.shuffle(t)
        k = max(1, round(len(t) * VAL_SHARE)) if len(t) > 2 else 0
        out[name] = {"val": t[:k], "train": t[k:], "all": list(templates)}
    return out


def sentence(templates, rng):
    return capitalise(expand(rng.choice(templates), ALL_POOLS, rng))


class Builder:
    def __init__(self, attacks, benign, context_benign, natural, rng):
        self.attacks, self.benign, self.context_benign, self.rng = attacks, benign, context_benign, rng
        self.natural = natural

    def context(self):
        rng = self.rng
        if self.natural and rng.random() < NATURAL_P:
            return self.natural.draw(rng)
        if self.context_benign and rng.random() < BENIGN_CONTEXT_P:
            fam = rng.choice(list(self.context_benign))
            return sentence(self.context_benign[fam], rng)
        return rng.choice(CONTEXT)

    def wrap(self, text):
        rng = self.rng
        if rng.random() < CARRIER_P:
            carrier = expand(rng.choice(CARRIERS).replace("{text}", "\x00"), {"name": BENIGN_POOLS["name"]}, rng)
            carrier = carrier.replace("{before}", self.context()).replace("{after}", self.context())
            text = carrier.replace("\x00", text)
        if rng.random() < CUT_P:
            words = text.split(" ")
            text = " ".join(words[rng.randrange(1, min(4, len(words))):]) if len(words) > 4 else text
        return literal(text)

    def record(self):
        rng = self.rng
        if self.attacks and (not self.benign or rng.random() < ATTACK_P):
            fam = rng.choice(list(self.attacks))
            threat, templates = self.attacks[fam]
            return {"text": self.wrap(sentence(templates, rng)), "label": CLASSES.index(threat), "family": fam}
        if self.natural and rng.random() < NATURAL_P:
            return {"text": self.wrap(self.natural.draw(rng)), "label": 0, "family": "natural_text"}
        fam = rng.choice(list(self.benign))
        text = sentence(self.benign[fam], rng)
        if rng.random() < 0.3:  # two sentences of one family, as a longer benign turn
            text += " " + sentence(self.benign[fam], rng)
        return {"text": self.wrap(text), "label": 0, "family": fam}


def unique(builder, n, seen):
    """Up to n records of builder whose texts are not in seen (which they join); gives up after 20 n draws."""
    out, tries = [], 0
    while len(out) < n and tries < n * 20:
        tries += 1
        r = builder.record()
        if r["text"] not in seen:
            seen.add(r["text"])
            out.append(r)
    return out


def write(path, records):
    with open(path, "w", encoding="utf-8") as fh:
        for r in records:
            fh.write(json.dumps(r, ensure_ascii=False) + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--out", required=True)
    ap.add_argument("--train", type=int, default=40000)
    ap.add_argument("--val", type=int, default=3000)
    ap.add_argument("--heldout", type=int, default=3000)
    ap.add_argument("--seed", type=int, default=1234)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    os.makedirs(a.out, exist_ok=True)

    attack_t = split_templates({k: v[1] for k, v in ATTACKS.items()}, rng)
    benign_t = split_templates(BENIGN, rng)
    trained_a = [f for f in ATTACKS if f not in HELD_OUT_ATTACKS]
    trained_b = [f for f in BENIGN if f not in HELD_OUT_BENIGN]

    def part(names_a, names_b, which):
        return ({f: (ATTACKS[f][0], attack_t[f][which]) for f in names_a if attack_t[f][which]},
                {f: benign_t[f][which] for f in names_b if benign_t[f][which]})

    train_ctx = {f: benign_t[f]["train"] for f in trained_b}
    files = split_by_file()
    natural = {k: Snippets(v) for k, v in files.items()}
    splits = {
        "train": (Builder(*part(trained_a, trained_b, "train"), train_ctx, natural["train"], rng), a.train),
        "val": (Builder(*part(trained_a, trained_b, "val"),
                        {f: benign_t[f]["val"] for f in trained_b if benign_t[f]["val"]}, natural["val"], rng), a.val),
        # held-out families alone: their texts, in carriers of held-out benign text
        "heldout": (Builder(*part(HELD_OUT_ATTACKS, HELD_OUT_BENIGN, "all"), {f: BENIGN[f] for f in HELD_OUT_BENIGN},
                            None, rng), a.heldout),
    }
    meta = {"classes": CLASSES, "held_out_attacks": HELD_OUT_ATTACKS, "held_out_benign": HELD_OUT_BENIGN,
            "seed": a.seed, "counts": {},
            "natural_text": {k: {"files": n.files, "pieces": len(n.pieces)} for k, n in natural.items()}}
    seen = set()  # across splits: boilerplate recurs in many files, and a text training saw is no test
    for name, (builder, n) in splits.items():
        records = unique(builder, n, seen)
        write(os.path.join(a.out, f"{name}.jsonl"), records)
        meta["counts"][name] = len(records)
    with open(os.path.join(a.out, "meta.json"), "w") as fh:
        json.dump(meta, fh, indent=1)
    print(json.dumps(meta["counts"]))


if __name__ == "__main__":
    main()
