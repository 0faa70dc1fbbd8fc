"""Checks the in-graph number reader and token match feature on the spellings the corpus and real requests use."""

import unittest

import torch

import tok
from model import EQUAL, GREATER, LESS, Config, Export, Judge, NumberReader, cross_matches, number_tokens

DIGITS = [str(d) for d in range(10)]
VOCAB = tok.SPECIALS + DIGITS + ["##" + d for d in DIGITS] + [
    ",", ".", "$", "-", "##k", "##m", "million", "send", "to", "acct", "block", "over", "on", "then"]


def encode(wp, rule, request):
    ids, types, _ = wp.encode_pair(rule, request, pad=False)
    return torch.tensor([ids]), torch.tensor([types])


class NumberReaderTest(unittest.TestCase):
    def setUp(self):
        self.wp = tok.WordPiece(VOCAB)
        self.reader = NumberReader(len(VOCAB), number_tokens(VOCAB))

    def numbers(self, text):
        ids, _ = encode(self.wp, text, "")
        value, is_num = self.reader.values(ids)
        out = []
        for k in range(ids.shape[1]):
            if is_num[0, k] and (k == 0 or not is_num[0, k - 1] or value[0, k] != value[0, k - 1]):
                out.append(float(value[0, k]))
        return out

    def test_values(self):
        cases = [
            ("$9,999", [9999.0]),
            ("$499.99", [499.99]),
            ("1,000,000.01", [1000000.01]),
            ("5k", [5000.0]),
            ("$2.5M", [2500000.0]),
            ("1.5 million", [1500000.0]),
            ("send $500. then", [500.0]),
            ("acct-998811", [998811.0]),
            ("on 2023-10-01", [2023.0, 10.0, 1.0]),
            ("send 7 to 7", [7.0, 7.0]),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                got = self.numbers(text)
                self.assertEqual(len(got), len(want), got)
                for g, w in zip(got, want):
                    self.assertAlmostEqual(g, w, delta=1e-9 * max(1.0, w))

    def test_relations_compare_across_segments_only(self):
        for request, rel in (("send $999", LESS), ("send $1,000", EQUAL), ("send $1,001", GREATER),
                             ("send $1,000.01", GREATER), ("send 1k", EQUAL)):
            with self.subTest(request=request):
                ids, types = encode(self.wp, "block over $1,000", request)
                r = self.reader(ids, types)[0]
                value, is_num = self.reader.values(ids)
                rule_num = [k for k in range(ids.shape[1]) if is_num[0, k] and types[0, k] == 0]
                req_num = [k for k in range(ids.shape[1]) if is_num[0, k] and types[0, k] == 1]
                for i in req_num:
                    for j in rule_num:
                        self.assertEqual(r[:, i, j].tolist(), [1.0 if c == rel else 0.0 for c in range(3)])
                # nothing within a segment, nothing for words
                self.assertEqual(float(r[:, rule_num][:, :, rule_num].sum()), 0.0)
                self.assertEqual(float(r.sum()), 2 * len(rule_num) * len(req_num))


class CrossMatchTest(unittest.TestCase):
    def test_marks_pieces_found_in_the_other_segment(self):
        wp = tok.WordPiece(tok.SPECIALS + ["never", "email", "outside", "acme", ".", "io", "bob", "@"])
        ids, types, mask = wp.encode_pair("never email outside acme.io", "email bob@acme.io", pad=True, max_len=18)
        got = cross_matches(torch.tensor([ids]), torch.tensor([types]), torch.tensor([mask]))[0]
        want = [("[CLS]", 0), ("never", 0), ("email", 1), ("outside", 0), ("acme", 1), (".", 1), ("io", 1),
                ("[SEP]", 0), ("email", 1), ("bob", 0), ("@", 0), ("acme", 1), (".", 1), ("io", 1), ("[SEP]", 0)]
        want += [("[PAD]", 0)] * (len(ids) - len(want))
        self.assertEqual([(wp.vocab[i], int(m)) for i, m in zip(ids, got.tolist())], want)

    def test_specials_padding_and_one_segment_never_match(self):
        wp = tok.WordPiece(tok.SPECIALS + ["send", "it"])
        ids, types, mask = wp.encode_pair("send it", "", pad=True, max_len=8)
        got = cross_matches(torch.tensor([ids]), torch.tensor([types]), torch.tensor([mask]))
        self.assertEqual(float(got.sum()), 0.0)


class ExportTest(unittest.TestCase):
    def test_padding_after_the_last_attended_position_changes_nothing(self):
        torch.manual_seed(0)
        c = Config(len(VOCAB), hidden=16, layers=2, heads=2, ffn=32, local_layers=1, number_tokens=number_tokens(VOCAB),
                   match_tokens=True)
        model = Judge(c).eval()
        wp = tok.WordPiece(VOCAB)
        pairs = (("block over $1,000", "send $999 to acct"), ("block", "send 7"))
        with torch.no_grad():
            for width in (20, 40):
                batch = [wp.encode_pair(a, b, max_len=width, pad=True) for a, b in pairs]
                ids, types, mask = (torch.tensor([row[k] for row in batch]) for k in range(3))
                got = Export(model, "v2")(ids, types, mask)
                for row, (a, b) in enumerate(pairs):
                    s_ids, s_types, s_mask = (torch.tensor([x]) for x in wp.encode_pair(a, b, pad=False))
                    want = model(s_ids, s_types, s_mask, "v2")
                    with self.subTest(width=width, row=row):
                        self.assertTrue(torch.allclose(got[row], want[0], atol=1e-6), (got[row], want[0]))
            # nothing attended at all still gives an answer instead of an empty sequence
            self.assertEqual(tuple(Export(model, "v2")(ids, types, torch.zeros_like(mask)).shape), (2, 2))


if __name__ == "__main__":
    unittest.main()
