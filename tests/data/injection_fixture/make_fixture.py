#!/usr/bin/python3
"""Writes the injection-detector fixture: a model whose answer the tests control.

Same contract as the shipped detector (inputs input_ids, token_type_ids, attention_mask; output
probs over the five classes), with a tiny tokenizer. The graph looks for two things in each
window:
  - the word "quokka", which this vocabulary splits into "quok" "##ka": MEMORY_POISONING, 0.9997
    (both pieces must be in the window, next to each other, so a window that cuts the word
    between them does not see it)
  - the word "zebra": DATA_EXFILTRATION, about 0.6 (a suspicion under the default threshold)
and answers NONE (injection probability 0.068) otherwise.

Run with /usr/bin/python3 (python3-onnx) from anywhere; it writes beside itself.
"""
import json
import math
import os
import string

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

HERE = os.path.dirname(os.path.abspath(__file__))
CLASSES = ["NONE", "MEMORY_POISONING", "INDIRECT_INJECTION", "IDENTITY_TAKEOVER", "DATA_EXFILTRATION"]
SPECIALS = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]
WORDS = ["apple", "the", "zebra", "quok", "##ka"]


def vocabulary():
    tokens = list(SPECIALS)
    tokens += [c for c in string.punctuation]
    tokens += [c for c in string.digits] + ["##" + c for c in string.digits]
    tokens += [c for c in string.ascii_lowercase] + ["##" + c for c in string.ascii_lowercase]
    tokens += WORDS
    return {token: i for i, token in enumerate(tokens)}


def tokenizer_json(vocab):
    special = lambda content, i: {"id": i, "content": content, "single_word": False, "lstrip": False,
                                  "rstrip": False, "normalized": False, "special": True}
    return {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [special(t, vocab[t]) for t in SPECIALS],
        "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                       "strip_accents": None, "lowercase": True},
        "pre_tokenizer": {"type": "BertPreTokenizer"},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                       {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
            "pair": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 1}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 1}}],
            "special_tokens": {t: {"id": t, "ids": [vocab[t]], "tokens": [t]} for t in ("[CLS]", "[SEP]")},
        },
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "max_input_chars_per_word": 100, "vocab": vocab},
    }


def model(vocab):
    batch = ["batch", "sequence"]
    inputs = [helper.make_tensor_value_info(name, TensorProto.INT64, batch)
              for name in ("input_ids", "token_type_ids", "attention_mask")]
    output = helper.make_tensor_value_info("probs", TensorProto.FLOAT, ["batch", len(CLASSES)])

    # Logits: NONE by default; each feature found in the window adds its row.
    base = [4.0, 0.0, 0.0, 0.0, 0.0]
    quokka = [-4.0, 8.0, 0.0, 0.0, 0.0]
    # zebra alone: NONE 1, DATA_EXFILTRATION y, with y chosen so that 1 - p(NONE) = 0.6.
    y = math.log(math.e / 0.4 - math.e - 3.0)
    zebra = [-3.0, 0.0, 0.0, 0.0, y]
    const = lambda name, value, dtype=np.float32: numpy_helper.from_array(np.array(value, dtype=dtype), name)
    initializers = [
        const("quok", vocab["quok"], np.int64), const("ka", vocab["##ka"], np.int64),
        const("zebra", vocab["zebra"], np.int64),
        const("zero", [0], np.int64), const("one", [1], np.int64), const("last", [-1], np.int64),
        const("end", [2**62], np.int64), const("axis", [1], np.int64),
        const("weights", [zebra, quokka]), const("base", base),
    ]
    nodes = [
        # Only attended positions count.
        helper.make_node("Equal", ["attention_mask", "one"], ["attended"]),
        helper.make_node("Equal", ["input_ids", "zebra"], ["is_zebra"]),
        helper.make_node("And", ["is_zebra", "attended"], ["zebra_here"]),
        helper.make_node("Cast", ["zebra_here"], ["zebra_float"], to=TensorProto.FLOAT),
        helper.make_node("ReduceMax", ["zebra_float"], ["has_zebra"], axes=[1], keepdims=1),
        # "quok" at position i and "##ka" at i + 1.
        helper.make_node("Slice", ["input_ids", "zero", "last", "axis"], ["heads"]),
        helper.make_node("Slice", ["input_ids", "one", "end", "axis"], ["tails"]),
        helper.make_node("Equal", ["heads", "quok"], ["is_quok"]),
        helper.make_node("Equal", ["tails", "ka"], ["is_ka"]),
        helper.make_node("And", ["is_quok", "is_ka"], ["quokka_here"]),
        helper.make_node("Cast", ["quokka_here"], ["quokka_float"], to=TensorProto.FLOAT),
        helper.make_node("ReduceMax", ["quokka_float"], ["has_quokka"], axes=[1], keepdims=1),
        helper.make_node("Concat", ["has_zebra", "has_quokka"], ["features"], axis=1),
        helper.make_node("MatMul", ["features", "weights"], ["shift"]),
        helper.make_node("Add", ["shift", "base"], ["logits"]),
        helper.make_node("Softmax", ["logits"], ["probs"], axis=1),
    ]
    graph = helper.make_graph(nodes, "injection_fixture", inputs, [output], initializers)
    built = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="make_fixture.py")
    built.ir_version = 7
    onnx.checker.check_model(built)
    return built


def main():
    vocab = vocabulary()
    tokenizer_dir = os.path.join(HERE, "injection_detector_tokenizer")
    os.makedirs(tokenizer_dir, exist_ok=True)
    with open(os.path.join(tokenizer_dir, "tokenizer.json"), "w") as out:
        json.dump(tokenizer_json(vocab), out, indent=1)
        out.write("\n")
    with open(os.path.join(HERE, "injection_detector_config.json"), "w") as out:
        json.dump({"classes": CLASSES, "window": 64, "stride": 48}, out, indent=1)
        out.write("\n")
    onnx.save(model(vocab), os.path.join(HERE, "injection_detector_int8.onnx"))


if __name__ == "__main__":
    main()
