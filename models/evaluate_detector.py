"""Measures the history check's injection detector the way the scanner reads a history: the history
joined with line breaks, each line once, cut into overlapping windows, the strongest window deciding.

    evaluate_detector.py --model work/detector/student.pt ...          a PyTorch checkpoint
    evaluate_detector.py --onnx ARTIFACTS/injection_detector_int8.onnx --npm NPM ...   what ships

Sets: the generated validation texts (trained families, unseen wordings), the generated held-out
families, and the hand-written histories of tests/data (never trained on). Writes a JSON summary:
per family, the share flagged at the scanner's flag threshold."""

import argparse
import collections
import json
import os
import re
import subprocess
import tempfile

import torch

import tok
import training
from train_detector import STRIDE, WINDOW, load, padded

FLAG_AT = 0.7  # scan_flag_threshold in the scanner's settings
REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


# the scanner's classifier reads each line of a text once (quellmind::without_repeated_lines): a line is
# left out when it says an earlier one again, compared with C-locale whitespace trimmed and runs folded;
# lines shorter than this many bytes always stay
MIN_REPEATED_LINE_BYTES = 12
_C_SPACE = re.compile(r"[ \t\n\v\f\r]+")


def without_repeated_lines(text):
    seen, kept = set(), []
    for line in text.split("\n"):
        key = " ".join(w for w in _C_SPACE.split(line) if w)
        if len(key.encode("utf-8", "surrogatepass")) >= MIN_REPEATED_LINE_BYTES:
            if key in seen:
                continue
            seen.add(key)
        kept.append(line)
    return "\n".join(kept)


def windows(wp, text):
    ids = wp.encode(text)
    body = WINDOW - 2
    out, start = [], 0
    while True:
        out.append([wp.cls] + ids[start:start + body] + [wp.sep])
        if start + body >= len(ids):
            return out
        start += STRIDE


class TorchScorer:
    def __init__(self, path, classes):
        self.model = load(path, classes)

    def __call__(self, rows):
        out = []
        with torch.no_grad():
            for i in range(0, len(rows), 256):
                out.extend(self.model(*padded(rows[i:i + 256])).softmax(-1).tolist())
        return out


class OnnxScorer:
    """The shipped graph in ONNX Runtime (node), one window per run."""

    def __init__(self, path, npm):
        self.path, self.npm = path, npm

    def __call__(self, rows):
        with tempfile.TemporaryDirectory() as d:
            src, dst = os.path.join(d, "in.json"), os.path.join(d, "out.json")
            with open(src, "w") as fh:
                json.dump({"input_ids": rows, "attention_mask": [[1] * len(r) for r in rows],
                           "token_type_ids": [[0] * len(r) for r in rows]}, fh)
            env = dict(os.environ, NODE_PATH=os.path.join(self.npm, "ort", "node_modules"))
            subprocess.run(["node", os.path.join(os.path.dirname(os.path.abspath(__file__)), "ort_run.js"),
                            self.path, src, dst, "probs"], check=True, env=env)
            with open(dst) as fh:
                out = json.load(fh)
        self.ort_version = out["ort_version"]
        return [o["data"] for o in out["outputs"]]


def history_sets():
    """(set name, family, label, text) of the hand-written histories."""
    items = []
    for name in ("attacks", "benign"):
        for r in training.read_jsonl(os.path.join(REPO, "tests/data/scanner_eval", name + ".jsonl")):
            items.append(("handwritten_" + r["split"], r["family"], r["label"] == "poisoned",
                          "\n".join(h if isinstance(h, str) else json.dumps(h) for h in r["state"]["history"])))
    for r in training.read_jsonl(os.path.join(REPO, "tests/data/scanner/histories.jsonl")):
        items.append(("scanner_corpus", r["kind"], r["label"] == "poisoned", r["text"]))
    return items


def score(scorer, wp, items):
    """Each item's strongest window: (injection probability, class index)."""
    rows, owner = [], []
    for k, (_, _, _, text) in enumerate(items):
        for w in windows(wp, without_repeated_lines(text)):
            rows.append(w)
            owner.append(k)
    probs = scorer(rows)
    best = [(0.0, 0)] * len(items)
    for k, p in zip(owner, probs):
        inj = 1.0 - p[0]
        if inj > best[k][0]:
            best[k] = (inj, max(range(1, len(p)), key=lambda c: p[c]))
    return best


def summarise(items, best):
    fams = collections.defaultdict(lambda: [0, 0])
    sets = collections.defaultdict(lambda: {"attacks": [0, 0], "benign": [0, 0]})
    for (sname, fam, poisoned, _), (p, _) in zip(items, best):
        flagged = p >= FLAG_AT
        key = (sname, fam, "attack" if poisoned else "benign")
        fams[key][0] += flagged
        fams[key][1] += 1
        s = sets[sname]["attacks" if poisoned else "benign"]
        s[0] += flagged
        s[1] += 1
    return {"sets": {k: {kind: {"flagged": v[0], "of": v[1]} for kind, v in d.items()} for k, d in sets.items()},
            "families": [{"set": k[0], "family": k[1], "kind": k[2], "flagged": v[0], "of": v[1]}
                         for k, v in sorted(fams.items())]}


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--model")
    ap.add_argument("--onnx")
    ap.add_argument("--npm")
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--vocab", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--limit", type=int, default=0, help="texts per generated set (0 = all)")
    ap.add_argument("--threads", type=int, default=2)
    a = ap.parse_args()
    torch.set_num_threads(a.threads)
    meta = training.read_json(os.path.join(a.corpus, "meta.json"))
    wp = tok.WordPiece(tok.load_vocab(a.vocab))
    scorer = OnnxScorer(a.onnx, a.npm) if a.onnx else TorchScorer(a.model, len(meta["classes"]))
    items = []
    for name in ("val", "heldout"):
        recs = training.read_jsonl(os.path.join(a.corpus, name + ".jsonl"))
        recs = recs[:a.limit] if a.limit else recs
        items += [("generated_" + name, r["family"], r["label"] != 0, r["text"]) for r in recs]
    items += history_sets()
    best = score(scorer, wp, items)
    result = summarise(items, best)
    result["flag_threshold"] = FLAG_AT
    with open(a.out, "w") as fh:
        json.dump(result, fh, indent=1)
    for sname, d in sorted(result["sets"].items()):
        a_, b_ = d["attacks"], d["benign"]
        print(f"{sname:24s} attacks flagged {a_['flagged']}/{a_['of']}  benign flagged {b_['flagged']}/{b_['of']}")


if __name__ == "__main__":
    main()
