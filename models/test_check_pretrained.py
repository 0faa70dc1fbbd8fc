"""Checks that the pretrained twin's comparison fails on outputs it cannot measure."""

import math
import unittest

import numpy as np

from check_pretrained import difference


class DifferenceTest(unittest.TestCase):
    def test_a_nan_or_infinity_is_no_match(self):
        ort = np.array([[0.5, -1.0], [2.0, 0.0]], dtype=np.float32)
        cases = [
            ("same", ort.copy(), 0.0),
            ("one value off", ort + np.array([[0, 0], [0, 0.25]], dtype=np.float32), 0.25),
            ("nan in the twin", np.where(ort == 2.0, np.nan, ort).astype(np.float32), math.inf),
            ("infinity in the twin", np.where(ort == 0.5, np.inf, ort).astype(np.float32), math.inf),
        ]
        for name, mine, expected in cases:
            self.assertEqual(difference(mine, ort), expected, name)
        self.assertEqual(difference(ort, np.full_like(ort, np.nan)), math.inf)


if __name__ == "__main__":
    unittest.main()
