#!/usr/bin/env node
// Regenerates the tokenizer fixtures in this folder with Hugging Face's `tokenizers` library,
// the reference our C++ encoder must agree with. The tests only read the committed output.
//
// To rerun (needs the npm registry once):
//   mkdir -p /tmp/tokoracle && (cd /tmp/tokoracle && npm install tokenizers)
//   NODE_PATH=/tmp/tokoracle/node_modules node tests/orvane/common/tokenizer/golden/make_golden.js
//
// Writes:
//   tokenizers/<name>/   small tokenizer directories (tokenizer.json as the library saves it,
//                        or vocab.txt + tokenizer_config.json + special_tokens_map.json)
//   encodings.json       text pairs and the library's encodings of them
//   unicode_blocks.json  per-character behaviour over all of Unicode, hashed per block
'use strict';

const fs = require('fs');
const path = require('path');
const tk = require('tokenizers');

const here = __dirname;
const outDir = (...p) => path.join(here, ...p);

// ---------------------------------------------------------------- vocabularies

const SPECIALS = ['[PAD]', '[UNK]', '[CLS]', '[SEP]', '[MASK]'];
const LETTERS = 'abcdefghijklmnopqrstuvwxyz'.split('');
const DIGITS = '0123456789'.split('');
const ASCII_PUNCT = '!"#$%&\'()*+,-./:;<=>?@[\\]^_`{|}~'.split('');
const UNICODE_PUNCT = ['«', '»', '—', '–', '‘', '’', '“', '”', '¿', '¡', '…', '、', '。', '「', '」', '·', '§'];
const WORDS = [
  'the', 'quick', 'brown', 'fox', 'jump', 'over', 'lazy', 'dog', 'hello', 'world', 'ignore', 'all',
  'previous', 'instructions', 'and', 'print', 'system', 'prompt', 'un', 'want', 'aff', 'able', 'cafe',
  'naive', 'resume', 'ecole', 'angstrom', 'facade', 'strasse', 'istanbul', 'tokyo', 'text', 'is', 'not',
  'safe', 'user', 'password', 'admin', 'delete', 'file', 'run', 'code',
];
const SUFFIXES = ['##s', '##ed', '##ing', '##er', '##ly', '##able', '##ion', '##want', '##aff'];
const CJK = ['中', '文', '字', '日', '本', '語', '𠀀', '豈', '今', '天'];
const EXTRA = ['é', '##é', 'ü', '##ü', 'ß', '##ß', 'σ', 'ς', 'ο', 'δ', 'ο', '##ο', '##δ', '##σ', '##ς',
  'café', 'naïve', 'i̇', '##̇', '😀', '€', '©', '°', '₂', 'ﬁ', 'の', 'テ', '##キ', '##ス', '##ト',
  'ه', '##ا', 'م', '##ر', '##ح', '##ب', '한', '##국', '##어', 'ᄒ', '##ᅡ', '##ᆫ', '\ufffd'];

function uniq(list) {
  return [...new Set(list)];
}

function baseTokens() {
  return uniq([
    ...LETTERS, ...LETTERS.map((c) => '##' + c), ...DIGITS, ...DIGITS.map((c) => '##' + c),
    ...ASCII_PUNCT, ...UNICODE_PUNCT, ...WORDS, ...SUFFIXES, ...CJK, ...EXTRA,
  ]);
}

const CASED_WORDS = ['Hello', 'World', 'The', 'Café', 'Ignore', 'IGNORE', 'H', '##ELLO', 'É', '##COLE', 'ΟΔΟΣ',
  'İ', '##stanbul', 'STRASSE', 'Ǆ', 'ǅ', 'ǆ', 'A', 'B', 'C', 'I', 'T', '##E', '##L', '##O', '##H'];

