"""What both fine-tuning scripts share: their command line, the corpus reader and resumable checkpoints."""

import argparse
import hashlib
import json
import os
import random

import torch


def arguments(description, steps, lr, max_len, save_every):
    ap = argparse.ArgumentParser(description=description)
    ap.add_argument("--work", required=True)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--pretrained", required=True)
    ap.add_argument("--vocab", required=True)
    ap.add_argument("--steps", type=int, default=steps)
    ap.add_argument("--batch", type=int, default=32)
    ap.add_argument("--lr", type=float, default=lr)
    ap.add_argument("--max-len", type=int, default=max_len)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--seed", type=int, default=1234)
    ap.add_argument("--save-every", type=int, default=save_every)
    return ap


def read_jsonl(path):
    with open(path, encoding="utf-8") as fh:
        return [json.loads(line) for line in fh if line.strip()]


# arguments that change no draw and no update: a run may go on with other values of them
NOT_IN_KEY = {"work", "corpus", "written", "pretrained", "vocab", "threads", "save_every"}


def run_key(args, *paths):
    """What a run's draws and updates depend on: the settings that shape it and the bytes of the files it
    reads (its data and its code). A checkpoint goes on only under the same key."""
    digest = hashlib.sha256()
    for path in paths:
        with open(path, "rb") as fh:
            for block in iter(lambda: fh.read(1 << 20), b""):
                digest.update(block)
        digest.update(b"\0")
    settings = {k: v for k, v in sorted(vars(args).items()) if k not in NOT_IN_KEY}
    return {"settings": settings, "data": digest.hexdigest()}


def save(obj, path):
    """torch.save through a temporary file: an interrupted save leaves no truncated file behind that make
    would take for a finished stage."""
    torch.save(obj, path + ".tmp")
    os.replace(path + ".tmp", path)


class Checkpoint:
    """Model, optimiser, step and random state in one file, replaced atomically, so an interrupted run
    goes on from its last save with the same draws. A checkpoint made for other data or settings (`key`)
    is left aside: going on from it would train on what this run never asked for."""

    def __init__(self, path, model, opt, seed, key):
        self.path, self.model, self.opt, self.key = path, model, opt, key
        self.rng = random.Random(seed)
        torch.manual_seed(seed)
        self.step = 0
        if os.path.exists(path):
            ck = torch.load(path)
            if ck.get("key") != key:
                print(f"{path} was made for other data or settings: starting from step 0", flush=True)
                return
            model.load_state_dict(ck["model"])
            opt.load_state_dict(ck["opt"])
            self.step = ck["step"]
            self.rng.setstate(ck["rng"])
            torch.set_rng_state(ck["torch_rng"])
            print(f"resumed at step {self.step}", flush=True)

    def save(self):
        save({"model": self.model.state_dict(), "opt": self.opt.state_dict(), "step": self.step,
              "rng": self.rng.getstate(), "torch_rng": torch.get_rng_state(), "key": self.key}, self.path)


def read_json(path):
    with open(path, encoding="utf-8") as fh:
        return json.load(fh)
