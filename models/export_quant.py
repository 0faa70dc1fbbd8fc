"""Exports the three graphs to ONNX and stores their large weights as int8.

Weight-only quantisation with the onnx package alone: every large float weight
(MatMul / Gemm right-hand side, embedding tables) becomes an int8 initializer
with one float scale per output channel (symmetric, zero point 0), expanded back
to float by Cast + Mul nodes that keep the original tensor name, so the rest of
the graph is untouched and runs in float32.

Why Cast + Mul rather than DequantizeLinear: with DequantizeLinear, ONNX Runtime's
extended optimisations fuse it with the MatMul into an integer kernel that also
quantises the activations, which moved embeddings by ~1e-3. Cast + Mul computes
the same float32 weights (q * scale, one rounding) and is constant-folded at
session start, so the runtime result matches the Python reference to ~1e-6.

The same dequantised weights are written back into torch copies of the models
(work/*_deq.pt): that is what evaluate.py measures and what the golden
probabilities come from.
"""

import argparse
import json
import os

import numpy as np
import onnx
import torch
from onnx import helper, numpy_helper

from model import Config, Embedder, Export, Judge

OPSET = 14
MIN_QUANT_SIZE = 4096  # smaller tensors (biases, the 2-class output layer) stay float
INPUTS = ["input_ids", "token_type_ids", "attention_mask"]


def load_judge(path):
    ck = torch.load(path)
    m = Judge(Config(**ck["config"]))
    m.load_state_dict(ck["state"])
    return m.eval()


def load_embedder(path):
    ck = torch.load(path)
    m = Embedder(Config(**ck["config"]), ck["dim"])
    m.load_state_dict(ck["state"])
    return m.eval()


def export(module, path, output):
    ids = torch.tensor([[2, 10, 11, 3, 12, 13, 3, 0], [2, 14, 3, 15, 3, 0, 0, 0]], dtype=torch.long)
    types = torch.tensor([[0, 0, 0, 0, 1, 1, 1, 0], [0, 0, 0, 1, 1, 0, 0, 0]], dtype=torch.long)
    mask = (ids != 0).long()
    axes = {n: {0: "batch", 1: "sequence"} for n in INPUTS}
    axes[output] = {0: "batch"}
    with torch.no_grad():
        torch.onnx.export(module, (ids, types, mask), path, input_names=INPUTS, output_names=[output],
                          dynamic_axes=axes, opset_version=OPSET, do_constant_folding=True)
    m = onnx.load(path)
    onnx.checker.check_model(m)
    assert [i.name for i in m.graph.input] == INPUTS, [i.name for i in m.graph.input]
    return m


def quant_axis(graph, name):
    """Output-channel axis of a weight from how it is consumed; None = leave float."""
    axes = set()
    for n in graph.node:
        for k, inp in enumerate(n.input):
            if inp != name:
                continue
            if n.op_type == "MatMul" and k == 1:
                axes.add(1)
            elif n.op_type == "Gather" and k == 0:
                axes.add(0)
            elif n.op_type == "Gemm" and k == 1:
                tb = [a.i for a in n.attribute if a.name == "transB"]
                axes.add(0 if tb and tb[0] else 1)
            else:
                axes.add(None)
    return axes.pop() if len(axes) == 1 else None


def quantize(model, out_path):
    """Returns {initializer name: (original float, dequantised float)} for the weights it replaced."""
    g = model.graph
    replaced = {}
    new_inits, dq_nodes = [], []
    keep = []
    for init in g.initializer:
        w = numpy_helper.to_array(init)
        axis = quant_axis(g, init.name) if (w.dtype == np.float32 and w.ndim == 2 and w.size >= MIN_QUANT_SIZE) else None
        if axis is None:
            keep.append(init)
            continue
        red = 1 - axis
        scale = (np.abs(w).max(axis=red) / 127.0).astype(np.float32)
        scale[scale == 0] = 1.0
        shp = [1, 1]
        shp[axis] = -1
        q = np.clip(np.rint(w / scale.reshape(shp)), -127, 127).astype(np.int8)
        deq = q.astype(np.float32) * scale.reshape(shp)
        replaced[init.name] = (w, deq)
        new_inits += [numpy_helper.from_array(q, init.name + "_q"),
                      numpy_helper.from_array(scale.reshape(shp), init.name + "_scale")]
        dq_nodes.append(helper.make_node("Cast", [init.name + "_q"], [init.name + "_qf"], name=init.name + "_cast",
                                         to=onnx.TensorProto.FLOAT))
        dq_nodes.append(helper.make_node("Mul", [init.name + "_qf", init.name + "_scale"], [init.name],
                                         name=init.name + "_dequant"))
    del g.initializer[:]
    g.initializer.extend(keep + new_inits)
    nodes = list(g.node)
    del g.node[:]
    g.node.extend(dq_nodes + nodes)
    onnx.checker.check_model(model)
    onnx.save(model, out_path)
    return replaced


