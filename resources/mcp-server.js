#!/usr/bin/env node
// Velmora's MCP server: lets an AI coding tool (Claude Code, Codex, OpenCode…) manage the
// Runners of this computer. The coding tool starts it with "node" and talks MCP over standard
// input and output: JSON-RPC 2.0, one message per line. Every tool calls Ostrel's local API
// at TARNWICK_URL with the secret in TARNWICK_API_SECRET. Plain Node (18 or later), no
// packages.
'use strict';

const http = require('node:http');
const https = require('node:https');
const readline = require('node:readline');

const SERVER_INFO = { name: 'velmora', version: '1.0.0' };
const PROTOCOL_VERSIONS = ['2025-06-18', '2025-03-26', '2024-11-05'];
const REQUEST_TIMEOUT_MS = 60000;
const MAX_REPLY_BYTES = 8 * 1024 * 1024;

// Where the API is, and whether the secret may be sent there: only over HTTPS, or over plain
// HTTP to this computer itself.
function apiTarget(env) {
  const raw = (env.TARNWICK_URL || 'http://127.0.0.1:5175').trim();
  let url;
  try {
    url = new URL(raw);
  } catch {
    return { error: `TARNWICK_URL is not a valid address: ${raw}` };
  }
  const host = url.hostname.replace(/^\[|\]$/g, '');
  const loopback = host === 'localhost' || host === '::1' || /^127(\.\d{1,3}){3}$/.test(host);
  if (url.protocol !== 'https:' && !(url.protocol === 'http:' && loopback)) {
    return {
      error: `Refusing to send the API secret to ${url.origin}: TARNWICK_URL must be an ` +
        'https:// address or http:// on this computer (127.0.0.1).',
    };
  }
  if (!env.TARNWICK_API_SECRET) {
    return { error: 'TARNWICK_API_SECRET is not set. Copy the setup command again from Velmora\'s MCP Server page.' };
  }
  // A path in the address (a proxy's prefix) goes before every API path.
  const basePath = url.pathname.replace(/\/+$/, '');
  return { url, basePath, secret: env.TARNWICK_API_SECRET };
}

const target = apiTarget(process.env);

class ToolError extends Error {}

function call(method, path, body) {
  if (target.error) return Promise.reject(new ToolError(target.error));
  return new Promise((resolve, reject) => {
    const url = new URL(target.url.href);
    const [pathname, query] = path.split('?');
    url.pathname = target.basePath + pathname;
    url.search = query ? `?${query}` : '';
    const payload = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
    const headers = { 'X-Tarnwick-Secret': target.secret, Accept: 'application/json' };
    if (payload) {
      headers['Content-Type'] = 'application/json';
      headers['Content-Length'] = payload.length;
    }
    const transport = url.protocol === 'https:' ? https : http;
    const request = transport.request(url, { method, headers, timeout: REQUEST_TIMEOUT_MS }, (response) => {
      const chunks = [];
      let size = 0;
      response.on('data', (chunk) => {
        size += chunk.length;
        if (size > MAX_REPLY_BYTES) {
          request.destroy(new ToolError('Ostrel sent a reply too large to read.'));
          return;
        }
        chunks.push(chunk);
      });
      response.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json;
        try {
          json = text ? JSON.parse(text) : {};
        } catch {
          json = undefined;
        }
        const status = response.statusCode || 0;
        if (status < 200 || status > 299) {
          const detail = json && typeof json.error === 'string' ? json.error : text.slice(0, 500);
          if (status === 401 || status === 403) {
            reject(new ToolError(`Ostrel refused the API secret (HTTP ${status}). The token may have been regenerated: copy the setup command again from Velmora's MCP Server page.`));
          } else {
            reject(new ToolError(`Ostrel answered HTTP ${status}${detail ? `: ${detail}` : ''}`));
          }
          return;
        }
        if (json === undefined) {
          reject(new ToolError('Ostrel sent a reply that is not JSON.'));
          return;
        }
        resolve(json);
      });
      response.on('error', reject);
    });
    request.on('timeout', () => request.destroy(new ToolError('Ostrel did not answer in time.')));
    request.on('error', (error) => {
      if (error instanceof ToolError) reject(error);
      else reject(new ToolError(`Could not reach Ostrel at ${target.url.origin} (${error.code || error.message}). Is it running? Start it in Velmora.`));
    });
    if (payload) request.write(payload);
    request.end();
  });
}

