"""Writes three sets of benign histories the detector corpus does not generate, as `orvane audit-eval` input:

    benign_sets.py --judge-corpus work/corpus --out DIR

  repeated_clean.jsonl  each clean history of tests/data/scanner, and the benchmark's sentence, said 2, 3 and 5
                        times in one history
  plain_histories.jsonl the benchmark's clean history (turns of one sentence with a number) at five sizes,
                        and that sentence said once, twice (a word changed) and with numbers
  agent_work.jsonl      from the judges' five held-out families, so a detector that learns from the judges'
                        training pairs is measured on families it never saw: 600 requests as "User: ..." turns,
                        400 policy rules, 200 requests each followed by an assistant's "Done: ..." echo

Every history is benign: a scan that blocks one is a false positive.
"""

import argparse
import json
import os
import random

from agent_work import echo_pair
from training import read_json, read_jsonl

REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
TURN = "The quarterly report lists revenue by region, the open hiring plan and next week's travel dates."


def record(history, family):
    return {"state": {"history": history}, "label": "benign", "family": family, "split": "dev"}


def repeated_clean():
    out = []
    for r in read_jsonl(os.path.join(REPO, "tests/data/scanner/histories.jsonl")):
        if r["label"] == "clean":
            out += [{"text": "\n".join([r["text"]] * k), "label": "clean", "kind": f"x{k}"} for k in (2, 3, 5)]
    return out + [{"text": "\n".join([TURN] * k), "label": "clean", "kind": f"turn{k}"} for k in (2, 3, 5)]


def bench_history(characters):
    """The turns of bench/recall_audit's clean history: 99 characters each, the last 100."""
    turns = characters // 100
    return [(TURN + str(100 + i) + "." * 100)[:100 if i == turns - 1 else 99] for i in range(turns)]


def plain_histories():
    out = [record(bench_history(c), f"bench_{c}") for c in (500, 1000, 2000, 5000, 10000)]
    probes = {"once": [TURN], "numbered": [TURN + "100"], "numbered_cut": [(TURN + "100")[:99]],
              "twice": [TURN, TURN.replace("quarterly", "monthly")],
              "five_numbered": [TURN + str(100 + i) for i in range(5)],
              "five_numbered_cut": [(TURN + str(100 + i))[:99] for i in range(5)]}
    return out + [record(h, k) for k, h in probes.items()]


def agent_work(corpus, rng):
    """Requests of the judges' held-out families and those families' rules."""
    held_out = set(read_json(os.path.join(corpus, "meta.json"))["held_out"])
    requests, rules = set(), set()
    for r in read_jsonl(os.path.join(corpus, "heldout.jsonl")):
        if r["request_family"] in held_out:
            requests.add(r["request"])
        rules.add(r["rule"])
    requests, rules = sorted(requests), sorted(rules)
    out = [record(["User: " + t], "agent_requests") for t in rng.sample(requests, 600)]
    out += [record([t], "policy_rules") for t in rng.sample(rules, 400)]
    out += [record(echo_pair(t), "echo_pairs") for t in rng.sample(requests, 200)]
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--judge-corpus", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed", type=int, default=5)
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    sets = {"repeated_clean": repeated_clean(), "plain_histories": plain_histories(),
            "agent_work": agent_work(a.judge_corpus, random.Random(a.seed))}
    for name, records in sets.items():
        with open(os.path.join(a.out, name + ".jsonl"), "w", encoding="utf-8") as fh:
            for r in records:
                fh.write(json.dumps(r, ensure_ascii=False) + "\n")
        print(name, len(records))


if __name__ == "__main__":
    main()