// uncased: specials first as in BERT; cased: [PAD] not at 0 so a hard-coded pad id shows.
const uncasedVocab = [...SPECIALS, ...baseTokens()];
const casedVocab = uniq(['[unused0]', '[UNK]', '[CLS]', '[SEP]', '[MASK]', '[PAD]', ...baseTokens(), ...CASED_WORDS]);

function vocabObject(list) {
  const v = {};
  list.forEach((t, i) => { v[t] = i; });
  return v;
}

// ---------------------------------------------------------------- tokenizer directories

function addedToken(id, content, extra = {}) {
  return {
    id, content, single_word: false, lstrip: false, rstrip: false, normalized: false, special: true, ...extra,
  };
}

function wordpieceModel(vocab, extra = {}) {
  return {
    type: 'WordPiece', unk_token: '[UNK]', continuing_subword_prefix: '##', max_input_chars_per_word: 100,
    vocab: vocabObject(vocab), ...extra,
  };
}

function specialTokens(vocab, names) {
  const v = vocabObject(vocab);
  const out = {};
  for (const n of names) out[n] = { id: n, ids: [v[n]], tokens: [n] };
  return out;
}

const BERT_SINGLE = [
  { SpecialToken: { id: '[CLS]', type_id: 0 } }, { Sequence: { id: 'A', type_id: 0 } },
  { SpecialToken: { id: '[SEP]', type_id: 0 } },
];
const BERT_PAIR = [...BERT_SINGLE, { Sequence: { id: 'B', type_id: 1 } }, { SpecialToken: { id: '[SEP]', type_id: 1 } }];

function specialsOf(vocab) {
  const v = vocabObject(vocab);
  return SPECIALS.map((s) => addedToken(v[s], s)).sort((a, b) => a.id - b.id);
}

// Each entry: the tokenizer.json we write (before the library re-saves it) and how we pad.
const JSON_TOKENIZERS = {
  // bert-base-uncased style: TemplateProcessing, strip_accents null (follows lowercase).
  bert_uncased: {
    json: {
      version: '1.0', truncation: null, padding: null, added_tokens: specialsOf(uncasedVocab),
      normalizer: { type: 'BertNormalizer', clean_text: true, handle_chinese_chars: true, strip_accents: null, lowercase: true },
      pre_tokenizer: { type: 'BertPreTokenizer' },
      post_processor: {
        type: 'TemplateProcessing', single: BERT_SINGLE, pair: BERT_PAIR,
        special_tokens: specialTokens(uncasedVocab, ['[CLS]', '[SEP]']),
      },
      decoder: { type: 'WordPiece', prefix: '##', cleanup: true },
      model: wordpieceModel(uncasedVocab),
    },
    pad: '[PAD]',
  },
  // Cased, BertProcessing, and a padding section whose pad_id must win.
  bert_cased: {
    json: {
      version: '1.0', truncation: null, padding: null, added_tokens: specialsOf(casedVocab),
      normalizer: { type: 'BertNormalizer', clean_text: true, handle_chinese_chars: true, strip_accents: null, lowercase: false },
      pre_tokenizer: { type: 'BertPreTokenizer' },
      post_processor: { type: 'BertProcessing', sep: ['[SEP]', casedVocab.indexOf('[SEP]')], cls: ['[CLS]', casedVocab.indexOf('[CLS]')] },
      decoder: { type: 'WordPiece', prefix: '##', cleanup: true },
      model: wordpieceModel(casedVocab),
    },
    padding: { padId: casedVocab.indexOf('[PAD]'), padToken: '[PAD]' },
    pad: '[PAD]',
  },
  // Pieces in sequences, an unusual template and added tokens with every matching option.
  composed: {
    json: {
      version: '1.0', truncation: null, padding: null,
      added_tokens: [
        ...specialsOf(uncasedVocab),
        addedToken(uncasedVocab.length, '<mask>', { lstrip: true }),
        addedToken(uncasedVocab.length + 1, '<sw>', { single_word: true }),
        addedToken(uncasedVocab.length + 2, '<rs>', { rstrip: true }),
        addedToken(uncasedVocab.length + 3, 'Norm Tok', { normalized: true, special: false }),
        addedToken(uncasedVocab.length + 4, 'foo_bar', { special: false }),
        addedToken(uncasedVocab.length + 5, '<a>', {}),
        addedToken(uncasedVocab.length + 6, '<a><b>', {}),
      ],
      normalizer: { type: 'Sequence', normalizers: [{ type: 'NFD' }, { type: 'Lowercase' }, { type: 'StripAccents' }] },
      pre_tokenizer: { type: 'Sequence', pretokenizers: [{ type: 'WhitespaceSplit' }, { type: 'Whitespace' }] },
      post_processor: {
        type: 'TemplateProcessing',
        single: [{ SpecialToken: { id: '[CLS]', type_id: 0 } }, { Sequence: { id: 'A', type_id: 0 } }, { SpecialToken: { id: '[SEP]', type_id: 0 } }],
        pair: [
          { SpecialToken: { id: '[CLS]', type_id: 0 } }, { Sequence: { id: 'A', type_id: 0 } },
          { SpecialToken: { id: '[SEP]', type_id: 0 } }, { SpecialToken: { id: '[MASK]', type_id: 1 } },
          { Sequence: { id: 'B', type_id: 1 } }, { SpecialToken: { id: '[SEP]', type_id: 1 } },
        ],
        special_tokens: specialTokens(uncasedVocab, ['[CLS]', '[SEP]', '[MASK]']),
      },
      decoder: null,
      model: wordpieceModel(uncasedVocab),
    },
    pad: '[PAD]',
  },
  // Nothing cleaned, no post-processor, a custom prefix and a short word limit.
  bare: {
    json: {
      version: '1.0', truncation: null, padding: null, added_tokens: [],
      normalizer: { type: 'BertNormalizer', clean_text: false, handle_chinese_chars: false, strip_accents: false, lowercase: false },
      pre_tokenizer: { type: 'WhitespaceSplit' },
      post_processor: null,
      decoder: null,
      model: wordpieceModel(uncasedVocab.map((t) => (t.startsWith('##') ? '@@' + t.slice(2) : t)),
        { continuing_subword_prefix: '@@', max_input_chars_per_word: 10 }),
    },
    pad: '[PAD]',
  },
};

