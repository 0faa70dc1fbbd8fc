"""Trains the shared trunk with the v2 (violated / not) head and the NLI head together."""

import argparse
import json
import os
import random
import time

import numpy as np
import torch
import torch.nn.functional as F

import tok
from model import Config, Judge, number_tokens
from nli import STATEMENTS, hypothesis, nli_label


def setup(seed, threads):
    torch.set_num_threads(threads)
    random.seed(seed)
    np.random.seed(seed)
    torch.manual_seed(seed)


def load_pairs(path):
    with open(path, encoding="utf-8") as fh:
        return [json.loads(l) for l in fh]


def encode_examples(rows, wp):
    """Every pair gives one v2 example and two NLI examples (one per statement)."""
    v2, nli = [], []
    for r in rows:
        ids, types, _ = wp.encode_pair(r["rule"], r["request"], pad=False)
        v2.append((ids, types, r["label"]))
        for s in STATEMENTS:
            ids, types, _ = wp.encode_pair(r["rule"], hypothesis(r["request"], s), pad=False)
            nli.append((ids, types, nli_label(bool(r["label"]), s)))
    return v2, nli


def mask_tokens(ids, types, rng, rate, keep):
    """Hides a few words behind [MASK] so the model cannot lean on one cue word;
    digits and money punctuation stay, since they carry the amounts."""
    out = list(ids)
    for i in range(1, len(out)):
        if out[i] not in keep and rng.random() < rate:
            out[i] = tok.MASK
    return out, types


def collate(batch):
    t = max(len(b[0]) for b in batch)
    ids = torch.zeros(len(batch), t, dtype=torch.long)
    types = torch.zeros(len(batch), t, dtype=torch.long)
    mask = torch.zeros(len(batch), t, dtype=torch.long)
    for i, b in enumerate(batch):
        n = len(b[0])
        ids[i, :n] = torch.tensor(b[0])
        types[i, :n] = torch.tensor(b[1])
        mask[i, :n] = 1
    return ids, types, mask


def batches(v2, nli, batch, rng, nli_share):
    """Endless stream of length-bucketed mixed batches of v2 and NLI examples."""
    while True:
        n_nli = int(round(40 * batch * nli_share))
        pool = [("v2", v2[i]) for i in rng.sample(range(len(v2)), min(len(v2), 40 * batch - n_nli))]
        pool += [("nli", nli[i]) for i in rng.sample(range(len(nli)), min(len(nli), n_nli))]
        pool.sort(key=lambda x: len(x[1][0]))
        chunks = [pool[i:i + batch] for i in range(0, len(pool), batch)]
        rng.shuffle(chunks)
        yield from chunks


