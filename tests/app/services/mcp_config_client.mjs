// An MCP client configured the way an agent is: from an MCP configuration file holding
// {"mcpServers": {NAME: {"command": ..., "args": [...]}}}. It launches the named server's command
// with its arguments over stdio (the TypeScript SDK) and asks search_codebase; the best hit must be
// the expected file.
//
// usage: node mcp_config_client.mjs CONFIG.json SERVER_NAME QUERY EXPECTED_FILE
// VQ_NODE_MODULES names the npm install holding @modelcontextprotocol/sdk.

import assert from 'node:assert/strict';
import fs from 'node:fs';

import { Client, StdioClientTransport } from '../../support/mcp_sdk.mjs';

const [configFile, serverName, query, expectedFile] = process.argv.slice(2);
const guard = setTimeout(() => {
  console.error('the MCP session did not finish in time');
  process.exit(1);
}, 90000);

let client;
try {
  const config = JSON.parse(fs.readFileSync(configFile, 'utf8'));
  const server = config.mcpServers[serverName];
  assert.ok(server, `no server "${serverName}" in ${JSON.stringify(Object.keys(config.mcpServers))}`);
  const transport = new StdioClientTransport({ command: server.command, args: server.args, stderr: 'inherit' });
  client = new Client({ name: 'velquarion-config-test', version: '1.0.0' });
  await client.connect(transport);
  const listed = await client.listTools();
  assert.ok(listed.tools.some((t) => t.name === 'search_codebase'), JSON.stringify(listed.tools.map((t) => t.name)));
  const found = await client.callTool({ name: 'search_codebase', arguments: { query, threshold: 0 } });
  assert.equal(found.isError, undefined, found.content?.[0]?.text);
  const hits = JSON.parse(found.content[0].text).results;
  assert.ok(hits.length > 0, found.content[0].text);
  assert.equal(hits[0].file, expectedFile);
  console.log(`MCP config client: ${server.command} ${server.args.join(' ')}: all checks passed`);
} catch (err) {
  console.error(err);
  process.exitCode = 1;
} finally {
  clearTimeout(guard);
  await client?.close();
}
process.exit(process.exitCode ?? 0);