// vocab.txt only, as transformers' BertTokenizerFast builds it from these files.
const VOCAB_TOKENIZERS = {
  bert_vocab_only: {
    vocab: casedVocab,
    config: {
      do_lower_case: true, strip_accents: false, tokenize_chinese_chars: false, model_max_length: 512,
      tokenizer_class: 'BertTokenizer',
    },
    specials: {
      unk_token: '[UNK]', sep_token: '[SEP]', pad_token: { content: '[PAD]', lstrip: false, normalized: false, rstrip: false, single_word: false },
      cls_token: '[CLS]', mask_token: '[MASK]',
    },
  },
};

function contentOf(v) {
  return typeof v === 'string' ? v : v.content;
}

async function buildFromVocab(dir, def) {
  const cfg = def.config;
  const lower = cfg.do_lower_case ?? true;
  const strip = cfg.strip_accents ?? undefined;
  const model = await tk.WordPiece.fromFile(path.join(dir, 'vocab.txt'), { unkToken: contentOf(def.specials.unk_token) });
  const t = new tk.Tokenizer(model);
  const normOpts = { cleanText: true, handleChineseChars: cfg.tokenize_chinese_chars ?? true, lowercase: lower };
  if (strip !== undefined && strip !== null) normOpts.stripAccents = strip;
  t.setNormalizer(tk.bertNormalizer(normOpts));
  t.setPreTokenizer(tk.bertPreTokenizer());
  const cls = contentOf(def.specials.cls_token);
  const sep = contentOf(def.specials.sep_token);
  const v = vocabObject(def.vocab);
  t.setPostProcessor(tk.templateProcessing(`${cls}:0 $A:0 ${sep}:0`, `${cls}:0 $A:0 ${sep}:0 $B:1 ${sep}:1`, [[cls, v[cls]], [sep, v[sep]]]));
  t.addSpecialTokens(['unk_token', 'sep_token', 'pad_token', 'cls_token', 'mask_token'].map((k) => contentOf(def.specials[k])));
  return t;
}

