// Posts on an os timer until stopped.
import * as os from 'os';
let n = 0;
os.setTimeout(function tick() {
  try { postMessage(n++); } catch (e) { return; }
  os.setTimeout(tick, 1);
}, 0);
globalThis.onmessage = (e) => postMessage(e.data);
