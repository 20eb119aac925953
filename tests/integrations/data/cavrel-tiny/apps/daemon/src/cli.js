#!/usr/bin/env node
// The command-line program: "plugin install --source S", "plugin doctor ID" and
// "plugin uninstall ID", each with "--daemon-url U".
'use strict';
const args = process.argv.slice(2);
const option = (name) => { const at = args.indexOf(name); return at >= 0 ? args[at + 1] : undefined; };
const daemon = option('--daemon-url');
if (args[0] !== 'plugin' || !daemon) {
  console.error('usage: cli.js plugin install|doctor|uninstall … --daemon-url URL');
  process.exit(2);
}

async function call(method, path, body) {
  let response;
  try {
    response = await fetch(new URL(path, daemon), {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body ? JSON.stringify(body) : undefined,
    });
  } catch (error) {
    console.error(`cannot reach the daemon at ${daemon}: ${error.cause ? error.cause.code : error.message}`);
    process.exit(1);
  }
  const reply = await response.json();
  if (!response.ok) {
    console.error(reply.error || `HTTP ${response.status}`);
    process.exit(1);
  }
  return reply;
}

(async () => {
  const [, command, id] = args;
  if (command === 'install') {
    const reply = await call('POST', '/plugins/install', { source: option('--source') });
    console.log(`installed ${reply.installed}`);
  } else if (command === 'doctor') {
    const reply = await call('GET', `/plugins/${id}/doctor`);
    if (reply.problems.length) console.log(reply.problems.join('\n'));
  } else if (command === 'uninstall') {
    const reply = await call('DELETE', `/plugins/${id}`);
    console.log(`removed ${reply.removed}`);
  } else {
    console.error(`unknown plugin command: ${command}`);
    process.exit(2);
  }
})();