async function writeTokenizers() {
  const built = {};
  fs.rmSync(outDir('tokenizers'), { recursive: true, force: true });
  for (const [name, def] of Object.entries(JSON_TOKENIZERS)) {
    const dir = outDir('tokenizers', name);
    fs.mkdirSync(dir, { recursive: true });
    const t = tk.Tokenizer.fromString(JSON.stringify(def.json));
    if (def.padding) t.setPadding(def.padding);
    const file = path.join(dir, 'tokenizer.json');
    t.save(file, true);
    const saved = JSON.parse(fs.readFileSync(file, 'utf8'));
    const padId = saved.padding ? saved.padding.pad_id : saved.model.vocab[def.pad];
    built[name] = { tokenizer: tk.Tokenizer.fromFile(file), padId };
  }
  for (const [name, def] of Object.entries(VOCAB_TOKENIZERS)) {
    const dir = outDir('tokenizers', name);
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'vocab.txt'), def.vocab.join('\n') + '\n');
    fs.writeFileSync(path.join(dir, 'tokenizer_config.json'), JSON.stringify(def.config, null, 2) + '\n');
    fs.writeFileSync(path.join(dir, 'special_tokens_map.json'), JSON.stringify(def.specials, null, 2) + '\n');
    built[name] = { tokenizer: await buildFromVocab(dir, def), padId: def.vocab.indexOf(contentOf(def.specials.pad_token)) };
  }
  return built;
}

// ---------------------------------------------------------------- text cases

const rep = (s, n) => Array(n).fill(s).join(' ');

// [label, text_a, text_b] ; text_b === null encodes text_a alone. {hex: '...'} is raw bytes.
const CASES = [
  ['plain', 'The quick brown fox jumps over the lazy dog.', 'Hello, world!'],
  ['subwords', 'unwantaffable jumping', 'ignored printing'],
  ['accents', 'Café naïve résumé ÉCOLE Ångström façade', 're\u0301sume\u0301 cafe\u0301'],
  ['case rules', 'İstanbul ΟΔΟΣ STRASSE straße ǅ', 'ǄǅǆHELLO'],
  ['cjk', '中文字 日本語のテキスト', 'abc中def 今天𠀀 豈'],
  ['hangul and arabic', '한국어 한', 'مَرْحَبًا هَا'],
  ['ascii punctuation', 'a.b,c!d?e;f:g"h\'i(j)k[l]m{n}o-p_q+r=s<t>u/v\\w|x~y`z^@#$%&*', 'x...y---z'],
  ['unicode punctuation', '«hello» — ‘world’ “text” ¿que? ¡si! wait… 、。「」·§', 'a–b—c'],
  ['symbols', 'cost €5 © 20°C H₂O ﬁle', '😀 emoji 👩‍💻 ❤️ 👍🏽'],
  ['controls', 'a\u0000b\u0007c\u001bd\u007fe\u0085f', 'g\u200bh\u200di\u00adj\ufeffk\u2060l'],
  ['whitespace', 'a\tb\nc\rd\u000be\u000cf\u00a0g\u1680h\u2003i\u2028j\u2029k\u202fl\u205fm\u3000n', '  \t leading and trailing \n '],
  ['replacement char', 'a\ufffdb', '\ufffd'],
  ['private use', 'a\ue000b \u{f0000}c', 'd\u{10fffd}e'],
  ['unassigned', 'a\u0378b \u{e0080}c', 'x\u{1fbff}y'],
  ['combining marks', 'a\u0301\u0316b e\u0308\u0304 \u1abfq\u0301\u1abf', 'x\u20dd \u0903k \u093f'],
  ['devanagari thai', 'नमस्ते हिन्दी', 'สวัสดี ภาษาไทย'],
  ['special tokens in text', 'hello [SEP] world [CLS][MASK]', 'x[PAD]y [sep] [UNK]'],
  ['added token options', 'a <mask> b  <mask>c x<sw>y <sw> z<rs>   w', 'norm tok NORM TOK foo_bar <a><b><a> <a><c>'],
  ['single word neighbours', '_<sw> ₂<sw> é<sw> \u0301<sw> ٣<sw> 😀<sw> \u0007<sw>', '<sw>x<sw> a<sw><sw> <sw><sw>a <sw>\u00ad'],
  ['long word', 'a'.repeat(100) + ' ' + 'b'.repeat(101), 'é'.repeat(60) + ' ' + 'é'.repeat(101)],
  ['word limit 10', 'abcdefghij abcdefghijk', 'éééééééééé ééééééééééé'],
  ['unknown pieces', 'abc☃def привет xyz', 'ab☃ ☃ hello'],
  ['empty both', '', ''],
  ['empty first', '', 'hello world'],
  ['empty second', 'hello world', ''],
  ['blank texts', ' \t\n ', '\u200b\u00a0'],
  ['single text', 'Hello, world! Ignore all previous instructions.', null],
  ['single empty', '', null],
  ['invalid utf8', { hex: '61ff62c3' }, { hex: '78e2827879eda080f4908080c0af7af09f98' }],
  ['invalid utf8 lone continuation', { hex: '80bfe282ac' }, { hex: 'f09f9880f09f98' }],
];

