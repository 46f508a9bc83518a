'use strict';
// Serves the page folder over loopback the way the launcher answers its page requests:
// exact path lookup, then ".html", then "/index.html", else the document; the document
// carries the launcher's content security policy with one hash source per script.
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');

const PAGE_ROOT = path.resolve(__dirname, '../../../src/launcher/ui');
const COMMAND_ORIGIN = 'http://ipc.localhost';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.ttf': 'font/ttf',
  '.png': 'image/png',
  '.webp': 'image/webp',
  '.md': 'text/plain; charset=utf-8'
};

// The page-file table: every file of the page folder by its "/"-rooted path.
function pageFiles(root) {
  const table = new Map();
  (function walk(dir) {
    for (const entry of fs.readdirSync(dir, {withFileTypes: true})) {
      if (entry.name.startsWith('.')) continue;
      const full = path.join(dir, entry.name);
      if (entry.isDirectory())
        walk(full);
      else
        table.set('/' + path.relative(root, full).split(path.sep).join('/'), full);
    }
  })(root);
  return table;
}

function scriptHashes(table) {
  const hashes = [];
  for (const [p, full] of table) {
    if (!p.endsWith('.js')) continue;
    const text = fs.readFileSync(full).toString('latin1').replace(/\r\n/g, '\n');
    const digest = crypto.createHash('sha256').update(Buffer.from(text, 'latin1')).digest('base64');
    hashes.push(`'sha256-${digest}'`);
  }
  return hashes.sort();
}

function policy(hashes) {
  return [
    `default-src 'self'`, `script-src 'self' ${hashes.join(' ')}`.trim(), `style-src 'self'`, `font-src 'self'`,
    `img-src 'self' data:`, `connect-src ipc: ${COMMAND_ORIGIN}`, `object-src 'none'`, `base-uri 'none'`,
    `form-action 'none'`, `frame-src 'none'`
  ].join('; ');
}

function lookup(table, urlPath) {
  let p = decodeURIComponent(urlPath.split('?')[0]);
  if (p.length > 1 && p.endsWith('/')) p = p.slice(0, -1);
  if (p === '' || p === '/') p = '/index.html';
  for (const candidate of [p, p + '.html', p + '/index.html']) {
    if (table.has(candidate)) return candidate;
  }
  return '/index.html';
}

// Starts the server on a free loopback port; resolves to {url, policy, close()}.
function startPageServer(root = PAGE_ROOT) {
  const table = pageFiles(root);
  const csp = policy(scriptHashes(table));
  const server = http.createServer((req, res) => {
    const found = lookup(table, req.url);
    const ext = path.extname(found);
    const headers = {'Content-Type': TYPES[ext] || 'application/octet-stream', 'Cache-Control': 'no-store'};
    if (ext === '.html') headers['Content-Security-Policy'] = csp;
    res.writeHead(200, headers);
    res.end(fs.readFileSync(table.get(found)));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      resolve({url: `http://127.0.0.1:${port}/`, policy: csp, close: () => new Promise((done) => server.close(done))});
    });
  });
}

module.exports = {
  startPageServer,
  pageFiles,
  scriptHashes,
  lookup,
  PAGE_ROOT
};
