// An agent as the connect step sets it up: the MCP SDK client launches the bridge exactly as the
// copied configuration block says (its command and arguments), lists the tools and makes one call.
//
// usage: VQ_MCP_CONFIG='{"mcpServers": {...}}' node mcp_one_tool_call.mjs

import assert from 'node:assert/strict';

import { Client, StdioClientTransport } from '../../support/mcp_sdk.mjs';

const config = JSON.parse(process.env.VQ_MCP_CONFIG ?? '');
const servers = Object.entries(config.mcpServers);
assert.equal(servers.length, 1, 'one server in the block');
const [name, server] = servers[0];

const transport = new StdioClientTransport({ command: server.command, args: server.args, stderr: 'inherit' });
const client = new Client({ name: 'first-run-agent', version: '1.0.0' });
await client.connect(transport);
try {
  const listed = await client.listTools();
  assert.ok(listed.tools.some((t) => t.name === 'index_status'), 'the project serves its tools');
  const status = await client.callTool({ name: 'index_status', arguments: {} });
  assert.notEqual(status.isError, true, JSON.stringify(status));
  console.log(`${name}: ${status.content[0].text.replace(/\s+/g, ' ')}`);
  console.log('one tool call answered');
} finally {
  await client.close();
}
