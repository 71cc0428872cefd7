// Records a DevTools trace of `map_page_bench render`'s tour and breaks its slow frames down into
// script, style and layout, paint, raster and compositing, thread by thread.
//   QTWEBENGINE_REMOTE_DEBUGGING=9234 VELMARA_TOUR_GATE=1 map_page_bench render &
//   node --experimental-websocket trace_tour.js 9234 [trace.json]
//   node trace_tour.js trace.json          (a trace recorded before, read again)
// The bench waits for this script (window.velmaraGo) before its tour starts, and for it again
// (window.velmaraRelease) before the page closes. Frames are the intervals between the page's
// animation-frame callbacks; a slow frame is one over 50 ms. Qt WebEngine 6.4's renderer ends when
// the compositor's trace categories (cc, viz) are recorded with the tour, so raster and
// compositing are read with `perf record -p RENDERER` instead (threads CompositorTileW and
// Compositor).
'use strict';

const fs = require('fs');

const port = process.argv[2] || '9234';
const traceFile = process.argv[3];
const kSlowMs = 50;

const kCategories = [
  'devtools.timeline', 'disabled-by-default-devtools.timeline.frame', 'v8.execute',
].join(',');

// Which part of a frame's work an event's own time belongs to, by the event's name (or thread).
const kKinds = [
  ['script (garbage collection)', /GC|Scavenge|Sweep|Mark(ing)?\b/],
  ['script', new RegExp('^(FunctionCall|EvaluateScript|TimerFire|FireAnimationFrame|' +
                        'EventDispatch|RunMicrotasks|V8\\.|v8\\.|ParseScript|Compile)')],
  ['style and layout', new RegExp('^(UpdateLayoutTree|RecalculateStyles|Layout|UpdateLayerTree|' +
                                  'PrePaint|InvalidateLayout|ScheduleStyleRecalculation|HitTest)')],
  ['paint (main thread)', /^(Paint|PaintImage|Layerize|UpdateLayer|CompositeLayers|Commit|Decode)/],
  ['raster', /Raster|TileManager|ImageDecode|DecodeImage/],
  ['compositing', /^(LayerTreeHostImpl|ProxyImpl|Scheduler|Display|DrawFrame|ActivateLayerTree)/],
];
function kindOf(name, thread) {
  if (/TileW|Raster/.test(thread)) return 'raster';
  if (/Compositor|Viz/.test(thread)) return 'compositing';
  const kind = kKinds.find(([, pattern]) => pattern.test(name));
  return kind ? kind[0] : 'other';
}

