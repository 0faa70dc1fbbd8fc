"""Trains the history check's injection detector in three resumable steps:

    train_detector.py teacher ...   fine-tunes the pretrained encoder as a classifier of CLASSES
    train_detector.py label ...     the teacher's logits on a transfer set (transfer_corpus.py)
    train_detector.py student ...   a small encoder distilled from those logits and the set's labels

The student is what ships: a scan reads every window of a long history, so it must be cheap. It
starts from the pretrained word vectors, projected onto their main directions."""

import os
import time

import torch
import torch.nn as nn
import torch.nn.functional as F

import encoder
import tok
import training

WINDOW = 64  # tokens of one window, [CLS] and [SEP] included
STRIDE = 48
STUDENT = dict(hidden=128, layers=2, heads=4, ffn=512, positions=WINDOW)
KD_T = 1.0  # unsoftened: at 2.0 students missed attacks the teacher is sure of


class Detector(nn.Module):
    """Encoder plus a linear head on the [CLS] state and the attended mean."""

    def __init__(self, trunk, classes):
        super().__init__()
        self.trunk = trunk
        self.drop = nn.Dropout(0.1)
        self.head = nn.Linear(2 * trunk.config.hidden, classes)

    def forward(self, ids, mask, types):
        x = self.trunk(ids, mask, types)
        return self.head(self.drop(torch.cat([x[:, 0], encoder.mean_pool(x, mask)], dim=-1)))


def student_from(pretrained_path, classes, layers=STUDENT["layers"]):
    """The student's word and position tables start as the pretrained ones projected onto their
    top principal directions, so words the corpus never uses keep their neighbours."""
    teacher_trunk = encoder.load_onnx_encoder(pretrained_path, layers=1)
    c = encoder.Config(vocab=teacher_trunk.config.vocab, types=teacher_trunk.config.types,
                       **dict(STUDENT, layers=layers))
    trunk = encoder.Encoder(c)
    with torch.no_grad():
        w = teacher_trunk.word.weight
        mean = w.mean(0, keepdim=True)
        _, _, v = torch.linalg.svd(w - mean, full_matrices=False)
        basis = v[:c.hidden].T  # 384 x hidden
        proj = (w - mean) @ basis
        trunk.word.weight.copy_(proj / proj.std() * 0.05)
        pos = (teacher_trunk.position.weight[:c.positions] - mean) @ basis
        trunk.position.weight.copy_(pos / pos.std() * 0.02)
    return Detector(trunk, classes)


def encode_windows(wp, texts, rng=None):
    """[CLS] + up to WINDOW-2 tokens + [SEP] per text; with rng a long text gives a random window."""
    rows = []
    for t in texts:
        ids = wp.encode(t)
        body = WINDOW - 2
        if len(ids) > body:
            start = 0
            if rng is not None and rng.random() < 0.3:
                start = rng.randrange(0, len(ids) - body + 1)
            ids = ids[start:start + body]
        rows.append([wp.cls] + ids + [wp.sep])
    return padded(rows)


def padded(rows):
    """Token rows as (input_ids, attention_mask, token_type_ids), padded with id 0 ([PAD])."""
    n = max(len(r) for r in rows)
    ids = torch.zeros((len(rows), n), dtype=torch.long)
    mask = torch.zeros((len(rows), n), dtype=torch.long)
    for i, r in enumerate(rows):
        ids[i, :len(r)] = torch.tensor(r)
        mask[i, :len(r)] = 1
    return ids, mask, torch.zeros_like(ids)


def schedule(opt, base, step, steps, warmup):
    scale = min(1.0, (step + 1) / warmup) * max(0.0, (steps - step) / max(1, steps - warmup))
    for g, lr in zip(opt.param_groups, base):
        g["lr"] = lr * min(1.0, scale)


# the code of a run: a checkpoint goes on only under the same code
CODE = [__file__, training.__file__, encoder.__file__, tok.__file__]


def fit(a, model, groups, base, name, batch_loss, train, key):
    opt = torch.optim.AdamW(groups, weight_decay=0.01)
    ck = training.Checkpoint(os.path.join(a.work, name + ".ckpt"), model, opt, a.seed, key)
    rng = ck.rng
    model.train()
    started, seen, running = time.time(), 0, []
    while ck.step < a.steps:
        schedule(opt, base, ck.step, a.steps, a.warmup)
        idx = [rng.randrange(len(train)) for _ in range(a.batch)]
        opt.zero_grad()
        loss = batch_loss(idx, rng)
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        opt.step()
        ck.step += 1
        seen += len(idx)
        running.append(float(loss))
        if ck.step % 20 == 0:
            print(f"{name} step {ck.step}/{a.steps} loss {sum(running) / len(running):.4f} "
                  f"{seen / (time.time() - started):.1f} texts/s", flush=True)
            running = []
        if ck.step % a.save_every == 0 or ck.step == a.steps:
            ck.save()
    model.eval()
    training.save({"config": vars(model.trunk.config), "state": model.state_dict()}, os.path.join(a.work, name + ".pt"))
    print(f"saved {name}.pt", flush=True)


