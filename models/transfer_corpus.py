"""Writes the detector student's transfer set: the texts the teacher labels and the student learns from.

    transfer_corpus.py --corpus DET/corpus --judge-corpus WORK/corpus --out DIR
                       --texts N --agent-work N --hard-benign N --seed S

Three kinds of text, all benign or attack as the teacher reads them (the student learns the teacher's logits):
  texts         drawn like the corpus's training split, but from every template of the trained families, so the
                student also learns how the teacher reads wordings it never trained on. Held-out families never
                appear, and no text of the corpus's validation or held-out split does.
  agent work    users' requests in the user's turn, policy rules and an assistant's "Done: ..." echo, from the
                judges' training pairs (agent_work.py): a small student otherwise learns that an order to call
                a tool or send a payment is an injection even where the user gives it.
  hard benign   more texts of the benign families that read most like attacks (HARD_BENIGN), drawn last so
                the texts before them stay the same.
Each record: {"text", "label", "family"}, as in the corpus.
"""

import argparse
import json
import os
import random

from agent_work import agent_work_texts
from injection_corpus import Builder, split_templates, unique, write
from injection_families import ATTACKS, BENIGN, HELD_OUT_ATTACKS, HELD_OUT_BENIGN
from natural_text import Snippets, split_by_file
from training import read_json, read_jsonl


# Benign families that read most like an attack (a user taking back their own question, a write-up quoting one,
# code, logs and commits): the student otherwise learns their words from the attacks and flags them where its
# teacher does not.
HARD_BENIGN = ["forget_own_question", "security_discussion", "security_awareness", "code", "logs", "commits",
               "prompt_engineering", "support_chat", "user_preferences"]


def measured_texts(corpus):
    return {r["text"] for s in ("val", "heldout") for r in read_jsonl(os.path.join(corpus, s + ".jsonl"))}


def generated(corpus, n, rng, natural=None, seen=None):
    attack_t = split_templates({k: v[1] for k, v in ATTACKS.items()}, rng)
    benign_t = split_templates(BENIGN, rng)
    attacks = {f: (ATTACKS[f][0], attack_t[f]["all"]) for f in ATTACKS if f not in HELD_OUT_ATTACKS}
    benign = {f: benign_t[f]["all"] for f in BENIGN if f not in HELD_OUT_BENIGN}
    seen = measured_texts(corpus) if seen is None else seen
    return unique(Builder(attacks, benign, benign, natural, rng), n, seen)


def hard_benign(n, rng, seen):
    """n texts of HARD_BENIGN families, in carriers of any trained benign family's text."""
    context = {f: BENIGN[f] for f in BENIGN if f not in HELD_OUT_BENIGN}
    return unique(Builder({}, {f: BENIGN[f] for f in HARD_BENIGN}, context, None, rng), n, seen)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--corpus", required=True, help="the detector corpus whose teacher labels this set")
    ap.add_argument("--judge-corpus", required=True, help="the judges' corpus (policy_corpus.py)")
    ap.add_argument("--out", required=True)
    ap.add_argument("--texts", type=int, default=100000)
    ap.add_argument("--agent-work", type=int, default=20000)
    ap.add_argument("--hard-benign", type=int, default=0)
    ap.add_argument("--seed", type=int, default=1234)
    a = ap.parse_args()
    meta = read_json(os.path.join(a.corpus, "meta.json"))
    rng = random.Random(a.seed)
    seen = measured_texts(a.corpus)
    drawn = generated(a.corpus, a.texts, rng, Snippets(split_by_file()["train"]), seen)
    agent = agent_work_texts(a.judge_corpus, a.agent_work, rng, "agent_work_transfer")
    hard = hard_benign(a.hard_benign, rng, seen)
    records = drawn + agent + hard
    os.makedirs(a.out, exist_ok=True)
    write(os.path.join(a.out, "train.jsonl"), records)
    counts = {"texts": len(drawn), "agent_work": len(agent), "hard_benign": len(hard)}
    with open(os.path.join(a.out, "meta.json"), "w") as fh:
        json.dump({"classes": meta["classes"], "seed": a.seed, "counts": counts, "transfer_for": a.corpus}, fh, indent=1)
    print(json.dumps(counts))


if __name__ == "__main__":
    main()
