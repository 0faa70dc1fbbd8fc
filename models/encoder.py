"""The pretrained BERT-style sentence encoder in PyTorch, with its weights read from the ONNX file
the NuGet package ships, and the heads the gateway's local tiers are fine-tuned with."""

import math

import numpy as np
import onnx
import torch
import torch.nn as nn
from onnx import numpy_helper

MASK_BIAS = -10000.0
# per layer, the weighted MatMuls in graph order
LAYER_MATMULS = ["attention.self.query", "attention.self.key", "attention.self.value",
                 "attention.output.dense", "intermediate.dense", "output.dense"]


class Config:
    def __init__(self, vocab=30522, hidden=384, layers=6, heads=12, ffn=1536, positions=512, types=2):
        self.vocab, self.hidden, self.layers, self.heads = vocab, hidden, layers, heads
        self.ffn, self.positions, self.types = ffn, positions, types


class Layer(nn.Module):
    def __init__(self, c):
        super().__init__()
        h = c.hidden
        self.heads = c.heads
        self.query, self.key, self.value = nn.Linear(h, h), nn.Linear(h, h), nn.Linear(h, h)
        self.attn_out = nn.Linear(h, h)
        self.attn_norm = nn.LayerNorm(h, eps=1e-12)
        self.inter = nn.Linear(h, c.ffn)
        self.out = nn.Linear(c.ffn, h)
        self.out_norm = nn.LayerNorm(h, eps=1e-12)
        self.drop = nn.Dropout(0.1)

    def forward(self, x, bias):
        b, s, h = x.shape
        d = h // self.heads

        def split(t):
            return t.view(b, s, self.heads, d).transpose(1, 2)

        q, k, v = split(self.query(x)), split(self.key(x)), split(self.value(x))
        scores = q @ k.transpose(-1, -2) / math.sqrt(d) + bias
        ctx = (self.drop(scores.softmax(-1)) @ v).transpose(1, 2).reshape(b, s, h)
        x = self.attn_norm(x + self.drop(self.attn_out(ctx)))
        y = self.out(torch.nn.functional.gelu(self.inter(x)))
        return self.out_norm(x + self.drop(y))


class Encoder(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.config = c
        self.word = nn.Embedding(c.vocab, c.hidden)
        self.position = nn.Embedding(c.positions, c.hidden)
        self.token_type = nn.Embedding(c.types, c.hidden)
        self.norm = nn.LayerNorm(c.hidden, eps=1e-12)
        self.drop = nn.Dropout(0.1)
        self.layers = nn.ModuleList([Layer(c) for _ in range(c.layers)])

    def forward(self, input_ids, attention_mask, token_type_ids):
        s = input_ids.shape[1]
        pos = torch.arange(s, device=input_ids.device)[None, :]
        x = self.word(input_ids) + self.position(pos) + self.token_type(token_type_ids)
        x = self.drop(self.norm(x))
        bias = (1.0 - attention_mask.to(x.dtype))[:, None, None, :] * MASK_BIAS
        for layer in self.layers:
            x = layer(x, bias)
        return x


def mean_pool(hidden, attention_mask):
    m = attention_mask.to(hidden.dtype)[:, :, None]
    return (hidden * m).sum(1) / m.sum(1).clamp(min=1.0)


class PairClassifier(nn.Module):
    """Encoder plus a linear head on the [CLS] state and the attended mean: logits of `classes` classes."""

    def __init__(self, encoder, classes):
        super().__init__()
        self.encoder = encoder
        h = encoder.config.hidden
        self.drop = nn.Dropout(0.1)
        self.head = nn.Linear(2 * h, classes)

    def forward(self, input_ids, attention_mask, token_type_ids):
        x = self.encoder(input_ids, attention_mask, token_type_ids)
        feats = torch.cat([x[:, 0], mean_pool(x, attention_mask)], dim=-1)
        return self.head(self.drop(feats))


class SentenceEmbedder(nn.Module):
    """Mean pooling over attended tokens, L2-normalised."""

    def __init__(self, encoder):
        super().__init__()
        self.encoder = encoder

    def forward(self, input_ids, attention_mask, token_type_ids):
        v = mean_pool(self.encoder(input_ids, attention_mask, token_type_ids), attention_mask)
        return v / v.norm(dim=-1, keepdim=True).clamp(min=1e-12)


def load_onnx_encoder(path, layers=None):
    """Builds an Encoder from the pretrained ONNX graph. Embedding and LayerNorm weights keep their
    PyTorch names there; the MatMul weights have numeric names, so they are taken in graph order.
    `layers` keeps only the first N layers (a student starts from them)."""
    model = onnx.load(path)
    inits = {i.name: numpy_helper.to_array(i) for i in model.graph.initializer}
    weights = [n.input[1] for n in model.graph.node if n.op_type == "MatMul" and n.input[1] in inits]
    total = len(weights) // len(LAYER_MATMULS)
    c = Config(vocab=inits["embeddings.word_embeddings.weight"].shape[0],
               hidden=inits["embeddings.word_embeddings.weight"].shape[1], layers=layers or total,
               positions=inits["embeddings.position_embeddings.weight"].shape[0],
               types=inits["embeddings.token_type_embeddings.weight"].shape[0],
               ffn=inits[weights[4]].shape[1])
    enc = Encoder(c)

    def put(param, array):
        with torch.no_grad():
            param.copy_(torch.from_numpy(np.array(array, dtype=np.float32)))

    put(enc.word.weight, inits["embeddings.word_embeddings.weight"])
    put(enc.position.weight, inits["embeddings.position_embeddings.weight"])
    put(enc.token_type.weight, inits["embeddings.token_type_embeddings.weight"])
    put(enc.norm.weight, inits["embeddings.LayerNorm.weight"])
    put(enc.norm.bias, inits["embeddings.LayerNorm.bias"])
    for i, layer in enumerate(enc.layers):
        p = f"encoder.layer.{i}."
        mods = [layer.query, layer.key, layer.value, layer.attn_out, layer.inter, layer.out]
        for j, (mod, name) in enumerate(zip(mods, LAYER_MATMULS)):
            put(mod.weight, inits[weights[i * len(LAYER_MATMULS) + j]].T)  # ONNX keeps x @ W
            put(mod.bias, inits[p + name + ".bias"])
        put(layer.attn_norm.weight, inits[p + "attention.output.LayerNorm.weight"])
        put(layer.attn_norm.bias, inits[p + "attention.output.LayerNorm.bias"])
        put(layer.out_norm.weight, inits[p + "output.LayerNorm.weight"])
        put(layer.out_norm.bias, inits[p + "output.LayerNorm.bias"])
    return enc
