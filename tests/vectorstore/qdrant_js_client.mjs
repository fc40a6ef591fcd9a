// Qdrant's own JavaScript client against velquarion-vectordb: every request the local store
// (src/vectorstore/VectorStore.cpp) and the cloud server (servers/cloud/VectorIndex.cpp,
// IndexPoints.cpp, IndexMigration.cpp) send to a vector database, made through the client's
// methods with the bodies our code writes, and the answers read as the client hands them back.
// A database that answers what a real Qdrant client cannot read fails here.
//
// usage: VQ_VECTORDB_URL=http://127.0.0.1:PORT VQ_NODE_MODULES=.../node_modules node qdrant_js_client.mjs
// Prints "all checks passed" last; any failed check throws and exits non-zero.

import assert from 'node:assert/strict';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const clientModule = process.env.VQ_NODE_MODULES
  ? pathToFileURL(path.join(process.env.VQ_NODE_MODULES, '@qdrant/js-client-rest/dist/esm/index.js')).href
  : '@qdrant/js-client-rest';
const { QdrantClient } = await import(clientModule);

// A refused call throws the client's ApiError, whose message is only the status text: the
// database's own words are in its data.
process.on('uncaughtException', (e) => {
  console.error(e);
  if (e?.data !== undefined) console.error(`the database answered ${e.status}: ${JSON.stringify(e.data)}`);
  process.exit(1);
});

const url = process.env.VQ_VECTORDB_URL ?? '';
assert.ok(url.startsWith('http://'), 'VQ_VECTORDB_URL names the database');

// The database names its own version at "/", not the Qdrant release whose API it follows, so the
// client's release comparison would only warn; versionInfo is checked below instead.
const client = new QdrantClient({ url, checkCompatibility: false });

// Checks that a call is refused with this HTTP status (the client throws for any status but 2xx).
async function refusedWith(status, call, what) {
  await assert.rejects(call, (e) => {
    assert.equal(e.status, status, `${what}: ${e.message}`);
    return true;
  });
}

const ids = (points) => points.map((p) => p.id);

const version = await client.versionInfo();
assert.equal(typeof version.title, 'string', 'versionInfo has a title');
assert.equal(typeof version.version, 'string', 'versionInfo has a version');

// The stores' health check and the set-up window's: the list of collections.
const name = 'vq_js_client';
assert.ok(Array.isArray((await client.getCollections()).collections), 'getCollections lists collections');

// The local store asks for the collection to learn whether it exists.
await refusedWith(404, client.getCollection(name), 'getCollection of a missing collection');
assert.equal((await client.collectionExists(name)).exists, false, 'collectionExists before creation');

// Creation as both send it: one dense vector of the embedding's length, cosine distance.
const dim = 4;
assert.equal(await client.createCollection(name, { vectors: { size: dim, distance: 'Cosine' } }), true);
// The cloud server counts 409 as "made already" (an earlier start, a creation that lost its reply).
await refusedWith(409, client.createCollection(name, { vectors: { size: dim, distance: 'Cosine' } }),
  'a second creation');
assert.equal((await client.collectionExists(name)).exists, true, 'collectionExists after creation');
assert.ok((await client.getCollections()).collections.some((c) => c.name === name), 'the new collection is listed');

// The five text indexes, with the schema both send (the cloud server waits, the local store does not).
const textFields = ['code', 'symbol_name', 'search_tags', 'summary', 'search_queries'];
for (const [i, field] of textFields.entries()) {
  const r = await client.createPayloadIndex(name, {
    wait: i % 2 === 0 ? true : undefined,
    field_name: field,
    field_schema: { type: 'text', tokenizer: 'word', min_token_len: 2, lowercase: true },
  });
  assert.equal(typeof r.status, 'string', `createPayloadIndex(${field}) answers an update status`);
}

// Points as the stores write them: UUID strings, one vector, the local store's payload keys
// (the cloud server stores the same keys, plus cloud_point_id for ids that are not UUIDs). Their
// vectors lie ever further from the query [1, 0, 0, 0]: A nearest, F furthest. C and E mention
// "tokenizer"; D and F are document chunks.
const P = Object.fromEntries([...'ABCDEF'].map((l, i) => [l, `6f1c2a9e-0d4b-4c1e-9a7d-00000000000${i + 1}`]));
const chunk = (file, line, code, extra = {}) => ({
  file, line, end_line: line + 3, code, type: 'function', symbol_name: `sym${line}`, language: 'javascript',
  chunk_index: 0, total_chunks: 1, is_complete_symbol: true, project: '/work/demo', ...extra,
});
const points = [
  { id: P.A, vector: [1, 0.1, 0, 0], payload: chunk('src/a.js', 1, 'function alpha() { return 1; }') },
  { id: P.B, vector: [1, 0.3, 0, 0], payload: chunk('src/a.js', 10, 'function beta() { return 2; }') },
  { id: P.C, vector: [1, 0.6, 0, 0], payload: chunk('src/lexer.js', 1, 'function tokenizer(text) { return []; }') },
  {
    id: P.D, vector: [1, 1, 0, 0],
    payload: { file: 'docs/guide.md', text: 'How to install.', content_type: 'document', document_type: 'markdown',
      chunk_index: 0, total_chunks: 1 },
  },
  {
    id: P.E, vector: [0.6, 1, 0, 0],
    payload: chunk('src/lexer.js', 20, 'class Tokenizer {}', { summary: 'Splits words', cloud_point_id: 'cloud-7' }),
  },
  {
    id: P.F, vector: [0.2, 1, 0, 0],
    payload: { file: 'docs/spec.pdf', text: 'Page one.', content_type: 'document', document_type: 'pdf',
      page_number: 1, chunk_index: 0, total_chunks: 1 },
  },
];
// The local store sends its upserts without wait, the cloud server (and its move of old points) with it.
await client.upsert(name, { wait: false, points: points.slice(0, 2) });
const upserted = await client.upsert(name, { wait: true, points: points.slice(2) });
assert.equal(upserted.status, 'completed', 'a waited upsert has completed');

