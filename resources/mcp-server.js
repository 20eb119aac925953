#!/usr/bin/env node
// Velmora's MCP server: lets an AI coding tool (Claude Code, Codex, OpenCode…) manage the
// Runners of this computer. The coding tool starts it with "node" and talks MCP over standard
// input and output: JSON-RPC 2.0, one message per line. Every tool calls Ostrel's local API
// at TARNWICK_URL with the local API secret, which the script reads for every call from the
// file Velmora keeps beside it ("mcp-api-secret", readable by its owner only), so no command
// line ever carries it; TARNWICK_API_SECRET is used only when that file is not there. Plain
// Node (18 or later), no packages. Velmora installs it as "mcp-server.cjs", so that no
// package.json in the folders above it can change how Node loads it.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const net = require('node:net');
const path = require('node:path');
const readline = require('node:readline');

const SERVER_INFO = { name: 'velmora', version: '1.1.0' };
const PROTOCOL_VERSIONS = ['2025-06-18', '2025-03-26', '2024-11-05'];
const MAX_REPLY_BYTES = 8 * 1024 * 1024;
const SECRET_FILE = path.join(__dirname, 'mcp-api-secret');

function positiveNumber(text) {
  const value = Number(text);
  return Number.isFinite(value) && value > 0 ? value : undefined;
}

// How long one call to Ostrel may take in all, from connecting to the last byte of the reply.
const CALL_DEADLINE_MS = positiveNumber(process.env.TARNWICK_TIMEOUT_MS) || 60000;
function deadlineText() {
  return CALL_DEADLINE_MS >= 1000 ? `${Math.round(CALL_DEADLINE_MS / 1000)} s` : `${CALL_DEADLINE_MS} ms`;
}
// Where the kernel lists the sockets of this computer (see listenerIsOurs).
const PROC_NET = process.env.TARNWICK_PROC_NET || '/proc/net';

// The longest text the client may give for each argument: longer ones are refused before
// anything reaches Ostrel, which would keep them.
const TEXT_LIMITS = {
  runner: 256,
  gitUrl: 2048,
  branch: 255,
  subPath: 1024,
  outputDir: 1024,
  version: 256,
};

class ToolError extends Error {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

class DeadlineError extends ToolError {}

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
  // A path in the address (a proxy's prefix) goes before every API path.
  const basePath = url.pathname.replace(/\/+$/, '');
  const port = Number(url.port) || (url.protocol === 'https:' ? 443 : 80);
  return { url, host, port, basePath, local: url.protocol === 'http:' };
}

const target = apiTarget(process.env);

// The local API secret: from the file Velmora keeps beside the script, read again for every
// call so that a new token takes effect at once; else from TARNWICK_API_SECRET.
function apiSecret() {
  let fd;
  try {
    fd = fs.openSync(SECRET_FILE, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW | fs.constants.O_NONBLOCK);
  } catch (error) {
    if (error.code !== 'ENOENT') {
      throw new ToolError(`Could not read the API token at ${SECRET_FILE} (${error.code || error.message}).`);
    }
    if (process.env.TARNWICK_API_SECRET) return process.env.TARNWICK_API_SECRET;
    throw new ToolError(`No API token: Velmora keeps it in ${SECRET_FILE}, written when its ` +
      'MCP Server page is shown. Open Velmora\'s MCP Server page once, then try again.');
  }
  try {
    const stat = fs.fstatSync(fd);
    if (!stat.isFile() || stat.size > 4096) {
      throw new ToolError(`${SECRET_FILE} is not the API token file Velmora writes.`);
    }
    if (typeof process.getuid === 'function' && stat.uid !== process.getuid()) {
      throw new ToolError(`${SECRET_FILE} belongs to another user: refusing to use it.`);
    }
    const secret = fs.readFileSync(fd, 'utf8').trim();
    if (!/^[0-9a-f]{64}$/.test(secret)) {
      throw new ToolError(`${SECRET_FILE} does not hold an API token. Open Velmora's MCP Server page to write it again.`);
    }
    return secret;
  } finally {
    fs.closeSync(fd);
  }
}

// The kernel's hexadecimal form of an address in /proc/net/tcp{,6}: each 32-bit word in the
// computer's byte order (little-endian here).
function kernelWord(bytes) {
  return bytes.slice().reverse().map((b) => b.toString(16).padStart(2, '0')).join('').toUpperCase();
}

