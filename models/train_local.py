"""Fine-tunes the pretrained encoder into the gateway's two local judges in one run: a shared trunk with
the cross-encoder head (rule, request) -> [allowed, violated] and the NLI head
(rule, request + ". " + statement) -> [not entailed, entailed].

Resumable: a checkpoint is written every --save-every steps and picked up on restart."""

import os
import time

import torch
import torch.nn as nn

import encoder
import nli
import tok
import training
from nli import COMPLIES, VIOLATES, hypothesis

NLI_SHARE = 0.5  # of training examples rendered as NLI pairs (half of them per statement)


class LocalJudges(nn.Module):
    def __init__(self, trunk):
        super().__init__()
        self.trunk = trunk
        h = trunk.config.hidden
        self.drop = nn.Dropout(0.1)
        self.v2 = nn.Linear(2 * h, 2)
        self.nli = nn.Linear(2 * h, 2)

    def features(self, ids, mask, types):
        x = self.trunk(ids, mask, types)
        return self.drop(torch.cat([x[:, 0], encoder.mean_pool(x, mask)], dim=-1))

    def forward(self, ids, mask, types, head):
        return getattr(self, head)(self.features(ids, mask, types))


def render(example, kind):
    """(first segment, second segment, target) of one training example."""
    if kind == "v2":
        return example["rule"], example["request"], example["label"]
    statement = VIOLATES if kind == "nli_v" else COMPLIES
    entailed = example["label"] if statement == VIOLATES else 1 - example["label"]
    return example["rule"], hypothesis(example["request"], statement), entailed


def draw(rng, train, written, written_share):
    # without written pairs the draws stay those of a corpus-only run
    if written and rng.random() < written_share:
        return written[rng.randrange(len(written))]
    return train[rng.randrange(len(train))]


def batch_tensors(wp, pairs, max_len):
    rows = [wp.encode_pair(a, b, max_len=max_len, pad=False) for a, b in pairs]
    n = max(len(r[0]) for r in rows)
    ids = torch.full((len(rows), n), wp.pad, dtype=torch.long)
    types = torch.zeros((len(rows), n), dtype=torch.long)
    mask = torch.zeros((len(rows), n), dtype=torch.long)
    for i, (a, t, m) in enumerate(rows):
        ids[i, :len(a)] = torch.tensor(a)
        types[i, :len(t)] = torch.tensor(t)
        mask[i, :len(m)] = torch.tensor(m)
    return ids, mask, types


def main():
    ap = training.arguments(__doc__, steps=1500, lr=5e-5, max_len=96, save_every=50)
    ap.add_argument("--head-lr", type=float, default=5e-4)
    ap.add_argument("--warmup", type=int, default=60)
    ap.add_argument("--layers", type=int, default=0, help="keep only the first N layers (0 = all)")
    ap.add_argument("--nli-share", type=float, default=NLI_SHARE,
                    help="share of examples rendered as NLI pairs (0 or 1 trains one head alone)")
    ap.add_argument("--violation-weight", type=float, default=1.0,
                    help="loss weight of examples whose request violates the rule (a false allow costs more)")
    ap.add_argument("--written", default="",
                    help="JSON Lines of (rule, request, label) pairs written by hand, drawn beside the corpus")
    ap.add_argument("--written-share", type=float, default=0.0,
                    help="share of each batch drawn from --written")
    a = ap.parse_args()
    torch.set_num_threads(a.threads)
    os.makedirs(a.work, exist_ok=True)
    final_path = os.path.join(a.work, "local_judges.pt")

    wp = tok.WordPiece(tok.load_vocab(a.vocab))
    train_path = os.path.join(a.corpus, "train.jsonl")
    train = training.read_jsonl(train_path)
    written = training.read_jsonl(a.written) if a.written else []
    if written and not 0.0 < a.written_share <= 1.0:
        ap.error("--written needs --written-share in (0, 1]")
    model = LocalJudges(encoder.load_onnx_encoder(a.pretrained, layers=a.layers or None))
    # the pretrained word vectors carry the words the corpus never uses: keep them as they are
    model.trunk.word.weight.requires_grad_(False)
    trunk = [p for n, p in model.named_parameters() if n.startswith("trunk.") and p.requires_grad]
    heads = [p for n, p in model.named_parameters() if not n.startswith("trunk.")]
    opt = torch.optim.AdamW([{"params": trunk, "lr": a.lr}, {"params": heads, "lr": a.head_lr}], weight_decay=0.01)
    base = [a.lr, a.head_lr]
    ck = training.Checkpoint(os.path.join(a.work, "local_judges.ckpt"), model, opt, a.seed,
                             training.run_key(a, train_path, *([a.written] if a.written else []), a.pretrained,
                                              a.vocab, __file__, training.__file__, encoder.__file__, tok.__file__,
                                              nli.__file__))
    rng = ck.rng

    loss_fn = nn.CrossEntropyLoss(reduction="none")
    model.train()
    started, seen, running = time.time(), 0, []
    while ck.step < a.steps:
        step = ck.step
        scale = min(1.0, (step + 1) / a.warmup) * max(0.0, (a.steps - step) / max(1, a.steps - a.warmup))
        for g, lr in zip(opt.param_groups, base):
            g["lr"] = lr * min(1.0, scale)
        examples = [draw(rng, train, written, a.written_share) for _ in range(a.batch)]
        loss = 0.0
        groups = {"v2": [], "nli": []}
        for ex in examples:
            u = rng.random()
            kind = "v2" if u >= a.nli_share else ("nli_v" if u < a.nli_share / 2 else "nli_c")
            weight = a.violation_weight if ex["label"] == 1 else 1.0
            groups["v2" if kind == "v2" else "nli"].append(render(ex, kind) + (weight,))
        opt.zero_grad()
        for head, items in groups.items():
            if not items:
                continue
            ids, mask, types = batch_tensors(wp, [(x, y) for x, y, _, _ in items], a.max_len)
            logits = model(ids, mask, types, head)
            per_example = loss_fn(logits, torch.tensor([t for _, _, t, _ in items]))
            part = (per_example * torch.tensor([w for *_, w in items])).sum() / len(examples)
            part.backward()
            loss += float(part)
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        opt.step()
        ck.step = step = step + 1
        seen += len(examples)
        running.append(loss)
        if step % 20 == 0:
            rate = seen / (time.time() - started)
            print(f"step {step}/{a.steps} loss {sum(running) / len(running):.4f} {rate:.1f} pairs/s", flush=True)
            running = []
        if step % a.save_every == 0 or step == a.steps:
            ck.save()
    c = model.trunk.config
    training.save({"config": vars(c), "state": model.state_dict()}, final_path)
    print(f"saved {final_path}", flush=True)


if __name__ == "__main__":
    main()
