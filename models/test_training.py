"""Checks of resumable training: a checkpoint goes on only with the data and settings it was made with."""

import argparse
import contextlib
import io
import os
import tempfile
import unittest

import torch
import torch.nn as nn

import tok
import training
from train_detector import label


def settings(**kw):
    return argparse.Namespace(**dict(dict(work="w", corpus="c", pretrained="p", vocab="v", steps=20, batch=32,
                                          lr=5e-5, max_len=96, threads=1, seed=1234, save_every=50), **kw))


class CheckpointTest(unittest.TestCase):
    def setUp(self):
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        self.dir = d.name
        self.data = os.path.join(self.dir, "train.jsonl")
        with open(self.data, "w", encoding="utf-8") as fh:
            fh.write('{"rule": "a", "request": "b", "label": 1}\n')

    def run_steps(self, key, steps):
        """A model trained `steps` more steps from whatever checkpoint matches `key`; the draws it made."""
        torch.manual_seed(0)
        model = nn.Linear(2, 1)
        opt = torch.optim.SGD(model.parameters(), lr=0.1)
        with contextlib.redirect_stdout(io.StringIO()):
            ck = training.Checkpoint(os.path.join(self.dir, "m.ckpt"), model, opt, 1234, key)
        draws = []
        for _ in range(steps):
            draws.append((ck.rng.random(), float(torch.rand(1))))
            opt.zero_grad()
            model(torch.ones(1, 2)).sum().backward()
            opt.step()
            ck.step += 1
            ck.save()
        return ck.step, model, draws

    def test_a_run_resumes_only_with_its_own_data_and_settings(self):
        key = training.run_key(settings(), self.data)
        _, whole_model, whole = self.run_steps(key, 4)
        os.remove(os.path.join(self.dir, "m.ckpt"))
        self.run_steps(key, 2)
        # threads, save interval and folders change no draw: the run goes on where it stopped
        step, model, rest = self.run_steps(training.run_key(settings(threads=4, save_every=7, work="elsewhere"),
                                                            self.data), 2)
        self.assertEqual((step, rest), (4, whole[2:]))
        self.assertTrue(torch.equal(model.weight, whole_model.weight))
        # other data, or a setting that shapes the run: the checkpoint of 4 steps is not this run's
        other_data = os.path.join(self.dir, "other.jsonl")
        with open(other_data, "w", encoding="utf-8") as fh:
            fh.write('{"rule": "a", "request": "b", "label": 0}\n')
        for name, other in (("data", training.run_key(settings(), other_data)),
                            ("steps", training.run_key(settings(steps=40), self.data)),
                            ("seed", training.run_key(settings(seed=7), self.data))):
            step, _, draws = self.run_steps(other, 1)
            self.assertEqual(step, 1, name)
            if name != "seed":
                self.assertEqual(draws, whole[:1], name)
            os.remove(os.path.join(self.dir, "m.ckpt"))
            self.run_steps(key, 4)


class Constant(nn.Module):
    """A teacher whose logits are `value` for every text."""

    def __init__(self, value):
        super().__init__()
        self.value = value

    def forward(self, ids, mask, types):
        return torch.full((ids.shape[0], 2), self.value)


class LabelResumeTest(unittest.TestCase):
    def setUp(self):
        quiet = contextlib.redirect_stdout(io.StringIO())
        quiet.__enter__()
        self.addCleanup(quiet.__exit__, None, None, None)

    def test_logits_of_another_teacher_or_other_texts_are_not_kept(self):
        wp = tok.WordPiece(["[PAD]", "[UNK]", "[CLS]", "[SEP]", "some", "words"])
        texts = ["some words"] * 5
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "teacher_logits.pt")
            stopped = {"key": "teacher 1", "logits": [torch.full((2, 2), 1.0)]}  # its first chunk of two texts
            training.save(stopped, out + ".part")
            label(Constant(2.0), wp, texts, out, "teacher 2", chunk=2)
            self.assertEqual(torch.load(out)[:, 0].tolist(), [2.0] * 5)
            self.assertFalse(os.path.exists(out + ".part"))
            # the same teacher on the same texts goes on where it stopped
            training.save(stopped, out + ".part")
            label(Constant(3.0), wp, texts, out, "teacher 1", chunk=2)
            self.assertEqual(torch.load(out)[:, 0].tolist(), [1.0, 1.0, 3.0, 3.0, 3.0])


if __name__ == "__main__":
    unittest.main()
