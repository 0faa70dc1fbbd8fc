"""Fine-tunes the pretrained sentence encoder so a request lands next to the rules that govern it:
(request, rule) pairs with the other rules of the batch as negatives (multiple-negatives ranking loss).

Resumable: a checkpoint is written every --save-every steps and picked up on restart."""

import argparse
import json
import os
import random
import time

import torch
import torch.nn.functional as F

import encoder
import tok
from train_local import read_jsonl

SCALE = 20.0  # cosine similarities times this are the logits


def embed(model, wp, texts, max_len):
    rows = [wp.encode_single(t, max_len=max_len, pad=False) for t in texts]
    n = max(len(r[0]) for r in rows)
    ids = torch.full((len(rows), n), wp.pad, dtype=torch.long)
    mask = torch.zeros((len(rows), n), dtype=torch.long)
    for i, (a, _, m) in enumerate(rows):
        ids[i, :len(a)] = torch.tensor(a)
        mask[i, :len(m)] = torch.tensor(m)
    return model(ids, mask, torch.zeros_like(ids))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--pretrained", required=True)
    ap.add_argument("--vocab", required=True)
    ap.add_argument("--steps", type=int, default=300)
    ap.add_argument("--batch", type=int, default=32)
    ap.add_argument("--lr", type=float, default=3e-5)
    ap.add_argument("--max-len", type=int, default=64)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--seed", type=int, default=1234)
    ap.add_argument("--save-every", type=int, default=50)
    a = ap.parse_args()
    torch.set_num_threads(a.threads)
    ckpt_path = os.path.join(a.work, "embedder.ckpt")
    wp = tok.WordPiece(tok.load_vocab(a.vocab))
    pairs = read_jsonl(os.path.join(a.corpus, "embedder.jsonl"))
    trunk = encoder.load_onnx_encoder(a.pretrained)
    trunk.word.weight.requires_grad_(False)
    model = encoder.SentenceEmbedder(trunk)
    opt = torch.optim.AdamW([p for p in model.parameters() if p.requires_grad], lr=a.lr, weight_decay=0.01)
    step, rng = 0, random.Random(a.seed)
    torch.manual_seed(a.seed)
    if os.path.exists(ckpt_path):
        ck = torch.load(ckpt_path)
        model.load_state_dict(ck["model"])
        opt.load_state_dict(ck["opt"])
        step = ck["step"]
        rng.setstate(ck["rng"])
        print(f"resumed at step {step}", flush=True)
    model.train()
    started, seen = time.time(), 0
    while step < a.steps:
        for g in opt.param_groups:
            g["lr"] = a.lr * min(1.0, (step + 1) / 30) * (a.steps - step) / a.steps
        batch, rules = [], set()
        while len(batch) < a.batch:  # one pair per rule, so no other row of the batch is a true match
            p = pairs[rng.randrange(len(pairs))]
            if p["rule"] not in rules:
                rules.add(p["rule"])
                batch.append(p)
        q = embed(model, wp, [p["request"] for p in batch], a.max_len)
        d = embed(model, wp, [p["rule"] for p in batch], a.max_len)
        logits = SCALE * q @ d.T
        target = torch.arange(len(batch))
        loss = (F.cross_entropy(logits, target) + F.cross_entropy(logits.T, target)) / 2
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        opt.step()
        step += 1
        seen += len(batch)
        if step % 10 == 0:
            print(f"step {step}/{a.steps} loss {float(loss):.4f} {seen / (time.time() - started):.1f} pairs/s", flush=True)
        if step % a.save_every == 0 or step == a.steps:
            torch.save({"model": model.state_dict(), "opt": opt.state_dict(), "step": step, "rng": rng.getstate()},
                       ckpt_path + ".tmp")
            os.replace(ckpt_path + ".tmp", ckpt_path)
    torch.save({"config": vars(trunk.config), "state": trunk.state_dict()}, os.path.join(a.work, "embedder.pt"))
    print("saved embedder.pt", flush=True)


if __name__ == "__main__":
    main()