def dequantised_copy(torch_model, replaced):
    """Puts the dequantised values into a copy of the torch model (matched by value, possibly transposed)."""
    sd = {k: v.clone() for k, v in torch_model.state_dict().items()}
    done = set()
    for name, (orig, deq) in replaced.items():
        hit = None
        for k, v in sd.items():
            if k in done or v.dim() != 2:
                continue
            a = v.numpy()
            if a.shape == orig.shape and np.array_equal(a, orig):
                hit = (k, deq)
            elif a.shape == orig.T.shape and np.array_equal(a, orig.T):
                hit = (k, deq.T)
            if hit:
                break
        if hit is None:
            raise RuntimeError(f"no torch parameter matches ONNX initializer {name}")
        sd[hit[0]] = torch.from_numpy(np.ascontiguousarray(hit[1]))
        done.add(hit[0])
    return sd, sorted(done)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    torch.set_num_threads(2)
    os.makedirs(a.out, exist_ok=True)
    os.makedirs(os.path.join(a.work, "onnx"), exist_ok=True)
    judge = load_judge(os.path.join(a.work, "judge.pt"))
    emb = load_embedder(os.path.join(a.work, "embedder.pt"))
    info = {}
    jobs = [("judge_nli_v2_int8.onnx", Export(judge, "v2"), "logits", "judge"),
            ("policy_nli_int8.onnx", Export(judge, "nli"), "logits", "judge"),
            ("policy_embedder_int8.onnx", Export(emb), "embeddings", "embedder")]
    deq_state = {}
    for fname, module, output, kind in jobs:
        fpath = os.path.join(a.work, "onnx", fname.replace("_int8", "_float"))
        m = export(module, fpath, output)
        replaced = quantize(m, os.path.join(a.out, fname))
        src = judge if kind == "judge" else emb
        sd, names = dequantised_copy(src, replaced)
        # both judge graphs share the trunk: their dequantised copies must agree
        if kind in deq_state:
            for k in names:
                if k in deq_state[kind] and not torch.equal(deq_state[kind][k], sd[k]):
                    raise RuntimeError(f"dequantised {k} differs between graphs")
            deq_state[kind].update({k: sd[k] for k in names})
        else:
            deq_state[kind] = {k: sd[k] for k in names}
        q = onnx.load(os.path.join(a.out, fname))
        info[fname] = {"bytes": os.path.getsize(os.path.join(a.out, fname)),
                       "float_bytes": os.path.getsize(fpath),
                       "quantized_tensors": len(replaced),
                       "quantized_params": int(sum(v[0].size for v in replaced.values())),
                       "float_params_left": int(sum(numpy_helper.to_array(i).size for i in q.graph.initializer
                                                    if i.data_type == onnx.TensorProto.FLOAT
                                                    and not i.name.endswith("_scale"))),
                       "inputs": [(i.name, [d.dim_param or d.dim_value for d in i.type.tensor_type.shape.dim])
                                  for i in q.graph.input],
                       "outputs": [(o.name, [d.dim_param or d.dim_value for d in o.type.tensor_type.shape.dim])
                                   for o in q.graph.output],
                       "opset": OPSET}
    for kind, src, path in (("judge", judge, "judge_deq.pt"), ("embedder", emb, "embedder_deq.pt")):
        sd = {k: v.clone() for k, v in src.state_dict().items()}
        sd.update(deq_state[kind])
        ck = torch.load(os.path.join(a.work, "judge.pt" if kind == "judge" else "embedder.pt"))
        ck["state"] = sd
        torch.save(ck, os.path.join(a.work, path))
    with open(os.path.join(a.out, "judge_v2_config.json"), "w") as fh:
        json.dump({"positive_index": 1}, fh)
        fh.write("\n")
    with open(os.path.join(a.work, "export.json"), "w") as fh:
        json.dump(info, fh, indent=1)
    print(json.dumps(info, indent=1))


if __name__ == "__main__":
    main()
