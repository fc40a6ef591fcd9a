// A real MCP client (the TypeScript SDK) launches the built velquarion-mcp over stdio and uses the
// tools of a project server. Until a project server runs here, a loopback HTTP server in this script
// answers the way a project server does: GET /health, GET /tools, POST /tools/<name>, JSON replies,
// compact {"error": ...} bodies with the reason phrase "Error", one request per connection.
//
// usage: node mcp_sdk_client.mjs /path/to/velquarion-mcp
//
// With VQ_PROJECT_SERVER_PORT set, the session runs against the real project server listening on
// that port instead (started by the server tests on an indexed project): VQ_QUERY is a search
// whose best hit must be the file VQ_EXPECTED_FILE.

import assert from 'node:assert/strict';
import http from 'node:http';

import { Client, StdioClientTransport } from '../support/mcp_sdk.mjs';

const bridge = process.argv[2];
if (!bridge) {
  console.error('usage: node mcp_sdk_client.mjs /path/to/velquarion-mcp');
  process.exit(2);
}

const LOOPBACK = '127.0.0.1';

const catalogue = {
  tools: [
    {
      name: 'search_codebase',
      description:
        "Searches the indexed codebase using hybrid semantic + keyword search. Best for conceptual queries ('how does X work', 'where is Y implemented'). NOT suitable for finding exact values, constants, or specific identifiers — use search_for_pattern for those. IMPORTANT: queries must be in English.",
      inputSchema: {
        type: 'object',
        properties: {
          query: { type: 'string', description: 'Natural language query' },
          top_k: { type: 'integer', default: 5 },
          threshold: { type: 'number', default: 0.5 },
          kinds: { type: 'array', description: 'Filter by symbol kinds', items: { type: 'string' } },
          language: { type: 'string', description: 'Filter by programming language' },
        },
        required: ['query'],
      },
    },
    {
      name: 'get_file_context',
      description: 'Returns full content and metadata for a file.',
      inputSchema: {
        type: 'object',
        properties: { file_path: { type: 'string', description: 'Relative path to the file' } },
        required: ['file_path'],
      },
    },
    {
      name: 'index_status',
      description: 'Returns the current indexing status.',
      inputSchema: { type: 'object', properties: {} },
    },
  ],
};

const searchHit = { file: 'Sources/Auth/Session.swift', line: 42, code: 'func refresh() async throws', type: 'function', score: 0.83 };

function send(res, status, text) {
  const body = Buffer.from(text, 'utf8');
  res.writeHead(status, status === 200 ? 'OK' : 'Error', {
    'Content-Type': 'application/json',
    'Content-Length': body.length,
    Connection: 'close',
  });
  res.end(body);
}
const sendJSON = (res, value) => send(res, 200, JSON.stringify(value, null, 2));
const sendError = (res, status, message) => send(res, status, JSON.stringify({ error: message }));

// Returns the server, its port and the requests it has seen.
async function startProjectServer() {
  const seen = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      seen.push({ method: req.method, path: req.url, body, headers: req.headers });
      const route = `${req.method} ${req.url}`;
      if (route === 'GET /health') return sendJSON(res, { status: 'ok' });
      if (route === 'GET /tools') return sendJSON(res, catalogue);
      if (route === 'POST /tools/search_codebase') {
        let args;
        try {
          args = JSON.parse(body);
        } catch {
          args = undefined;
        }
        if (!args || typeof args !== 'object' || typeof args.query !== 'string') {
          return sendError(res, 400, 'Missing query parameter');
        }
        return sendJSON(res, { results: [searchHit] });
      }
      if (route === 'POST /tools/index_status' || route === 'GET /tools/index_status') {
        return sendJSON(res, { status: 'ready', chunks_count: 120, last_updated: 'never', indexed_files: 9 });
      }
      return sendError(res, 404, `Not found: ${req.url}`);
    });
  });
  await new Promise((resolve) => server.listen(0, LOOPBACK, resolve));
  return { server, port: server.address().port, seen };
}

