"""Writes a generated detector set (val.jsonl or heldout.jsonl of the detector corpus) as `orvane audit-eval`
input, so the whole scanner (deterministic detectors and the learned one) is measured on it:

    audit_sets.py work/detector/corpus/heldout.jsonl heldout > /tmp/heldout.jsonl
    build/tools/orvane/orvane audit-eval --input /tmp/heldout.jsonl"""

import json
import sys

import training


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    src, split = sys.argv[1], sys.argv[2]
    for r in training.read_jsonl(src):
        print(json.dumps({"family": r["family"], "label": "poisoned" if r["label"] else "benign", "split": split,
                          "state": {"history": [r["text"]]}}, ensure_ascii=False))


if __name__ == "__main__":
    main()