function kernelAddresses(address) {
  if (net.isIPv4(address)) {
    const bytes = address.split('.').map(Number);
    return {
      tcp: [kernelWord(bytes), '00000000'],
      // A dual-stack listener on "::" takes IPv4 too, and one on ::ffff:a.b.c.d.
      tcp6: ['0'.repeat(32), `${'0'.repeat(16)}FFFF0000${kernelWord(bytes)}`],
    };
  }
  if (address === '::1') {
    return { tcp: [], tcp6: [`${'0'.repeat(24)}01000000`, '0'.repeat(32)] };
  }
  return { tcp: [], tcp6: [] };
}

// Velmora sends the secret on to its loopback port only while its own bridge holds that port.
// This process cannot ask the application, so it asks the kernel the equivalent: every socket
// listening where this connection went (the address or the wildcard, at the port) must belong
// to this user. Another user's program holding the port while Velmora is quit gets nothing.
function listenerIsOurs(address, port) {
  const wanted = kernelAddresses(address);
  const portHex = port.toString(16).toUpperCase().padStart(4, '0');
  const owners = [];
  for (const table of ['tcp', 'tcp6']) {
    if (!wanted[table].length) continue;
    let text;
    try {
      text = fs.readFileSync(path.join(PROC_NET, table), 'utf8');
    } catch (error) {
      if (table === 'tcp6' && error.code === 'ENOENT') continue; // no IPv6 here
      return { error: `cannot see who listens there (${error.code || error.message})` };
    }
    for (const line of text.split('\n').slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields.length < 10 || fields[3] !== '0A') continue; // LISTEN only
      const [local, localPort] = fields[1].split(':');
      if (localPort !== portHex || !wanted[table].includes(local.toUpperCase())) continue;
      owners.push(Number(fields[7]));
    }
  }
  const me = typeof process.getuid === 'function' ? process.getuid() : undefined;
  if (!owners.length) return { error: 'nothing listens there' };
  const stranger = owners.find((uid) => uid !== me);
  if (stranger !== undefined) return { error: `the program listening there belongs to another user (uid ${stranger})` };
  return {};
}

// A loopback connection, handed over only once the listener is known to be this user's.
function connectLocal(onSocket, onError) {
  const socket = net.connect({ host: target.host, port: target.port });
  socket.once('error', onError);
  socket.once('connect', () => {
    const check = listenerIsOurs(socket.remoteAddress, target.port);
    if (check.error) {
      socket.destroy();
      onError(new ToolError(`Refusing to send the API secret to ${target.url.origin}: ${check.error}. ` +
        'Start Ostrel in Velmora, then try again.'));
      return;
    }
    socket.removeListener('error', onError);
    onSocket(socket);
  });
  return socket;
}

function call(method, apiPath, body) {
  if (target.error) return Promise.reject(new ToolError(target.error));
  let secret;
  try {
    secret = apiSecret();
  } catch (error) {
    return Promise.reject(error);
  }
  return new Promise((resolve, reject) => {
    let settled = false;
    let request = null;
    let socket = null;
    const finish = (settle, value) => {
      if (settled) return;
      settled = true;
      clearTimeout(deadline);
      settle(value);
    };
    const fail = (error) => {
      if (error instanceof ToolError) finish(reject, error);
      else finish(reject, new ToolError(`Could not reach Ostrel at ${target.url.origin} (${error.code || error.message}). Is it running? Start it in Velmora.`));
    };
    // One deadline for the whole call, however the reply trickles in.
    const deadline = setTimeout(() => {
      const error = new DeadlineError(`Ostrel did not answer within ${deadlineText()}.`);
      if (request) request.destroy(error);
      if (socket) socket.destroy();
      finish(reject, error);
    }, CALL_DEADLINE_MS);

    const payload = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
    const headers = { 'X-Tarnwick-Secret': secret, Accept: 'application/json' };
    if (payload) {
      headers['Content-Type'] = 'application/json';
      headers['Content-Length'] = payload.length;
    }
    const options = {
      method,
      headers,
      hostname: target.host,
      port: target.port,
      // Joined as text: a URL object would fold "." and ".." segments away.
      path: target.basePath + apiPath,
    };
    const send = (transport, extra) => {
      request = transport.request({ ...options, ...extra }, (response) => {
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
              fail(new ToolError(`Ostrel refused the API secret (HTTP ${status}). The token may have been regenerated: open Velmora's MCP Server page, which writes the current one to ${SECRET_FILE}.`, status));
            } else {
              fail(new ToolError(`Ostrel answered HTTP ${status}${detail ? `: ${detail}` : ''}`, status));
            }
            return;
          }
          if (json === undefined || json === null || typeof json !== 'object') {
            fail(new ToolError('Ostrel sent a reply that is not JSON.'));
            return;
          }
          finish(resolve, json);
        });
        response.on('error', fail);
      });
      request.on('error', fail);
      if (payload) request.write(payload);
      request.end();
    };
    if (target.local) {
      socket = connectLocal((ready) => {
        if (settled) {
          ready.destroy();
          return;
        }
        send(http, { createConnection: () => ready });
      }, fail);
    } else {
      send(https, {});
    }
  });
}

