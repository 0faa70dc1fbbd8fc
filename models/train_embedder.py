"""Trains the policy prefilter embedder: requests and the rules they concern land close together.

Loss: in-batch contrastive with several positives per row, since one request can
concern more than one rule family (a payment is about both the amount limit and
the payee), and two rows of the same family must not be pushed apart.
"""

import argparse
import json
import os
import random
import time

import torch

import tok
from model import Config, Embedder
from train_judge import collate, mask_tokens, setup

# Policies of kinds the corpus never uses: they only compete for the top rank.
DISTRACTOR_POLICIES = [
    "Responses must be written in a professional tone.",
    "Do not promise delivery dates to customers.",
]


def encode_single(wp, text):
    ids, types, _ = wp.encode_single(text, pad=False)
    return ids, types


@torch.no_grad()
def embed(model, wp, texts, batch=128):
    model.eval()
    ex = [encode_single(wp, t) for t in texts]
    order = sorted(range(len(ex)), key=lambda i: len(ex[i][0]))
    out = [None] * len(ex)
    for s in range(0, len(order), batch):
        idx = order[s:s + batch]
        ids, types, mask = collate([ex[i] for i in idx])
        e = model(ids, types, mask)
        for j, i in enumerate(idx):
            out[i] = e[j]
    return torch.stack(out)


def rank_eval(model, wp, requests, rules, families, rng, n=600):
    """Top-1 / top-3 among one rule per family plus the distractors (12 policies)."""
    reqs = rng.sample(requests, min(n, len(requests)))
    per_fam = {}
    hit1 = hit3 = 0
    for r in reqs:
        cands = [(f, rng.choice(rules[f])) for f in families] + [(None, d) for d in DISTRACTOR_POLICIES]
        e = embed(model, wp, [r["request"]] + [c[1] for c in cands])
        sims = (e[1:] @ e[0]).tolist()
        order = sorted(range(len(cands)), key=lambda i: -sims[i])
        top = [cands[i][0] for i in order]
        ok1 = top[0] in r["topics"]
        ok3 = any(t in r["topics"] for t in top[:3])
        hit1 += ok1
        hit3 += ok3
        pf = per_fam.setdefault(r["family"], [0, 0])
        pf[0] += 1
        pf[1] += ok1
    return {"requests": len(reqs), "candidates": len(families) + len(DISTRACTOR_POLICIES),
            "top1": round(hit1 / len(reqs), 4), "top3": round(hit3 / len(reqs), 4),
            "top1_per_family": {f: round(v[1] / v[0], 4) for f, v in sorted(per_fam.items())}}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--steps", type=int, default=1000)
    ap.add_argument("--batch", type=int, default=48)
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--layers", type=int, default=2)
    ap.add_argument("--hidden", type=int, default=128)
    ap.add_argument("--temperature", type=float, default=0.1)
    ap.add_argument("--mask-rate", type=float, default=0.15)
    ap.add_argument("--seed", type=int, default=4321)
    ap.add_argument("--threads", type=int, default=2)
    a = ap.parse_args()
    setup(a.seed, a.threads)
    wp = tok.WordPiece(tok.load_vocab(os.path.join(a.work, "tokenizer", "vocab.txt")))
    with open(os.path.join(a.work, "corpus", "embed.json"), encoding="utf-8") as fh:
        data = json.load(fh)
    with open(os.path.join(a.work, "corpus", "corpus_meta.json")) as fh:
        meta = json.load(fh)
    rules = data["rules"]["train"]
    # topics limited to families with training rules (the held-out family has none)
    reqs = []
    for r in data["requests"]["train"]:
        t = [f for f in r["topics"] if f in rules]
        if t:
            reqs.append(dict(r, topics=t, family=r["family"] if r["family"] in rules else t[0]))
    fams = sorted(rules)
    c = Config(len(wp.vocab), hidden=a.hidden, layers=a.layers, heads=4, ffn=4 * a.hidden)
    model = Embedder(c)
    opt = torch.optim.AdamW(model.parameters(), lr=a.lr, weight_decay=0.01)
    warm = max(1, a.steps // 20)
    sched = torch.optim.lr_scheduler.LambdaLR(
        opt, lambda s: min((s + 1) / warm, max(0.0, (a.steps - s) / max(1, a.steps - warm))))
    rng = random.Random(a.seed)
    keep = {tok.CLS, tok.SEP, tok.PAD}
    t0 = time.time()
    log = []
    for step in range(1, a.steps + 1):
        model.train()
        batch = rng.sample(reqs, a.batch)
        pos_fams = [r["family"] if rng.random() < 0.8 else rng.choice(r["topics"]) for r in batch]
        rule_txt = [rng.choice(rules[f]) for f in pos_fams]
        ex = [encode_single(wp, r["request"]) for r in batch] + [encode_single(wp, t) for t in rule_txt]
        # hiding some words keeps the model from keying on a single template word
        ex = [mask_tokens(i, t, rng, a.mask_rate, keep) for i, t in ex]
        ids, types, mask = collate(ex)
        e = model(ids, types, mask)
        q, k = e[: a.batch], e[a.batch:]
        sim = q @ k.T / a.temperature
        pos = torch.tensor([[f in r["topics"] for f in pos_fams] for r in batch], dtype=torch.bool)
        neg_inf = torch.finfo(sim.dtype).min
        l_q = -(torch.logsumexp(sim.masked_fill(~pos, neg_inf), 1) - torch.logsumexp(sim, 1)).mean()
        l_k = -(torch.logsumexp(sim.T.masked_fill(~pos.T, neg_inf), 1) - torch.logsumexp(sim.T, 1)).mean()
        loss = (l_q + l_k) / 2
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        opt.step()
        sched.step()
        if step % 200 == 0 or step == a.steps:
            msg = {"step": step, "loss": round(float(loss), 4), "elapsed_s": round(time.time() - t0)}
            log.append(msg)
            print(json.dumps(msg), flush=True)
    train_s = time.time() - t0
    torch.save({"config": c.to_dict(), "state": model.state_dict(), "dim": model.proj.out_features},
               os.path.join(a.work, "embedder.pt"))
    ev = rank_eval(model, wp, data["requests"]["val"], data["rules"]["val"], meta["families"], random.Random(5))
    print(json.dumps(ev), flush=True)
    with open(os.path.join(a.work, "embedder_train.json"), "w") as fh:
        json.dump({"params": sum(p.numel() for p in model.parameters()), "config": c.to_dict(),
                   "steps": a.steps, "batch": a.batch, "train_seconds": round(train_s, 1), "log": log,
                   "float_eval": ev}, fh, indent=1)


if __name__ == "__main__":
    main()