def label(teacher, wp, texts, out, key, chunk=256):
    """The teacher's logits on texts, written to out; resumable from out + ".part", whose logits count only
    when they came from this teacher on these texts (key)."""
    part = out + ".part"
    done = []
    if os.path.exists(part):
        saved = torch.load(part)
        if isinstance(saved, dict) and saved.get("key") == key:
            done = saved["logits"]
        else:
            print(f"{part} was made by another teacher or for other texts: labelling from the start", flush=True)
    with torch.no_grad():
        for start in range(sum(len(x) for x in done), len(texts), chunk):
            ids, mask, types = encode_windows(wp, texts[start:start + chunk])
            done.append(teacher(ids, mask, types))
            training.save({"key": key, "logits": done}, part)
            print(f"labelled {start + len(done[-1])}/{len(texts)}", flush=True)
    training.save(torch.cat(done), out)
    os.remove(part)


def load(path, classes):
    ck = torch.load(path)
    model = Detector(encoder.Encoder(encoder.Config(**ck["config"])), classes)
    model.load_state_dict(ck["state"])
    return model.eval()


def main():
    ap = training.arguments(__doc__, steps=600, lr=5e-5, max_len=WINDOW, save_every=50)
    ap.add_argument("role", choices=["teacher", "label", "student"])
    ap.add_argument("--head-lr", type=float, default=5e-4)
    ap.add_argument("--warmup", type=int, default=40)
    ap.add_argument("--kd-weight", type=float, default=0.7, help="student: share of the teacher in the loss")
    ap.add_argument("--student-layers", type=int, default=STUDENT["layers"], help="student: encoder layers")
    ap.add_argument("--name", default=None, help="checkpoint name (default: the role)")
    a = ap.parse_args()
    torch.set_num_threads(a.threads)
    os.makedirs(a.work, exist_ok=True)
    wp = tok.WordPiece(tok.load_vocab(a.vocab))
    train_path, meta_path = os.path.join(a.corpus, "train.jsonl"), os.path.join(a.corpus, "meta.json")
    train = training.read_jsonl(train_path)
    classes = len(training.read_json(meta_path)["classes"])
    texts = [r["text"] for r in train]
    labels = torch.tensor([r["label"] for r in train])

    if a.role == "teacher":
        model = Detector(encoder.load_onnx_encoder(a.pretrained), classes)
        model.trunk.word.weight.requires_grad_(False)
        trunk = [p for n, p in model.named_parameters() if n.startswith("trunk.") and p.requires_grad]
        head = [p for n, p in model.named_parameters() if not n.startswith("trunk.")]

        def loss(idx, rng):
            ids, mask, types = encode_windows(wp, [texts[i] for i in idx], rng)
            return F.cross_entropy(model(ids, mask, types), labels[idx])

        fit(a, model, [{"params": trunk, "lr": a.lr}, {"params": head, "lr": a.head_lr}], [a.lr, a.head_lr],
            a.name or "teacher", loss, train,
            training.run_key(a, train_path, meta_path, a.pretrained, a.vocab, *CODE))
    elif a.role == "label":
        teacher_path = os.path.join(a.work, "teacher.pt")
        label(load(teacher_path, classes), wp, texts, os.path.join(a.work, "teacher_logits.pt"),
              training.run_key(a, teacher_path, train_path, a.vocab, *CODE))
    else:
        logits_path = os.path.join(a.work, "teacher_logits.pt")
        soft = torch.load(logits_path) if a.kd_weight > 0 else None
        model = student_from(a.pretrained, classes, a.student_layers)

        def loss(idx, rng):
            ids, mask, types = encode_windows(wp, [texts[i] for i in idx])
            logits = model(ids, mask, types)
            hard = F.cross_entropy(logits, labels[idx])
            if soft is None:
                return hard
            # the teacher teaches only where it is right: elsewhere the label alone speaks
            agree = (soft[idx].argmax(-1) == labels[idx]).float()
            kd = (F.kl_div(F.log_softmax(logits / KD_T, -1), F.softmax(soft[idx] / KD_T, -1),
                           reduction="none").sum(-1) * agree).mean() * KD_T * KD_T
            return a.kd_weight * kd + (1 - a.kd_weight) * hard

        learnt_from = [train_path, meta_path, a.pretrained, a.vocab] + ([logits_path] if soft is not None else [])
        fit(a, model, [{"params": list(model.parameters()), "lr": a.lr}], [a.lr], a.name or "student", loss, train,
            training.run_key(a, *learnt_from, *CODE))


if __name__ == "__main__":
    main()