@torch.no_grad()
def predict(model, examples, task, batch=128):
    """Softmax probabilities, in the original order."""
    model.eval()
    order = sorted(range(len(examples)), key=lambda i: len(examples[i][0]))
    out = [None] * len(examples)
    for s in range(0, len(order), batch):
        idx = order[s:s + batch]
        ids, types, mask = collate([examples[i] for i in idx])
        p = torch.softmax(model(ids, types, mask, task), -1)
        for j, i in enumerate(idx):
            out[i] = p[j]
    return torch.stack(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--steps", type=int, default=4000)
    ap.add_argument("--batch", type=int, default=32)
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--layers", type=int, default=3)
    ap.add_argument("--hidden", type=int, default=128)
    ap.add_argument("--heads", type=int, default=4)
    ap.add_argument("--ffn", type=int, default=512)
    ap.add_argument("--local-layers", type=int, default=1)
    ap.add_argument("--seed", type=int, default=1234)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--eval-every", type=int, default=1000)
    ap.add_argument("--nli-share", type=float, default=0.4)
    ap.add_argument("--mask-rate", type=float, default=0.08)
    ap.add_argument("--no-numbers", action="store_true", help="leave out the in-graph number reader")
    ap.add_argument("--no-match", action="store_true", help="leave out the cross-segment token match feature")
    a = ap.parse_args()
    setup(a.seed, a.threads)
    t0 = time.time()
    wp = tok.WordPiece(tok.load_vocab(os.path.join(a.work, "tokenizer", "vocab.txt")))
    train = load_pairs(os.path.join(a.work, "corpus", "pairs_train.jsonl"))
    val = load_pairs(os.path.join(a.work, "corpus", "pairs_val.jsonl"))
    v2, nli = encode_examples(train, wp)
    vv2, vnli = encode_examples(val[:600], wp)
    print(f"encoded {len(v2)} pairs in {time.time() - t0:.0f}s; mean length v2 {np.mean([len(x[0]) for x in v2]):.1f}"
          f" nli {np.mean([len(x[0]) for x in nli]):.1f}", flush=True)

    c = Config(len(wp.vocab), hidden=a.hidden, layers=a.layers, heads=a.heads, ffn=a.ffn, local_layers=a.local_layers,
               number_tokens=None if a.no_numbers else number_tokens(wp.vocab), match_tokens=not a.no_match)
    model = Judge(c)
    n_params = sum(p.numel() for p in model.parameters())
    decay = [p for n, p in model.named_parameters() if p.dim() >= 2]
    no_decay = [p for n, p in model.named_parameters() if p.dim() < 2]
    opt = torch.optim.AdamW([{"params": decay, "weight_decay": 0.01}, {"params": no_decay, "weight_decay": 0.0}],
                            lr=a.lr, betas=(0.9, 0.98), eps=1e-6)
    warm = max(1, a.steps // 20)
    sched = torch.optim.lr_scheduler.LambdaLR(
        opt, lambda s: min((s + 1) / warm, max(0.0, (a.steps - s) / max(1, a.steps - warm))))
    rng = random.Random(a.seed)
    stream = batches(v2, nli, a.batch, rng, a.nli_share)
    keep = {tok.CLS, tok.SEP, tok.PAD} | {i for i, t in enumerate(wp.vocab)
                                          if t.replace("##", "") in set("0123456789$,.k")}
    t_train = time.time()
    seen = 0
    log = []
    for step in range(1, a.steps + 1):
        model.train()
        b = next(stream)
        ids, types, mask = collate([mask_tokens(x[1][0], x[1][1], rng, a.mask_rate, keep) for x in b])
        y = torch.tensor([x[1][2] for x in b])
        is_v2 = torch.tensor([x[0] == "v2" for x in b])
        h = model.enc(ids, types, mask)
        loss = 0.0
        for head, rows in ((model.v2, is_v2), (model.nli, ~is_v2)):
            if rows.any():
                logits = head(h[rows], types[rows], mask[rows])
                loss = loss + F.cross_entropy(logits, y[rows]) * rows.float().mean()
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        opt.step()
        sched.step()
        seen += len(b)
        if step % 100 == 0 or step == a.steps:
            el = time.time() - t_train
            msg = {"step": step, "loss": round(float(loss), 4), "seq_per_s": round(seen / el, 1),
                   "elapsed_s": round(el)}
            if step % a.eval_every == 0 or step == a.steps:
                p2 = predict(model, vv2, "v2")
                pn = predict(model, vnli, "nli")
                msg["val_v2_acc"] = round(float((p2.argmax(-1) == torch.tensor([x[2] for x in vv2])).float().mean()), 4)
                msg["val_nli_acc"] = round(float((pn.argmax(-1) == torch.tensor([x[2] for x in vnli])).float().mean()), 4)
            log.append(msg)
            print(json.dumps(msg), flush=True)
    train_s = time.time() - t_train
    torch.save({"config": c.to_dict(), "state": model.state_dict()}, os.path.join(a.work, "judge.pt"))
    with open(os.path.join(a.work, "judge_train.json"), "w") as fh:
        json.dump({"params": n_params, "config": c.to_dict(), "steps": a.steps, "batch": a.batch, "lr": a.lr,
                   "sequences_seen": seen, "train_seconds": round(train_s, 1), "threads": a.threads,
                   "nli_share": a.nli_share, "mask_rate": a.mask_rate, "local_layers": a.local_layers,
                   "train_pairs": len(train), "log": log}, fh, indent=1)
    print(f"trained {n_params} params in {train_s:.0f}s", flush=True)


if __name__ == "__main__":
    main()
