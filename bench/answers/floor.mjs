// Chromium's own cost of moving one WebSocket message to a page: a bare server of a few lines
// sends a frame of n bytes to a bare page, idle, and the page times its send to the message
// event. No bridge, no parsing, nothing drawn: what any server pays for the same bytes here.
import crypto from 'node:crypto';
import http from 'node:http';

const PAGE = `<!doctype html><script>
window.floor = async (runs) => {
  const ws = new WebSocket('ws://' + location.host + '/');
  await new Promise((r) => (ws.onopen = r));
  const times = [];
  for (let i = 0; i < runs; i++) {
    // A pause before each, as between a user's commands: Chromium reads the start of a burst
    // that follows one in small pieces.
    await new Promise((r) => setTimeout(r, 300));
    const start = performance.now();
    await new Promise((r) => {
      ws.onmessage = r;
      ws.send('next');
    });
    times.push(performance.now() - start);
  }
  ws.close();
  return times;
};
</script>`;

// Medians and all runs of the floor for each size, on its own page of browser (cdp.mjs).
export async function socketFloor(browser, sizes, runs) {
  let body = Buffer.alloc(0);
  const server = http.createServer((_, res) => res.writeHead(200, { 'content-type': 'text/html' }).end(PAGE));
  server.on('upgrade', (req, socket) => {
    const accept = crypto.createHash('sha1').update(`${req.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    socket.setNoDelay(true);
    socket.on('error', () => {});
    // Every frame the page sends asks for one text frame of the current size, unmasked.
    socket.on('data', () => {
      const head = Buffer.alloc(10);
      head[0] = 0x81;
      head[1] = 127;
      head.writeBigUInt64BE(BigInt(body.length), 2);
      socket.write(Buffer.concat([head, body]));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const page = await browser.newPage();
  try {
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    const out = [];
    for (const bytes of sizes) {
      body = Buffer.from('"key:000001",'.repeat(Math.ceil(bytes / 13)).slice(0, bytes));
      out.push({ bytes, times: await page.evaluate((n) => window.floor(n), runs) });
    }
    return out;
  } finally {
    await page.close();
    server.close();
    server.closeAllConnections();
  }
}
