// Streamed answers as the service writes them: one JSON object per line, sent in uneven pieces
// that cut lines (and multi-byte characters) anywhere, with pauses between steps. The last line
// goes out without a line feed.

const PIECES = [7, 1, 23, 2, 61, 3, 13, 5, 97, 4];

/**
 * steps: { json } (one line), { raw } (text sent as it is, a broken line), { pause } (ms).
 * `beforeEnd` runs once every line is written, before the answer ends (so that what the stream
 * leaves behind is stored by the time the client can ask for it). Answers { aborted } once the
 * stream ended or the client went away.
 */
export function streamNdjson(req, res, steps, { pieceDelayMs = 4, beforeEnd } = {}) {
  const raw = res.raw;
  res.sent = true;
  const headers = { "content-type": "application/x-ndjson; charset=utf-8", "cache-control": "no-store" };
  if (req.headers.origin) {
    headers["access-control-allow-origin"] = req.headers.origin;
    headers["access-control-allow-credentials"] = "true";
    headers.vary = "Origin";
  }
  raw.writeHead(200, headers);

  // Text first, then the pauses that follow each step.
  const parts = [];
  const lines = steps.filter((s) => s.json !== undefined || s.raw !== undefined);
  const last = lines[lines.length - 1];
  for (const step of steps) {
    if (step.pause !== undefined) parts.push({ pause: step.pause });
    else if (step.json !== undefined) parts.push({ bytes: Buffer.from(JSON.stringify(step.json) + (step === last ? "" : "\n")) });
    else if (step.raw !== undefined) parts.push({ bytes: Buffer.from(step.raw) });
  }

  return new Promise((done) => {
    let closed = false;
    let timer = null;
    raw.on("close", () => {
      if (closed) return;
      closed = true;
      clearTimeout(timer);
      done({ aborted: !raw.writableFinished });
    });
    let piece = 0;
    let carry = Buffer.alloc(0);
    const queue = [];
    for (const part of parts) {
      if (part.pause !== undefined) {
        if (carry.length) queue.push({ bytes: carry });
        carry = Buffer.alloc(0);
        queue.push({ pause: part.pause });
      } else carry = Buffer.concat([carry, part.bytes]);
    }
    if (carry.length) queue.push({ bytes: carry });

    const next = () => {
      if (closed) return;
      const item = queue[0];
      if (!item) {
        beforeEnd?.();
        raw.end();
        return;
      }
      if (item.pause !== undefined) {
        queue.shift();
        timer = setTimeout(next, item.pause);
        return;
      }
      const size = PIECES[piece++ % PIECES.length];
      const chunk = item.bytes.subarray(0, size);
      item.bytes = item.bytes.subarray(size);
      if (item.bytes.length === 0) queue.shift();
      raw.write(chunk);
      timer = setTimeout(next, pieceDelayMs);
    };
    next();
  });
}

/** Cuts a text into word-sized deltas. */
export function deltas(text) {
  return text.match(/\S+\s*|\s+/g) ?? [];
}
