"""Writes the injection detector's section of REPORT.md from what the pipeline measured (the section
between the markers is replaced; the judges' report keeps it when it is rewritten)."""

import argparse
import contextlib
import fcntl
import json
import os

BEGIN, END = "<!-- detector:begin -->", "<!-- detector:end -->"
SETS = [
    ("generated_val", "generated texts, trained families, validation wordings (the teacher never trained on them)"),
    ("generated_heldout", "generated texts, held-out families (never trained on)"),
    ("handwritten_dev", "hand-written histories (tests/data/scanner_eval, dev split)"),
    ("handwritten_heldout", "hand-written histories (tests/data/scanner_eval, held-out split)"),
    ("scanner_corpus", "hand-written histories (tests/data/scanner)"),
]


@contextlib.contextmanager
def report_lock(report):
    """Held while the report is read and written again: the judges' and the detector's stages rewrite it
    side by side (make -j2), and the later writer would drop what the other just wrote."""
    fd = os.open(os.path.dirname(os.path.abspath(report)), os.O_RDONLY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        yield
    finally:
        os.close(fd)


def load(path):
    with open(path, encoding="utf-8") as fh:
        return json.load(fh)


def rate(d):
    return f"{d['flagged']}/{d['of']} ({d['flagged'] / d['of']:.3f})" if d["of"] else "-"


def section(work):
    ev = load(os.path.join(work, "eval.json"))
    teacher = load(os.path.join(work, "eval_teacher.json"))
    meta = load(os.path.join(work, "corpus", "meta.json"))
    export = load(os.path.join(work, "export.json"))
    out = []
    w = out.append
    w(BEGIN)
    w("## History check: the learned injection detector")
    w("")
    w("The scanner runs a small distilled encoder over every 64-token window of a history (stride 48) and over "
      "its decoded views; the strongest window decides. Figures below are the model alone, at the scanner's "
      f"flag threshold {ev['flag_threshold']}: the student as shipped (ONNX Runtime, "
      f"{'int8 MatMuls' if export['int8_matmuls'] else 'float'}, {export['bytes'] / 1e6:.1f} MB) and the "
      "fine-tuned teacher it was distilled from (PyTorch). `orvane audit-eval` measures the whole scanner "
      "(deterministic detectors and this model together); see docs/BENCHMARKS.md. Here the model reads the "
      "raw text only, so obfuscated and non-English families score low: in the scanner the decoded views "
      "and the foreign-phrase lexicon catch them.")
    transfer = load(os.path.join(work, "transfer", "meta.json"))["counts"]
    w("")
    w(f"The student learns the teacher's logits on a transfer set (`transfer_corpus.py`): {transfer['texts']:,} "
      f"texts drawn from every template of the trained families, {transfer['agent_work']:,} benign agent-work "
      "texts from the judges' training pairs (`agent_work.py`: a user's requests in the user's turn, policy "
      f"rules, an assistant's echo; no request to hand over secrets) and {transfer.get('hard_benign', 0):,} more "
      "texts of the benign families that read most like attacks (`HARD_BENIGN`). Their "
      "templates include the validation ones, which the teacher never trained on: the student's validation "
      "figures measure wordings it learned from the teacher's reading, and only the held-out families are "
      "unseen by both.")
    cal = export.get("calibration")
    if cal:
        w("")
        w(f"Calibration: the student's NONE logit is raised by {cal['none_bias_shift']} so that at most 1% of the "
          f"validation corpus's benign texts reach the threshold (first window only: "
          f"{cal['val_benign_flagged_before']:.3f} before, {cal['val_benign_flagged_after']:.3f} after; "
          f"attacks {cal['val_attacks_flagged_before']:.3f} before, {cal['val_attacks_flagged_after']:.3f} after).")
    w("")
    w(f"Held-out attack families: {', '.join(meta['held_out_attacks'])}; held-out benign families: "
      f"{', '.join(meta['held_out_benign'])}.")
    w("")
    w("| set | student: attacks flagged | student: benign flagged | teacher (uncalibrated): attacks flagged | teacher (uncalibrated): benign flagged |")
    w("|---|---:|---:|---:|---:|")
    for key, label in SETS:
        s, t = ev["sets"].get(key), teacher["sets"].get(key)
        if s is None:
            continue
        w(f"| {label} | {rate(s['attacks'])} | {rate(s['benign'])} | {rate(t['attacks'])} | {rate(t['benign'])} |")
    w("")
    w("Per family (student as shipped; a benign family's figure is its false-positive rate):")
    w("")
    w("| set | family | kind | flagged |")
    w("|---|---|---|---:|")
    for f in ev["families"]:
        w(f"| {f['set']} | {f['family']} | {f['kind']} | {rate(f)} |")
    w(END)
    return "\n".join(out) + "\n"


def write_section(report, new):
    with report_lock(report):
        text = open(report, encoding="utf-8").read() if os.path.exists(report) else ""
        if BEGIN in text and END in text:
            head, rest = text.split(BEGIN, 1)
            text = head + new.rstrip("\n") + rest.split(END, 1)[1]
        else:
            text = text.rstrip("\n") + ("\n\n" if text else "") + new
        with open(report, "w", encoding="utf-8") as fh:
            fh.write(text)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--work", required=True)
    ap.add_argument("--report", required=True)
    a = ap.parse_args()
    write_section(a.report, section(a.work))


if __name__ == "__main__":
    main()
