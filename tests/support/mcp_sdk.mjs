// The MCP TypeScript SDK's client for the tests' agents: from the npm install the build names
// (VQ_NODE_MODULES), or by normal resolution from this file without it.

import path from 'node:path';
import { pathToFileURL } from 'node:url';

const sdkModule = (sub) =>
  process.env.VQ_NODE_MODULES
    ? pathToFileURL(path.join(process.env.VQ_NODE_MODULES, '@modelcontextprotocol/sdk/dist/esm', sub)).href
    : `@modelcontextprotocol/sdk/${sub}`;

export const { Client } = await import(sdkModule('client/index.js'));
export const { StdioClientTransport } = await import(sdkModule('client/stdio.js'));