// The local store reads points_count (or vectors_count) from the collection's description.
const info = await client.getCollection(name);
assert.equal(info.points_count, 6, 'points_count after the upserts');
assert.equal(info.config.params.vectors.size, dim, 'the vector length as created');
assert.equal(info.config.params.vectors.distance, 'Cosine');
for (const field of textFields) assert.equal(info.payload_schema[field]?.data_type, 'text', `text index on ${field}`);

// The cloud server's count after every write.
assert.equal((await client.count(name, { exact: true })).count, 6, 'count');

// The plain query, as both send it.
const q = [1, 0, 0, 0];
const plain = await client.query(name, { query: q, limit: 10, score_threshold: 0.8, with_payload: true });
assert.deepEqual(ids(plain.points), [P.A, P.B, P.C], 'the plain query: nearest first, none below the threshold');
for (const p of plain.points) {
  assert.ok(p.score >= 0.8, `score ${p.score} is at least the threshold`);
  assert.equal(typeof p.payload.file, 'string', 'the payload comes back');
}
assert.equal(plain.points[0].payload.line, 1, 'integers stay integers');
assert.equal(plain.points[0].payload.is_complete_symbol, true, 'booleans stay booleans');

// The document search's filtered query: every condition must hold.
const filtered = await client.query(name, {
  query: q,
  filter: { must: [{ key: 'content_type', match: { value: 'document' } }, { key: 'document_type', match: { value: 'pdf' } }] },
  limit: 5, score_threshold: 0, with_payload: true,
});
assert.deepEqual(ids(filtered.points), [P.F], 'the filtered query keeps only the matching document');
assert.equal(filtered.points[0].payload.page_number, 1);

// The hybrid query both stores run: the vector alone and the vector among the points whose text
// fields match, fused by reciprocal rank.
const hybrid = (text, limit) => {
  const should = textFields.map((key) => ({ key, match: { text } }));
  return client.query(name, {
    prefetch: [{ query: q, limit: 2 * limit }, { query: q, filter: { should }, limit: 2 * limit }],
    query: { fusion: 'rrf' },
    limit,
    with_payload: true,
  });
};
const fused = await hybrid('tokenizer', 2);
// C is third by vector and first by text, A first by vector only, E second by text only.
assert.deepEqual(ids(fused.points), [P.C, P.A], 'the fused answer ranks the point both lists hold first');
for (const p of fused.points) assert.equal(typeof p.score, 'number', 'fused points carry a score');
assert.equal((await hybrid('tokenizer', 4)).points.find((p) => p.id === P.E)?.payload.cloud_point_id, 'cloud-7',
  'a point only the text list holds is fused in, payload and all');

// A changed or removed file: its points go by a filter on "file".
const byFile = await client.delete(name, { wait: true, filter: { must: [{ key: 'file', match: { value: 'src/lexer.js' } }] } });
assert.equal(byFile.status, 'completed');
assert.equal((await client.count(name, { exact: true })).count, 4, 'count after deleting a file');
assert.deepEqual(ids((await hybrid('tokenizer', 2)).points), [P.A, P.B], 'no point of the deleted file is found');

// The cloud index's delete of named points.
await client.delete(name, { wait: true, points: [P.A] });
assert.equal((await client.count(name, { exact: true })).count, 3, 'count after deleting by id');
const rest = await client.query(name, { query: q, limit: 10, score_threshold: 0, with_payload: true });
assert.deepEqual(ids(rest.points), [P.B, P.D, P.F], 'the deleted point is gone');
assert.equal((await client.getCollection(name)).points_count, 3, 'points_count after the deletes');

// Deleting the collection; writes to it afterwards are refused as a missing collection, which
// the cloud server answers by making it again.
assert.equal(await client.deleteCollection(name), true);
await refusedWith(404, client.getCollection(name), 'getCollection after deletion');
await refusedWith(404, client.upsert(name, { wait: true, points: points.slice(0, 1) }), 'an upsert after deletion');
await refusedWith(404, client.count(name, { exact: true }), 'a count after deletion');
assert.ok(!(await client.getCollections()).collections.some((c) => c.name === name), 'the collection is no longer listed');

console.log('all checks passed');
