// A real MCP client (the official SDK) for the tests: starts the server named in the plan the
// way a coding tool does, lists its tools, calls the plan's tools in order and prints what it
// got as one JSON object: {"tools": [names], "results": [{"name", "isError", "text"}]}.
import { readFileSync } from 'node:fs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const plan = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const transport = new StdioClientTransport({
  command: plan.command,
  args: plan.args,
  env: plan.env,
  stderr: 'inherit',
});
const client = new Client({ name: 'velmora-tests', version: '1.0.0' });
await client.connect(transport);
const listed = await client.listTools();
const results = [];
for (const call of plan.calls) {
  const result = await client.callTool({ name: call.name, arguments: call.arguments || {} });
  results.push({
    name: call.name,
    isError: Boolean(result.isError),
    text: result.content.map((part) => part.text).join('\n'),
  });
}
await client.close();
process.stdout.write(JSON.stringify({ tools: listed.tools.map((tool) => tool.name), results }));
