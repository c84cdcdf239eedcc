// Reads what the recording bridge received, as {kind, detail} reports.
export function reports(page) {
  return page.evaluate(() =>
    window.__BRIDGE__.calls.map((c) => ({ command: c.command, kind: c.args.kind, detail: c.args.detail }))
  );
}

// Runs `action` in the page and returns the reports it caused: waits for at
// least `count` new ones, then lets the page run a little longer so that a
// surplus report (a duplicate, a loop) has the chance to show up too.
export async function reportsCausedBy(page, action, arg, count) {
  const start = await page.evaluate(() => window.__BRIDGE__.calls.length);
  const result = await page.evaluate(action, arg);
  await page.waitForFunction(([s, n]) => window.__BRIDGE__.calls.length >= s + n, [start, count], { timeout: 5000 });
  await quiet(page);
  const all = await reports(page);
  return { result, reports: all.slice(start) };
}

// Two frames and a macrotask gap: pending promise jobs, observer callbacks
// and rejection events have all been delivered afterwards.
export async function quiet(page, ms = 250) {
  await page.evaluate(
    (wait) =>
      new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, wait)))),
    ms
  );
}