async function main() {
  const targets = await (await fetch(`http://127.0.0.1:${port}/json`)).json();
  const page = targets.find((t) => t.type === 'page');
  if (!page) throw new Error('no page on the remote-debugging port');
  const socket = new WebSocket(page.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => {
    socket.onopen = resolve;
    socket.onerror = reject;
  });
  let id = 0;
  const pending = new Map();
  const events = [];
  let traceDone = null;
  socket.onmessage = (message) => {
    const data = JSON.parse(message.data);
    if (data.id && pending.has(data.id)) {
      pending.get(data.id)(data);
      pending.delete(data.id);
    } else if (data.method === 'Tracing.dataCollected') {
      for (const e of data.params.value) events.push(e);
    } else if (data.method === 'Tracing.tracingComplete' && traceDone) {
      traceDone();
    }
  };
  const send = (method, params = {}) => new Promise((resolve) => {
    const n = ++id;
    pending.set(n, resolve);
    socket.send(JSON.stringify({id: n, method, params}));
  });
  const evaluate = async (expression) =>
    (await send('Runtime.evaluate', {expression, returnByValue: true})).result.result.value;

  await send('Tracing.start', {categories: kCategories, transferMode: 'ReportEvents'});
  await evaluate('window.velmaraGo = true');
  while (!(await evaluate('Boolean(window.velmaraTour && velmaraTour.done)'))) {
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  const finished = new Promise((resolve) => { traceDone = resolve; });
  await send('Tracing.end');
  await finished;
  await evaluate('window.velmaraRelease = true');
  socket.close();
  if (traceFile) fs.writeFileSync(traceFile, JSON.stringify({traceEvents: events}));
  analyse(events);
}

function analyse(events) {
  const threads = new Map();
  for (const e of events) {
    if (e.ph === 'M' && e.name === 'thread_name') threads.set(`${e.pid}:${e.tid}`, e.args.name);
  }
  const threadOf = (e) => threads.get(`${e.pid}:${e.tid}`) || '?';
  // Frames: the page's animation-frame callbacks on its main thread.
  const ticks = events
      .filter((e) => e.name === 'FireAnimationFrame' && threadOf(e) === 'CrRendererMain')
      .map((e) => e.ts)
      .sort((a, b) => a - b);
  const slow = [];
  for (let i = 1; i < ticks.length; i++) {
    if ((ticks[i] - ticks[i - 1]) / 1000 > kSlowMs) slow.push([ticks[i - 1], ticks[i]]);
  }
  // Each event's own time (its time less its children's), thread by thread.
  const byThread = new Map();
  for (const e of events) {
    if (e.ph !== 'X' || e.dur === undefined) continue;
    const key = `${e.pid}:${e.tid}`;
    if (!byThread.has(key)) byThread.set(key, []);
    byThread.get(key).push(e);
  }
  const totals = new Map();
  const names = new Map();
  // All the work of the page's thread and of its workers over the tour, slow frames or not.
  const busy = new Map();
  const inSlow = (ts) => {
    let lo = 0;
    let hi = slow.length - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (ts < slow[mid][0]) hi = mid - 1;
      else if (ts >= slow[mid][1]) lo = mid + 1;
      else return true;
    }
    return false;
  };
  for (const [key, list] of byThread) {
    const thread = threads.get(key) || '?';
    list.sort((a, b) => a.ts - b.ts || b.dur - a.dur);
    const stack = [];
    const own = list.map((e) => e.dur);
    list.forEach((e, i) => {
      const top = () => list[stack[stack.length - 1]];
      while (stack.length && top().ts + top().dur <= e.ts) stack.pop();
      if (stack.length) own[stack[stack.length - 1]] -= e.dur;
      stack.push(i);
    });
    list.forEach((e, i) => {
      if (own[i] > 0 && /CrRendererMain|DedicatedWorker/.test(thread) && e.ts >= ticks[0] &&
          e.ts <= ticks[ticks.length - 1]) {
        busy.set(thread, (busy.get(thread) || 0) + own[i] / 1000);
      }
      if (!inSlow(e.ts) || own[i] <= 0) return;
      if (e.name === 'ThreadControllerImpl::RunTask' || e.name === 'RunTask') return;
      const kind = kindOf(e.name, thread);
      totals.set(kind, (totals.get(kind) || 0) + own[i] / 1000);
      const nameKey = `${thread} ${e.name}`;
      names.set(nameKey, (names.get(nameKey) || 0) + own[i] / 1000);
    });
  }
  const slowMs = slow.reduce((sum, [a, b]) => sum + (b - a) / 1000, 0);
  console.log(`frames ${ticks.length - 1}, slow (over ${kSlowMs} ms) ${slow.length}, ` +
              `${slowMs.toFixed(0)} ms in slow frames`);
  for (const [thread, ms] of busy) {
    console.log(`${thread}: ${ms.toFixed(0)} ms of traced work over the tour's ` +
                `${((ticks[ticks.length - 1] - ticks[0]) / 1000).toFixed(0)} ms`);
  }
  console.log('work inside the slow frames, by kind (ms, all threads):');
  for (const [kind, ms] of [...totals].sort((a, b) => b[1] - a[1])) {
    console.log(`  ${kind.padEnd(30)} ${ms.toFixed(0)}`);
  }
  console.log('the events that took most of it (ms of their own time):');
  for (const [name, ms] of [...names].sort((a, b) => b[1] - a[1]).slice(0, 30)) {
    console.log(`  ${ms.toFixed(0).padStart(7)}  ${name}`);
  }
}

const reading = port.endsWith('.json');
(reading ? Promise.resolve().then(() => analyse(JSON.parse(fs.readFileSync(port)).traceEvents))
         : main()).catch((error) => {
  console.error(error);
  process.exit(1);
});