const segment = (text) => encodeURIComponent(text);

async function listRunners() {
  const reply = await call('GET', '/buckets');
  return Array.isArray(reply.buckets) ? reply.buckets : [];
}

// A Runner named by its id or, failing that, its exact name.
async function findRunner(args) {
  const wanted = typeof args.runner === 'string' ? args.runner.trim() : '';
  if (!wanted) throw new ToolError('Say which Runner: give "runner", its id or its name.');
  const runners = await listRunners();
  const match = runners.find((r) => r.id === wanted) ||
    runners.filter((r) => r.name === wanted).slice(0, 1)[0];
  if (!match) {
    const names = runners.map((r) => `${r.name} (${r.id})`).join(', ') || 'none';
    throw new ToolError(`No Runner "${wanted}". Runners: ${names}.`);
  }
  return match;
}

function runnerPath(runner) {
  return `/poc/${segment(runner.pocId || 'local')}/buckets/${segment(runner.id)}`;
}

function lineCount(value) {
  if (value === undefined) return 200;
  if (!Number.isInteger(value) || value < 1 || value > 5000) {
    throw new ToolError('"lines" must be a whole number from 1 to 5000.');
  }
  return value;
}

function text(value, key, fallback) {
  if (value === undefined || value === null) return fallback;
  if (typeof value !== 'string') throw new ToolError(`"${key}" must be text.`);
  return value;
}

const runnerArgument = {
  runner: { type: 'string', description: 'The Runner\'s id or its name' },
};

function control(action) {
  return async (args) => {
    const runner = await findRunner(args);
    await call('POST', `${runnerPath(runner)}/${action}`, {});
    const status = await call('GET', `/buckets/${segment(runner.id)}/status`);
    return { runner: runner.id, action, status };
  };
}

const TOOLS = [
  {
    name: 'list_runners',
    description: 'List your Runners (the web apps this computer hosts) with their state and ports.',
    inputSchema: { type: 'object', properties: {} },
    run: async () => ({ runners: await listRunners() }),
  },
  {
    name: 'runner_status',
    description: 'Status of one Runner: its state and each instance with its ports.',
    inputSchema: { type: 'object', properties: runnerArgument, required: ['runner'] },
    run: async (args) => {
      const runner = await findRunner(args);
      return call('GET', `/buckets/${segment(runner.id)}/status`);
    },
  },
  {
    name: 'start_runner',
    description: 'Start a Runner.',
    inputSchema: { type: 'object', properties: runnerArgument, required: ['runner'] },
    run: control('start'),
  },
  {
    name: 'stop_runner',
    description: 'Stop a Runner.',
    inputSchema: { type: 'object', properties: runnerArgument, required: ['runner'] },
    run: control('stop'),
  },
  {
    name: 'restart_runner',
    description: 'Restart a Runner.',
    inputSchema: { type: 'object', properties: runnerArgument, required: ['runner'] },
    run: control('restart'),
  },
  {
    name: 'runner_logs',
    description: 'Read the last lines of a Runner\'s logs.',
    inputSchema: {
      type: 'object',
      properties: { ...runnerArgument, lines: { type: 'integer', minimum: 1, maximum: 5000, description: 'How many lines (default 200)' } },
      required: ['runner'],
    },
    run: async (args) => {
      const lines = lineCount(args.lines);
      const runner = await findRunner(args);
      return call('GET', `${runnerPath(runner)}/logs?lines=${lines}`);
    },
  },
  {
    name: 'deploy_runner',
    description: 'Deploy code from a git repository into a Runner: sets the repository as the Runner\'s Git source and deploys its branch now. Later pushes can be rolled out with update_runner.',
    inputSchema: {
      type: 'object',
      properties: {
        ...runnerArgument,
        gitUrl: { type: 'string', description: 'The repository\'s address' },
        branch: { type: 'string', description: 'The branch to deploy (default "main")' },
        subPath: { type: 'string', description: 'The app\'s folder inside the repository' },
        outputDir: { type: 'string', description: 'The folder the build writes the site to' },
      },
      required: ['runner', 'gitUrl'],
    },
    run: async (args) => {
      const gitUrl = text(args.gitUrl, 'gitUrl', '').trim();
      if (!gitUrl) throw new ToolError('Give "gitUrl", the repository to deploy.');
      const config = {
        gitUrl,
        branch: text(args.branch, 'branch', 'main') || 'main',
        subPath: text(args.subPath, 'subPath', ''),
        outputDir: text(args.outputDir, 'outputDir', ''),
        enabled: true,
      };
      const runner = await findRunner(args);
      await call('POST', `${runnerPath(runner)}/webhook`, config);
      const reply = await call('POST', `${runnerPath(runner)}/deploy`, { force: true });
      return { runner: runner.id, gitUrl: config.gitUrl, branch: config.branch, deployment: reply.deployment };
    },
  },
  {
    name: 'update_runner',
    description: 'Roll out a new version of a Runner from its Git source: Ostrel fetches the latest commit of the configured branch, stores it as a new version and switches to it.',
    inputSchema: { type: 'object', properties: runnerArgument, required: ['runner'] },
    run: async (args) => {
      const runner = await findRunner(args);
      const reply = await call('POST', `${runnerPath(runner)}/deploy`, { force: false });
      return { runner: runner.id, deployment: reply.deployment };
    },
  },
  {
    name: 'rollback_runner',
    description: 'Roll back a Runner to a previous version.',
    inputSchema: {
      type: 'object',
      properties: { ...runnerArgument, version: { type: 'string', description: 'The deployment id or commit to go back to' } },
      required: ['runner'],
    },
    run: async (args) => {
      const runner = await findRunner(args);
      throw new ToolError(`Rolling back isn't available for ${runner.name}: this computer's Ostrel offers no rollback. ` +
        'Use list_versions to find the earlier commit, then deploy_runner with a branch that points at it.');
    },
  },
  {
    name: 'list_versions',
    description: 'See a Runner\'s stored versions: its deploy history, newest first.',
    inputSchema: { type: 'object', properties: runnerArgument, required: ['runner'] },
    run: async (args) => {
      const runner = await findRunner(args);
      return call('GET', `${runnerPath(runner)}/deployments`);
    },
  },
];

