"""Checks the detector's calibration against the false-positive limit it promises."""

import json
import os
import tempfile
import unittest

import torch
import torch.nn as nn

import tok
from export_detector import CALIBRATION_FPR, calibrate


class FixedLogits(nn.Module):
    """Stands in for a student: gives the given logits, one row per text, in the order asked."""

    def __init__(self, logits):
        super().__init__()
        self.logits, self.at = logits, 0
        self.head = nn.Linear(1, logits.shape[1])

    def forward(self, ids, mask, types):
        rows = self.logits[self.at:self.at + ids.shape[0]]
        self.at += ids.shape[0]
        return rows


class CalibrationTest(unittest.TestCase):
    def calibrated(self, benign_logits, attack_logits):
        with tempfile.TemporaryDirectory() as corpus:
            with open(os.path.join(corpus, "val.jsonl"), "w") as fh:
                for label, rows in ((0, benign_logits), (1, attack_logits)):
                    for _ in rows:
                        fh.write(json.dumps({"text": "some words", "label": label}) + "\n")
            student = FixedLogits(torch.tensor(benign_logits + attack_logits))
            before = float(student.head.bias[0])
            wp = tok.WordPiece(["[PAD]", "[UNK]", "[CLS]", "[SEP]", "some", "words"])
            result = calibrate(student, wp, corpus)
            return result, float(student.head.bias[0]) - before

    def test_a_detector_that_flags_all_benign_text_is_shifted_until_it_meets_the_limit(self):
        # benign texts that look like certain attacks need a shift far beyond any fixed cap
        benign = [[-12.0, 12.0 - i * 0.01, 0.0, 0.0, 0.0] for i in range(200)]
        result, moved = self.calibrated(benign, [[-30.0, 30.0, 0.0, 0.0, 0.0]] * 10)
        self.assertLessEqual(result["val_benign_flagged_after"], CALIBRATION_FPR)
        self.assertEqual(result["val_benign_flagged_before"], 1.0)
        self.assertGreater(result["none_bias_shift"], 20)
        self.assertAlmostEqual(moved, result["none_bias_shift"], places=4)  # the exported head carries it

    def test_a_detector_within_the_limit_is_left_alone(self):
        benign = [[5.0, -5.0, 0.0, 0.0, 0.0]] * 100
        result, moved = self.calibrated(benign, [[-5.0, 5.0, 0.0, 0.0, 0.0]] * 10)
        self.assertEqual(result["none_bias_shift"], 0.0)
        self.assertEqual(moved, 0.0)
        self.assertEqual(result["val_attacks_flagged_after"], 1.0)


if __name__ == "__main__":
    unittest.main()