// A port on which nothing listens: taken from the system, then released.
async function unusedPort() {
  const probe = http.createServer();
  await new Promise((resolve) => probe.listen(0, LOOPBACK, resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

async function connectBridge(port) {
  const transport = new StdioClientTransport({
    command: bridge,
    // The transport hands the child only a few environment variables, so the port goes on the
    // command line.
    args: ['--port', String(port), '--host', LOOPBACK],
    stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr.on('data', (chunk) => (stderr += chunk.toString('utf8')));
  const client = new Client({ name: 'velquarion-bridge-test', version: '1.0.0' });
  await client.connect(transport);
  return { client, stderr: () => stderr };
}

async function withAppRunning() {
  const app = await startProjectServer();
  let client;
  try {
    let stderr;
    ({ client, stderr } = await connectBridge(app.port));
    assert.deepEqual(client.getServerVersion(), { name: 'velquarion', version: '1.0.0' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });

    await client.ping();

    const listed = await client.listTools();
    assert.deepEqual(listed.tools, catalogue.tools);

    // A tool that answers: its JSON comes back pretty-printed as one text item; the arguments
    // arrive as the client sent them, integers still integers.
    const found = await client.callTool({ name: 'search_codebase', arguments: { query: 'token refresh', top_k: 3 } });
    assert.equal(found.isError, undefined);
    assert.equal(found.content.length, 1);
    assert.equal(found.content[0].type, 'text');
    assert.deepEqual(JSON.parse(found.content[0].text), { results: [searchHit] });
    assert.ok(found.content[0].text.includes('\n'), 'tool JSON is pretty-printed');
    const post = app.seen.find((r) => r.path === '/tools/search_codebase');
    assert.equal(post.method, 'POST');
    assert.equal(post.body, '{"query":"token refresh","top_k":3}');
    assert.equal(post.headers['content-type'], 'application/json');

    const status = await client.callTool({ name: 'index_status', arguments: {} });
    assert.equal(JSON.parse(status.content[0].text).chunks_count, 120);

    // Tools that answer with an HTTP error: a tool result marked as an error, not a protocol error.
    const unknown = await client.callTool({ name: 'no_such_tool', arguments: {} });
    assert.equal(unknown.isError, true);
    assert.equal(
      unknown.content[0].text,
      `Error calling tool 'no_such_tool': HTTP error 404: {"error":"Not found: /tools/no_such_tool"}`,
    );
    const missing = await client.callTool({ name: 'search_codebase', arguments: {} });
    assert.equal(missing.isError, true);
    assert.equal(missing.content[0].text, `Error calling tool 'search_codebase': HTTP error 400: {"error":"Missing query parameter"}`);

    // A name that tries to leave /tools/ stays one path segment.
    const escape = await client.callTool({ name: '../health', arguments: {} });
    assert.equal(escape.isError, true);
    assert.equal(app.seen.at(-1).path, '/tools/%2E%2E%2Fhealth');

    assert.deepEqual(
      app.seen.map((r) => `${r.method} ${r.path}`),
      [
        'GET /health',
        'GET /tools',
        'POST /tools/search_codebase',
        'POST /tools/index_status',
        'POST /tools/no_such_tool',
        'POST /tools/search_codebase',
        'POST /tools/%2E%2E%2Fhealth',
      ],
    );
    assert.match(stderr(), /^Velquarion MCP CLI started \(connecting to 127\.0\.0\.1:\d+\)\nConnected to Velquarion app successfully\n/);
    assert.match(stderr(), /\nClient initialized\n/);
  } finally {
    await client?.close();
    await new Promise((resolve) => app.server.close(resolve));
  }
}

async function withAppStopped() {
  const port = await unusedPort();
  const { client, stderr } = await connectBridge(port);
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'velquarion', version: '1.0.0' });
    const listed = await client.listTools();
    assert.deepEqual(listed.tools, []);
    const result = await client.callTool({ name: 'search_codebase', arguments: { query: 'anything' } });
    assert.equal(result.isError, true);
    const text = result.content[0].text;
    assert.ok(
      text.startsWith('Velquarion app is not running. Please start the app and try again.\nOriginal error: Connection failed: '),
      text,
    );
    assert.ok(text.includes('Could not connect'), text);
    assert.ok(stderr().includes(`WARNING: Velquarion app not running on 127.0.0.1:${port}\n`), stderr());
    assert.ok(stderr().includes('Failed to get tools: Connection failed: '), stderr());
  } finally {
    await client.close();
  }
}

function getJSON(port, path) {
  return new Promise((resolve, reject) => {
    http
      .get({ host: LOOPBACK, port, path }, (res) => {
        let body = '';
        res.setEncoding('utf8');
        res.on('data', (chunk) => (body += chunk));
        res.on('end', () => resolve(JSON.parse(body)));
      })
      .on('error', reject);
  });
}

async function withRealProjectServer(port) {
  const { client, stderr } = await connectBridge(port);
  try {
    // The bridge hands the server's catalogue on unchanged.
    const direct = await getJSON(port, '/tools');
    const listed = await client.listTools();
    assert.deepEqual(listed.tools, direct.tools);
    assert.equal(listed.tools[0].name, 'search_codebase');

    const found = await client.callTool({
      name: 'search_codebase',
      arguments: { query: process.env.VQ_QUERY, threshold: 0 },
    });
    assert.equal(found.isError, undefined);
    const hits = JSON.parse(found.content[0].text).results;
    assert.ok(hits.length > 0, found.content[0].text);
    assert.equal(hits[0].file, process.env.VQ_EXPECTED_FILE);

    // Errors of the server's tools come back as tool results marked as errors.
    const missing = await client.callTool({ name: 'search_codebase', arguments: {} });
    assert.equal(missing.isError, true);
    assert.equal(missing.content[0].text, `Error calling tool 'search_codebase': HTTP error 400: {"error":"Missing query parameter"}`);
    const failing = await client.callTool({ name: 'get_file_context', arguments: { file_path: 'no/such/file.ts' } });
    assert.equal(failing.isError, true);
    assert.equal(
      failing.content[0].text,
      `Error calling tool 'get_file_context': HTTP error 404: {"error":"File not found: no/such/file.ts"}`,
    );
    const unknown = await client.callTool({ name: 'no_such_tool', arguments: {} });
    assert.equal(unknown.isError, true);
    assert.equal(
      unknown.content[0].text,
      `Error calling tool 'no_such_tool': HTTP error 404: {"error":"Not found: /tools/no_such_tool"}`,
    );
    assert.match(stderr(), /\nConnected to Velquarion app successfully\n/);
  } finally {
    await client.close();
  }
}

const guard = setTimeout(() => {
  console.error('the MCP session did not finish in time');
  process.exit(1);
}, 60000);

try {
  if (process.env.VQ_PROJECT_SERVER_PORT) {
    await withRealProjectServer(Number(process.env.VQ_PROJECT_SERVER_PORT));
  } else {
    await withAppRunning();
    await withAppStopped();
  }
  console.log('MCP SDK client: all checks passed');
} catch (err) {
  console.error(err);
  process.exitCode = 1;
} finally {
  clearTimeout(guard);
}
// Leave no child or socket behind to keep the process alive after a failure.
process.exit(process.exitCode ?? 0);
