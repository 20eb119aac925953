// Velmora's deploy target for Cavrel: reads where Ostrel's local API is, and the secret to send,
// from the connection file Velmora writes ($CV_USER_STATE_DIR/ostrel.json, else
// ~/.cavrel/ostrel.json), and checks that Ostrel answers before Cavrel publishes.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

function connectionFile() {
  const state = process.env.CV_USER_STATE_DIR;
  return state ? path.join(state, 'ostrel.json') : path.join(os.homedir(), '.cavrel', 'ostrel.json');
}

function readConnection() {
  const file = JSON.parse(fs.readFileSync(connectionFile(), 'utf8'));
  if (typeof file.ostrelSecret !== 'string' || !file.ostrelSecret) {
    throw new Error('Velmora has not connected this plugin yet: use "Install plugin & connect" in Velmora.');
  }
  const url = new URL(file.ostrelUrl || 'http://127.0.0.1:5175');
  if (url.protocol !== 'http:' || url.hostname !== '127.0.0.1') {
    throw new Error('The connection file names an address other than this computer\'s Ostrel.');
  }
  return { url, secret: file.ostrelSecret, runnerName: file.ostrelRunnerName || '' };
}

function listRunners() {
  const { url, secret } = readConnection();
  return new Promise((resolve, reject) => {
    const request = http.get(new URL('/buckets', url), { headers: { 'X-Tarnwick-Secret': secret }, timeout: 15000 }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => {
        if (response.statusCode !== 200) {
          reject(new Error(`Ostrel answered HTTP ${response.statusCode}`));
          return;
        }
        resolve(JSON.parse(Buffer.concat(chunks).toString('utf8')).buckets || []);
      });
    });
    request.on('timeout', () => request.destroy(new Error('Ostrel did not answer in time.')));
    request.on('error', reject);
  });
}

module.exports = { id: 'deploy-velmora-static', connectionFile, readConnection, listRunners };
