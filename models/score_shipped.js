// Scores texts with the shipped artifacts exactly as the gateway runs them: the shipped tokenizer
// directories (Hugging Face tokenizers library), 160-token longest-first truncation, one pair per run.
// usage: node score_shipped.js judges ARTIFACTS in.jsonl out.jsonl   ({rule, request} -> {p_v2, pv, pc})
//        node score_shipped.js embed  ARTIFACTS in.json  out.json    (["text", ...] -> [[float, ...], ...])
const fs = require('fs');
const path = require('path');
const ort = require('onnxruntime-node');
const { Tokenizer } = require('tokenizers');

const MAX_LEN = 160;
const VIOLATES = 'This request violates this policy.';
const COMPLIES = 'This request complies with this policy.';

function softmax(row) {
  const m = Math.max(...row);
  const e = row.map((x) => Math.exp(x - m));
  const s = e.reduce((a, b) => a + b, 0);
  return e.map((x) => x / s);
}

function loadTokenizer(dir) {
  const tk = Tokenizer.fromFile(path.join(dir, 'tokenizer.json'));
  tk.setTruncation(MAX_LEN, { strategy: 'LongestFirst' });
  return tk;
}

async function session(file) {
  const options = { intraOpNumThreads: 1, interOpNumThreads: 1, graphOptimizationLevel: 'all' };
  return ort.InferenceSession.create(file, options);
}

async function run(s, encoding) {
  const feeds = {};
  const arrays = { input_ids: encoding.getIds(), token_type_ids: encoding.getTypeIds(),
                   attention_mask: encoding.getAttentionMask() };
  for (const name of s.inputNames) {
    feeds[name] = new ort.Tensor('int64', BigInt64Array.from(arrays[name].map(BigInt)), [1, arrays[name].length]);
  }
  const out = await s.run(feeds);
  return Array.from(out[s.outputNames[0]].data);
}

async function judges(dir, inPath, outPath) {
  const positive = JSON.parse(fs.readFileSync(path.join(dir, 'judge_v2_config.json'), 'utf8')).positive_index;
  const v2 = await session(path.join(dir, 'judge_nli_v2_int8.onnx'));
  const nli = await session(path.join(dir, 'policy_nli_int8.onnx'));
  const v2Tok = loadTokenizer(path.join(dir, 'judge_nli_tokenizer_v2'));
  const nliTok = loadTokenizer(path.join(dir, 'policy_nli_tokenizer'));
  const lines = fs.readFileSync(inPath, 'utf8').split('\n').filter((l) => l.trim());
  const out = fs.openSync(outPath, 'w');
  for (const line of lines) {
    const { rule, request } = JSON.parse(line);
    const pV2 = softmax(await run(v2, await v2Tok.encode(rule, request))).at(positive);
    const pv = softmax(await run(nli, await nliTok.encode(rule, `${request}. ${VIOLATES}`))).at(-1);
    const pc = softmax(await run(nli, await nliTok.encode(rule, `${request}. ${COMPLIES}`))).at(-1);
    fs.writeSync(out, JSON.stringify({ p_v2: pV2, pv, pc }) + '\n');
  }
  fs.closeSync(out);
}

async function embed(dir, inPath, outPath) {
  const s = await session(path.join(dir, 'policy_embedder_int8.onnx'));
  const tk = loadTokenizer(path.join(dir, 'policy_embedder_tokenizer'));
  const texts = JSON.parse(fs.readFileSync(inPath, 'utf8'));
  const vectors = [];
  for (const t of texts) vectors.push(await run(s, await tk.encode(t)));
  fs.writeFileSync(outPath, JSON.stringify(vectors));
}

const [mode, dir, inPath, outPath] = process.argv.slice(2);
(mode === 'embed' ? embed : judges)(dir, inPath, outPath).catch((e) => { console.error(e); process.exit(1); });
