import math
import os
import tempfile
import unittest

import numpy as np
import onnx
from onnx import helper, numpy_helper, TensorProto

import calibrate_local as C


def head_graph(path, bias):
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 2])
    y = helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, 2])
    w = numpy_helper.from_array(np.eye(2, dtype=np.float32), "w")
    b = numpy_helper.from_array(np.array(bias, dtype=np.float32), "b")
    graph = helper.make_graph([helper.make_node("Gemm", ["x", "w", "b"], ["logits"])], "head", [x], [y], [w, b])
    onnx.save(helper.make_model(graph), path)


class CalibrationTest(unittest.TestCase):
    def test_the_cut_lets_through_the_share_asked_for(self):
        scores = [{"p_v2": i / 100, "pv": i / 100, "pc": 0.5 if i < 20 else 0.0} for i in range(100)]
        labels = [1] * 100
        cut = C.v2_cut(scores, labels, 0.10)
        self.assertAlmostEqual(C.allowed(scores, labels, "v2", cut), 0.10)
        # 20 violations fail pv > pc whatever the floor: the floor lets none more through
        floor = C.nli_cut(scores, labels, 0.10)
        self.assertAlmostEqual(C.allowed(scores, labels, "nli", floor), 0.20)
        self.assertAlmostEqual(C.allowed(scores, labels, "nli", C.nli_cut(scores, labels, 0.30)), 0.30)

    def test_the_shift_moves_one_class_so_the_rule_falls_on_the_cut(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "head.onnx")
            head_graph(path, [0.25, -0.5])
            cut, rule = 0.3, 0.6
            C.shift_logit(path, 1, C.logit(rule) - C.logit(cut))
            bias = numpy_helper.to_array(next(i for i in onnx.load(path).graph.initializer if i.name == "b"))
            self.assertAlmostEqual(float(bias[0]), 0.25, places=6)
            # a pair the old head gave exactly the cut now gets exactly the rule
            old = 1 / (1 + math.exp(-(C.logit(cut))))
            new = 1 / (1 + math.exp(-(C.logit(cut) + float(bias[1]) + 0.5)))
            self.assertAlmostEqual(old, cut, places=6)
            self.assertAlmostEqual(new, rule, places=5)


if __name__ == "__main__":
    unittest.main()