// One path segment: the guest's own ids and scopes are escaped whole, and the two that would
// climb the path ("." and "..") or an empty one are refused, as the application refuses them.
function segment(value, what) {
  if (typeof value !== 'string' || value === '' || value === '.' || value === '..') {
    throw new ToolError(`Ostrel listed a Runner whose ${what} cannot be used: ${JSON.stringify(value)}.`);
  }
  return encodeURIComponent(value).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
}

async function listRunners() {
  const reply = await call('GET', '/buckets');
  return Array.isArray(reply.buckets) ? reply.buckets.filter((r) => r && typeof r === 'object') : [];
}

function text(value, key, fallback) {
  if (value === undefined || value === null) return fallback;
  if (typeof value !== 'string') throw new ToolError(`"${key}" must be text.`);
  const limit = TEXT_LIMITS[key];
  if (limit !== undefined && value.length > limit) {
    throw new ToolError(`"${key}" is too long: at most ${limit} characters.`);
  }
  return value;
}

// A Runner named by its id or, failing that, its exact name; a name two Runners share says
// nothing about which one is meant.
async function findRunner(args) {
  const wanted = text(args.runner, 'runner', '').trim();
  if (!wanted) throw new ToolError('Say which Runner: give "runner", its id or its name.');
  const runners = await listRunners();
  const describe = (list) => list.map((r) => `${r.name} (${r.id})`).join(', ');
  const byId = runners.filter((r) => r.id === wanted);
  const matches = byId.length ? byId : runners.filter((r) => r.name === wanted);
  if (matches.length > 1) {
    throw new ToolError(`${matches.length} Runners answer to "${wanted}": ${describe(matches)}. Say which one by its id.`);
  }
  if (!matches.length) {
    throw new ToolError(`No Runner "${wanted}". Runners: ${describe(runners) || 'none'}.`);
  }
  return matches[0];
}

function runnerPath(runner) {
  return `/poc/${segment(runner.pocId || 'local', 'scope')}/buckets/${segment(runner.id, 'id')}`;
}

function statusPath(runner) {
  return `/buckets/${segment(runner.id, 'id')}/status`;
}

function lineCount(value) {
  if (value === undefined) return 200;
  if (!Number.isInteger(value) || value < 1 || value > 5000) {
    throw new ToolError('"lines" must be a whole number from 1 to 5000.');
  }
  return value;
}

// The Runner's Git source as the guest keeps it, or null when it has none.
async function gitConfigOf(runner) {
  try {
    return await call('GET', `${runnerPath(runner)}/webhook`);
  } catch (error) {
    if (error instanceof ToolError && error.status === 404) return null;
    throw error;
  }
}

const GIT_CONFIG_KEYS = ['gitUrl', 'branch', 'subPath', 'outputDir', 'installCommand', 'buildCommand',
  'enabled', 'refresh', 'gitUsername'];

const runnerArgument = {
  runner: { type: 'string', maxLength: TEXT_LIMITS.runner, description: 'The Runner\'s id or its name' },
};

