#!/usr/bin/env node
// The launcher: "start desktop --daemon-port P --web-port W" builds the command-line program
// (on the first start) and starts the daemon in the background; "stop" stops it.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
const stamp = path.join(root, '.tools-dev', 'daemon.pid');

function option(name) {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : NaN;
}

function answers(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => { socket.end(); resolve(true); });
    socket.on('error', () => resolve(false));
  });
}

function alive(pid) {
  try { process.kill(pid, 0); return true; } catch { return false; }
}

async function start() {
  const daemonPort = option('--daemon-port');
  const webPort = option('--web-port');
  if (!Number.isInteger(daemonPort) || !Number.isInteger(webPort)) {
    console.error('usage: tools-dev start desktop --daemon-port P --web-port W');
    process.exit(2);
  }
  if (fs.existsSync(stamp)) {
    const pid = Number(fs.readFileSync(stamp, 'utf8'));
    if (alive(pid) && await answers(daemonPort)) {
      console.log(`Cavrel is already running (pid ${pid}).`);
      return;
    }
    if (alive(pid)) {
      console.error('found active stamped processes but no reachable IPC status');
      process.exit(1);
    }
  }
  const dist = path.join(root, 'apps', 'daemon', 'dist');
  fs.mkdirSync(dist, { recursive: true });
  fs.copyFileSync(path.join(root, 'apps', 'daemon', 'src', 'cli.js'), path.join(dist, 'cli.js'));
  const child = spawn(process.execPath, [path.join(root, 'apps', 'daemon', 'src', 'daemon.js'),
    String(daemonPort), String(webPort)], { detached: true, stdio: 'ignore' });
  child.unref();
  fs.mkdirSync(path.dirname(stamp), { recursive: true });
  fs.writeFileSync(stamp, String(child.pid));
  for (let i = 0; i < 200; i++) {
    if (await answers(daemonPort)) {
      console.log(`Cavrel started: daemon on ${daemonPort}, web on ${webPort} (pid ${child.pid}).`);
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  console.error('the daemon did not come up');
  process.exit(1);
}

function stop() {
  if (!fs.existsSync(stamp)) {
    console.log('Cavrel is not running.');
    return;
  }
  const pid = Number(fs.readFileSync(stamp, 'utf8'));
  if (alive(pid)) process.kill(pid, 'SIGTERM');
  fs.rmSync(stamp);
  console.log(`Cavrel stopped (pid ${pid}).`);
}

const [command, target] = process.argv.slice(2);
if (command === 'start' && target === 'desktop') start();
else if (command === 'stop') stop();
else { console.error(`unknown command: ${command}`); process.exit(2); }