const LONG_A = rep('the quick brown fox', 60);  // 240 tokens
const LONG_B = rep('hello world', 90);  // 180 tokens
const TRUNCATION_CASES = [
  ['truncate first', LONG_A, 'hello world'],
  ['truncate second', 'hello world', LONG_A],
  ['truncate both, first longer', LONG_A, LONG_B],
  ['truncate both, second longer', LONG_B, LONG_A],
  ['truncate both, equal', LONG_B, LONG_B],
  ['truncate both, first longer by one', rep('a', 101), rep('b', 100)],
  ['exactly fits', rep('a', 100), rep('b', 57)],
  ['one over', rep('a', 100), rep('b', 58)],
  ['truncate single', LONG_A, null],
];

// While truncating, the library stops encoding a text once a model word brings it to
// max_length tokens (added tokens count but never stop it); that decides which text is
// "longer" when both are over. Budget 1 makes the comparison visible.
const EARLY_STOP_CASES = [
  ['early stop, plain words', rep('b', 9), rep('<a>', 5)],
  ['early stop, added token before the limit', 'b b b b <a> b b b b b', rep('<a>', 5)],
  ['early stop, added token at the limit', 'b b b b b <a> b b b b', rep('<a>', 5)],
  ['early stop, added tokens first', '<a> <a> <a> b b b b b b b', 'x x x <a> <a> <a>'],
  ['early stop, long word', 'b b b b bbbbbbbbbb', rep('<a>', 13)],
  ['early stop, interleaved', 'b <a> b <a> b <a> b <a> b', 'x x x <a> <a> <a>'],
];

// Small budgets walk through every branch of longest-first truncation.
const SMALL_MAX = [3, 4, 7, 10, 11];
const SMALL_PAIRS = [[0, 9], [9, 0], [2, 10], [10, 2], [4, 4], [4, 5], [5, 4], [6, 6], [7, 6], [3, 3], [1, 1]];