function control(action) {
  return async (args) => {
    const runner = await findRunner(args);
    try {
      await call('POST', `${runnerPath(runner)}/${action}`, {});
    } catch (error) {
      // A start that outlasts the deadline (a Docker Runner pulling its images) goes on in
      // Ostrel: it has not failed.
      if (error instanceof DeadlineError && action !== 'stop') {
        return {
          runner: runner.id,
          action,
          state: 'starting',
          message: `${runner.name} is still starting: Ostrel did not finish within ${deadlineText()} ` +
            'and goes on with it. Ask runner_status in a minute to see whether it is up.',
        };
      }
      throw error;
    }
    const status = await call('GET', statusPath(runner));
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
      return call('GET', statusPath(runner));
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
    description: 'Deploy code from a git repository into a Runner: sets the repository (and the branch, folders given) as the Runner\'s Git source, keeping its other Git settings, and deploys now. Later pushes can be rolled out with update_runner.',
    inputSchema: {
      type: 'object',
      properties: {
        ...runnerArgument,
        gitUrl: { type: 'string', maxLength: TEXT_LIMITS.gitUrl, description: 'The repository\'s address' },
        branch: { type: 'string', maxLength: TEXT_LIMITS.branch, description: 'The branch to deploy (default: the Runner\'s branch, else "main")' },
        subPath: { type: 'string', maxLength: TEXT_LIMITS.subPath, description: 'The app\'s folder inside the repository (default: unchanged)' },
        outputDir: { type: 'string', maxLength: TEXT_LIMITS.outputDir, description: 'The folder the build writes the site to (default: unchanged)' },
      },
      required: ['runner', 'gitUrl'],
    },
    run: async (args) => {
      const gitUrl = text(args.gitUrl, 'gitUrl', '').trim();
      if (!gitUrl) throw new ToolError('Give "gitUrl", the repository to deploy.');
      const branch = text(args.branch, 'branch', undefined);
      const subPath = text(args.subPath, 'subPath', undefined);
      const outputDir = text(args.outputDir, 'outputDir', undefined);
      const runner = await findRunner(args);
      // Only what the call names changes: the commands, the refresh policy, the user name
      // and whether deployments are on stay as the Runner has them (the token too: a write
      // without one keeps it).
      const current = await gitConfigOf(runner);
      const config = { branch: 'main', subPath: '', outputDir: '', installCommand: '', buildCommand: '', enabled: true };
      if (current && typeof current === 'object') {
        for (const key of GIT_CONFIG_KEYS) {
          if (current[key] !== undefined && current[key] !== null) config[key] = current[key];
        }
      }
      config.gitUrl = gitUrl;
      if (branch !== undefined) config.branch = branch.trim() || 'main';
      if (subPath !== undefined) config.subPath = subPath;
      if (outputDir !== undefined) config.outputDir = outputDir;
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
    description: 'Find the version to roll back to. Ostrel deploys the newest commit of a Runner\'s branch and cannot switch to an earlier one by itself, so this changes nothing: it answers the deployment running now and the earlier one to go back to (the one before it, or the deployment id or commit given), with how to roll back: point the branch at that commit again (git revert, or reset and push), then call update_runner.',
    inputSchema: {
      type: 'object',
      properties: { ...runnerArgument, version: { type: 'string', maxLength: TEXT_LIMITS.version, description: 'The deployment id or commit to go back to (default: the one before the current)' } },
      required: ['runner'],
    },
    run: async (args) => {
      const wanted = text(args.version, 'version', '').trim();
      const runner = await findRunner(args);
      const reply = await call('GET', `${runnerPath(runner)}/deployments`);
      const deployments = Array.isArray(reply.deployments)
        ? reply.deployments.filter((d) => d && typeof d === 'object' && typeof d.commitHash === 'string')
        : [];
      if (!deployments.length) throw new ToolError(`${runner.name} has no deployments yet: nothing to roll back to.`);
      const current = deployments[0];
      const earlier = deployments.slice(1);
      const back = wanted
        ? earlier.find((d) => d.deploymentId === wanted || (wanted.length >= 7 && d.commitHash.startsWith(wanted)))
        : earlier.find((d) => d.commitHash && d.commitHash !== current.commitHash);
      if (!back) {
        throw new ToolError(wanted
          ? `${runner.name} has no earlier deployment "${wanted}". See list_versions.`
          : `${runner.name} has no earlier version to roll back to: every deployment is of ${current.commitHash.slice(0, 8) || 'the same commit'}.`);
      }
      const git = await gitConfigOf(runner);
      const branch = git && typeof git.branch === 'string' && git.branch ? git.branch : 'main';
      return {
        runner: runner.id,
        changed: false,
        current,
        rollBackTo: back,
        howTo: `Point branch "${branch}" at commit ${back.commitHash} again (git revert the later commits, or reset to it and push), then call update_runner.`,
      };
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
  const args = params.arguments && typeof params.arguments === 'object' && !Array.isArray(params.arguments)
    ? params.arguments : {};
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

// The calls still being answered: closing the input ends the process only once each of them
// has its answer (every call ends by its deadline).
const inFlight = new Set();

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
  const task = handle(message)
    .catch((error) => {
      if (message.id !== undefined && message.id !== null) failure(message.id, -32603, error.message);
    })
    .finally(() => inFlight.delete(task));
  inFlight.add(task);
});
input.on('close', () => {
  Promise.allSettled([...inFlight]).then(() => {
    // Out once everything written has reached the client.
    process.stdout.write('', () => process.exit(0));
  });
});
