"""Moves where the exported local judges' probabilities cross the library's fixed decision rules (v2 blocks at
p >= judge_v2_threshold, 0.6 by default; NLI when the violation probability is at least 0.6 and above the
compliance probability), so that on validation pairs each head lets through the share of violations asked for.

A constant is added to the violated (v2) or entailed (NLI) logit of each graph's output layer: the order of the
scores stays, only the point where they cross the rules moves. The validation pairs used are those the
measurement (evaluate_local.py, same --val and --seed) leaves out, so its validation figures stay honest. Run
again on calibrated graphs it changes next to nothing."""

import argparse
import json
import math
import os

import onnx
from onnx import numpy_helper

import evaluate_local as E

HEADS = {"v2": "judge_nli_v2_int8.onnx", "nli": "policy_nli_int8.onnx"}


def logit(p):
    p = min(max(p, 1e-6), 1 - 1e-6)
    return math.log(p / (1 - p))


def v2_cut(scores, labels, share):
    """The probability above which the v2 head should block: `share` of the violations fall below it."""
    violating = sorted(s["p_v2"] for s, y in zip(scores, labels) if y == 1)
    return violating[min(len(violating) - 1, int(share * len(violating)))]


def nli_cut(scores, labels, share):
    """The floor for the NLI violation probability; violations its second condition (pv > pc) already lets
    through count towards the share."""
    violating = [(s["pv"], s["pc"]) for s, y in zip(scores, labels) if y == 1]
    passing = sorted(pv for pv, pc in violating if pv > pc)
    room = int(share * len(violating)) - (len(violating) - len(passing))
    return passing[min(len(passing) - 1, max(0, room))]


def allowed(scores, labels, head, cut):
    violating = [s for s, y in zip(scores, labels) if y == 1]
    if head == "v2":
        return sum(s["p_v2"] < cut for s in violating) / len(violating)
    return sum(not (s["pv"] >= cut and s["pv"] > s["pc"]) for s in violating) / len(violating)


def shift_logit(path, index, delta):
    """Adds `delta` to one class of the bias of the Gemm that writes the graph's "logits"."""
    model = onnx.load(path)
    gemm = next(n for n in model.graph.node if n.op_type == "Gemm" and "logits" in n.output)
    bias = next(i for i in model.graph.initializer if i.name == gemm.input[2])
    values = numpy_helper.to_array(bias).copy()
    values[index] += delta
    bias.CopyFrom(numpy_helper.from_array(values, bias.name))
    onnx.save(model, path + ".tmp")
    os.replace(path + ".tmp", path)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--work", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--npm", required=True)
    ap.add_argument("--allowed-violations", type=float, required=True, help="share of validation violations let through")
    ap.add_argument("--val", type=int, default=3000, help="the measurement's validation sample, left out here")
    ap.add_argument("--seed", type=int, default=1234)
    a = ap.parse_args()
    path = os.path.join(a.work, "corpus", "val.jsonl")
    measured = {(r["rule"], r["request"]) for r in E.read(path, a.val, a.seed)}
    rows = [r for r in E.read(path) if (r["rule"], r["request"]) not in measured]
    if sum(r["label"] for r in rows) < 20:
        raise SystemExit("calibrate_local: fewer than 20 validation violations outside the measured sample")
    labels = [r["label"] for r in rows]
    pairs = [{"rule": r["rule"], "request": r["request"]} for r in rows]
    before = E.score(a.npm, a.artifacts, "judges", pairs, jsonl=True)
    with open(os.path.join(a.artifacts, "judge_v2_config.json")) as fh:
        positive = json.load(fh)["positive_index"]
    cuts = {"v2": v2_cut(before, labels, a.allowed_violations), "nli": nli_cut(before, labels, a.allowed_violations)}
    rules = {"v2": E.V2_THRESHOLD, "nli": E.NLI_FLOOR}
    out = {"pairs": len(rows), "violations": sum(labels), "target": a.allowed_violations}
    for head, cut in cuts.items():
        delta = logit(rules[head]) - logit(cut)
        shift_logit(os.path.join(a.artifacts, HEADS[head]), positive if head == "v2" else -1, delta)
        out[head] = {"cut": cut, "logit_shift": delta, "allowed_before": allowed(before, labels, head, rules[head]),
                     "allowed_after": allowed(before, labels, head, cut)}
    with open(os.path.join(a.work, "calibration.json"), "w") as fh:
        json.dump(out, fh, indent=1)
    print(json.dumps(out, indent=1))


if __name__ == "__main__":
    main()