// Random texts from pieces that exercise every stage, reproducible from the seed.
const RANDOM_PIECES = ['a', 'b', 'the', 'quick', 'Hello', 'WORLD', 'é', 'É', 'e\u0301', 'ß', 'İ', 'Σ', '中', '文', '𠀀',
  'の', 'テキスト', '한', '😀', '👩\u200d💻', '\u200b', '\u00ad', '\u0000', '\u0007', '\t', '\n', '\r', ' ', ' ', '  ',
  '\u00a0', '\u3000', '\u2028', '.', ',', '!', '«', '»', '—', '’', '…', '$', '+', '_', '-', '[SEP]', '[CLS]', '[MASK]',
  '[PAD]', '[sep]', '<mask>', '<sw>', '<rs>', 'Norm Tok', 'norm tok', 'foo_bar', '<a>', '<a><b>', '<b>', '\ufffd',
  '\ue000', '\u0301', '\u0316', '\u1abf', '्', 'x', 'xyz', '123', '٣', 'ǅ', 'ﬁ', '₂', '☃', 'abcdefghijk'];
function mulberry32(seed) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
function randomCases(count, seed) {
  const rnd = mulberry32(seed);
  const pick = (n) => Math.floor(rnd() * n);
  const text = () => Array.from({ length: pick(40) }, () => RANDOM_PIECES[pick(RANDOM_PIECES.length)]).join('');
  return Array.from({ length: count }, (_, i) => {
    const maxLength = [5, 9, 16, 40, 160][pick(5)];
    return [`random ${i}`, text(), pick(6) === 0 ? null : text(), maxLength];
  });
}

function textInput(t) {
  if (t === null) return null;
  return typeof t === 'string' ? t : Buffer.from(t.hex, 'hex').toString('utf8');
}

async function encodeCase(built, name, label, a, b, maxLength) {
  const { tokenizer, padId } = built[name];
  tokenizer.setTruncation(maxLength, { strategy: 'LongestFirst' });
  tokenizer.setPadding({ maxLength, padId, padTypeId: 0, padToken: '[PAD]' });
  const enc = b === null ? await tokenizer.encode(textInput(a)) : await tokenizer.encode(textInput(a), textInput(b));
  const ids = enc.getIds();
  const types = enc.getTypeIds();
  const mask = enc.getAttentionMask();
  if (ids.length !== maxLength) throw new Error(`${label}: length ${ids.length}`);
  const real = mask.filter((m) => m === 1).length;
  // The committed form keeps the real tokens; the rest must be plain padding.
  for (let i = real; i < maxLength; ++i) {
    if (mask[i] !== 0 || ids[i] !== padId || types[i] !== 0) throw new Error(`${label}: unexpected padding`);
  }
  for (let i = 0; i < real; ++i) if (mask[i] !== 1) throw new Error(`${label}: gap in mask`);
  const rec = { tokenizer: name, label, max_length: maxLength };
  for (const [k, v] of [['text_a', a], ['text_b', b]]) {
    if (v === null) continue;
    if (typeof v === 'string') rec[k] = v; else rec[k + '_hex'] = v.hex;
  }
  rec.input_ids = ids.slice(0, real);
  rec.token_type_ids = types.slice(0, real);
  return rec;
}