function send(message) {
  process.stdout.write(`${JSON.stringify(message)}\n`);
}

function answer(id, result) {
  send({ jsonrpc: '2.0', id, result });
}

function failure(id, code, message) {
  send({ jsonrpc: '2.0', id, error: { code, message } });
}

async function callTool(params) {
  const tool = TOOLS.find((t) => t.name === params.name);
  if (!tool) return null;
  const args = params.arguments && typeof params.arguments === 'object' ? params.arguments : {};
  try {
    const result = await tool.run(args);
    return { content: [{ type: 'text', text: JSON.stringify(result, null, 2) }] };
  } catch (error) {
    const message = error instanceof ToolError ? error.message : `Unexpected failure: ${error.message}`;
    return { content: [{ type: 'text', text: message }], isError: true };
  }
}

async function handle(message) {
  const { id, method, params } = message;
  const isRequest = id !== undefined && id !== null;
  switch (method) {
    case 'initialize': {
      const asked = params && params.protocolVersion;
      answer(id, {
        protocolVersion: PROTOCOL_VERSIONS.includes(asked) ? asked : PROTOCOL_VERSIONS[0],
        capabilities: { tools: { listChanged: false } },
        serverInfo: SERVER_INFO,
        instructions: 'Manage the Runners (self-hosted web apps) of this computer through Velmora\'s Ostrel.',
      });
      return;
    }
    case 'ping':
      if (isRequest) answer(id, {});
      return;
    case 'tools/list':
      answer(id, {
        tools: TOOLS.map(({ name, description, inputSchema }) => ({ name, description, inputSchema })),
      });
      return;
    case 'tools/call': {
      const result = await callTool(params || {});
      if (result) answer(id, result);
      else failure(id, -32602, `Unknown tool: ${params && params.name}`);
      return;
    }
    default:
      // Notifications (no id) need no answer; unknown requests get "method not found".
      if (isRequest) failure(id, -32601, `Method not found: ${method}`);
  }
}

const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
input.on('line', (line) => {
  if (!line.trim()) return;
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    failure(null, -32700, 'Parse error');
    return;
  }
  if (!message || typeof message !== 'object' || Array.isArray(message)) {
    failure(null, -32600, 'Invalid request');
    return;
  }
  handle(message).catch((error) => {
    if (message.id !== undefined && message.id !== null) failure(message.id, -32603, error.message);
  });
});
input.on('close', () => process.exit(0));
