"""What both fine-tuning scripts share: their command line, the corpus reader and resumable checkpoints."""

import argparse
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


class Checkpoint:
    """Model, optimiser, step and random state in one file, replaced atomically, so an interrupted run
    goes on from its last save with the same draws."""

    def __init__(self, path, model, opt, seed):
        self.path, self.model, self.opt = path, model, opt
        self.rng = random.Random(seed)
        torch.manual_seed(seed)
        self.step = 0
        if os.path.exists(path):
            ck = torch.load(path)
            model.load_state_dict(ck["model"])
            opt.load_state_dict(ck["opt"])
            self.step = ck["step"]
            self.rng.setstate(ck["rng"])
            torch.set_rng_state(ck["torch_rng"])
            print(f"resumed at step {self.step}", flush=True)

    def save(self):
        torch.save({"model": self.model.state_dict(), "opt": self.opt.state_dict(), "step": self.step,
                    "rng": self.rng.getstate(), "torch_rng": torch.get_rng_state()}, self.path + ".tmp")
        os.replace(self.path + ".tmp", self.path)


def read_json(path):
    with open(path, encoding="utf-8") as fh:
        return json.load(fh)