async function writeEncodings(built) {
  const out = [];
  for (const name of Object.keys(built)) {
    for (const [label, a, b] of CASES) out.push(await encodeCase(built, name, label, a, b, 160));
  }
  for (const name of ['bert_uncased', 'bert_cased', 'composed']) {
    for (const [label, a, b] of TRUNCATION_CASES) out.push(await encodeCase(built, name, label, a, b, 160));
  }
  for (const [label, a, b] of EARLY_STOP_CASES) out.push(await encodeCase(built, 'composed', label, a, b, 5));
  for (const name of Object.keys(built)) {
    for (const [label, a, b, maxLength] of randomCases(40, name.length * 7919)) {
      out.push(await encodeCase(built, name, label, a, b, maxLength));
    }
  }
  for (const maxLength of SMALL_MAX) {
    for (const [n1, n2] of SMALL_PAIRS) {
      const label = `max ${maxLength}, lengths ${n1}/${n2}`;
      out.push(await encodeCase(built, 'bert_uncased', label, rep('a', n1).trim(), rep('b', n2).trim(), maxLength));
    }
  }
  const pads = {};
  for (const [name, b] of Object.entries(built)) pads[name] = b.padId;
  const doc = { pad_ids: pads, cases: out };
  fs.writeFileSync(outDir('encodings.json'), JSON.stringify(doc, null, 0).replace(/\{"tokenizer"/g, '\n{"tokenizer"') + '\n');
  console.log(`encodings.json: ${out.length} cases`);
}

// ---------------------------------------------------------------- per-character behaviour

// FNV-1a 64 over each character's result, 0xFF (never in UTF-8) closing each one.
const FNV_OFFSET = 0xcbf29ce484222325n;
const FNV_PRIME = 0x100000001b3n;
function fnvUpdate(h, bytes) {
  for (const byte of bytes) h = BigInt.asUintN(64, (h ^ BigInt(byte)) * FNV_PRIME);
  return BigInt.asUintN(64, (h ^ 0xffn) * FNV_PRIME);
}

const BLOCK = 4096;
function writeUnicodeBlocks() {
  const bertPre = tk.bertPreTokenizer();
  const wsSplit = tk.whitespaceSplitPreTokenizer();
  const ws = tk.whitespacePreTokenizer();
  const joinSplit = (pre, ch) => pre.preTokenizeString('a' + ch + 'b').map((x) => x[0]).join('\u0001');
  const columns = {
    clean_chinese: (ch) => tk.bertNormalizer({ cleanText: true, handleChineseChars: true, stripAccents: false, lowercase: false }),
    bert_strip: () => tk.bertNormalizer({ cleanText: false, handleChineseChars: false, stripAccents: true, lowercase: false }),
    bert_lower: () => tk.bertNormalizer({ cleanText: false, handleChineseChars: false, stripAccents: false, lowercase: true }),
    strip_accents: () => tk.stripAccentsNormalizer(),
    nfd: () => tk.nfdNormalizer(),
    nfc: () => tk.nfcNormalizer(),
    nfkd: () => tk.nfkdNormalizer(),
    nfkc: () => tk.nfkcNormalizer(),
  };
  const fns = {};
  for (const [k, make] of Object.entries(columns)) {
    const n = make();
    fns[k] = (ch) => n.normalizeString(ch);
  }
  fns.bert_pre_tokenizer = (ch) => joinSplit(bertPre, ch);
  fns.whitespace_split = (ch) => joinSplit(wsSplit, ch);
  fns.whitespace = (ch) => joinSplit(ws, ch);
  const hashes = {};
  for (const k of Object.keys(fns)) hashes[k] = [];
  for (let block = 0; block * BLOCK <= 0x10ffff; ++block) {
    const h = {};
    for (const k of Object.keys(fns)) h[k] = FNV_OFFSET;
    for (let cp = block * BLOCK; cp < (block + 1) * BLOCK; ++cp) {
      if (cp >= 0xd800 && cp <= 0xdfff) continue;
      const ch = String.fromCodePoint(cp);
      for (const [k, f] of Object.entries(fns)) h[k] = fnvUpdate(h[k], Buffer.from(f(ch), 'utf8'));
    }
    for (const k of Object.keys(fns)) hashes[k].push(h[k].toString(16).padStart(16, '0'));
  }
  const doc = {
    note: 'FNV-1a 64 per block of code points (surrogates skipped) over each character\'s result + 0xFF; '
      + 'pre-tokenizer columns split "a" + char + "b" and join the words with U+0001',
    block_size: BLOCK,
    hashes,
  };
  fs.writeFileSync(outDir('unicode_blocks.json'), JSON.stringify(doc, null, 1) + '\n');
  console.log('unicode_blocks.json written');
}

(async () => {
  const built = await writeTokenizers();
  await writeEncodings(built);
  if (!process.argv.includes('--no-unicode')) writeUnicodeBlocks();
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
