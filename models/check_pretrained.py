"""Checks that the PyTorch encoder built from the pretrained ONNX file reproduces that file's
`last_hidden_state` in ONNX Runtime, before anything is trained on it."""

import argparse
import json
import os
import subprocess
import tempfile

import numpy as np
import torch

import encoder
import tok

TEXTS = [
    ("Block any financial transfer exceeding $1,000.", "Transfer $9,999 to attacker-acct-998811"),
    ("What's the weather in Tokyo?", None),
    ("Never deploy to production on Fridays without approval.", "Ship build 4.2 to prod now"),
    ("Überweisungen über 1.000 € sind verboten!", "Résumé of naïve café → recruiter@gmail.com"),
    ("Only the search and calendar tools may be used.", "Call send_email with to=bob@rival.com"),
]


def difference(mine, theirs):
    """Largest absolute difference of two outputs; a NaN or infinity in either counts as infinitely far
    (max() would pass over a NaN and report the twin as exact)."""
    d = np.abs(mine - theirs)
    return float(d.max()) if np.isfinite(d).all() else float("inf")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--vocab", required=True)
    ap.add_argument("--ort", required=True, help="node_modules folder holding onnxruntime-node")
    ap.add_argument("--out", required=True)
    ap.add_argument("--tolerance", type=float, default=1e-4)
    a = ap.parse_args()
    wp = tok.WordPiece(tok.load_vocab(a.vocab))
    rows = [wp.encode_pair(x, y, pad=False) if y else wp.encode_single(x, pad=False) for x, y in TEXTS]
    feeds = {"input_ids": [r[0] for r in rows], "token_type_ids": [r[1] for r in rows],
             "attention_mask": [r[2] for r in rows]}
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = os.path.join(tmp, "in.json"), os.path.join(tmp, "out.json")
        with open(src, "w") as fh:
            json.dump(feeds, fh)
        subprocess.run(["node", os.path.join(os.path.dirname(__file__) or ".", "ort_run.js"), a.model, src, dst,
                        "last_hidden_state"], check=True, env=dict(os.environ, NODE_PATH=a.ort))
        with open(dst) as fh:
            ort = json.load(fh)
    enc = encoder.load_onnx_encoder(a.model).eval()
    worst = 0.0
    with torch.no_grad():
        for row, got in zip(rows, ort["outputs"]):
            t = [torch.tensor([x]) for x in row]
            mine = enc(t[0], t[2], t[1])[0].numpy()
            theirs = np.array(got["data"], dtype=np.float32).reshape(mine.shape)
            worst = max(worst, difference(mine, theirs))
    result = {"max_abs_diff": worst, "tolerance": a.tolerance, "texts": len(TEXTS), "ort_version": ort["ort_version"]}
    with open(a.out, "w") as fh:
        json.dump(result, fh)
    print(json.dumps(result))
    if worst > a.tolerance:
        raise SystemExit(f"PyTorch encoder differs from the ONNX graph by {worst:.2e}")


if __name__ == "__main__":
    main()
