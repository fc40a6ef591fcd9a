// An agent asking a plain question: the MCP SDK client launches the bridge as the configuration
// block says and calls search_codebase with nothing but the query (every other argument as the tool
// defaults it), then prints the answer's text.
//
// usage: VQ_MCP_CONFIG='{"mcpServers": {...}}' VQ_QUERY='...' node mcp_search.mjs

import assert from 'node:assert/strict';

import { Client, StdioClientTransport } from '../../support/mcp_sdk.mjs';

const config = JSON.parse(process.env.VQ_MCP_CONFIG ?? '');
const servers = Object.entries(config.mcpServers);
assert.equal(servers.length, 1, 'one server in the block');
const [, server] = servers[0];
const query = process.env.VQ_QUERY ?? '';
assert.ok(query.length > 0, 'a question to ask');

const transport = new StdioClientTransport({ command: server.command, args: server.args, stderr: 'inherit' });
const client = new Client({ name: 'searching-agent', version: '1.0.0' });
await client.connect(transport);
try {
  const answer = await client.callTool({ name: 'search_codebase', arguments: { query } });
  assert.notEqual(answer.isError, true, JSON.stringify(answer));
  for (const part of answer.content) if (part.type === 'text') console.log(part.text);
} finally {
  await client.close();
}
