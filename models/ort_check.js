// Runs the shipped int8 graphs in ONNX Runtime on the golden inputs and
// compares with the probabilities computed in Python from the dequantised weights.
// usage: node ort_check.js <artifact dir> <golden/model_probs.json> <out.json>
const fs = require('fs');
const path = require('path');
const ort = require('onnxruntime-node');

function softmax(row) {
  const m = Math.max(...row);
  const e = row.map((x) => Math.exp(x - m));
  const s = e.reduce((a, b) => a + b, 0);
  return e.map((x) => x / s);
}

function feeds(cases) {
  const n = cases.length;
  const t = cases[0].input_ids.length;
  const mk = (key) => new ort.Tensor('int64', BigInt64Array.from(cases.flatMap((c) => c[key].map(BigInt))), [n, t]);
  return { input_ids: mk('input_ids'), token_type_ids: mk('token_type_ids'), attention_mask: mk('attention_mask') };
}

async function main() {
  const [dir, goldenPath, outPath] = process.argv.slice(2);
  const g = JSON.parse(fs.readFileSync(goldenPath, 'utf8'));
  const result = { ort_version: require('onnxruntime-node/package.json').version, tolerance: g.tolerance, max_abs_diff: {} };
  for (const key of ['judge_v2', 'policy_nli', 'policy_embedder']) {
    const head = g[key];
    const s = await ort.InferenceSession.create(path.join(dir, head.model));
    const out = await s.run(feeds(head.cases));
    const y = out[head.output];
    const width = y.dims[1];
    let worst = 0;
    head.cases.forEach((c, i) => {
      const row = Array.from(y.data.slice(i * width, (i + 1) * width));
      const got = key === 'policy_embedder' ? row : softmax(row);
      const want = key === 'policy_embedder' ? c.embedding : c.probs;
      want.forEach((w, j) => { worst = Math.max(worst, Math.abs(w - got[j])); });
    });
    result.max_abs_diff[key] = worst;
    result[key + '_io'] = { inputs: s.inputNames, outputs: s.outputNames };
  }
  fs.writeFileSync(outPath, JSON.stringify(result, null, 1));
  console.log(JSON.stringify(result));
  const bad = Object.values(result.max_abs_diff).some((d) => d > g.tolerance);
  process.exit(bad ? 1 : 0);
}
main().catch((e) => { console.error(e); process.exit(2); });
