"""Fine-tunes the pretrained sentence encoder so a request lands next to the rules that govern it:
(request, rule) pairs with the other rules of the batch as negatives (multiple-negatives ranking loss).

Resumable: a checkpoint is written every --save-every steps and picked up on restart."""

import os
import time

import torch
import torch.nn.functional as F

import encoder
import tok
import training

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
    a = training.arguments(__doc__, steps=120, lr=3e-5, max_len=64, save_every=20).parse_args()
    torch.set_num_threads(a.threads)
    wp = tok.WordPiece(tok.load_vocab(a.vocab))
    pairs_path = os.path.join(a.corpus, "embedder.jsonl")
    pairs = training.read_jsonl(pairs_path)
    n_families = len({p["family"] for p in pairs})
    trunk = encoder.load_onnx_encoder(a.pretrained)
    trunk.word.weight.requires_grad_(False)
    model = encoder.SentenceEmbedder(trunk)
    opt = torch.optim.AdamW([p for p in model.parameters() if p.requires_grad], lr=a.lr, weight_decay=0.01)
    ck = training.Checkpoint(os.path.join(a.work, "embedder.ckpt"), model, opt, a.seed,
                             training.run_key(a, pairs_path, a.pretrained, a.vocab, __file__, training.__file__,
                                              encoder.__file__, tok.__file__))
    rng = ck.rng
    model.train()
    started, seen = time.time(), 0
    while ck.step < a.steps:
        step = ck.step
        for g in opt.param_groups:
            g["lr"] = a.lr * min(1.0, (step + 1) / 30) * (a.steps - step) / a.steps
        # one pair per family: another rule of the request's own family may govern it too, so it is no negative
        batch, families = [], set()
        while len(batch) < min(a.batch, n_families):
            p = pairs[rng.randrange(len(pairs))]
            if p["family"] not in families:
                families.add(p["family"])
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
        ck.step = step = step + 1
        seen += len(batch)
        if step % 10 == 0:
            print(f"step {step}/{a.steps} loss {float(loss):.4f} {seen / (time.time() - started):.1f} pairs/s", flush=True)
        if step % a.save_every == 0 or step == a.steps:
            ck.save()
    training.save({"config": vars(trunk.config), "state": trunk.state_dict()},
                  os.path.join(a.work, "embedder.pt"))
    print("saved embedder.pt", flush=True)


if __name__ == "__main__":
    main()
