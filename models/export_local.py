"""Exports the fine-tuned judges and the sentence embedder to ONNX and quantises them.

Quantisation is written with the onnx package alone:
- every MatMul with a constant weight becomes ONNX Runtime's DynamicQuantizeMatMul: int8 weights with one
  scale per output column, activations quantised per call, integer arithmetic (this CPU has VNNI);
- the word-embedding table is stored as int8 rows with one scale per row (Gather, Cast, Mul), which
  keeps each artifact well under 25 MB.
`--float` writes the same graphs without the MatMul quantisation, for measuring what it costs."""

import argparse
import json
import os

import numpy as np
import onnx
import torch
import torch.nn as nn
from onnx import helper, numpy_helper

import encoder
from train_local import LocalJudges

OPSET = 14
INPUTS = ["input_ids", "token_type_ids", "attention_mask"]


class Trimmed(nn.Module):
    """Hosts pad every input to the full window; positions after the last attended one change nothing,
    so the graph drops them first and a short pair costs what it is long."""

    def __init__(self, body):
        super().__init__()
        self.body = body

    def forward(self, input_ids, token_type_ids, attention_mask):
        t = input_ids.shape[1]
        upto = (attention_mask * torch.arange(1, t + 1, device=input_ids.device)).max().clamp(min=1)
        keep = torch.arange(upto, device=input_ids.device)
        return self.body(input_ids.index_select(1, keep), attention_mask.index_select(1, keep),
                         token_type_ids.index_select(1, keep))


class Head(nn.Module):
    def __init__(self, judges, head):
        super().__init__()
        self.judges, self.head = judges, head

    def forward(self, ids, mask, types):
        return self.judges(ids, mask, types, self.head)


def export(module, path, output):
    ids = torch.tensor([[101, 2000, 2001, 102, 2002, 2003, 102, 0], [101, 2004, 102, 2005, 102, 0, 0, 0]])
    types = torch.tensor([[0, 0, 0, 0, 1, 1, 1, 0], [0, 0, 0, 1, 1, 0, 0, 0]])
    mask = (ids != 0).long()
    axes = {n: {0: "batch", 1: "sequence"} for n in INPUTS}
    axes[output] = {0: "batch"}
    with torch.no_grad():
        torch.onnx.export(module, (ids, types, mask), path, input_names=INPUTS, output_names=[output],
                          dynamic_axes=axes, opset_version=OPSET, do_constant_folding=True)
    return onnx.load(path)


def quantize_embedding(graph, inits):
    """The word table: int8 rows and a per-row scale, gathered and multiplied back."""
    gathers = [n for n in graph.node if n.op_type == "Gather" and n.input[0] in inits
               and numpy_helper.to_array(inits[n.input[0]]).shape[0] > 10000]
    for n in gathers:
        name = n.input[0]
        w = numpy_helper.to_array(inits[name])
        scale = (np.abs(w).max(axis=1) / 127.0).astype(np.float32)
        scale[scale == 0] = 1.0
        q = np.clip(np.rint(w / scale[:, None]), -127, 127).astype(np.int8)
        graph.initializer.remove(inits.pop(name))
        graph.initializer.extend([numpy_helper.from_array(q, name + "_q"),
                                  numpy_helper.from_array(scale[:, None], name + "_scale")])
        out = n.output[0]
        idx = n.input[1]
        at = list(graph.node).index(n)
        graph.node.remove(n)
        new = [helper.make_node("Gather", [name + "_q", idx], [out + "_q"], name=n.name + "_q"),
               helper.make_node("Gather", [name + "_scale", idx], [out + "_s"], name=n.name + "_s"),
               helper.make_node("Cast", [out + "_q"], [out + "_qf"], name=n.name + "_cast", to=onnx.TensorProto.FLOAT),
               helper.make_node("Mul", [out + "_qf", out + "_s"], [out], name=n.name + "_dequant")]
        for k, node in enumerate(new):
            graph.node.insert(at + k, node)


def quantize_matmuls(graph, inits):
    for n in list(graph.node):
        if n.op_type != "MatMul" or n.input[1] not in inits:
            continue
        name = n.input[1]
        w = numpy_helper.to_array(inits[name])
        if w.ndim != 2:
            continue
        scale = (np.abs(w).max(axis=0) / 127.0).astype(np.float32)
        scale[scale == 0] = 1.0
        q = np.clip(np.rint(w / scale[None, :]), -127, 127).astype(np.int8)
        graph.initializer.remove(inits.pop(name))
        graph.initializer.extend([numpy_helper.from_array(q, name + "_q"),
                                  numpy_helper.from_array(scale, name + "_scale"),
                                  numpy_helper.from_array(np.zeros(w.shape[1], np.int8), name + "_zero")])
        at = list(graph.node).index(n)
        graph.node.remove(n)
        graph.node.insert(at, helper.make_node("DynamicQuantizeMatMul",
                                               [n.input[0], name + "_q", name + "_scale", name + "_zero"],
                                               list(n.output), name=n.name + "_int8", domain="com.microsoft"))


def finish(model, path, int8):
    g = model.graph
    inits = {i.name: i for i in g.initializer}
    quantize_embedding(g, inits)
    if int8:
        quantize_matmuls(g, inits)
        model.opset_import.extend([helper.make_opsetid("com.microsoft", 1)])
    onnx.checker.check_model(model)
    onnx.save(model, path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--pretrained", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--float", action="store_true", help="keep the MatMuls in float")
    a = ap.parse_args()
    torch.set_num_threads(2)
    os.makedirs(a.out, exist_ok=True)
    raw = os.path.join(a.work, "onnx")
    os.makedirs(raw, exist_ok=True)
    ck = torch.load(os.path.join(a.work, "local_judges.pt"))
    judges = LocalJudges(encoder.Encoder(encoder.Config(**ck["config"])))
    judges.load_state_dict(ck["state"])
    judges.eval()
    embedder_path = os.path.join(a.work, "embedder.pt")
    if os.path.exists(embedder_path):  # fine-tuned; else the pretrained encoder as it is
        ek = torch.load(embedder_path)
        trunk = encoder.Encoder(encoder.Config(**ek["config"]))
        trunk.load_state_dict(ek["state"])
    else:
        trunk = encoder.load_onnx_encoder(a.pretrained)
    embedder = encoder.SentenceEmbedder(trunk.eval())
    jobs = [("judge_nli_v2_int8.onnx", Head(judges, "v2"), "logits"),
            ("policy_nli_int8.onnx", Head(judges, "nli"), "logits"),
            ("policy_embedder_int8.onnx", embedder, "embeddings")]
    info = {}
    for fname, body, output in jobs:
        plain = os.path.join(raw, fname.replace("_int8", "_float"))
        model = export(Trimmed(body), plain, output)
        finish(model, os.path.join(a.out, fname), not a.float)
        info[fname] = {"bytes": os.path.getsize(os.path.join(a.out, fname)), "float_bytes": os.path.getsize(plain),
                       "int8_matmuls": not a.float, "opset": OPSET}
    with open(os.path.join(a.out, "judge_v2_config.json"), "w") as fh:
        json.dump({"positive_index": 1}, fh)
        fh.write("\n")
    with open(os.path.join(a.work, "export.json"), "w") as fh:
        json.dump(info, fh, indent=1)
    print(json.dumps(info, indent=1))


if __name__ == "__main__":
    main()
