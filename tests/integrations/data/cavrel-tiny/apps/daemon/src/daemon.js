// The daemon: keeps the plugin registry (plugins/community/<id>) and serves the web page.
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const [daemonPort, webPort] = process.argv.slice(2).map(Number);
const registry = path.resolve(__dirname, '..', '..', '..', 'plugins', 'community');

function reply(response, status, body) {
  response.writeHead(status, { 'Content-Type': 'application/json' });
  response.end(JSON.stringify(body));
}

function pluginFolder(id) {
  if (!/^[a-z0-9-]+$/.test(id)) return null;
  return path.join(registry, id);
}

http.createServer((request, response) => {
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => {
    const [, first, id, action] = request.url.split('/');
    if (request.method === 'GET' && first === 'status') return reply(response, 200, { ok: true });
    if (first !== 'plugins') return reply(response, 404, { error: 'not found' });
    if (request.method === 'POST' && id === 'install') {
      const { source } = JSON.parse(Buffer.concat(chunks).toString('utf8') || '{}');
      let manifest;
      try {
        manifest = JSON.parse(fs.readFileSync(path.join(source, 'plugin.json'), 'utf8'));
      } catch (error) {
        return reply(response, 400, { error: `no plugin at ${source}: ${error.message}` });
      }
      const target = pluginFolder(manifest.id || '');
      if (!target) return reply(response, 400, { error: 'bad plugin id' });
      fs.rmSync(target, { recursive: true, force: true });
      fs.cpSync(source, target, { recursive: true });
      return reply(response, 200, { installed: manifest.id });
    }
    const folder = pluginFolder(id || '');
    if (!folder) return reply(response, 400, { error: 'bad plugin id' });
    if (request.method === 'GET' && action === 'doctor') {
      if (!fs.existsSync(path.join(folder, 'plugin.json'))) return reply(response, 404, { error: `${id} is not installed` });
      return reply(response, 200, { problems: [] });
    }
    if (request.method === 'DELETE') {
      if (!fs.existsSync(folder)) return reply(response, 404, { error: `${id} is not installed` });
      fs.rmSync(folder, { recursive: true, force: true });
      return reply(response, 200, { removed: id });
    }
    return reply(response, 405, { error: 'method not allowed' });
  });
}).listen(daemonPort, '127.0.0.1');

http.createServer((request, response) => {
  response.writeHead(200, { 'Content-Type': 'text/html' });
  response.end('<title>Cavrel</title>');
}).listen(webPort, '127.0.0.1');

process.on('SIGTERM', () => process.exit(0));
